/*
 * Pins down how the inRange rows of the int, float and string families test a receiver against two
 * inclusive bounds. Each case scripts both bounds on a fake executor, runs the row and records the
 * described outcome, how many bounds were resolved and whether a shared boolean object came back.
 * The counts matter as much as the answers: they show that the upper bound is left alone once the
 * lower one has decided.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "llx/builtins/kit_operands.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

struct RangeRun {
  std::string outcome;
  size_t resolved = 0;  // bounds resolved
  bool shared = false;  // the result is BoolTrueData or BoolFalseData itself
};

// Both answers are scripted whatever args says. It only sets how many arguments the call has, so 1
// leaves the upper bound out of the call although an answer for it exists.
RangeRun InRange(char family, const RawDataPtr& receiver, const Answer& min, const Answer& max, int args = 2) {
  FakeExecutor e;
  e.Arg(0, min);
  e.Arg(1, max);
  Outcome o = RunRow(e, family, "inRange", receiver, FakeExecutor::Call("inRange", args));
  // This compares pointers: an equal but newly made boolean would leave shared false.
  return RangeRun{Describe(o), e.Resolutions().size(), o.value == BoolTrueData() || o.value == BoolFalseData()};
}

TEST(NumericInRange, Bounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A double cannot hold 2^53 + 1 and rounds it to 2^53. So the case with float bounds expects
  // true, while the one with int bounds compares exactly and expects false at the upper bound.
  const int64_t two53 = int64_t{1} << 53;
  // A text bound that is no number gives an error value of type bool, whereas a bound of another
  // kind, such as true, fails the whole call.
  const std::string bad_min = "bool error: failed to parse minimum value of inRange as a number";
  const std::string bad_max = "bool error: failed to parse maximum value of inRange as a number";
  auto I = [](int64_t i) { return Gives(IntData(i)); };
  auto F = [](double f) { return Gives(FloatData(f)); };
  auto S = [](std::string s) { return Gives(StringData(std::move(s))); };
  // A null bound excludes nothing: 5 in null..3 is false only because 5 > 3, and 5 in 1..null is
  // true. A null receiver answers false before either bound is resolved, so its failing answers
  // stay unseen. Ordering against NaN is false both ways, so NaN is not excluded and even NaN in
  // 9..1 expects true.
  struct Case {
    std::string what;
    char family;
    RawDataPtr receiver;
    Answer min, max;
    std::string want;
    // 0 when the receiver alone settles the outcome, 1 when the lower bound does, as for 5 in
    // 6..9, and 2 otherwise.
    size_t resolved;
  } cases[] = {
      {"5 in 1..5", code::Int, IntData(5), I(1), I(5), "true", 2},
      {"5 in 5..9", code::Int, IntData(5), I(5), I(9), "true", 2},
      {"5 in 6..9", code::Int, IntData(5), I(6), I(9), "false", 1},
      {"5 in 1..4", code::Int, IntData(5), I(1), I(4), "false", 2},
      {"5 in 1.5..5.0", code::Int, IntData(5), F(1.5), F(5.0), "true", 2},
      {"5 in 5.5..9", code::Int, IntData(5), F(5.5), I(9), "false", 1},
      {"text 7 in 1..10", code::String, StringData("7"), I(1), I(10), "true", 2},
      {"text 7.5 in 7..8", code::String, StringData("7.5"), I(7), I(8), "true", 2},
      {"text 1e400 in 1..10", code::String, StringData("1e400"), I(1), I(10),
       "bool error: can only check `inRange` on numbers", 0},
      {"text seven in 1..10", code::String, StringData("seven"), I(1), I(10),
       "bool error: can only check `inRange` on numbers", 0},
      {"5 in text 1..text 10", code::Int, IntData(5), S("1"), S("10"), "true", 2},
      {"5 in text 4.5..text 5.5", code::Int, IntData(5), S("4.5"), S("5.5"), "true", 2},
      {"5 in text 2^64..", code::Int, IntData(5), S("18446744073709551616"), I(10), "false", 1},
      {"5 in text abc..10", code::Int, IntData(5), S("abc"), I(10), bad_min, 1},
      {"5 in 1..text abc", code::Int, IntData(5), I(1), S("abc"), bad_max, 2},
      {"2.5 in text 3..10", code::Float, FloatData(2.5), S("3"), I(10), "false", 1},
      {"2.5 in 2..text 2.5", code::Float, FloatData(2.5), I(2), S("2.5"), "true", 2},
      {"0 in 5..failing", code::Int, IntData(0), I(5), Fails("boom"), "false", 1},
      {"0 in 0..failing", code::Int, IntData(0), I(0), Fails("boom"), "fails: boom", 2},
      {"5 in null..3", code::Int, IntData(5), Gives(NilData()), I(3), "false", 2},
      {"5 in 1..null", code::Int, IntData(5), I(1), Gives(NullData(types::Int())), "true", 2},
      {"5 in nothing yet..10", code::Int, IntData(5), NothingYet(), I(10), "later", 1},
      {"5 in pending..10", code::Int, IntData(5), Awaits(40), I(10), "awaits 40", 1},
      {"5 in true..10", code::Int, IntData(5), Gives(BoolData(true)), I(10),
       "fails: minimum value of inRange must be a number or text, got bool", 1},
      {"5.0 in 1..[1]", code::Float, FloatData(5), I(1),
       Gives(NewRawData(types::Array(types::Int()), Value::List({Value::Int(1)}))),
       "fails: maximum value of inRange must be a number or text, got []int", 2},
      {"null int", code::Int, NullData(types::Int()), Fails("x"), Fails("y"), "false", 0},
      {"null float", code::Float, NullData(types::Float()), Fails("x"), Fails("y"), "false", 0},
      {"null string", code::String, NullData(types::String()), Fails("x"), Fails("y"), "false", 0},
      {"NaN in 1..2", code::Float, FloatData(nan), I(1), I(2), "true", 2},
      {"1.0 in NaN..2", code::Float, FloatData(1), F(nan), I(2), "true", 2},
      {"2^53+1 in 2^53 floats", code::Int, IntData(two53 + 1), F(double(two53)), F(double(two53)), "true", 2},
      {"2^53+1 in 2^53 ints", code::Int, IntData(two53 + 1), I(two53), I(two53), "false", 2},
      {"5 in 9..1", code::Int, IntData(5), I(9), I(1), "false", 1},
      {"9 in 9..1", code::Int, IntData(9), I(9), I(1), "false", 2},
      {"NaN in 9..1", code::Float, FloatData(nan), I(9), I(1), "true", 2},
      {"int holding text", code::Int, Odd(types::Int(), Value::Text("5")), I(1), I(9),
       "fails: incorrect internal data type for left operand, expected int", 0},
  };
  for (const Case& c : cases) {
    RangeRun r = InRange(c.family, c.receiver, c.min, c.max);
    EXPECT_EQ(r.outcome, c.want) << c.what;
    EXPECT_EQ(r.resolved, c.resolved) << c.what;
    // Errors, failures and waits carry no boolean to share, so only plain answers are held to
    // this.
    if (c.want == "true" || c.want == "false") {
      EXPECT_TRUE(r.shared) << c.what;
    }
  }
}

TEST(NumericInRange, MissingBoundsFailTheCall) {
  EXPECT_EQ(InRange(code::Int, IntData(5), Gives(IntData(1)), Gives(IntData(9)), 1).outcome,
            "fails: missing argument 2 of inRange");
  // With no arguments at all, the first missing one is reported.
  EXPECT_EQ(InRange(code::Float, FloatData(5), Gives(IntData(1)), Gives(IntData(9)), 0).outcome,
            "fails: missing argument 1 of inRange");
  // Also when the lower bound alone would already exclude the value.
  EXPECT_EQ(InRange(code::Int, IntData(5), Gives(IntData(6)), Gives(IntData(9)), 1).outcome,
            "fails: missing argument 2 of inRange");
  // Text 5 here and 0.5 below are both under 6, which in a whole call would give false. The
  // missing argument takes precedence in these families too.
  EXPECT_EQ(InRange(code::String, StringData("5"), Gives(IntData(6)), Gives(IntData(9)), 1).outcome,
            "fails: missing argument 2 of inRange");
  EXPECT_EQ(InRange(code::Float, FloatData(0.5), Gives(IntData(6)), Gives(IntData(9)), 1).outcome,
            "fails: missing argument 2 of inRange");
  // Below the lower bound of a whole call, the upper one is never asked for.
  EXPECT_EQ(InRange(code::Int, IntData(0), Gives(IntData(1)), Fails("upper"), 2).outcome, "false");
}

}  // namespace
}  // namespace llx::builtins
