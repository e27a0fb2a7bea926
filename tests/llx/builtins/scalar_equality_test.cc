/*
 * Runs the scalar "==" and "!=" rows against a fake executor and checks their answers. A test
 * builds the bound left operand, scripts an answer for argument 0 and compares the outcome, mostly
 * as the text Describe gives it: true, false, a failure or "later". The case tables go through
 * ExpectEq, which runs both operators on the same operands. The last two tests call the rows
 * directly, since they check which object comes back and whether the argument was looked at.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "llx/builtins/kit_operands.h"
#include "llx/builtins/table.h"
#include "llx/primitive.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"
#include "utils/quote/quote.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

RawDataPtr IPData(std::string address) {
  return NewRawData(types::IP(), Value::IP(RawIP(std::move(address), false, 0)));
}
RawDataPtr VersionData(std::string v) { return NewRawData(types::Version(), Value::Text(std::move(v))); }

// "==" on the row, and "!=" as its exact negation.
void ExpectEq(char family, char rhs, const RawDataPtr& bound, const Answer& arg, const std::string& want,
              const std::string& what) {
  FakeExecutor e;
  e.Arg(0, arg);
  // The left value goes in as the bound operand, while the right one reaches the row through
  // argument 0 of the call.
  std::string eq = Describe(RunRow(e, family, Op("==", rhs), bound, FakeExecutor::Call("==", 1)));
  std::string ne = Describe(RunRow(e, family, Op("!=", rhs), bound, FakeExecutor::Call("!=", 1)));
  EXPECT_EQ(eq, want) << what;
  // Only a verdict flips: NaN == NaN wants false, so "!=" must give true.
  if (want == "true" || want == "false") {
    EXPECT_EQ(ne, want == "true" ? "false" : "true") << what;
  } else {
    // A failure or a wait has no opposite, so "!=" must report the identical text.
    EXPECT_EQ(ne, want) << what;
  }
}

TEST(ScalarEquality, CoercionRulesAndFailures) {
  // NaN is unequal to itself as a number yet equals the text "NaN", because against text the
  // written form counts. Negative zero splits the same way: it equals 0.0, but its text is "-0",
  // not "0".
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // From here on a double can't hold every integer: 2^53+1 rounds to 2^53. Int against float
  // converts the int to double, so that pair wants true in both orders; comparing as int64 would
  // tell them apart.
  const int64_t two53 = int64_t{1} << 53;
  auto utc = timex_::Zone::UTC();
  auto plus2 = timex_::Zone::Fixed("X", 7200);
  // An instant with 5 nanoseconds set. Adding one more makes it unequal, while moving it to
  // another zone does not. The never-past and never-future markers are expected to equal each
  // other.
  timex_::Time noon = timex_::Time::FromUnix(1700000000, 5, utc);
  struct Case {
    std::string what;
    char family, rhs;
    // A time without an instant counts as null on either side: it equals null and another such
    // time, but not a date.
    RawDataPtr bound, arg;
    std::string want;
  } cases[] = {
      {"1 == 1.0", code::Int, code::Float, IntData(1), FloatData(1.0), "true"},
      {"1.0 == 1", code::Float, code::Int, FloatData(1.0), IntData(1), "true"},
      {"1.0 == text 1", code::Float, code::String, FloatData(1.0), StringData("1"), "true"},
      {"1.0 == text 1.0", code::Float, code::String, FloatData(1.0), StringData("1.0"), "false"},
      {"text 1 == 1.0", code::String, code::Float, StringData("1"), FloatData(1.0), "true"},
      {"1.5 == text 1.50", code::Float, code::String, FloatData(1.5), StringData("1.50"), "false"},
      {"1000.0 == text 1e3", code::Float, code::String, FloatData(1000.0), StringData("1e3"), "false"},
      {"1e21 == its digits", code::Float, code::String, FloatData(1e21), StringData("1000000000000000000000"), "true"},
      {"42 == text 42", code::Int, code::String, IntData(42), StringData("42"), "true"},
      {"42 == text 042", code::Int, code::String, IntData(42), StringData("042"), "false"},
      {"42 == text +42", code::Int, code::String, IntData(42), StringData("+42"), "false"},
      {"text -7 == -7", code::String, code::Int, StringData("-7"), IntData(-7), "true"},
      {"-0.0 == 0.0", code::Float, code::Float, FloatData(-0.0), FloatData(0.0), "true"},
      {"-0.0 == text 0", code::Float, code::String, FloatData(-0.0), StringData("0"), "false"},
      {"-0.0 == text -0", code::Float, code::String, FloatData(-0.0), StringData("-0"), "true"},
      {"NaN == NaN", code::Float, code::Float, FloatData(nan), FloatData(nan), "false"},
      {"NaN == text NaN", code::Float, code::String, FloatData(nan), StringData("NaN"), "true"},
      {"2^53+1 == 2^53 as float", code::Int, code::Float, IntData(two53 + 1), FloatData(double(two53)), "true"},
      {"2^53 as float == 2^53+1", code::Float, code::Int, FloatData(double(two53)), IntData(two53 + 1), "true"},
      {"true == text true", code::Bool, code::String, BoolData(true), StringData("true"), "true"},
      {"true == text True", code::Bool, code::String, BoolData(true), StringData("True"), "false"},
      {"true == text TRUE", code::Bool, code::String, BoolData(true), StringData("TRUE"), "false"},
      {"true == text 1", code::Bool, code::String, BoolData(true), StringData("1"), "false"},
      {"false == empty text", code::Bool, code::String, BoolData(false), StringData(""), "false"},
      {"text false == false", code::String, code::Bool, StringData("false"), BoolData(false), "true"},
      {"true == false", code::Bool, code::Bool, BoolData(true), BoolData(false), "false"},
      {"text abc == /a.c/", code::String, code::Regex, StringData("abc"), RegexData("a.c"), "true"},
      {"/a.c/ == text xxabcxx", code::Regex, code::String, RegexData("a.c"), StringData("xxabcxx"), "true"},
      {"/^a.c$/ == text xxabcxx", code::Regex, code::String, RegexData("^a.c$"), StringData("xxabcxx"), "false"},
      {"/^a.c$/ == text abc", code::Regex, code::String, RegexData("^a.c$"), StringData("abc"), "true"},
      {"empty pattern matches all", code::String, code::Regex, StringData("x"), RegexData(""), "true"},
      {"/1/ == 10", code::Regex, code::Int, RegexData("1"), IntData(10), "true"},
      {"10 == /^1$/", code::Int, code::Regex, IntData(10), RegexData("^1$"), "false"},
      {"/1/ == 0.1", code::Regex, code::Float, RegexData("1"), FloatData(0.1), "true"},
      {"0.1 == /e/", code::Float, code::Regex, FloatData(0.1), RegexData("e"), "false"},
      {"two patterns by text", code::Regex, code::Regex, RegexData("a.c"), RegexData("a.c"), "true"},
      {"same matches, other text", code::Regex, code::Regex, RegexData("a.c"), RegexData("(a.c)"), "false"},
      {"text == text", code::String, code::String, StringData(std::string("a\0b", 3)), StringData("a"), "false"},
      {"never past == never future", code::Time, code::Time, TimeData(*NeverPastTime()), TimeData(*NeverFutureTime()),
       "true"},
      {"never future == itself in UTC", code::Time, code::Time, TimeData(*NeverFutureTime()),
       TimeData(NeverFutureTime()->UTC()), "true"},
      {"never future == a date", code::Time, code::Time, TimeData(*NeverFutureTime()), TimeData(noon), "false"},
      {"same instant, other zone", code::Time, code::Time, TimeData(noon), TimeData(noon.In(plus2)), "true"},
      {"another nanosecond", code::Time, code::Time, TimeData(noon), TimeData(noon.Add(0, 1)), "false"},
      {"no instant == no instant", code::Time, code::Time, NoInstantData(), NoInstantData(), "true"},
      {"no instant == a date", code::Time, code::Time, NoInstantData(), TimeData(noon), "false"},
      {"a date == no instant", code::Time, code::Time, TimeData(noon), NoInstantData(), "false"},
      {"5 == null", code::Int, code::Nil, IntData(5), NilData(), "false"},
      {"null int == null", code::Int, code::Nil, NullData(types::Int()), NilData(), "true"},
      {"null float == empty", code::Float, code::Empty, NullData(types::Float()), NullData(types::Empty()), "true"},
      {"false == null", code::Bool, code::Nil, BoolData(false), NilData(), "false"},
      {"null string == null", code::String, code::Nil, NullData(types::String()), NilData(), "true"},
      {"no instant == null", code::Time, code::Nil, NoInstantData(), NilData(), "true"},
      {"a date == empty", code::Time, code::Empty, TimeData(noon), NullData(types::Empty()), "false"},
      {"null time == null", code::Time, code::Nil, NullData(types::Time()), NilData(), "true"},
      {"version == null", code::Version, code::Nil, VersionData("1.2"), NilData(), "false"},
      {"ip == null", code::IP, code::Nil, IPData(std::string(16, '\0')), NilData(), "false"},
      {"empty text == empty", code::String, code::Empty, StringData(""), NullData(types::Empty()), "true"},
      {"text a == empty", code::String, code::Empty, StringData("a"), NullData(types::Empty()), "false"},
      {"empty pattern == empty", code::Regex, code::Empty, RegexData(""), NullData(types::Empty()), "true"},
      {"version == empty", code::Version, code::Empty, VersionData("1.2"), NullData(types::Empty()), "false"},
      {"ip without address == empty", code::IP, code::Empty, IPData(""), NullData(types::Empty()), "true"},
      {"ip 0.0.0.0 == empty", code::IP, code::Empty, IPData(std::string(4, '\0')), NullData(types::Empty()), "false"},
      // Failures are call errors, for "==" and "!=" alike.
      {"bad pattern on the right", code::String, code::Regex, StringData("x"), RegexData("("),
       "fails: Failed to compile regular expression: ("},
      {"bad pattern on the left", code::Regex, code::Float, RegexData("a[b"), FloatData(1),
       "fails: Failed to compile regular expression: a[b"},
      {"int holding text", code::Int, code::Int, Odd(types::Int(), Value::Text("1")), IntData(1),
       "fails: incorrect internal data type for left operand, expected int"},
      {"regex holding an int", code::String, code::Regex, StringData("1"), Odd(types::Regex(), Value::Int(1)),
       "fails: incorrect internal data type for right operand, expected regex"},
      {"time holding a bool", code::Time, code::Nil, Odd(types::Time(), Value::Bool(true)), NilData(),
       "fails: incorrect internal data type for left operand, expected time"},
  };
  // Gives makes the argument available at once, so waiting plays no part in this table. A mismatch
  // prints its label and the loop goes on.
  for (const Case& c : cases) ExpectEq(c.family, c.rhs, c.bound, Gives(c.arg), c.want, c.what);
}

// Two nulls are equal even when their types differ, such as a null int and a null string. The
// ordering rows answer a null side with an error instead.
TEST(ScalarEquality, NullSidesFollowBoolOp) {
  // Every comparison row: null == null, and a present side against a null
  // one, without calling the comparator.
  struct Case {
    char family, rhs;
    RawDataPtr present;
  } cases[] = {
      {code::Int, code::String, IntData(1)},
      {code::Float, code::Regex, FloatData(1)},
      {code::String, code::Bool, StringData("true")},
      {code::Regex, code::Int, RegexData("1")},
      {code::Time, code::Time, TimeData(*NeverFutureTime())},
      {code::Bool, code::Bool, BoolData(true)},
  };
  for (const Case& c : cases) {
    types::Type left = types::Type::FromByte(c.family), right = types::Type::FromByte(c.rhs);
    std::string what = left.Label() + " == " + right.Label();
    ExpectEq(c.family, c.rhs, NullData(left), Gives(NullData(right)), "true", what + ", both null");
    ExpectEq(c.family, c.rhs, c.present, Gives(NullData(right)), "false", what + ", right null");
    // The present value keeps its left type here, so the int/string row is handed an int where it
    // expects text. The answer is still false and not an internal type failure: with a null on the
    // left, the other value need not be unpacked.
    ExpectEq(c.family, c.rhs, NullData(left), Gives(c.present), "false", what + ", left null");
    // With a value on the left the result still depends on the argument, so both operators must
    // wait and not settle on false.
    ExpectEq(c.family, c.rhs, c.present, NothingYet(), "later", what + ", nothing reported");
  }
}

TEST(ScalarEquality, EmptinessIgnoresTheArgumentAndSharesTheStatics) {
  for (char family : {code::String, code::Regex, code::Version, code::IP}) {
    FakeExecutor e;
    // If a row resolved its argument, this failure would surface in place of the answers below.
    e.Arg(0, Fails("never seen"));
    RawDataPtr null = NullData(types::Type::FromByte(family));
    Outcome eq = RunRow(e, family, Op("==", code::Empty), null, FakeExecutor::Call("==", 1));
    Outcome ne = RunRow(e, family, Op("!=", code::Empty), null, FakeExecutor::Call("!=", 1));
    // Compares the returned handles with the shared true and false data, not their printed text,
    // so a row that allocated a fresh bool would not pass.
    EXPECT_EQ(eq.value, BoolTrueData());
    EXPECT_EQ(ne.value, BoolFalseData());
    // An int stored under the family's type. The message names string for regex, version and IP
    // too, not the declared type.
    RawDataPtr odd = Odd(types::Type::FromByte(family), Value::Int(0));
    EXPECT_EQ(Describe(RunRow(e, family, Op("!=", code::Empty), odd, FakeExecutor::Call("!=", 1))),
              "fails: incorrect internal data type for left operand, expected string");
    // Covers the three runs on this executor, the failing one included.
    EXPECT_TRUE(e.Resolutions().empty());
  }
}

TEST(ScalarEquality, TimeNullRowsResolveTheirArgument) {
  // Like every raw predicate; the emptiness tests never look.
  FakeExecutor e;
  // With an argument that answers null, the table in the first test wants true for this left side.
  // Here the argument's failure must replace that answer, so the row may not decide from the left
  // side alone.
  e.Arg(0, Fails("boom"));
  EXPECT_EQ(Describe(RunRow(e, code::Time, Op("==", code::Nil), NoInstantData(), FakeExecutor::Call("==", 1))),
            "fails: boom");
}

}  // namespace
}  // namespace llx::builtins
