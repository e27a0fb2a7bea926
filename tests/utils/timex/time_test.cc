/*
 * Pins down calendar arithmetic, text output and zone lookup, both at ordinary dates and at the
 * ends of signed 64-bit Unix seconds. Each test starts from the same Central European rule,
 * because local results depend on the process-wide TZ setting. Instants such as 1690000000 recur
 * in both directions, from seconds to text or civil fields and from civil fields back to seconds.
 * Sums beyond the range are expected to stop at its ends instead of wrapping.
 */
#include "utils/timex/time.h"

#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace timex_ {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// Rows that want a value near this end often use -kMax, which is kMin + 1; negating kMin itself
// would overflow.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Central European time by a POSIX rule, so no zone files are needed.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX counts offsets west of Greenwich as positive, so CET-1 is one hour ahead of UTC.
    // Summer time runs from the last Sunday of March to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // The C library rereads TZ here. Running this before each test also undoes the switch to UTC0
    // made in ZonesAndAbbreviations.
    tzset();
  }
};

TEST_F(TimeTest, CivilDaysRoundTrip) {
  struct Case {
    int64_t y;
    int m, d;
    // Days count from 1970-01-01 and go negative before it. Year 0 exists and is a leap year:
    // -719162 - (-719528) = 366 days between the first days of years 0 and 1.
    int64_t days;
  } cases[] = {
      {1970, 1, 1, 0},    {1969, 12, 31, -1},    {2000, 2, 29, 11016},  {2000, 3, 1, 11017},     {1, 1, 1, -719162},
      {0, 1, 1, -719528}, {-1, 12, 31, -719529}, {2024, 12, 31, 20088}, {-4800, 3, 1, -2472632},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    CivilDate back = CivilFromDays(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
  EXPECT_TRUE(IsLeap(2000));
  EXPECT_FALSE(IsLeap(1900));
  EXPECT_TRUE(IsLeap(0));
  EXPECT_TRUE(IsLeap(-4));
  EXPECT_EQ(DaysIn(2, 2024), 29);
  EXPECT_EQ(DaysIn(2, 2023), 28);
  // A month outside the calendar gives 0 days.
  EXPECT_EQ(DaysIn(13, 2023), 0);
}

// The fraction loses its trailing zeros and vanishes when it is zero: 500000000 ns prints as .5,
// while 1 ns needs all nine digits.
TEST_F(TimeTest, DefaultTextAcrossTheWholeRange) {
  struct Case {
    int64_t sec;
    int64_t nsec;
    ZonePtr zone;
    const char* text;
  } cases[] = {
      {0, 0, Zone::UTC(), "1970-01-01 00:00:00 +0000 UTC"},
      {1, 500000000, Zone::UTC(), "1970-01-01 00:00:01.5 +0000 UTC"},
      {1, 1, Zone::UTC(), "1970-01-01 00:00:01.000000001 +0000 UTC"},
      {-1, 0, Zone::UTC(), "1969-12-31 23:59:59 +0000 UTC"},
      {kZeroTimeUnix, 0, Zone::UTC(), "0001-01-01 00:00:00 +0000 UTC"},
      {kYearZeroUnix - 1, 0, Zone::UTC(), "-0001-12-31 23:59:59 +0000 UTC"},
      {kMax, 0, Zone::UTC(), "292277026596-12-04 15:30:07 +0000 UTC"},
      {-kMax, 0, Zone::UTC(), "-292277022657-01-27 08:29:53 +0000 UTC"},
      {kMin, 0, Zone::UTC(), "-292277022657-01-27 08:29:52 +0000 UTC"},
      {0, 0, Zone::Fixed("EST", -5 * 3600), "1969-12-31 19:00:00 -0500 EST"},
      {0, 0, Zone::Fixed("", 5 * 3600 + 1800), "1970-01-01 05:30:00 +0530 +0530"},
      {1700000000, 0, Zone::Local(), "2023-11-14 23:13:20 +0100 CET"},
      {1690000000, 0, Zone::Local(), "2023-07-22 06:26:40 +0200 CEST"},
      // Beyond what the C library converts: the offset of the nearest
      // convertible instant (far future and past lie in winter time here).
      {kMax, 0, Zone::Local(), "292277026596-12-04 16:30:07 +0100 CET"},
      {-kMax, 0, Zone::Local(), "-292277022657-01-27 09:29:53 +0100 CET"},
  };
  for (const auto& c : cases) {
    // The seconds are printed on failure to tell the rows apart.
    EXPECT_EQ(Time::FromUnix(c.sec, c.nsec, c.zone).String(), c.text) << c.sec;
  }
}

TEST_F(TimeTest, RFC3339Nano) {
  EXPECT_EQ(Time::FromUnix(1, 0, Zone::UTC()).FormatRFC3339Nano(), "1970-01-01T00:00:01Z");
  // An offset of -9000 s is -02:30, so one second past the epoch reads 21:30:01 on the previous
  // day.
  EXPECT_EQ(Time::FromUnix(1, 120000000, Zone::Fixed("X", -9000)).FormatRFC3339Nano(), "1969-12-31T21:30:01.12-02:30");
  EXPECT_EQ(Time::FromUnix(1690000000, 0, Zone::Local()).FormatRFC3339Nano(), "2023-07-22T06:26:40+02:00");

  // Marshalling can fail where formatting does not: it accepts years 0 to 9999, and both edges are
  // tried from inside and outside.
  EXPECT_TRUE(Time::FromUnix(kYearZeroUnix, 0, Zone::UTC()).MarshalRFC3339Nano().ok());
  auto last = Time::Date(9999, 12, 31, 23, 59, 59, 999999999, Zone::UTC());
  // This has to be fatal, since the next line dereferences the result.
  ASSERT_TRUE(last.MarshalRFC3339Nano().ok());
  EXPECT_EQ(*last.MarshalRFC3339Nano(), "9999-12-31T23:59:59.999999999Z");

  // One nanosecond carries through every field into year 10000.
  auto beyond = last.Add(0, 1).MarshalRFC3339Nano();
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().Text(), "year outside of range [0,9999]");
  EXPECT_FALSE(Time::FromUnix(kYearZeroUnix - 1, 0, Zone::UTC()).MarshalRFC3339Nano().ok());
  EXPECT_FALSE(Time::FromUnix(kMax, 0, Zone::Local()).MarshalRFC3339Nano().ok());
}

TEST_F(TimeTest, FromUnixCarriesAndSaturates) {
  Time t = Time::FromUnix(0, 1000000000, Zone::UTC());
  EXPECT_EQ(t.Unix(), 1);
  EXPECT_EQ(t.Nanosecond(), 0u);
  // Nanoseconds stay within 0 to 999999999, so -1 ns borrows a second: -1 s plus 999999999 ns.
  t = Time::FromUnix(0, -1, Zone::UTC());
  EXPECT_EQ(t.Unix(), -1);
  EXPECT_EQ(t.Nanosecond(), 999999999u);
  // These nanoseconds hold four whole seconds, which would overflow when carried into kMax.
  t = Time::FromUnix(kMax, 4294967295LL);
  EXPECT_EQ(t.Unix(), kMax);
  // The borrow has no second left to take, so the result is kMin with its nanoseconds cleared.
  t = Time::FromUnix(kMin, -1);
  EXPECT_EQ(t.Unix(), kMin);
  EXPECT_EQ(t.Nanosecond(), 0u);

  EXPECT_EQ(Time::FromUnix(kMax).Add(10).Unix(), kMax);
  EXPECT_EQ(Time::FromUnix(kMin).Add(-10).Unix(), kMin);
  // 10 - 11 gives -1 s and 5 - 6 gives -1 ns; the borrow then makes it -2 s and 999999999 ns.
  EXPECT_EQ(Time::FromUnix(10, 5).Add(-11, -6).Unix(), -2);
  EXPECT_EQ(Time::FromUnix(10, 5).Add(-11, -6).Nanosecond(), 999999999u);
  // A null zone is UTC.
  EXPECT_EQ(Time::FromUnix(0, 0, nullptr).zone(), Zone::UTC());
}

TEST_F(TimeTest, DateNormalisesAndFollowsTheLocalZone) {
  EXPECT_EQ(Time::Date(1970, 1, 1, 0, 0, 0, 0, Zone::UTC()).Unix(), 0);
  // Month 13 rolls over into January of the next year.
  EXPECT_EQ(Time::Date(2023, 13, 1, 0, 0, 0, 0, Zone::UTC()).Unix(),
            Time::Date(2024, 1, 1, 0, 0, 0, 0, Zone::UTC()).Unix());
  // Day 0 is the day before the first, here 29 February of a leap year.
  EXPECT_EQ(Time::Date(2024, 3, 0, 0, 0, 0, 0, Zone::UTC()).ToCivil().day, 29);
  EXPECT_EQ(Time::Date(2024, 1, 1, 0, 0, 60, 0, Zone::UTC()).ToCivil().minute, 1);
  EXPECT_EQ(Time::Date(1970, 1, 1, 0, 0, 0, -1, Zone::UTC()).Unix(), -1);

  // Winter and summer readings of the local clock.
  EXPECT_EQ(Time::Date(2023, 11, 14, 23, 13, 20, 0, Zone::Local()).Unix(), 1700000000);
  // Summer time takes off two hours, so 06:26:40 local is 04:26:40 UTC; the winter reading above
  // takes off one.
  EXPECT_EQ(Time::Date(2023, 7, 22, 6, 26, 40, 0, Zone::Local()).Unix(), 1690000000);
  EXPECT_EQ(Time::Date(1969, 12, 31, 19, 0, 0, 0, Zone::Fixed("EST", -18000)).Unix(), 0);

  // Far outside the range the seconds stop at its ends.
  EXPECT_EQ(Time::Date(kMax, 1, 1, 0, 0, 0, 0, Zone::UTC()).Unix(), kMax);
  EXPECT_EQ(Time::Date(kMin, 1, 1, 0, 0, 0, 0, Zone::UTC()).Unix(), kMin);
  // This is the last representable second; the next line asks for one more and must get the same
  // value.
  EXPECT_EQ(Time::Date(292277026596, 12, 4, 15, 30, 7, 0, Zone::UTC()).Unix(), kMax);
  EXPECT_EQ(Time::Date(292277026596, 12, 4, 15, 30, 8, 0, Zone::UTC()).Unix(), kMax);
}

TEST_F(TimeTest, CivilFields) {
  Civil c = Time::FromUnix(1690000000, 123, Zone::Local()).ToCivil();
  EXPECT_EQ(c.year, 2023);
  EXPECT_EQ(c.month, 7);
  EXPECT_EQ(c.day, 22);
  EXPECT_EQ(c.hour, 6);
  EXPECT_EQ(c.nanosecond, 123u);
  // Weekdays count from Sunday as 0, which is also what the last representable second falls on
  // below.
  EXPECT_EQ(c.weekday, 6);  // a Saturday
  // The day of the year starts at 1: 181 days up to the end of June plus 22.
  EXPECT_EQ(c.yday, 203);
  EXPECT_EQ(c.offset, 7200);
  EXPECT_EQ(c.abbrev, "CEST");
  EXPECT_EQ(Time::FromUnix(kMax, 0, Zone::UTC()).ToCivil().weekday, 0);
}

TEST_F(TimeTest, ZonesAndAbbreviations) {
  EXPECT_EQ(Zone::UTC()->Name(), "UTC");
  EXPECT_EQ(Zone::Local()->Name(), "Local");
  EXPECT_EQ(Zone::Fixed("X", 60)->Lookup(0).offset, 60);

  // Both abbreviations of the local zone are found from either season.
  EXPECT_EQ(Zone::Local()->LookupAbbrev("CET", 1690000000), 3600);
  EXPECT_EQ(Zone::Local()->LookupAbbrev("CEST", 1700000000), 7200);
  // An unknown abbreviation gives an empty result, which differs from a found offset of 0 as for
  // UTC below.
  EXPECT_FALSE(Zone::Local()->LookupAbbrev("PST", 1700000000));
  EXPECT_EQ(Zone::Local()->LookupAbbrev("CET", kMax), 3600);
  EXPECT_EQ(Zone::UTC()->LookupAbbrev("UTC", 0), 0);
  EXPECT_FALSE(Zone::UTC()->LookupAbbrev("GMT", 0));

  // A zone change is visible to times made before it (they hold the local
  // zone, not its offset).
  Time t = Time::FromUnix(0, 0, Zone::Local());
  // Before this switch t would read 01:00:00 +0100 CET; its instant stays the same and only the
  // rendering follows the new rule.
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(t.String(), "1970-01-01 00:00:00 +0000 UTC");
}

TEST_F(TimeTest, ZeroAndComparisons) {
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Time().String(), "0001-01-01 00:00:00 +0000 UTC");
  // Changing the zone keeps the instant, and being zero depends on the instant alone. The zero
  // time is the start of year 1, not the Unix epoch.
  EXPECT_TRUE(Time().In(Zone::Local()).IsZero());
  EXPECT_FALSE(Time::FromUnix(0).IsZero());

  Time a = Time::FromUnix(5, 1, Zone::UTC());
  Time b = Time::FromUnix(5, 1, Zone::Local());
  EXPECT_TRUE(a.Equal(b));
  EXPECT_EQ(a.Compare(b), 0);
  EXPECT_TRUE(a.Before(a.Add(0, 1)));
  // The distance between these two does not fit in 64 bits, so an ordering taken from the sign of
  // a difference would fail here.
  EXPECT_TRUE(Time::FromUnix(kMax).After(Time::FromUnix(-kMax)));
  EXPECT_EQ(a.In(Zone::Local()).zone(), Zone::Local());
}

}  // namespace
}  // namespace timex_
