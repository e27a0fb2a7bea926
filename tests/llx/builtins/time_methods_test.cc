/*
 * Runs the time rows of the builtin table through a fake executor and compares their outcomes as
 * text. The conversions count from year zero except for unix, and clamp at the int64 limits. The
 * range check is also measured by how many bounds it resolves, since it must stop at the first one
 * that excludes the time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "llx/builtins/table.h"
#include "llx/primitive.h"
#include "llx/testing/fake_executor.h"
#include "llx/testing/values.h"

namespace llx::builtins {
namespace {

namespace code = types::code;
using namespace llx::testing;  // NOLINT: the value builders

// The int64 limits as Describe prints them, which is how the clamped results appear.
const std::string kMaxText = "int 9223372036854775807";
const std::string kMinText = "int -9223372036854775808";

// Runs a row that takes no arguments on the bound time, with a new executor for each call so that
// no state carries over.
std::string Method(const std::string& name, const RawDataPtr& bound) {
  FakeExecutor e;
  return Describe(RunRow(e, code::Time, Name(name), bound, FakeExecutor::Call(name, 0)));
}

// Whole units are cut toward zero: 90061 s is 1501 minutes, 25 hours and 1 day, while -90 s is -1
// minute and 0 hours. For 1970-01-01 the 62167219200 s since year zero make 719528 days and unix
// 0. Fractions of a second are dropped, so half a second before 1970 has unix -1.
TEST(TimeMethods, Conversions) {
  auto utc = timex_::Zone::UTC();
  // The never times map to the int64 limits, except that the never-past time has unix
  // -9223372036854775807, one above the minimum. A time one second before never-future still has a
  // unix value that fits, but counting from year zero adds 62167219200 and would overflow, so
  // those four results clamp to the maximum.
  struct Case {
    std::string what;
    RawDataPtr bound;
    std::string seconds, minutes, hours, days, unix;
  } cases[] = {
      {"90061 s", TimeData(DurationToTime(90061)), "int 90061", "int 1501", "int 25", "int 1",
       "int " + std::to_string(90061 + timex_::kYearZeroUnix)},
      {"-90 s", TimeData(DurationToTime(-90)), "int -90", "int -1", "int 0", "int 0",
       "int " + std::to_string(-90 + timex_::kYearZeroUnix)},
      {"1970-01-01", TimeData(timex_::Time::FromUnix(0, 0, utc)), "int 62167219200", "int 1036120320", "int 17268672",
       "int 719528", "int 0"},
      {"1970-01-01T00:00:00.9Z", TimeData(timex_::Time::FromUnix(0, 900000000, utc)), "int 62167219200",
       "int 1036120320", "int 17268672", "int 719528", "int 0"},
      {"1969-12-31T23:59:59.5Z", TimeData(timex_::Time::FromUnix(-1, 500000000, utc)), "int 62167219199",
       "int 1036120319", "int 17268671", "int 719527", "int -1"},
      {"never future", TimeData(*NeverFutureTime()), kMaxText, kMaxText, kMaxText, kMaxText, kMaxText},
      {"never past", TimeData(*NeverPastTime()), kMinText, kMinText, kMinText, kMinText, "int -9223372036854775807"},
      // The never times by instant, whatever the zone.
      {"never future in UTC", TimeData(NeverFutureTime()->UTC()), kMaxText, kMaxText, kMaxText, kMaxText, kMaxText},
      {"never past in UTC", TimeData(NeverPastTime()->UTC()), kMinText, kMinText, kMinText, kMinText,
       "int -9223372036854775807"},
      {"never past at +02:00", TimeData(NeverPastTime()->In(timex_::Zone::Fixed("+02", 7200))), kMinText, kMinText,
       kMinText, kMinText, "int -9223372036854775807"},
      // Too late for its duration to fit: as the never-future time.
      {"a second before never", TimeData(timex_::Time::FromUnix(std::numeric_limits<int64_t>::max() - 1, 0, utc)),
       kMaxText, kMaxText, kMaxText, kMaxText, "int 9223372036854775806"},
      {"null", NullData(types::Time()), "null int", "null int", "null int", "null int", "null int"},
      {"no instant", NoInstantData(), "null int", "null int", "null int", "null int", "null int"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Method("seconds", c.bound), c.seconds) << c.what;
    EXPECT_EQ(Method("minutes", c.bound), c.minutes) << c.what;
    EXPECT_EQ(Method("hours", c.bound), c.hours) << c.what;
    EXPECT_EQ(Method("days", c.bound), c.days) << c.what;
    EXPECT_EQ(Method("unix", c.bound), c.unix) << c.what;
  }
}

// Pairs the outcome with the number of arguments resolved, because stopping early does not show in
// the outcome itself.
struct Range {
  std::string outcome;
  size_t resolved = 0;
};

// Both bounds are always set on the executor, while args says how many the call itself carries; a
// smaller number thus simulates a call with missing arguments.
Range InRange(const RawDataPtr& bound, const Answer& min, const Answer& max, int args = 2) {
  FakeExecutor e;
  e.Arg(0, min);
  e.Arg(1, max);
  Outcome o = RunRow(e, code::Time, Name("inRange"), bound, FakeExecutor::Call("inRange", args));
  std::string d = Describe(o);
  // Marks a result that is the shared true or false object itself, so a newly made bool with the
  // same value would fail the comparison.
  if (o.value == BoolTrueData()) d += " (shared)";
  if (o.value == BoolFalseData()) d += " (shared)";
  return {d, e.Resolutions().size()};
}

TEST(TimeMethods, InRange) {
  auto utc = timex_::Zone::UTC();
  // The other bounds are placed relative to this whole second: noon - 1 with 999999999 ns is
  // exactly 1 ns before it.
  const int64_t noon = 1700000000;
  RawDataPtr t = TimeData(timex_::Time::FromUnix(noon, 0, utc));
  auto at = [&](int64_t u, int64_t ns = 0) { return Gives(TimeData(timex_::Time::FromUnix(u, ns, utc))); };
  // Both ends are inclusive, so t lies in (t, t). A bound that is null, has no instant or is not a
  // time leaves its side open: the int noon + 100 would exclude t if it were read as a time, yet
  // the result is true. A null time gives a null bool before either bound is resolved, even when
  // both would fail.
  struct Case {
    std::string what;
    RawDataPtr bound;
    Answer min, max;
    std::string want;
    size_t resolved;
  } cases[] = {
      {"t in (t, t)", t, at(noon), at(noon), "true (shared)", 2},
      {"t in (t + 1 s, later)", t, at(noon + 1), at(noon + 9), "false (shared)", 1},
      {"t in (earlier, t - 1 ns)", t, at(noon - 9), at(noon - 1, 999999999), "false (shared)", 2},
      {"t in (null, null)", t, Gives(NullData(types::Time())), Gives(NullData(types::Time())), "true (shared)", 2},
      {"t in (an int, later)", t, Gives(IntData(noon + 100)), at(noon + 9), "true (shared)", 2},
      {"t in (earlier, a text)", t, at(noon - 9), Gives(StringData("2000-01-01")), "true (shared)", 2},
      {"t in (no instant, earlier)", t, Gives(NoInstantData()), at(noon - 9), "false (shared)", 2},
      {"t in (never past, never future)", t, Gives(TimeData(*NeverPastTime())), Gives(TimeData(*NeverFutureTime())),
       "true (shared)", 2},
      {"never past in (never past, t)", TimeData(*NeverPastTime()), Gives(TimeData(*NeverPastTime())), at(noon),
       "true (shared)", 2},
      {"never future in (t, never past)", TimeData(*NeverFutureTime()), at(noon), Gives(TimeData(*NeverPastTime())),
       "false (shared)", 2},
      {"same instant, other zone", t, Gives(TimeData(timex_::Time::FromUnix(noon, 0, timex_::Zone::Local()))), at(noon),
       "true (shared)", 2},
      // A first bound that excludes the time leaves the second unseen.
      {"first bound excludes, second fails", t, at(noon + 1), Fails("boom"), "false (shared)", 1},
      {"first bound excludes, second pending", t, at(noon + 1), Awaits(9), "false (shared)", 1},
      {"second bound fails", t, at(noon), Fails("boom"), "fails: boom", 2},
      {"first bound pending", t, Awaits(9), at(noon), "awaits 9", 1},
      {"null time", NullData(types::Time()), Fails("boom"), Fails("boom"), "null bool", 0},
      {"no instant", NoInstantData(), at(noon), at(noon), "null bool", 0},
  };
  for (const Case& c : cases) {
    Range r = InRange(c.bound, c.min, c.max);
    EXPECT_EQ(r.outcome, c.want) << c.what;
    EXPECT_EQ(r.resolved, c.resolved) << c.what;
  }
  // Fewer than two bounds is a broken call, whatever the first one says.
  EXPECT_EQ(InRange(t, at(noon + 1), at(noon), 1).outcome, "fails: missing argument 2 of inRange");
  // The number of arguments is checked before the first bound is compared; otherwise noon + 1
  // would already have answered false. Messages count arguments from 1.
  EXPECT_EQ(InRange(t, at(noon + 1), at(noon), 0).outcome, "fails: missing argument 1 of inRange");
}

}  // namespace
}  // namespace llx::builtins
