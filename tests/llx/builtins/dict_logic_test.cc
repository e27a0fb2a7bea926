/*
 * Checks "&&" and "||" where at least one operand is a dict. The main test reduces each payload
 * and each operand to a truth value, computes the expected answer from those, and runs the row
 * with the dict bound and, where such a row exists, with the dict as argument. Nulls follow a rule
 * of their own for both operators: one null gives "false", two give "true". The second test writes
 * out single answers by hand, free of the loops' formula.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "llx/builtins/kit_operands.h"
#include "llx/builtins/table.h"
#include "llx/primitive.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// Takes the payload by value, so passing a table entry copies it and the entry stays usable for
// later rounds.
RawDataPtr Dict(Value payload) { return NewRawData(types::Dict(), std::move(payload)); }

// family and bound are the left side, rhs and arg the right. A result that is one of the shared
// bool objects gets a "shared " prefix, so it cannot equal a plain "true" or "false" and the
// calling check fails.
std::string RunLogic(char family, const std::string& op, char rhs, const RawDataPtr& bound, const Answer& arg) {
  // A new executor for each call keeps one row's argument from reaching the next; the answer has
  // to be set before the row runs.
  FakeExecutor e;
  e.Arg(0, arg);
  Outcome o = RunRow(e, family, Op(op, rhs), bound, FakeExecutor::Call(op, 1));
  // Every answer is a bool of its own.
  if (o.value == BoolTrueData() || o.value == BoolFalseData()) return "shared " + Describe(o);
  return Describe(o);
}

// Nine operands, two operators, three samples and seventeen payloads make 918 runs with the dict
// bound.
TEST(DictLogic, PayloadsAgainstEveryOperand) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Payload {
    std::string what;
    Value v;
    bool truth;
  };
  // Numbers count by being nonzero, which makes NaN true and -0.0 false. Containers count by
  // having elements, whatever these are, so [false] is true. Texts are not parsed: '0' and 'false'
  // are true. An int32 or uint payload counts as false even when it is 1.
  const std::vector<Payload> payloads = {
      {"true", Value::Bool(true), true},
      {"false", Value::Bool(false), false},
      {"1", Value::Int(1), true},
      {"0", Value::Int(0), false},
      {"0.5", Value::Float(0.5), true},
      {"0.0", Value::Float(0), false},
      {"-0.0", Value::Float(-0.0), false},
      {"NaN", Value::Float(nan), true},
      {"'0'", Value::Text("0"), true},
      {"'false'", Value::Text("false"), true},
      {"''", Value::Text(""), false},
      {"[false]", Value::List(ValueList{Value::Bool(false)}), true},
      {"[]", Value::List(ValueList{}), false},
      {"{a: 0}", Value::Map(ValueMap({{"a", Value::Int(0)}})), true},
      {"{}", Value::Map(ValueMap()), false},
      {"int32 1", Value::Int32(1), false},
      {"uint 1", Value::Uint(1), false},
  };
  // The three values are samples 0, 1 and 2 of the loop below. always_true overrides the name
  // falsy: a non-null time is true even at zero.
  struct Operand {
    char code;
    RawDataPtr truthy, falsy, null;
    bool always_true;  // a time
  };
  const std::vector<Operand> operands = {
      {code::Bool, BoolData(true), BoolData(false), NullData(types::Bool()), false},
      {code::Int, IntData(2), IntData(0), NullData(types::Int()), false},
      {code::Float, FloatData(nan), FloatData(-0.0), NullData(types::Float()), false},
      {code::String, StringData("x"), StringData(""), NullData(types::String()), false},
      {code::Regex, RegexData("x"), RegexData(""), NullData(types::Regex()), false},
      {code::Time, TimeData(*NeverFutureTime()), TimeData(DurationToTime(0)), NullData(types::Time()), true},
      {code::Array, ListOf(types::Bool(), {Value::Bool(false)}), ListOf(types::Bool(), {}),
       NullData(types::Array(types::Bool())), false},
      {code::Map, MapOf(types::Int(), {{"k", Value::Int(0)}}), MapOf(types::Int(), {}),
       NullData(types::Map(types::String(), types::Int())), false},
      {code::Dict, Dict(Value::Text("x")), Dict(Value::Int(0)), NullData(types::Dict()), false},
  };
  // A dict without a value, unlike a dict whose payload merely counts as false.
  const RawDataPtr null_dict = NullData(types::Dict());
  for (const Operand& o : operands) {
    // The dict family holds every pairing; the others only their own
    // against a dict (the array family has none).
    const bool other_family = o.code != code::Array && o.code != code::Dict;
    for (const std::string op : {"&&", "||"}) {
      const bool conj = op == "&&";
      const std::string label = o.truthy->Type.SafeLabel() + " " + op;
      for (int s = 0; s < 3; ++s) {
        const RawDataPtr other = s == 0 ? o.truthy : s == 1 ? o.falsy : o.null;
        // For sample 2 this value goes unused, since a null operand settles want before any truth
        // is combined.
        const bool ot = s == 0 || o.always_true;
        for (const Payload& p : payloads) {
          // Payload 0 with int 2 gives "false" for "&&" and "true" for "||". With a null int even
          // payload 1 gives "false" under "||".
          const std::string want = s == 2 ? "false" : (conj ? p.truth && ot : p.truth || ot) ? "true" : "false";
          const std::string what = label + " (" + p.what + ", sample " + std::to_string(s) + ")";
          EXPECT_EQ(RunLogic(code::Dict, op, o.code, Dict(p.v), Gives(other)), want) << "dict " << what;
          if (other_family) {
            EXPECT_EQ(RunLogic(o.code, op, code::Dict, other, Gives(Dict(p.v))), want) << what << " dict";
          }
        }
        // A null dict is null, not false.
        const std::string both_null = s == 2 ? "true" : "false";
        // A null dict against int 2 is "false" under "||" too, though the int is true; against a
        // null int it is "true" under both operators.
        EXPECT_EQ(RunLogic(code::Dict, op, o.code, null_dict, Gives(other)), both_null) << "null dict " << label;
        if (other_family) {
          EXPECT_EQ(RunLogic(o.code, op, code::Dict, other, Gives(null_dict)), both_null) << label << " null dict";
        }
      }
      // Nothing short-circuits: the argument is resolved whatever the bound
      // value says.
      EXPECT_EQ(RunLogic(code::Dict, op, o.code, Dict(Value::Bool(!conj)), Fails("boom")), "fails: boom") << label;
      EXPECT_EQ(RunLogic(code::Dict, op, o.code, Dict(Value::Bool(true)), Awaits(9)), "awaits 9") << label;
      if (other_family) {
        // The bound value is one that would settle the answer alone, false for "&&" and true for
        // "||", yet the failure must surface. A time is the exception under "&&", as its falsy
        // sample counts as true.
        EXPECT_EQ(RunLogic(o.code, op, code::Dict, conj ? o.falsy : o.truthy, Fails("boom")), "fails: boom") << label;
      }
    }
  }
}

TEST(DictLogic, EdgeCases) {
  // Two nulls answer "true" even under "&&", so null cannot be handled as false.
  EXPECT_EQ(RunLogic(code::Dict, "&&", code::Bool, NullData(types::Dict()), Gives(NullData(types::Bool()))), "true");
  EXPECT_EQ(RunLogic(code::Dict, "||", code::Int, NullData(types::Dict()), Gives(NullData(types::Int()))), "true");
  EXPECT_EQ(RunLogic(code::Bool, "||", code::Dict, BoolData(true), Gives(NullData(types::Dict()))), "false");
  EXPECT_EQ(RunLogic(code::String, "&&", code::Dict, NullData(types::String()), Gives(Dict(Value::Bool(true)))),
            "false");
  // A zero time is true, so it carries "||" against a false payload; under "&&" the payload
  // decides.
  EXPECT_EQ(RunLogic(code::Time, "||", code::Dict, TimeData(DurationToTime(0)), Gives(Dict(Value::Bool(false)))),
            "true");
  EXPECT_EQ(RunLogic(code::Time, "&&", code::Dict, TimeData(DurationToTime(0)), Gives(Dict(Value::Bool(false)))),
            "false");
  // The table above has only string-keyed maps. One entry makes this int-keyed map true, although
  // the entry holds 0.
  EXPECT_EQ(
      RunLogic(code::Map, "&&", code::Dict, IntMapOf(types::Int(), {{1, Value::Int(0)}}), Gives(Dict(Value::Int(1)))),
      "true");
  // An operand typed int but holding text is an error naming the left side; it is not converted to
  // 1.
  EXPECT_EQ(RunLogic(code::Int, "&&", code::Dict, Odd(types::Int(), Value::Text("1")), Gives(Dict(Value::Int(1)))),
            "fails: incorrect internal data type for left operand, expected int");
  // A dict is read by its payload, never by its type.
  EXPECT_EQ(RunLogic(code::Dict, "&&", code::Dict, NewRawData(types::Int(), Value::Text("x")),
                     Gives(Dict(Value::Bool(true)))),
            "true");
}

}  // namespace
}  // namespace llx::builtins
