#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "collection_testing.h"
#include "llx/builtins/collections.h"
#include "llx/primitive.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

TEST(ArraySetOperations, DuplicatesAndUnique) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto floats = [](ValueList v) { return List(ListOf(code::Float), std::move(v)); };
  RawDataPtr with_null = List(ListOf(code::Int), {Value::Int(1), Value(), Value::Int(1), Value()});
  RawDataPtr dicts = List(ListOf(code::Dict), {Value::Int(1), Value::Int(1)});
  struct Case {
    std::string what;
    RawDataPtr list;
    std::string dupes, unique;
  } cases[] = {
      {"ints", Ints({1, 2, 1, 3, 2, 1}), "[]int [1,2]", "[]int [1,2,3]"},
      {"strings", Strings({"b", "a", "b"}), "[]string [\"b\"]", "[]string [\"b\",\"a\"]"},
      {"NaN equals nothing", floats({Value::Float(1.5), Value::Float(nan), Value::Float(nan)}), "[]float []",
       "[]float [1.5,NaN,NaN]"},
      {"0 and -0 are equal", floats({Value::Float(0.0), Value::Float(-0.0)}), "[]float [-0]", "[]float [0]"},
      {"null elements equal nothing", with_null, "[]int [1]", "[]int [1,<null>,<null>]"},
      {"a list of dicts", dicts,
       "fails: cannot extract duplicates from array, must be a basic type. Try using a field argument.",
       "fails: cannot extract duplicates from array, must be a basic type. Try using a field argument."},
      {"null list", NewRawData(ListOf(code::Int), {}, multierr::New("lost")), "[]int error: lost", "[]int error: lost"},
      {"not a list", Odd(ListOf(code::Int), Value::Int(1)), "fails: failed to typecast []int into array",
       "fails: failed to typecast []int into array"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    EXPECT_EQ(Describe(RunRow(e, code::Array, "duplicates", c.list, FakeExecutor::Call("duplicates", 0))), c.dupes)
        << c.what;
    EXPECT_EQ(Describe(RunRow(e, code::Array, "unique", c.list, FakeExecutor::Call("unique", 0))), c.unique) << c.what;
  }
  // Times by their instant, whatever their zone.
  auto t = [](int64_t s, int offset) { return Value::Time(timex_::Time::FromUnix(s, 0, timex_::Zone::Fixed("Z", offset))); };
  RawDataPtr times = List(ListOf(code::Time), {t(100, 0), t(100, 3600), t(200, 0)});
  FakeExecutor e;
  Outcome d = RunRow(e, code::Array, "duplicates", times, FakeExecutor::Call("duplicates", 0));
  ASSERT_TRUE(d.value);
  EXPECT_EQ(d.value->value.if_list()->size(), 1u);
}

TEST(ArraySetOperations, FieldDuplicates) {
  // The computed value of element i is "x" or "y" as `values` says.
  auto run = [](const std::string& values, std::vector<int64_t> want) {
    FakeExecutor e;
    AddBlocks(e);
    std::vector<int64_t> elements;
    for (size_t i = 0; i < values.size(); ++i) elements.push_back(static_cast<int64_t>(i));
    e.Arg(0, Gives(Ints(elements)));
    e.ScriptBlocks([values](size_t i, const std::vector<RawDataPtr>&) {
      return Reports(StringData(std::string(1, values[i])), i == 0 ? "odd" : "");
    });
    Chunk call = CallWith("fieldDuplicates", {Ref(FakeExecutor::ArgRef(0)), BlockArg(kBlock)});
    EXPECT_EQ(Describe(RunRow(e, code::Array, "fieldDuplicates", Ints({}), call)), "later") << values;
    ASSERT_EQ(e.Stores().size(), 1u);
    EXPECT_EQ(IntsOf(e.Stores()[0].second.Result), want) << values;
    EXPECT_EQ(ErrorCount(e.Stores()[0].second.Result, "odd"), 1) << "the runs' errors are carried";
    EXPECT_EQ(e.Triggers().size(), 1u);
  };
  run("xxyy", {1, 0, 3, 2});
  run("xyxy", {2, 0, 3, 1});
  run("xxx", {1, 0, 2});
  run("xyz", {});

  // A computed value without equality: an error value of the list's type.
  FakeExecutor e;
  AddBlocks(e);
  e.Arg(0, Gives(Ints({1, 2})));
  e.ScriptBlocks([](size_t, const std::vector<RawDataPtr>&) { return Reports(Ints({1})); });
  Chunk call = CallWith("fieldDuplicates", {Ref(FakeExecutor::ArgRef(0)), BlockArg(kBlock)});
  EXPECT_EQ(Describe(RunRow(e, code::Array, "fieldDuplicates", Ints({}), call)), "later");
  EXPECT_EQ(LastStored(e), "[]int error: cannot extract duplicates from array, field must be a basic type");

  struct Case {
    std::string what;
    Answer list;
    Chunk call;
    std::string want;
  } cases[] = {
      {"null list", Gives(NullList(code::Int)), call, "null []int"},
      {"not a list", Gives(IntData(3)), call, "fails: failed to typecast int into array"},
      {"not a block", Gives(Ints({1})), CallWith("fieldDuplicates", {Ref(FakeExecutor::ArgRef(0)), IntPrimitive(1)}),
       "fails: Expected resource field, unable to get field value from int"},
      {"no ref", Gives(Ints({1})),
       CallWith("fieldDuplicates",
                {Ref(FakeExecutor::ArgRef(0)), [] { Primitive p = BlockArg(kBlock); p.set_value(""); return p; }()}),
       "fails: Failed to retrieve function reference of 'field duplicates' call"},
      {"no such block", Gives(Ints({1})),
       CallWith("fieldDuplicates", {Ref(FakeExecutor::ArgRef(0)), BlockArg(uint64_t{5} << 32)}),
       "fails: block function is nil"},
  };
  for (const Case& c : cases) {
    FakeExecutor f;
    AddBlocks(f);
    f.Arg(0, c.list);
    EXPECT_EQ(Describe(RunRow(f, code::Array, "fieldDuplicates", Ints({}), c.call)), c.want) << c.what;
  }
  FakeExecutor f;
  RawDataPtr empty = Ints({});
  f.Arg(0, Gives(empty));
  EXPECT_EQ(RunRow(f, code::Array, "fieldDuplicates", Ints({}), call).value, empty);
}

