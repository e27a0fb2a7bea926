/*
 * Checks how a call on a bound value finds its handler, what is stored for the step afterwards,
 * and how the builtin tables are verified. The dispatch tests pass a small table of their own to
 * runBoundFunction, with handlers that return fixed outcomes, so the value that comes back tells
 * which path answered. The remaining tests cover the process-wide table and the start-up check,
 * which compares string rows with dict rows and aborts when a counterpart is missing.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "llx/builtins/globals.h"
#include "llx/builtins/stub_runtime.h"
#include "llx/builtins/table.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using llx::testing::Describe;
using llx::testing::FakeExecutor;
using llx::testing::IntData;
using llx::testing::kStepRef;

// A runtime whose schema has the resource "users" with the field "length".
class SchemaRuntime : public StubRuntime {
 public:
  // Neither "count" nor "name" is declared, which lets calls for them get past the schema and on
  // to the table or the runtime.
  SchemaRuntime() { AddResource("users", {{"length", false}}); }
};

// The outcome is captured by value and returned on every call whatever the arguments, so a row can
// be recognised by what it returns.
Handler Answers(Outcome o) {
  return [o](Executor&, const RawDataPtr&, const Chunk&, uint64_t) { return o; };
}

// With present set to false the value keeps its resource type but holds no resource, which is how
// the null cases are made.
RawDataPtr Users(bool present = true) {
  return present ? NewRawData(types::Resource("users"), Value::Resource(std::make_shared<MockResource>("users", "1")))
                 : NewRawData(types::Resource("users"));
}

TEST(RunBoundFunction, SchemaThenRowThenRuntime) {
  // The two numbers mark who answered: 1 comes from a table row, 2 from a field read through the
  // runtime.
  const RawDataPtr row_value = IntData(1);
  const RawDataPtr field_value = IntData(2);
  TableBuilder t;
  t.Family(code::Resource).Row(Name("length"), Answers(Outcome{row_value, 0, {}}));
  t.Family(code::Resource).Row(Name("count"), Answers(Outcome{row_value, 0, {}}));
  t.Family(code::Int).Row(Name("f"), Answers(Outcome{row_value, 0, {}}));
  // This row has a key compiler and a null handler. The lookup finds it, but there is nothing to
  // call, and that has an error text different from a missing row.
  t.Family(code::Array)
      .Compiled(
          Name("&&"), [](const types::Type&, const types::Type&) { return std::string("&&"); }, nullptr);
  auto table = t.Freeze();

  // For a resource that is present the order is schema field, table row, runtime. A null resource
  // skips the first step, so "length" then reaches the row and answers 1 instead of 2. Other types
  // have no runtime to fall back on and fail, with separate texts for a missing row, a missing
  // family and a missing value.
  struct Case {
    std::string what;
    RawDataPtr bound;
    std::string id;
    std::string want;
  } cases[] = {
      {"a schema field wins over a row of the same name", Users(), "length", "int 2"},
      {"a row that is no schema field", Users(), "count", "int 1"},
      {"neither: a field read through the runtime", Users(), "name", "int 2"},
      {"a null resource skips the schema", Users(false), "length", "int 1"},
      {"a null resource without row: the runtime", Users(false), "name", "int 2"},
      {"an int row", IntData(3), "f", "int 1"},
      {"no row in the family", IntData(3), "g", "fails: cannot find function 'g' for type 'int'"},
      {"a family without rows", NewRawData(types::Any(), Value::Bool(true)), "f",
       "fails: cannot find functions for type 'any' (called 'f')"},
      {"score has no family", NewRawData(types::Score()), "f",
       "fails: cannot find functions for type 'score' (called 'f')"},
      {"a row without handler", NewRawData(types::Array(types::Int())), "&&",
       "fails: cannot call function '&&' for type '[]int': the row has no handler"},
      {"no bound value at all", nullptr, "f", "fails: cannot find functions for an empty type (called 'f')"},
  };
  for (const Case& c : cases) {
    SchemaRuntime rt;
    FakeExecutor e;
    e.SetRuntime(&rt);
    // The scripted answer to a field read, whichever field is asked for. It is set for every case,
    // so an "int 1" shows that the runtime was not used.
    e.resource_function = Outcome{field_value, 0, {}};
    EXPECT_EQ(Describe(runBoundFunction(e, c.bound, FakeExecutor::Call(c.id, 0), kStepRef, *table)), c.want) << c.what;
  }
}

TEST(RunBoundFunction, StoresTheRowsResultAndError) {
  const RawDataPtr v = IntData(5);
  TableBuilder t;
  auto ints = t.Family(code::Int);
  // Five rows for the possible shapes of an outcome: a value, an error, both at once, a wait on
  // reference 9, and nothing yet.
  ints.Row(Name("value"), Answers(Outcome{v, 0, {}}));
  ints.Row(Name("error"), Answers(Outcome{nullptr, 0, multierr::New("bad")}));
  ints.Row(Name("both"), Answers(Outcome{v, 0, multierr::New("worse")}));
  ints.Row(Name("waits"), Answers(Outcome{nullptr, 9, {}}));
  ints.Row(Name("later"), Answers(Outcome{}));
  auto table = t.Freeze();
  struct Case {
    std::string id;
    std::vector<std::string> stored;  // in order: the value, or "error: <text>"
  } cases[] = {
      {"value", {"int 5"}}, {"error", {"error: bad"}}, {"both", {"int 5", "error: worse"}}, {"waits", {}},
      {"later", {}},
  };
  // A new executor per case keeps the recorded stores apart.
  for (const Case& c : cases) {
    FakeExecutor e;
    Outcome o = runBoundFunction(e, IntData(1), FakeExecutor::Call(c.id, 0), kStepRef, *table);
    std::vector<std::string> stored;
    // A value and an error that arrive together are stored as two entries under the same step
    // reference, value first. The waiting and the empty outcome store nothing, so the step stays
    // open.
    for (const auto& [ref, entry] : e.Stores()) {
      EXPECT_EQ(ref, kStepRef);
      EXPECT_FALSE(entry.IsStatic);
      if (entry.Result->Error) {
        // An error is stored without a type, so it cannot pass for a typed null.
        EXPECT_TRUE(entry.Result->Type.NotSet()) << c.id;
        stored.push_back("error: " + entry.Result->Error.Text());
      } else {
        stored.push_back(Describe(Outcome{entry.Result, 0, {}}));
      }
    }
    EXPECT_EQ(stored, c.stored) << c.id;
    // Storing splits the outcome in two, but the caller still receives value and error together,
    // and the value is the same object.
    if (c.id == "both") {
      EXPECT_EQ(o.value, v) << "the outcome is handed back unchanged";
      EXPECT_EQ(o.error.Text(), "worse");
    }
  }
}

TEST(RunBoundFunction, TheProcessTableAndTheDispatchSeams) {
  // Calls through the dispatcher type pass no table, so the lookup goes to the process-wide one.
  BoundDispatcher dispatch = runBoundFunction;
  FakeExecutor e;
  e.Arg(0, llx::testing::Gives(NewRawData(types::Array(types::Int()), Value::List({Value::Int(1), Value::Int(2)}))));
  SchemaRuntime rt;
  e.SetRuntime(&rt);
  // SchemaRuntime declares only "users", so "length" on "groups" is no schema field and the table
  // row answers it. The row counts the list scripted as argument 0, hence 2.
  RawDataPtr groups =
      NewRawData(types::Resource("groups"), Value::Resource(std::make_shared<MockResource>("groups", "")));
  EXPECT_EQ(Describe(dispatch(e, groups, FakeExecutor::Call("length", 1), kStepRef)), "int 2");
  EXPECT_NE(GlobalFunctionsV2().find("if"), GlobalFunctionsV2().end());
}

// A table whose string family has keys without dict twin.
std::unique_ptr<const BuiltinTable> StringsWithoutTwins(std::vector<std::string> lonely) {
  // Builds a table in which `==` exists in both families and the given keys exist for strings
  // only. The handlers are placeholders, since the check looks at keys and does not run them.
  TableBuilder t;
  auto strings = t.Family(code::String);
  auto dicts = t.Family(code::Dict);
  strings.Row(Op("==", code::String), Answers({}));
  dicts.Row(Op("==", code::String), Answers({}));
  for (const std::string& key : lonely) strings.Row(key, Answers({}));
  // A dict row without a string counterpart. The empty result for a table without lonely keys
  // shows that the check works in one direction only.
  dicts.Row(Name("keys"), Answers({}));
  return t.Freeze();
}

TEST(StartUpCheck, NamesEachStringKeyWithoutDictTwin) {
  EXPECT_TRUE(validateBuiltinFunctionsV2(*StringsWithoutTwins({})).empty());
  // The report is sorted by key, not by order of registration: "+" comes before "trim" although it
  // was added second. The type byte at the end of the key is printed as an escape, which keeps the
  // message readable.
  EXPECT_EQ(validateBuiltinFunctionsV2(*StringsWithoutTwins({"trim", Op("+", code::Int)})),
            (std::vector<std::string>{"dict> missing dict counterpart of string function \"+\\x05\"",
                                      "dict> missing dict counterpart of string function \"trim\""}));
}

TEST(StartUpCheckDeathTest, ReportsOnStandardErrorAndAborts) {
  // An array rather than a pointer to a literal, because mkstemp writes the generated name over
  // the X characters.
  char path[] = "/tmp/startup-check-stdout-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  auto table = StringsWithoutTwins({"trim", "lines"});
  // The statement runs in a child process, so redirecting descriptor 1 there leaves the test's own
  // output alone. The expected pattern is matched against standard error only; standard output
  // goes to the file, which is read back below.
  EXPECT_DEATH(
      {
        int out = open(path, O_WRONLY | O_TRUNC);
        dup2(out, 1);
        CheckBuiltinFunctionsV2(*table);
      },
      "Missing functions:.*"
      "dict> missing dict counterpart of string function \"lines\".*"
      "dict> missing dict counterpart of string function \"trim\".*"
      "panic: missing functions must be added");
  std::ifstream in(path);
  std::stringstream stdout_text;
  stdout_text << in.rdbuf();
  EXPECT_EQ(stdout_text.str(), "") << "standard output carries the handshake line only";
  // Reached even when the comparison above fails, because EXPECT_EQ does not end the test, so the
  // temporary file does not stay behind.
  std::remove(path);
  // Nothing is reported for a table that passes.
  CheckBuiltinFunctionsV2(*StringsWithoutTwins({}));
}

TEST(BuiltinTable, FamiliesAndResourceRows) {
  const BuiltinTable& t = BuiltinFunctionsV2();
  // The families a row may belong to, by their labels.
  const std::map<char, std::string> families = {
      {code::Nil, "null"},          {code::Bool, "bool"},
      {code::Int, "int"},           {code::Float, "float"},
      {code::String, "string"},     {code::Regex, "regex"},
      {code::Time, "time"},         {code::Dict, "dict"},
      {code::Version, "version"},   {code::IP, "ip"},
      {code::Array, "array"},       {code::Map, "map"},
      {code::Resource, "resource"}, {code::StringSlice, "stringslice"},
  };
  size_t total = 0;
  // Walks all 256 possible family bytes instead of the expected ones, so a row registered under an
  // unlisted family is caught.
  for (int b = 0; b < 256; ++b) {
    char family = static_cast<char>(b);
    if (t.Family(family) == nullptr) continue;
    auto it = families.find(family);
    ASSERT_NE(it, families.end()) << "a family of byte " << b;
    total += t.Count(family);
  }
  // The per-family counts must add up to the table's own total, or the table holds rows that the
  // walk did not reach.
  EXPECT_EQ(total, t.Count());
  for (const auto& [family, label] : families) {
    if (family == code::Array || family == code::Map || family == code::Resource) continue;  // no label alone
    EXPECT_EQ(types::Type::FromByte(family).SafeLabel(), label);
  }
  // Only the comparisons with null and empty carry a label; the other rows must have an empty one.
  const std::vector<std::pair<std::string, std::string>> resource_rows = {
      {Op("==", code::Nil), "=="},
      {Op("!=", code::Nil), "!="},
      {Op("==", code::Empty), "=="},
      {Op("!=", code::Empty), "!="},
      {"where", ""},
      {"$whereNot", ""},
      {"sample", ""},
      {"map", ""},
      {"length", ""},
      {"{}", ""},
      {Prefixed(code::Resource, "parse.date"), ""},
      {Prefixed(code::Resource, "parse.duration"), ""},
  };
  for (const auto& [key, label] : resource_rows) {
    const chunkHandlerV2* row = t.Find(code::Resource, key);
    // Stops the test at a missing row, because the next lines dereference the pointer.
    ASSERT_NE(row, nullptr) << key;
    EXPECT_EQ(row->Label, label) << key;
    EXPECT_TRUE(row->f) << key;
  }
}

}  // namespace
}  // namespace llx::builtins
