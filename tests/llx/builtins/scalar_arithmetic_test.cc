/*
 * Checks arithmetic on ints, floats, strings and times by running single table rows. The tables of
 * Case each go through one loop into Arith, which scripts the right side as argument 0, runs the
 * row found by family, operator and right type, and turns the outcome into text. A time value
 * plays two parts: a date, or a duration counted in seconds from kYearZeroUnix. The never times
 * act as its two infinities. The last test calls two time operations directly, without an
 * executor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "llx/builtins/kit_arith.h"
#include "llx/builtins/kit_operands.h"
#include "llx/builtins/table.h"
#include "llx/primitive.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kDay = 86400;

// The outcome, with a time result as its Unix second (or which never time
// it is); a time result that is not at nanosecond 0 in the local zone says
// so.
std::string Arith(char family, const std::string& op, char rhs, const RawDataPtr& bound, const Answer& arg) {
  FakeExecutor e;
  e.Arg(0, arg);
  Outcome o = RunRow(e, family, Op(op, rhs), bound, FakeExecutor::Call(op, 1));
  // Errors, nulls and results of other types leave t null and are worded by Describe, so a null
  // time prints as "null time" rather than as a second.
  const timex_::Time* t = o.value && !o.value->Error ? o.value->value.if_time() : nullptr;
  if (t == nullptr) return Describe(o);
  // Asked first because a never time is also an instant with a Unix second and would otherwise
  // print as a bare number.
  std::string s = IsNeverFuture(*t) ? "never-future"
                  : IsNeverPast(*t) ? "never-past"
                                    : "unix " + std::to_string(t->Unix());
  // Because of these two suffixes, each plain "unix" or "never" text in the tables also claims
  // whole seconds and the local zone. The dates go in as UTC, so a row that just kept the
  // operand's zone would fail.
  if (t->Nanosecond() != 0) s += " ns " + std::to_string(t->Nanosecond());
  if (t->zone() != timex_::Zone::Local()) s += " not local";
  return s;
}

// The Unix second of the duration of `d` seconds, as Arith shows it.
std::string Duration(int64_t d) { return "unix " + std::to_string(d + timex_::kYearZeroUnix); }
std::string Unix(int64_t u) { return "unix " + std::to_string(u); }

// One call of `op` on the row of `family` and `rhs`.
struct Case {
  std::string what;
  char family;
  std::string op;
  char rhs;
  // The left operand is bound and the right one is the argument. Each order of a mixed pair has
  // its own row: 3 * day belongs to the int family and day * 3 to the time family.
  RawDataPtr bound, arg;
  std::string want;
};

// A null side decides before the numbers are looked at: null int / 0 is a null and no error. The
// null has the type of the row's result, so null int * 2.5 is a null float. A value that does not
// fit its declared type fails the call, and the message names the side.
TEST(ScalarArithmetic, Numbers) {
  // NaN is expected to survive a product with zero.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Int results wrap around in 64 bits: the largest int + 1 is the most negative one, and 2^62 * 4
  // = 2^64 leaves 0. The most negative int / -1 gives itself, a case where plain C++ division is
  // undefined. Quotients are cut toward zero, so -7 / 2 is -3. Division by zero is an error for
  // two ints only; with a float on either side it gives an infinity or NaN. An int that meets a
  // float becomes a double, which has no 2^53 + 1 and lands on 2^53.
  const Case cases[] = {
      {"2 + 3", code::Int, "+", code::Int, IntData(2), IntData(3), "int 5"},
      {"2 - 3", code::Int, "-", code::Int, IntData(2), IntData(3), "int -1"},
      {"-4 * 3", code::Int, "*", code::Int, IntData(-4), IntData(3), "int -12"},
      {"largest + 1", code::Int, "+", code::Int, IntData(kMax), IntData(1), "int " + std::to_string(kMin)},
      {"most negative - 1", code::Int, "-", code::Int, IntData(kMin), IntData(1), "int " + std::to_string(kMax)},
      {"most negative * -1", code::Int, "*", code::Int, IntData(kMin), IntData(-1), "int " + std::to_string(kMin)},
      {"2^62 * 4", code::Int, "*", code::Int, IntData(int64_t{1} << 62), IntData(4), "int 0"},
      {"most negative / -1", code::Int, "/", code::Int, IntData(kMin), IntData(-1), "int " + std::to_string(kMin)},
      {"-7 / 2", code::Int, "/", code::Int, IntData(-7), IntData(2), "int -3"},
      {"7 / -2", code::Int, "/", code::Int, IntData(7), IntData(-2), "int -3"},
      {"1 / 2", code::Int, "/", code::Int, IntData(1), IntData(2), "int 0"},
      {"7 / -1", code::Int, "/", code::Int, IntData(7), IntData(-1), "int -7"},
      {"7 / 0", code::Int, "/", code::Int, IntData(7), IntData(0), "int error: division by zero"},
      {"1 + 0.5", code::Int, "+", code::Float, IntData(1), FloatData(0.5), "float 1.5"},
      {"1 - 0.5", code::Int, "-", code::Float, IntData(1), FloatData(0.5), "float 0.5"},
      {"3 * 0.5", code::Int, "*", code::Float, IntData(3), FloatData(0.5), "float 1.5"},
      {"1 / 2.0", code::Int, "/", code::Float, IntData(1), FloatData(2), "float 0.5"},
      {"-1 / 0.0", code::Int, "/", code::Float, IntData(-1), FloatData(0), "float -Inf"},
      {"2^53 + 1 + 0.0", code::Int, "+", code::Float, IntData((int64_t{1} << 53) + 1), FloatData(0),
       "float 9007199254740992"},
      {"0.5 + 1", code::Float, "+", code::Int, FloatData(0.5), IntData(1), "float 1.5"},
      {"0.5 - 1", code::Float, "-", code::Int, FloatData(0.5), IntData(1), "float -0.5"},
      {"0.5 * 3", code::Float, "*", code::Int, FloatData(0.5), IntData(3), "float 1.5"},
      {"1.0 / 0", code::Float, "/", code::Int, FloatData(1), IntData(0), "float +Inf"},
      {"0.0 / 0", code::Float, "/", code::Int, FloatData(0), IntData(0), "float NaN"},
      {"0.25 + 0.5", code::Float, "+", code::Float, FloatData(0.25), FloatData(0.5), "float 0.75"},
      {"0.25 - 0.5", code::Float, "-", code::Float, FloatData(0.25), FloatData(0.5), "float -0.25"},
      {"0.25 * 0.5", code::Float, "*", code::Float, FloatData(0.25), FloatData(0.5), "float 0.125"},
      {"0.25 / 0.5", code::Float, "/", code::Float, FloatData(0.25), FloatData(0.5), "float 0.5"},
      {"NaN * 0.0", code::Float, "*", code::Float, FloatData(nan), FloatData(0), "float NaN"},
      {"ab + cd", code::String, "+", code::String, StringData("ab"), StringData("cd"), "string \"abcd\""},
      {"empty + empty", code::String, "+", code::String, StringData(""), StringData(""), "string \"\""},
      // A null side: a typed null of the row's result type, no error.
      {"3 + null int", code::Int, "+", code::Int, IntData(3), NullData(types::Int()), "null int"},
      {"null int / 0", code::Int, "/", code::Int, NullData(types::Int()), IntData(0), "null int"},
      {"null int * 2.5", code::Int, "*", code::Float, NullData(types::Int()), FloatData(2.5), "null float"},
      {"2.5 - null int", code::Float, "-", code::Int, FloatData(2.5), NullData(types::Int()), "null float"},
      {"a + null string", code::String, "+", code::String, StringData("a"), NullData(types::String()), "null string"},
      {"null int * a time", code::Int, "*", code::Time, NullData(types::Int()), TimeData(DurationToTime(kDay)),
       "null time"},
      {"text in an int", code::Int, "+", code::Int, Odd(types::Int(), Value::Text("1")), IntData(1),
       "fails: incorrect internal data type for left operand, expected int"},
      {"int in a float", code::Float, "*", code::Float, FloatData(1), Odd(types::Float(), Value::Int(1)),
       "fails: incorrect internal data type for right operand, expected float"},
  };
  for (const Case& c : cases) EXPECT_EQ(Arith(c.family, c.op, c.rhs, c.bound, Gives(c.arg)), c.want) << c.what;
}

// Dates and durations share one type, so the rows must tell them apart by value. Date minus date
// is a duration, date plus or minus a duration is a date, and two durations stay one: 86400 + 3600
// = 90000. Two dates are added by their Unix seconds, so 1700000000 twice gives the date
// 3400000000.
TEST(ScalarArithmetic, Times) {
  // A product with NaN is expected to give the duration 0, while an infinite factor runs to a
  // never time.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto utc = timex_::Zone::UTC();
  const int64_t noon = 1700000000;  // 2023-11-14T22:13:20Z
  RawDataPtr date = TimeData(timex_::Time::FromUnix(noon, 0, utc));
  RawDataPtr day = TimeData(DurationToTime(kDay));
  RawDataPtr hour = TimeData(DurationToTime(3600));
  // A never time absorbs the other operand, and a factor leaves it as it is, even 0 or -1. With
  // two of them the order of the checks shows: in a difference the right side comes first, so
  // never future minus itself is never past, and never future plus never past is never past.
  RawDataPtr future = TimeData(*NeverFutureTime());
  RawDataPtr past = TimeData(*NeverPastTime());
  // A product scales the distance from year zero and not the Unix second. Thus date * 2 lies 2 *
  // date_d seconds after year zero, which is not the result of date + date, while date * 1 gives
  // the date back.
  const int64_t date_d = noon - timex_::kYearZeroUnix;  // the date read as a duration
  // Results are whole seconds, cut toward zero: 3 * -1.5 = -4.5 becomes -4, 86400 * 0.0000001
  // becomes 0, and a difference of 10.7 seconds becomes 10. Overflow must stop at a never time and
  // not wrap. The two late dates are 2^62 each, so their sum passes the int64 maximum by one. The
  // two negative ones lie 100000000000 below -2^62, enough to stay out of range even when counted
  // from year zero.
  const Case cases[] = {
      {"day * 3", code::Time, "*", code::Int, day, IntData(3), Duration(3 * kDay)},
      {"3 * day", code::Int, "*", code::Time, IntData(3), day, Duration(3 * kDay)},
      {"day * 1.5", code::Time, "*", code::Float, day, FloatData(1.5), Duration(kDay + kDay / 2)},
      {"1.5 * day", code::Float, "*", code::Time, FloatData(1.5), day, Duration(kDay + kDay / 2)},
      {"day * 0.0000001", code::Time, "*", code::Float, day, FloatData(0.0000001), Duration(0)},
      {"day * -1.5 truncates toward zero", code::Time, "*", code::Float, TimeData(DurationToTime(3)), FloatData(-1.5),
       Duration(-4)},
      {"date - a day earlier", code::Time, "-", code::Time, date, TimeData(timex_::Time::FromUnix(noon - kDay, 0, utc)),
       Duration(kDay)},
      {"date - day", code::Time, "-", code::Time, date, day, Unix(noon - kDay)},
      {"date + day", code::Time, "+", code::Time, date, day, Unix(noon + kDay)},
      {"day + date", code::Time, "+", code::Time, day, date, Unix(noon + kDay)},
      {"day + hour", code::Time, "+", code::Time, day, hour, Duration(90000)},
      {"day - hour", code::Time, "-", code::Time, day, hour, Duration(kDay - 3600)},
      {"date + date", code::Time, "+", code::Time, date, date, Unix(2 * noon)},
      {"date * 1", code::Time, "*", code::Int, date, IntData(1), Unix(noon)},
      {"date * 1.0", code::Time, "*", code::Float, date, FloatData(1), Unix(noon)},
      {"date * 2", code::Time, "*", code::Int, date, IntData(2), Duration(2 * date_d)},
      {"no nanoseconds", code::Time, "-", code::Time, TimeData(timex_::Time::FromUnix(noon + 10, 700000000, utc)), date,
       Duration(10)},
      // The never times, in the order they are tested.
      {"date - never past", code::Time, "-", code::Time, date, past, "never-future"},
      {"date - never future", code::Time, "-", code::Time, date, future, "never-past"},
      {"never future - date", code::Time, "-", code::Time, future, date, "never-future"},
      {"never past - date", code::Time, "-", code::Time, past, date, "never-past"},
      {"never future - never future", code::Time, "-", code::Time, future, future, "never-past"},
      {"date + never future", code::Time, "+", code::Time, date, future, "never-future"},
      {"never past + date", code::Time, "+", code::Time, past, date, "never-past"},
      {"never future + never past", code::Time, "+", code::Time, future, past, "never-past"},
      {"never past * -1", code::Time, "*", code::Int, past, IntData(-1), "never-past"},
      {"never future * 0", code::Time, "*", code::Int, future, IntData(0), "never-future"},
      {"-1.0 * never future", code::Float, "*", code::Time, FloatData(-1), future, "never-future"},
      // Results beyond the never times stop there.
      {"date * 2^40", code::Time, "*", code::Int, date, IntData(int64_t{1} << 40), "never-future"},
      {"date * -2^40", code::Time, "*", code::Int, date, IntData(-(int64_t{1} << 40)), "never-past"},
      {"date * most negative", code::Time, "*", code::Int, date, IntData(kMin), "never-past"},
      {"date * 1e300", code::Time, "*", code::Float, date, FloatData(1e300), "never-future"},
      {"date * -1e300", code::Time, "*", code::Float, date, FloatData(-1e300), "never-past"},
      {"date * +Inf", code::Time, "*", code::Float, date, FloatData(INFINITY), "never-future"},
      {"date * NaN", code::Time, "*", code::Float, date, FloatData(nan), Duration(0)},
      {"two late dates", code::Time, "+", code::Time, TimeData(timex_::Time::FromUnix(kMax / 2 + 1, 0, utc)),
       TimeData(timex_::Time::FromUnix(kMax / 2 + 1, 0, utc)), "never-future"},
      {"two long negative durations", code::Time, "+", code::Time,
       TimeData(timex_::Time::FromUnix(kMin / 2 - 100000000000, 0, utc)),
       TimeData(timex_::Time::FromUnix(kMin / 2 - 100000000000, 0, utc)), "never-past"},
      {"late date - early date", code::Time, "-", code::Time, TimeData(timex_::Time::FromUnix(kMax - 1, 0, utc)),
       TimeData(timex_::Time::FromUnix(kMin + 2, 0, utc)), "never-future"},
      // No instant on either side, or a null side.
      {"no instant - date", code::Time, "-", code::Time, NoInstantData(), date, "null time"},
      {"date + no instant", code::Time, "+", code::Time, date, NoInstantData(), "null time"},
      {"no instant * 2", code::Time, "*", code::Int, NoInstantData(), IntData(2), "null time"},
      {"2.0 * no instant", code::Float, "*", code::Time, FloatData(2), NoInstantData(), "null time"},
      {"null time * 2", code::Time, "*", code::Int, NullData(types::Time()), IntData(2), "null time"},
      {"date - null time", code::Time, "-", code::Time, date, NullData(types::Time()), "null time"},
  };
  for (const Case& c : cases) EXPECT_EQ(Arith(c.family, c.op, c.rhs, c.bound, Gives(c.arg)), c.want) << c.what;
}

TEST(ScalarArithmetic, NeverTimesInAnyZone) {
  // A never time read back in another zone is the same never time: every
  // operation answers as for the local sentinel.
  const int64_t noon = 1700000000;
  RawDataPtr date = TimeData(timex_::Time::FromUnix(noon, 0, timex_::Zone::UTC()));
  // In keeps the instant and swaps the zone only, so these cases fail if a never time is
  // recognized by comparing zones as well.
  for (const timex_::ZonePtr& zone : {timex_::Zone::UTC(), timex_::Zone::Fixed("+02", 7200)}) {
    RawDataPtr future = TimeData(NeverFutureTime()->In(zone));
    RawDataPtr past = TimeData(NeverPastTime()->In(zone));
    // None of the expected texts says "not local": a never time that came in with another zone has
    // to leave in the local one.
    const Case cases[] = {
        {"date - never past", code::Time, "-", code::Time, date, past, "never-future"},
        {"date - never future", code::Time, "-", code::Time, date, future, "never-past"},
        {"never past - date", code::Time, "-", code::Time, past, date, "never-past"},
        {"never future - date", code::Time, "-", code::Time, future, date, "never-future"},
        {"date + never past", code::Time, "+", code::Time, date, past, "never-past"},
        {"never future + date", code::Time, "+", code::Time, future, date, "never-future"},
        {"never past * -1", code::Time, "*", code::Int, past, IntData(-1), "never-past"},
        {"never future * -1", code::Time, "*", code::Int, future, IntData(-1), "never-future"},
        {"-1 * never past", code::Int, "*", code::Time, IntData(-1), past, "never-past"},
        {"never past * 0.5", code::Time, "*", code::Float, past, FloatData(0.5), "never-past"},
        {"2.0 * never future", code::Float, "*", code::Time, FloatData(2), future, "never-future"},
    };
    for (const Case& c : cases) {
      // The same cases run once per zone, so the message needs the zone's name to tell which round
      // failed.
      EXPECT_EQ(Arith(c.family, c.op, c.rhs, c.bound, Gives(c.arg)), c.want) << c.what << " in " << zone->Name();
    }
  }
}

TEST(ScalarArithmetic, TheArgument) {
  // A failing or pending right side is passed on; nothing reported yet
  // makes the step wait.
  EXPECT_EQ(Arith(code::Int, "+", code::Int, IntData(1), Fails("boom")), "fails: boom");
  // No value is present in these outcomes, so Arith leaves the wording to Describe. The 7 is the
  // reference of the step being waited for and must arrive unchanged.
  EXPECT_EQ(Arith(code::Time, "*", code::Float, TimeData(DurationToTime(1)), Awaits(7)), "awaits 7");
  EXPECT_EQ(Arith(code::Int, "+", code::Int, IntData(5), NothingYet()), "later");
}

TEST(ScalarArithmetic, AConcatenationIsHeldToTheTextBound) {
  // "ab" + "cde" is five bytes: built within a bound of five, refused
  // within one of four, as the call's error.
  for (uint64_t bound : {5u, 4u}) {
    FakeExecutor e;
    // Set before the row runs, as the row has to find the bound on its executor. The limit is
    // inclusive and applies to the joined text: the operands have two and three bytes, so neither
    // breaks a bound of four alone.
    e.build_bounds.text_bytes = bound;
    e.Arg(0, Gives(StringData("cde")));
    EXPECT_EQ(Describe(RunRow(e, code::String, Op("+", code::String), StringData("ab"), FakeExecutor::Call("+", 1))),
              bound == 5 ? "string \"abcde\"" : "fails: value is a text of more than 4 bytes");
  }
}

TEST(ScalarArithmetic, TimesNumberOperationsForOtherRows) {
  Value day = Value::Time(DurationToTime(kDay));
  // Takes bare Values, with no null or pending argument to sort out. The result may be an error,
  // so ok is asserted before it is dereferenced.
  auto twice = opTimeTimesInt(day, Value::Int(2));
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ((*twice)->value.if_time()->Unix(), 2 * kDay + timex_::kYearZeroUnix);
  auto half = opTimeTimesFloat(day, Value::Float(0.5));
  ASSERT_TRUE(half.ok());
  // Half of 86400 is 43200 seconds, again counted from year zero.
  EXPECT_EQ((*half)->value.if_time()->Unix(), kDay / 2 + timex_::kYearZeroUnix);
  // The operation checks the kinds of its operands itself and wants the time on the left, so
  // another row that calls it gets an error, worded as in the table tests, and not a misread
  // value.
  auto wrong = opTimeTimesInt(Value::Int(1), Value::Int(2));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text(), "incorrect internal data type for left operand, expected time");
}

}  // namespace
}  // namespace llx::builtins