TEST(ArraySetOperations, DifferenceAndContains) {
  RawDataPtr with_null = List(ListOf(code::Int), {Value::Int(2), Value()});
  struct Case {
    std::string what, id;
    RawDataPtr list;
    int args;
    Answer arg;
    std::string want;
  } cases[] = {
      {"difference", "difference", Ints({1, 2, 3}), 1, Gives(Ints({2})), "[]int [1,3]"},
      {"difference keeps repeats", "difference", Ints({1, 1, 2}), 1, Gives(Ints({2})), "[]int [1,1]"},
      {"difference, null element", "difference", with_null, 1, Gives(with_null), "[]int [<null>]"},
      {"difference, wrong type", "difference", Ints({1}), 1, Gives(Strings({"1"})),
       "fails: called `difference` with wrong type (got: []string, expected:[]int)"},
      {"difference, no argument", "difference", Ints({1}), 0, {},
       "fails: Called `difference` with 0 arguments, only 1 supported."},
      {"difference, two", "difference", Ints({1}), 2, {},
       "fails: called `difference` with 2 arguments, only 1 supported."},
      {"difference of dicts", "difference", List(ListOf(code::Dict), {}), 1, Gives(List(ListOf(code::Dict), {})),
       "fails: cannot compare array entries"},
      {"difference, null list", "difference", NewRawData(ListOf(code::Int), {}, multierr::New("lost")), 1,
       Gives(Ints({})), "[]int error: lost"},
      {"difference, null argument", "difference", Ints({1}), 1, Gives(NullList(code::Int)), "[]int [1]"},
      {"difference, argument on its way", "difference", Ints({1}), 1, NothingYet(), "later"},
      {"containsAll [2, 3, 3]", "containsAll", Ints({1, 2}), 1, Gives(Ints({2, 3, 3})), "[]int [3,3]"},
      {"containsAll [1, 1]", "containsAll", Ints({1, 2}), 1, Gives(Ints({1, 1})), "[]int [1]"},
      {"containsAll [2, 1]", "containsAll", Ints({1, 2}), 1, Gives(Ints({2, 1})), "[]int []"},
      {"containsAll, null entries stay", "containsAll", with_null, 1, Gives(with_null), "[]int [<null>]"},
      {"containsAll, no argument", "containsAll", Ints({1}), 0, {},
       "fails: Called `arrayContainsNone` with 0 arguments, only 1 supported."},
      {"containsAll, wrong type", "containsAll", Ints({1}), 1, Gives(Strings({})),
       "fails: called `arrayNone` with wrong type (got: []string, expected:[]int)"},
      {"containsNone [2, 2, 5]", "containsNone", Ints({1, 2, 2}), 1, Gives(Ints({2, 2, 5})), "[]int [2,2,2,2]"},
      {"containsNone, none", "containsNone", Ints({1}), 1, Gives(Ints({3})), "[]int []"},
      {"containsNone, two", "containsNone", Ints({1}), 2, {},
       "fails: called `arrayContainsNone` with 2 arguments, only 1 supported."},
      {"containsNone, argument not a list", "containsNone", Ints({1}), 1, Gives(Odd(ListOf(code::Int), Value::Int(1))),
       "fails: failed to typecast []int into array"},
  };
  for (const Case& c : cases) {
    FakeExecutor e;
    e.Arg(0, c.arg);
    EXPECT_EQ(Describe(RunRow(e, code::Array, c.id, c.list, FakeExecutor::Call(c.id, c.args))), c.want) << c.what;
  }
}

}  // namespace
}  // namespace llx::builtins
