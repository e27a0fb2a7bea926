/*
 * Runs the rows of the resource family one call at a time against a fake executor and compares the
 * outcome, mostly as text. Rows that run a block answer "later"; their result is then read from
 * the executor's stores and triggers, and for where and $whereNot also from the clone log of
 * TestRuntime. ListFixture ties executor, runtime and code together for these rows. Arguments and
 * block results have to be scripted before RunRow, and each scenario gets its own fixture because
 * stores, triggers and clones pile up.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "llx/builtins/row_groups.h"
#include "llx/builtins/stub_runtime.h"
#include "llx/builtins/table.h"
#include "llx/convert.h"
#include "llx/primitive.h"
#include "llx/testing/code_builder.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using llx::testing::BlockArg;
using llx::testing::BlockRun;
using llx::testing::Describe;
using llx::testing::FakeExecutor;
using llx::testing::Gives;
using llx::testing::IntData;
using llx::testing::kStepRef;
using llx::testing::RunRow;
using llx::testing::StringData;

// A runtime with a schema and a clone log.
class TestRuntime : public StubRuntime {
 public:
  // The filter tests expect a clone to carry over owner and path, in that order: list is replaced
  // by the filtered one, size is the one field entered with false, and the names come out sorted
  // rather than in the order given here.
  TestRuntime() { AddResource("users", {{"list", true}, {"path", true}, {"size", false}, {"owner", true}}); }
  struct Clone {
    std::string id;
    std::vector<std::string> fields;
    Primitive list;
  };
  std::vector<Clone> clones;
  multierr::Error clone_error;

  multierr::Result<ResourcePtr> CloneResource(const ResourcePtr& resource, const std::string& id,
                                              const std::vector<std::string>& fields, const ArgMap& args) override {
    // Logged before clone_error is looked at, so a refused clone leaves an entry as well.
    clones.push_back({id, fields, args.at("list")});
    if (clone_error) return clone_error;
    return ResourcePtr(std::make_shared<MockResource>(resource->YxlName(), id));
  }
};

// The default name is the one TestRuntime has a schema for; another name, such as "groups", gives
// a resource unknown to it.
RawDataPtr Resource(std::string name = "users") {
  return NewRawData(types::Resource(name), Value::Resource(std::make_shared<MockResource>(name, "r1")));
}
RawDataPtr Ints(std::vector<int64_t> xs) {
  ValueList l;
  for (int64_t x : xs) l.push_back(Value::Int(x));
  return NewRawData(types::Array(types::Int()), Value::List(std::move(l)));
}

// An executor for the list rows: the list is argument 0, the block (number
// 2) argument 1, and the code has an id and block 2 with one entrypoint.
struct ListFixture {
  // The first block only takes up number 1, so that the block under test is number 2. Finish comes
  // after the entrypoint is added, since the executor gets the code as it stands at that moment.
  ListFixture() {
    e.SetRuntime(&rt);
    b.AddBlock();
    block = b.AddBlock();
    entry = b.Entrypoint(b.Literal(block, IntPrimitive(1)));
    e.code = *b.Finish();
  }
  // The call starts with one scripted argument, the list at index 0, and the block is appended
  // behind it. A further add_args in a test therefore becomes argument 2.
  Chunk Call(std::string_view id) {
    Chunk c = FakeExecutor::Call(id, 1);
    *c.mutable_function()->add_args() = BlockArg(block);
    return c;
  }
  // Declared before the executor, which is handed its address, so that it is destroyed after the
  // executor.
  TestRuntime rt;
  FakeExecutor e;
  llx::testing::CodeBuilder b;
  uint64_t block = 0;
  // Kept for the map tests, which need the checksum of this entrypoint to script what a run
  // reports.
  uint64_t entry = 0;
};

std::vector<std::string> ListOf(const Primitive& p) {
  std::vector<std::string> out;
  for (const Primitive& x : p.array()) out.push_back(PrimitiveRawData(x)->String());
  return out;
}

TEST(ResourceRows, KeysAndLabels) {
  TableBuilder t;
  RegisterResourceRows(t);
  auto table = t.Freeze();
  // Equal counts mean that nothing was registered for another family.
  ASSERT_EQ(table->Count(), table->Count(code::Resource));
  std::vector<std::pair<std::string, std::string>> want = {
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
  // Together with the lookups below, which must each succeed for a different key, this rules out a
  // row that is not listed.
  EXPECT_EQ(table->Count(), want.size());
  for (const auto& [key, label] : want) {
    const chunkHandlerV2* row = table->Find(code::Resource, key);
    ASSERT_NE(row, nullptr) << key;
    EXPECT_EQ(row->Label, label) << key;
    EXPECT_TRUE(row->f) << key;
    EXPECT_TRUE(row->Typ.NotSet()) << key;
    EXPECT_FALSE(row->Compiler) << key;
  }
}

TEST(ResourceRows, NullComparisons) {
  FakeExecutor e;
  Chunk c = FakeExecutor::Call("==", 1);  // never resolved
  // Built without a value: it has the type of a resource but is null, which is what the
  // comparisons look at. Nil and empty on the right behave alike here.
  RawDataPtr null_resource = NewRawData(types::Resource("users"));
  EXPECT_EQ(Describe(RunRow(e, code::Resource, Op("==", code::Nil), null_resource, c)), "true");
  EXPECT_EQ(Describe(RunRow(e, code::Resource, Op("==", code::Empty), Resource(), c)), "false");
  EXPECT_EQ(Describe(RunRow(e, code::Resource, Op("!=", code::Nil), Resource(), c)), "true");
  EXPECT_EQ(Describe(RunRow(e, code::Resource, Op("!=", code::Empty), null_resource, c)), "false");
  // The chunk claims an argument that was never scripted. The key already says that the right side
  // is nil or empty, so the rows must answer from the bound value alone.
  EXPECT_TRUE(e.Resolutions().empty());
}

TEST(ResourceRows, WhereClonesWithTheKeptElements) {
  struct Case {
    std::string what;
    std::string key;
    std::vector<bool> truthy;
    std::vector<std::string> kept;
  } cases[] = {
      {"where keeps every truthy element", "where", {true, true, true}, {"1", "2", "3"}},
      {"where drops the falsy ones", "where", {false, true, false}, {"2"}},
      {"$whereNot keeps the falsy ones", "$whereNot", {false, true, false}, {"1", "3"}},
      {"$whereNot on all truthy: an empty list", "$whereNot", {true, true, true}, {}},
  };
  for (const Case& c : cases) {
    ListFixture f;
    f.e.Arg(0, Gives(Ints({1, 2, 3})));
    // The run's index picks the verdict, so {false, true, false} over 1, 2, 3 leaves 2 for where
    // and 1, 3 for $whereNot.
    f.e.ScriptBlocks(
        [&](size_t run, const std::vector<RawDataPtr>&) { return llx::testing::TruthyRun(c.truthy[run]); });
    RawDataPtr bound = Resource();
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, c.key, bound, f.Call(c.key))), "later") << c.what;
    ASSERT_EQ(f.rt.clones.size(), 1u) << c.what;
    const TestRuntime::Clone& clone = f.rt.clones[0];
    EXPECT_EQ(clone.id, f.e.code.id() + "2") << c.what;
    EXPECT_EQ(clone.fields, (std::vector<std::string>{"owner", "path"})) << c.what;
    // The list keeps its type whatever survives the filter. In the last case it is empty and still
    // typed as a list of int.
    EXPECT_EQ(clone.list.type(), types::Array(types::Int()).bytes()) << c.what;
    EXPECT_EQ(ListOf(clone.list), c.kept) << c.what;
    auto stores = f.e.Stores();
    auto triggers = f.e.Triggers();
    // A late result has to be stored once under the step's own reference and triggered once. The
    // store alone would not show that those waiting for the step were told.
    ASSERT_EQ(stores.size(), 1u) << c.what;
    ASSERT_EQ(triggers.size(), 1u) << c.what;
    EXPECT_EQ(stores[0].first, kStepRef);
    EXPECT_FALSE(stores[0].second.IsStatic);
    const RawDataPtr& v = stores[0].second.Result;
    // Store and trigger must carry the same value, not two that look alike.
    EXPECT_EQ(triggers[0].second, v);
    // The result has the type of the bound resource, while the id below tells that it is the clone
    // and not the original.
    EXPECT_EQ(v->Type, bound->Type) << c.what;
    ASSERT_NE(v->value.if_resource(), nullptr) << c.what;
    EXPECT_EQ(v->value.if_resource()->YxlID(), clone.id) << c.what;
    EXPECT_FALSE(v->Error) << c.what;
    // Each run got one element of the list's element type.
    auto calls = f.e.BlockCalls();
    // All three elements go out in one block call with an argument list each, not in one call per
    // element.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].block_ref, f.block);
    ASSERT_EQ(calls[0].arg_lists.size(), 3u);
    EXPECT_EQ(calls[0].arg_lists[2][0]->Type, types::Int());
  }
}

TEST(ResourceRows, WhereEdges) {
  {  // An empty list: the very same resource, no runs.
    ListFixture f;
    f.e.Arg(0, Gives(Ints({})));
    RawDataPtr bound = Resource();
    Outcome o = RunRow(f.e, code::Resource, "where", bound, f.Call("where"));
    EXPECT_EQ(o.value, bound);
    EXPECT_TRUE(f.e.BlockCalls().empty());
  }
  {  // A run that failed is undecided: its element stays, its error too.
    ListFixture f;
    f.e.Arg(0, Gives(Ints({1, 2})));
    f.e.ScriptBlocks([](size_t run, const std::vector<RawDataPtr>&) {
      // Both runs start out falsy. Run 0 stays so and element 1 is dropped; run 1 gets an error at
      // its entrypoint and on the run itself, so element 2 is kept although it was never found
      // truthy.
      BlockRun r = llx::testing::TruthyRun(false);
      if (run == 1) {
        r.entrypoints["e"] = NewRawData(types::Bool(), {}, multierr::New("field failed"));
        r.error = multierr::New("field failed");
      }
      return r;
    });
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "where", Resource(), f.Call("where"))), "later");
    ASSERT_EQ(f.rt.clones.size(), 1u);
    EXPECT_EQ(ListOf(f.rt.clones[0].list), std::vector<std::string>{"2"});
    ASSERT_EQ(f.e.Stores().size(), 1u);
    // Searched for rather than compared, so the way several errors are joined is not pinned here.
    EXPECT_NE(f.e.Stores()[0].second.Result->Error.Text().find("field failed"), std::string::npos);
  }
  {  // A refused clone.
    ListFixture f;
    f.rt.clone_error = multierr::New("no clones today");
    f.e.Arg(0, Gives(Ints({1})));
    f.e.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) { return llx::testing::TruthyRun(true); });
    // The clone is attempted once the runs are in, when the call has already answered "later". The
    // refusal can therefore only appear in the stored value, as an error with no type.
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "where", Resource(), f.Call("where"))), "later");
    ASSERT_EQ(f.e.Stores().size(), 1u);
    RawDataPtr v = f.e.Stores()[0].second.Result;
    EXPECT_TRUE(v->Type.NotSet());
    EXPECT_EQ(v->Error.Text(), "Failed to create filter result resource: no clones today");
  }
  {  // A resource the schema does not know: no fields carried over.
    ListFixture f;
    f.e.Arg(0, Gives(Ints({1})));
    f.e.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) { return llx::testing::TruthyRun(true); });
    // The missing schema is no failure: the clone is still made, just with an empty field list.
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "where", Resource("groups"), f.Call("where"))), "later");
    ASSERT_EQ(f.rt.clones.size(), 1u);
    EXPECT_TRUE(f.rt.clones[0].fields.empty());
  }
  {  // The extra block arguments are resolved first.
    ListFixture f;
    f.e.Arg(0, Gives(Ints({1})));
    // The reference added to this call has no scripted answer. The row has to report that it
    // awaits that step and start no run, as a block started now would lack one of its arguments.
    Chunk c = f.Call("where");
    *c.mutable_function()->add_args() = llx::testing::Ref(FakeExecutor::ArgRef(5));
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "where", Resource(), c)),
              "awaits " + std::to_string(FakeExecutor::ArgRef(5)));
    EXPECT_TRUE(f.e.BlockCalls().empty());
  }
  {  // A null resource has nothing to clone.
    ListFixture f;
    f.e.Arg(0, Gives(Ints({1})));
    // List and block are in order here, so the failure can only come from the bound value.
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "where", NewRawData(types::Resource("users")), f.Call("where"))),
              "fails: cannot run 'where' without a resource");
  }
  {  // Starting the runs fails the call.
    ListFixture f;
    f.e.Arg(0, Gives(Ints({1})));
    f.e.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) {
      // An error at the start leaves no runs to wait for and fails the call directly, unlike the
      // errors above that come with a run or a clone and end up in the stored value.
      BlockRun r;
      r.start_error = multierr::New("cannot start");
      return r;
    });
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "$whereNot", Resource(), f.Call("$whereNot"))),
              "fails: cannot start");
  }
}

TEST(ResourceRows, Map) {
  {  // Runs without a value contribute nothing.
    ListFixture f;
    // The runs below report under this checksum, the name by which map finds the block's value. A
    // value under another name would look like a run without one.
    const std::string checksum = f.b.Checksum(f.entry);
    f.e.Arg(0, Gives(Ints({1, 2, 3})));
    f.e.ScriptBlocks([&](size_t run, const std::vector<RawDataPtr>&) {
      BlockRun r;
      // Run 1 reports nothing, so three elements give a list of two, still in the order of the
      // runs.
      if (run != 1) r.entrypoints[checksum] = StringData("v" + std::to_string(run));
      return r;
    });
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "map", Resource(), f.Call("map"))), "later");
    ASSERT_EQ(f.e.Stores().size(), 1u);
    ASSERT_EQ(f.e.Triggers().size(), 1u);
    // The stored value is wrapped in an Outcome by hand so that Describe can print it as it prints
    // a direct answer.
    EXPECT_EQ(Describe(Outcome{f.e.Stores()[0].second.Result, 0, {}}), "[]string [\"v0\",\"v2\"]");
  }
  {  // A run's error stays on the list.
    ListFixture f;
    const std::string checksum = f.b.Checksum(f.entry);
    f.e.Arg(0, Gives(Ints({1, 2})));
    f.e.ScriptBlocks([&](size_t run, const std::vector<RawDataPtr>&) {
      BlockRun r;
      r.entrypoints[checksum] = IntData(static_cast<int64_t>(run));
      r.error = multierr::New("run failed");
      return r;
    });
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "map", Resource(), f.Call("map"))), "later");
    ASSERT_EQ(f.e.Stores().size(), 1u);
    RawDataPtr v = f.e.Stores()[0].second.Result;
    EXPECT_EQ(v->Type, types::Array(types::Int()));
    // Both runs fail with the same text and it is listed once, so equal errors are merged. The
    // values of the failed runs still set the element type to int.
    EXPECT_EQ(v->Error.Text(), "1 error occurred:\n\t* run failed\n");
  }
  {  // No value in any run: a list of the unset type.
    ListFixture f;
    f.e.Arg(0, Gives(Ints({1})));
    // No block script is set, so the run ends without a value and there is nothing to take an
    // element type from.
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "map", Resource(), f.Call("map"))), "later");
    ASSERT_EQ(f.e.Stores().size(), 1u);
    EXPECT_EQ(f.e.Stores()[0].second.Result->Type, types::Array(types::Unset()));
  }
  {  // A block without entrypoint fails before anything runs.
    ListFixture f;
    f.e.Arg(0, Gives(Ints({1})));
    // Index 1 counts from zero and is block number 2. The executor's copy of the code is changed,
    // as the builder is already finished.
    f.e.code.mutable_blocks(1)->clear_entrypoints();
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "map", Resource(), f.Call("map"))),
              "fails: the block of 'map' has no entrypoint");
    EXPECT_TRUE(f.e.BlockCalls().empty());
  }
}

TEST(ResourceRows, ListArgumentErrors) {
  // The loop hands a block as second argument even to sample and length. The expected text speaks
  // of the list alone, so its check must come before anything said about what follows.
  for (const std::string key : {"where", "$whereNot", "sample", "map", "length"}) {
    struct Case {
      std::string what;
      RawDataPtr list;
      std::string want;
    } cases[] = {
        {"null list", NewRawData(types::Array(types::Int())), "fails: cannot run '" + key + "' on a null list"},
        {"not a list", IntData(3), "fails: cannot run '" + key + "' on a value of type int, expected a list"},
        {"a list that failed", NewRawData(types::Array(types::Int()), {}, multierr::New("list failed")),
         "fails: list failed"},
    };
    for (const Case& c : cases) {
      ListFixture f;
      f.e.Arg(0, Gives(c.list));
      EXPECT_EQ(Describe(RunRow(f.e, code::Resource, key, Resource(), f.Call(key))), c.want) << key << ": " << c.what;
    }
    ListFixture f;
    // The message counts arguments from 1, while the scripts count from 0.
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, key, Resource(), FakeExecutor::Call(key, 0))),
              "fails: missing argument 1 of " + key)
        << key;
  }
  for (const std::string key : {"where", "$whereNot", "map"}) {
    ListFixture f;
    f.e.Arg(0, Gives(Ints({1})));
    // The message for $whereNot says where: both go by that name in this error, though the list
    // errors above use the row's own key.
    std::string name = key == "map" ? "map" : "where";
    // Two plain arguments put something at the block's place that is no function reference; the
    // call below has nothing there. Both must end in the same message.
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, key, Resource(), FakeExecutor::Call(key, 2))),
              "fails: Failed to retrieve function reference of '" + name + "' call")
        << key;
    EXPECT_EQ(Describe(RunRow(f.e, code::Resource, key, Resource(), FakeExecutor::Call(key, 1))),
              "fails: Failed to retrieve function reference of '" + name + "' call")
        << key;
  }
}

TEST(ResourceRows, Sample) {
  RawDataPtr bound = Resource();
  {  // Picks count elements; the list's type is the resource's own.
    FakeExecutor e;
    e.Arg(0, Gives(Ints({1, 2, 3})));
    e.Arg(1, Gives(IntData(2)));
    Outcome o = RunRow(e, code::Resource, "sample", bound, FakeExecutor::Call("sample", 2));
    ASSERT_TRUE(o.value) << Describe(o);
    // The elements here are ints, yet the type says list of users: it is derived from the bound
    // resource and not from what was picked.
    EXPECT_EQ(o.value->Type, types::Array(types::Resource("users")));
    const ValueList* picked = o.value->value.if_list();
    ASSERT_NE(picked, nullptr);
    ASSERT_EQ(picked->size(), 2u);
    // Which elements are picked is left open. The inputs are all different, so unequal picks show
    // that no element was drawn twice.
    EXPECT_NE(picked->at(0).as_int(), picked->at(1).as_int());
  }
  {  // An empty list answers with the resource itself.
    FakeExecutor e;
    e.Arg(0, Gives(Ints({})));
    // Argument 1 is left unscripted: with an empty list the row must answer without needing the
    // count.
    Outcome o = RunRow(e, code::Resource, "sample", bound, FakeExecutor::Call("sample", 2));
    EXPECT_EQ(o.value, bound);
  }
  {  // The count must be an int.
    FakeExecutor e;
    e.Arg(0, Gives(Ints({1, 2, 3})));
    e.Arg(1, Gives(NewRawData(types::String(), Value::Text("2"))));
    EXPECT_EQ(Describe(RunRow(e, code::Resource, "sample", bound, FakeExecutor::Call("sample", 2))),
              "fails: failed to get count for sample, incorrect type of value");
  }
}

TEST(ResourceRows, LengthAndBlockCall) {
  ListFixture f;
  f.e.Arg(0, Gives(Ints({4, 5, 6})));
  EXPECT_EQ(Describe(RunRow(f.e, code::Resource, "length", Resource(), FakeExecutor::Call("length", 1))), "int 3");

  FakeExecutor e;
  // A block reference holds the block's number in its upper 32 bits, so this one means block 2.
  // The 7 behind it is an extra argument for the run.
  Chunk c = FakeExecutor::Call("{}", {BlockArg(uint64_t{2} << 32), IntPrimitive(7)});
  EXPECT_EQ(Describe(RunRow(e, code::Resource, "{}", Resource(), c)), "later");
  auto calls = e.BlockCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].block_ref, uint64_t{2} << 32);
  // The run gets the 7 alone; the bound resource is not part of the argument list.
  ASSERT_EQ(calls[0].arg_lists[0].size(), 1u);
  EXPECT_EQ(calls[0].arg_lists[0][0]->String(), "7");
  EXPECT_EQ(Describe(RunRow(e, code::Resource, "{}", Resource(), FakeExecutor::Call("{}", 0))),
            "fails: missing argument 1 of {}");
}

// Gives the Unix second and the zone's offset in seconds, because two results can be the same
// instant in different zones: 03:00 at +03:00 reads "1704153600 10800". A result that is not a
// time is shown by Describe.
std::string ParseDate(std::vector<Primitive> args) {
  FakeExecutor e;
  const std::string key = Prefixed(code::Resource, "parse.date");
  Outcome o = RunRow(e, code::Resource, key, Resource(), FakeExecutor::Call(key, args));
  if (o.error) return "fails: " + o.error.Text();
  if (!o.value || o.value->Type != types::Time() || !o.value->value.if_time()) return Describe(o);
  const timex_::Time& t = *o.value->value.if_time();
  return std::to_string(t.Unix()) + " " + std::to_string(t.Offset().offset);
}

TEST(ResourceRows, ParseDate) {
  // The second argument is a named format or a layout written as the reference date Jan 2 2006.
  // Names ignore case, as date and DATE show. A layout does not: "jan" is no month there but
  // literal text that "Jan" fails to match.
  struct Case {
    std::vector<Primitive> args;
    std::string want;
  } cases[] = {
      {{StringPrimitive("2024-01-02T00:00:00Z")}, "1704153600 0"},  // the default order
      {{StringPrimitive("2024-01-02")}, "1704153600 0"},
      {{StringPrimitive("2024-01-02"), StringPrimitive("date")}, "1704153600 0"},
      {{StringPrimitive("2024-01-02"), StringPrimitive("DATE")}, "1704153600 0"},
      {{StringPrimitive("2024-01-02T03:00:00+03:00"), StringPrimitive("RFC3339")}, "1704153600 10800"},
      {{StringPrimitive("Jan 2 2024"), StringPrimitive("Jan 2 2006")}, "1704153600 0"},
      {{StringPrimitive("2 Jan 2024 00:00 UTC"), StringPrimitive("2 Jan 2006 15:04 MST")}, "1704153600 0"},
      {{StringPrimitive("Jan 2 2024"), StringPrimitive("jan 2 2006")},
       "fails: failed to parse time: parsing time \"Jan 2 2024\" as \"jan 2 2006\": cannot parse \"Jan 2 2024\" as "
       "\"jan \""},
      {{StringPrimitive("soon")}, "fails: failed to parse time: no supported date/time format found"},
      {{IntPrimitive(1)}, "fails: failed to parse time, timestamp needs to be a string"},
      {{StringPrimitive("2024-01-02"), IntPrimitive(1)}, "fails: provided time format is not provided as string"},
      {{}, "fails: failed to parse time, no timestamp given"},
  };
  for (const Case& c : cases) {
    // The last case has no argument at all, so its message must not touch args[0].
    EXPECT_EQ(ParseDate(c.args), c.want) << (c.args.empty() ? "" : c.args[0].value());
  }
}

TEST(ResourceRows, ParseDuration) {
  const std::string key = Prefixed(code::Resource, "parse.duration");
  // A bare number counts as seconds, units may be capitals or words, and a year is 365 days: 365 *
  // 86400 = 31536000. 400 nines exceed what a double can hold and fail, whereas twenty nines are a
  // valid number and are clamped.
  struct Case {
    std::string text;
    std::string want;  // seconds, or the failure
  } cases[] = {
      {"2d", "172800"},
      {"1Y", "31536000"},
      {"90", "90"},
      {"3 ", "fails: failed to parse duration"},
      {"3Min", "180"},
      {"2hours", "7200"},
      {"1.5h", "fails: failed to parse duration"},
      {"5ms", "fails: failed to parsee duration (only supports: s/m/h/d/y)"},
      {".", "fails: failed to parse duration numeric value"},
      {".h", "fails: failed to parse duration numeric value"},
      {std::string(400, '9'), "fails: failed to parse duration numeric value"},
      // Beyond the 64-bit range of seconds: clamped to it.
      {"99999999999999999999y", std::to_string(INT64_MAX)},
      {"99999999999999999999", std::to_string(INT64_MAX)},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    Outcome o = RunRow(e, code::Resource, key, Resource(), FakeExecutor::Call(key, {StringPrimitive(c.text)}));
    std::string got;
    if (o.error) {
      got = "fails: " + o.error.Text();
    } else {
      ASSERT_TRUE(o.value && o.value->value.if_time()) << c.text;
      // A duration is a time counted from year zero, so subtracting that gives back its seconds.
      // Year zero lies before 1970, hence even a duration of INT64_MAX has a Unix second within
      // range.
      got = std::to_string(o.value->value.if_time()->Unix() - timex_::kYearZeroUnix);
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
  FakeExecutor e;
  EXPECT_EQ(Describe(RunRow(e, code::Resource, key, Resource(), FakeExecutor::Call(key, {IntPrimitive(3)}))),
            "fails: failed to parse duration, duration needs to be a string");
  EXPECT_EQ(Describe(RunRow(e, code::Resource, key, Resource(), FakeExecutor::Call(key, 0))),
            "fails: failed to parse duration, no duration given");
  // The calls above carry literals or nothing. This one refers to a scripted argument, whose
  // pending state has to be passed on.
  e.Arg(0, llx::testing::Awaits(77));
  EXPECT_EQ(Describe(RunRow(e, code::Resource, key, Resource(), FakeExecutor::Call(key, 1))), "awaits 77");
}

}  // namespace
}  // namespace llx::builtins
