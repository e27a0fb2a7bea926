/*
 * Checks how the scalar rows for <, <=, > and >= order two operands. Order4 runs the four
 * operators on one pair and folds the outcomes into one string, which the tests compare with the
 * expected one. The first test covers resolved arguments and conversions between types, the second
 * the order in which the left side and the argument are looked at.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "llx/builtins/kit_operands.h"
#include "llx/builtins/table.h"
#include "llx/primitive.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// The four operators on the row, as "<<=>>=" letters: T or F each, or the
// one outcome all four share.
std::string Order4(char family, char rhs, const RawDataPtr& bound, const Answer& arg) {
  // Less reads TTFF, equal FTFT, greater FFTT, and FFFF means unordered, as with NaN.
  std::string letters;
  std::string shared;
  bool all_same = true;
  for (const char* op : {"<", "<=", ">", ">="}) {
    FakeExecutor e;
    e.Arg(0, arg);
    std::string d = Describe(RunRow(e, family, Op(op, rhs), bound, FakeExecutor::Call(op, 1)));
    letters += d == "true" ? "T" : d == "false" ? "F" : "?";
    if (shared.empty()) shared = d;
    all_same = all_same && d == shared;
  }
  // Letters win when the four gave verdicts, so NaN yields FFFF and not a shared "false". A common
  // error or wait is returned as its text; a mixture such as T?FF matches no expected value, so
  // the test fails.
  return letters.find('?') == std::string::npos ? letters : all_same ? shared : letters;
}

// Text is parsed into the type of the number beside it, the reverse of equality: 42 and "042"
// order as equal here. Two texts compare by unsigned bytes, so "B" (0x42) precedes "a" (0x61), and
// é, starting with 0xC3, follows "z" (0x7A).
TEST(ScalarOrdering, Pairs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int64_t two53 = int64_t{1} << 53;
  auto utc = timex_::Zone::UTC();
  // Never past lies before this instant and never future after it. Those two also order against
  // each other, TTFF, although "==" calls them equal, so <= can't be used to derive one from the
  // other.
  timex_::Time noon = timex_::Time::FromUnix(1700000000, 0, utc);
  // Integer parsing takes a sign and leading zeros but no space, fraction or underscore.
  // 9223372036854775808 is one past the int64 maximum and is refused, not wrapped.
  const std::string not_int = "bool error: failed to convert string to int";
  // Float parsing takes more: "1_000" is 1000 and "0x1p4" is 1 * 2^4 = 16. "1e999" exceeds a
  // double and gives this error, not infinity.
  const std::string not_float = "bool error: failed to convert string to float";
  struct Case {
    std::string what;
    char family, rhs;
    // A null side gives a bool error naming that side, whereas a value that doesn't fit its
    // declared type fails the call.
    RawDataPtr bound, arg;
    std::string want;  // <, <=, >, >=
  } cases[] = {
      {"abc, abd", code::String, code::String, StringData("abc"), StringData("abd"), "TTFF"},
      {"ab, abc", code::String, code::String, StringData("ab"), StringData("abc"), "TTFF"},
      {"B, a", code::String, code::String, StringData("B"), StringData("a"), "TTFF"},
      {"é, z", code::String, code::String, StringData("\xc3\xa9"), StringData("z"), "FFTT"},
      {"equal texts", code::String, code::String, StringData("x"), StringData("x"), "FTFT"},
      {"5, text 10", code::Int, code::String, IntData(5), StringData("10"), "TTFF"},
      {"text 10, 9", code::String, code::Int, StringData("10"), IntData(9), "FFTT"},
      {"10, text +10", code::Int, code::String, IntData(10), StringData("+10"), "FTFT"},
      {"42, text 042", code::Int, code::String, IntData(42), StringData("042"), "FTFT"},
      {"10, text ' 10'", code::Int, code::String, IntData(10), StringData(" 10"), not_int},
      {"10, text 10.0", code::Int, code::String, IntData(10), StringData("10.0"), not_int},
      {"1000, text 1_000", code::Int, code::String, IntData(1000), StringData("1_000"), not_int},
      {"text 2^63, 0", code::String, code::Int, StringData("9223372036854775808"), IntData(0), not_int},
      {"1000.0, text 1_000", code::Float, code::String, FloatData(1000), StringData("1_000"), "FTFT"},
      {"text 1e3, 999.5", code::String, code::Float, StringData("1e3"), FloatData(999.5), "FFTT"},
      {"16.0, text 0x1p4", code::Float, code::String, FloatData(16), StringData("0x1p4"), "FTFT"},
      {"1.0, text nan", code::Float, code::String, FloatData(1), StringData("nan"), "FFFF"},
      {"1.0, text NaN", code::Float, code::String, FloatData(1), StringData("NaN"), "FFFF"},
      {"1.0, text abc", code::Float, code::String, FloatData(1), StringData("abc"), not_float},
      {"text 1e999, 1.0", code::String, code::Float, StringData("1e999"), FloatData(1), not_float},
      {"2, 2.5", code::Int, code::Float, IntData(2), FloatData(2.5), "TTFF"},
      {"2^53+1, 2^53 as float", code::Int, code::Float, IntData(two53 + 1), FloatData(double(two53)), "FTFT"},
      {"2.5, 2", code::Float, code::Int, FloatData(2.5), IntData(2), "FFTT"},
      {"NaN, 1.0", code::Float, code::Float, FloatData(nan), FloatData(1), "FFFF"},
      {"NaN, NaN", code::Float, code::Float, FloatData(nan), FloatData(nan), "FFFF"},
      {"-0, 0", code::Float, code::Float, FloatData(-0.0), FloatData(0), "FTFT"},
      {"-3, 2", code::Int, code::Int, IntData(-3), IntData(2), "TTFF"},
      {"never future, a date", code::Time, code::Time, TimeData(*NeverFutureTime()), TimeData(noon), "FFTT"},
      {"never past, a date", code::Time, code::Time, TimeData(*NeverPastTime()), TimeData(noon), "TTFF"},
      {"never future, itself", code::Time, code::Time, TimeData(*NeverFutureTime()), TimeData(*NeverFutureTime()),
       "FTFT"},
      {"never past, never future", code::Time, code::Time, TimeData(*NeverPastTime()), TimeData(*NeverFutureTime()),
       "TTFF"},
      {"same instant, other zone", code::Time, code::Time, TimeData(noon),
       TimeData(noon.In(timex_::Zone::Fixed("X", -3600))), "FTFT"},
      {"a nanosecond later", code::Time, code::Time, TimeData(noon.Add(0, 1)), TimeData(noon), "FFTT"},
      {"a duration, a date", code::Time, code::Time, TimeData(DurationToTime(3600)), TimeData(noon), "TTFF"},
      {"no instant, a date", code::Time, code::Time, NoInstantData(), TimeData(noon),
       "bool error: left side of operation is null"},
      {"a date, no instant", code::Time, code::Time, TimeData(noon), NoInstantData(),
       "bool error: right side of operation is null"},
      {"null int, 5", code::Int, code::Int, NullData(types::Int()), IntData(5),
       "bool error: left side of operation is null"},
      {"5, null int", code::Int, code::Int, IntData(5), NullData(types::Int()),
       "bool error: right side of operation is null"},
      {"text holding an int", code::String, code::String, Odd(types::String(), Value::Int(1)), StringData("1"),
       "fails: incorrect internal data type for left operand, expected string"},
      {"float holding an int", code::Int, code::Float, IntData(1), Odd(types::Float(), Value::Int(1)),
       "fails: incorrect internal data type for right operand, expected float"},
  };
  for (const Case& c : cases) EXPECT_EQ(Order4(c.family, c.rhs, c.bound, Gives(c.arg)), c.want) << c.what;
}

TEST(ScalarOrdering, ArgumentsAfterTheLeftSide) {
  // A null left is decided first; a pending or failing argument is passed
  // on; nothing reported makes the step wait.
  EXPECT_EQ(Order4(code::Int, code::Int, NullData(types::Int()), Fails("boom")),
            "bool error: left side of operation is null");
  // The same failing argument that a null left side hides above comes through once the left side
  // has a value.
  EXPECT_EQ(Order4(code::Int, code::Int, IntData(5), Fails("boom")), "fails: boom");
  // "x" is no float, yet the wait is reported and not a conversion error: the argument comes
  // before the conversion.
  EXPECT_EQ(Order4(code::String, code::Float, StringData("x"), Awaits(9)), "awaits 9");
  EXPECT_EQ(Order4(code::Float, code::Float, FloatData(1), NothingYet()), "later");
}

}  // namespace
}  // namespace llx::builtins
