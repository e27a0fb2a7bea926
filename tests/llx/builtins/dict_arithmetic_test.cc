/*
 * Runs the arithmetic rows that have a dict on at least one side and compares each described
 * outcome with an expected text. The dict's payload decides at run time whether an operation is
 * possible and what type it gives, so the case tables vary the payload as well as the row. Both
 * operand orders are covered, since a dict on the left and a dict on the right are served by rows
 * of different families. Later tests cover the bound on built texts, arguments that fail or are
 * pending, and the labels and declared types of the rows.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "dict_testing.h"
#include "llx/builtins/row_groups.h"
#include "llx/builtins/table.h"
#include "llx/primitive.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// One operation: the row `op` + `rhs` of `family` on `bound` and `arg`.
struct Case {
  std::string what;
  // Type byte of the left operand; it selects the family in which the row is looked up, while `op`
  // and `rhs` form the key.
  char family;
  std::string op;
  char rhs;
  // `bound` is the left operand and `arg` the right one, which matters for `-` and `/`: 3 bound
  // and a dict of 5 give -2.
  RawDataPtr bound, arg;
  // The described outcome. "int 5" is a value, "null int" a null of that type, "int error: ..." a
  // result that carries an error, and "fails: ..." a call that itself failed.
  std::string want;
};

// Two ints give an int, and a float on either side makes the result a float. Int division
// truncates toward zero, so -7 / 2 is -3. Int division by zero is an error on the result, whereas
// with a float operand it gives an infinity.
TEST(DictArithmetic, Numbers) {
  // The extremes pin down wrapping: max + 1, min * -1 and min / -1 must all give min. Plain signed
  // arithmetic in C++ leaves these overflows undefined, so a row that merely applied the operator
  // could not promise them.
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // Expected for a text "5" and an int32 5 alike: neither is converted to a number, and the
  // refusal is an error on an untyped null, not a failed call.
  const std::string left_plus = "null error: left side of `+` operation is not number";
  // The null cases depend on the side of the dict. With the dict on the left the null takes the
  // argument's type, so null + int 1 is a null int; with the dict on the right it is a null float,
  // even for int 1 + null. Null is also tested before the payload's kind: a text "5" plus a null
  // int is a null int, not the left-side error.
  const Case cases[] = {
      {"2 + int 3", code::Dict, "+", code::Int, Dict(Value::Int(2)), IntData(3), "int 5"},
      {"2.5 + int 3", code::Dict, "+", code::Int, Dict(Value::Float(2.5)), IntData(3), "float 5.5"},
      {"int 3 - 0.5", code::Int, "-", code::Dict, IntData(3), Dict(Value::Float(0.5)), "float 2.5"},
      {"int 3 - 5", code::Int, "-", code::Dict, IntData(3), Dict(Value::Int(5)), "int -2"},
      {"int 7 / 2", code::Int, "/", code::Dict, IntData(7), Dict(Value::Int(2)), "int 3"},
      {"int -7 / 2", code::Int, "/", code::Dict, IntData(-7), Dict(Value::Int(2)), "int -3"},
      {"7 / float 2.0", code::Dict, "/", code::Float, Dict(Value::Int(7)), FloatData(2), "float 3.5"},
      {"1.0 / int 0", code::Dict, "/", code::Int, Dict(Value::Float(1)), IntData(0), "float +Inf"},
      {"float -1 / 0", code::Float, "/", code::Dict, FloatData(-1), Dict(Value::Int(0)), "float -Inf"},
      {"max + int 1", code::Dict, "+", code::Int, Dict(Value::Int(max)), IntData(1), "int " + std::to_string(min)},
      {"min * int -1", code::Dict, "*", code::Int, Dict(Value::Int(min)), IntData(-1), "int " + std::to_string(min)},
      {"min / int -1", code::Dict, "/", code::Int, Dict(Value::Int(min)), IntData(-1), "int " + std::to_string(min)},
      {"int min / -1", code::Int, "/", code::Dict, IntData(min), Dict(Value::Int(-1)), "int " + std::to_string(min)},
      {"5 / int 0", code::Dict, "/", code::Int, Dict(Value::Int(5)), IntData(0), "int error: division by zero"},
      {"int 5 / 0", code::Int, "/", code::Dict, IntData(5), Dict(Value::Int(0)), "int error: division by zero"},
      {"float 1.5 * 2", code::Float, "*", code::Dict, FloatData(1.5), Dict(Value::Int(2)), "float 3"},
      {"3 * float 0.5", code::Dict, "*", code::Float, Dict(Value::Int(3)), FloatData(0.5), "float 1.5"},
      {"1.5 - float 0.5", code::Dict, "-", code::Float, Dict(Value::Float(1.5)), FloatData(0.5), "float 1"},
      // only ints and floats are numbers
      {"string 5 + int 1", code::Dict, "+", code::Int, Dict(Value::Text("5")), IntData(1), left_plus},
      {"int32 5 + int 1", code::Dict, "+", code::Int, Dict(Value::Int32(5)), IntData(1), left_plus},
      {"true - float 1", code::Dict, "-", code::Float, Dict(Value::Bool(true)), FloatData(1),
       "null error: left side of `-` operation is not number"},
      {"int 1 * true", code::Int, "*", code::Dict, IntData(1), Dict(Value::Bool(true)),
       "null error: right side of `*` operation is not number"},
      {"float 1 / [1]", code::Float, "/", code::Dict, FloatData(1), Dict(Value::List(ValueList{Value::Int(1)})),
       "null error: right side of `/` operation is not number"},
      {"int 1 + {}", code::Int, "+", code::Dict, IntData(1), Dict(Value::Map(ValueMap())),
       "null error: right side of `+` operation is not number"},
      // a null side computes nothing: a null of the row's type
      {"null + int 1", code::Dict, "+", code::Int, NullDict(), IntData(1), "null int"},
      {"1 / null int", code::Dict, "/", code::Int, Dict(Value::Int(1)), NullData(types::Int()), "null int"},
      {"null * float 1", code::Dict, "*", code::Float, NullDict(), FloatData(1), "null float"},
      {"float 1.5 - null", code::Float, "-", code::Dict, FloatData(1.5), NullDict(), "null float"},
      {"int 1 + null", code::Int, "+", code::Dict, IntData(1), NullDict(), "null float"},
      {"null int + 5", code::Int, "+", code::Dict, NullData(types::Int()), Dict(Value::Int(5)), "null float"},
      {"string 5 + null", code::Dict, "+", code::Int, Dict(Value::Text("5")), NullData(types::Int()), "null int"},
      // a typed operand of another native kind is a broken call
      {"1 + int holding text", code::Dict, "+", code::Int, Dict(Value::Int(1)), Odd(types::Int(), Value::Text("1")),
       "fails: incorrect internal data type for right operand, expected int"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunOp(c.family, c.op, c.rhs, c.bound, Gives(c.arg)), c.want) << c.what;
}

TEST(DictArithmetic, TextsAndTimes) {
  const std::string not_string = "null error: dict value does not support `+` operation with string";
  // One message serves both operand orders, `hour * [1]` as well as `true * hour`.
  const std::string not_time = "null error: left side of `*` operation is not compatible with `time`";
  auto hour = [] { return TimeData(DurationToTime(3600)); };
  // The expected times come from the typed time rows, so the test needs no knowledge of how a time
  // is printed and holds the dict rows to the same answers.
  const std::string two_hours = RunOp(code::Time, "*", code::Int, hour(), Gives(IntData(2)));
  const std::string ninety_minutes = RunOp(code::Time, "*", code::Float, hour(), Gives(FloatData(1.5)));
  // Without this check a typed row that failed could match a dict row failing with the same text,
  // and the cases would pass without any time computed.
  ASSERT_EQ(two_hours.rfind("time ", 0), 0u) << two_hours;
  const Case cases[] = {
      {"string ab + c", code::Dict, "+", code::String, Dict(Value::Text("ab")), StringData("c"), "string \"abc\""},
      {"1 + string", code::Dict, "+", code::String, Dict(Value::Int(1)), StringData("c"), not_string},
      {"[a] + string", code::Dict, "+", code::String, Dict(Value::List(ValueList{Value::Text("a")})), StringData("c"),
       not_string},
      {"null + string", code::Dict, "+", code::String, NullDict(), StringData("c"), "null string"},
      {"hour * 2", code::Time, "*", code::Dict, hour(), Dict(Value::Int(2)), two_hours},
      {"2 * hour", code::Dict, "*", code::Time, Dict(Value::Int(2)), hour(), two_hours},
      {"hour * 1.5", code::Time, "*", code::Dict, hour(), Dict(Value::Float(1.5)), ninety_minutes},
      {"1.5 * hour", code::Dict, "*", code::Time, Dict(Value::Float(1.5)), hour(), ninety_minutes},
      {"hour * [1]", code::Time, "*", code::Dict, hour(), Dict(Value::List(ValueList{Value::Int(1)})), not_time},
      {"true * hour", code::Dict, "*", code::Time, Dict(Value::Bool(true)), hour(), not_time},
      {"string 2 * hour", code::Dict, "*", code::Time, Dict(Value::Text("2")), hour(), not_time},
      {"int32 2 * hour", code::Dict, "*", code::Time, Dict(Value::Int32(2)), hour(), not_time},
      {"never future * 2", code::Dict, "*", code::Time, Dict(Value::Int(2)), TimeData(*NeverFutureTime()),
       RunOp(code::Time, "*", code::Int, TimeData(*NeverFutureTime()), Gives(IntData(2)))},
      {"null * hour", code::Dict, "*", code::Time, NullDict(), hour(), "null time"},
      {"hour * null", code::Time, "*", code::Dict, hour(), NullDict(), "null time"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunOp(c.family, c.op, c.rhs, c.bound, Gives(c.arg)), c.want) << c.what;
}

TEST(DictArithmetic, AConcatenationIsHeldToTheTextBound) {
  // A dict text "ab" + "cde": five bytes, within a bound of five only.
  for (uint64_t bound : {5u, 4u}) {
    // The row is run directly, not through RunOp, because the bound has to be set on the executor
    // that the row is given.
    FakeExecutor e;
    e.build_bounds.text_bytes = bound;
    e.Arg(0, Gives(StringData("cde")));
    Outcome o = RunRow(e, code::Dict, Op("+", code::String), Dict(Value::Text("ab")), FakeExecutor::Call("+", 1));
    // The bound is inclusive: 2 + 3 bytes fit into five, while under four the call fails and no
    // shortened text is returned.
    EXPECT_EQ(Describe(o), bound == 5 ? "string \"abcde\"" : "fails: value is a text of more than 4 bytes");
  }
}

TEST(DictArithmetic, ArgumentsArePassedOn) {
  // The argument's failure wins over the null on the left, which with a good argument would have
  // given a null int.
  EXPECT_EQ(RunOp(code::Dict, "+", code::Int, NullDict(), Fails("boom")), "fails: boom");
  // A pending argument makes the call report the ref it waits for, here 4, in place of a result.
  EXPECT_EQ(RunOp(code::Int, "*", code::Dict, IntData(1), Awaits(4)), "awaits 4");
}

// The counts add up as 10 + 4 + 4 + 1. The four int rows are `+`, `-`, `*` and `/` against a dict,
// each of which is run in the Numbers test.
TEST(DictArithmetic, RowsAndLabels) {
  // 19 rows labelled with their operators; the rows of the dict family
  // declare no result type, the others float or, for time, time.
  ExpectRows(
      RegisterDictArithmetic, {{code::Dict, 10}, {code::Int, 4}, {code::Float, 4}, {code::Time, 1}},
      [](char family, const std::string& key) {
        // The declared type is not a promise about each result: the int family declares float, yet
        // int 3 - 5 gives int -2. Its null results do follow the declaration, as null floats.
        types::Type typ = family == code::Dict ? types::Type() : family == code::Time ? types::Time() : types::Float();
        // The operators here are one character long, so the key's first character is the whole
        // label and the operand's type is cut off.
        return RowShape{key.substr(0, 1), typ};
      });
  EXPECT_NE(BuiltinFunctionsV2().Find(code::Time, Op("*", code::Dict)), nullptr);
  EXPECT_NE(BuiltinFunctionsV2().Find(code::Dict, Op("/", code::Float)), nullptr);
}

}  // namespace
}  // namespace llx::builtins
