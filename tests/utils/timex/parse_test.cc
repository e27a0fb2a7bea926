/*
 * Checks how Parse turns text into a Time under a named layout, a custom layout or, with an empty
 * format, whichever built-in layout fits. The fixture pins the local zone, because the result's
 * zone depends on whether an offset or abbreviation belongs to local time. ExpectTime compares the
 * printed time and the kind of zone, and other tests cover exact instants, error texts and damaged
 * input. LayoutOfName is tested without the fixture, as it involves no zone.
 */
#include "utils/timex/parse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace timex_ {
namespace {

// US Eastern time by a POSIX rule (EST -05:00, EDT -04:00 from the second
// Sunday of March to the first Sunday of November), so no zone files are
// needed.
class ParseTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. The 1 replaces a TZ already set, and tzset makes the C
  // library read the new value. POSIX counts hours west of Greenwich as positive, so EST5 means
  // -05:00.
  void SetUp() override {
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
  }
};

// The kind of zone a result must carry, which the printed time alone cannot show: -04:00 may come
// from the local zone or from a fixed offset.
enum class Z { kUTC, kLocal, kFixed };

struct Want {
  const char* rfc3339;  // the result in its own zone
  Z zone;
  const char* zone_name;  // fixed zones only
};

// Takes the whole Result so that a parse error is reported with its text. The ASSERT leaves only
// this helper, so the caller's loop goes on to its next row.
void ExpectTime(const multierr::Result<Time>& got, const Want& want, const std::string& what) {
  ASSERT_TRUE(got.ok()) << what << ": " << got.error().Text();
  EXPECT_EQ(got->FormatRFC3339Nano(), want.rfc3339) << what;
  switch (want.zone) {
    case Z::kUTC:
      EXPECT_EQ(got->zone()->kind(), Zone::Kind::UTC) << what;
      break;
    case Z::kLocal:
      EXPECT_EQ(got->zone()->kind(), Zone::Kind::Local) << what;
      break;
    case Z::kFixed:
      EXPECT_EQ(got->zone()->kind(), Zone::Kind::Fixed) << what;
      // A bare numeric offset gives an empty name, while an abbreviation keeps its own, so rows
      // with kFixed must supply a string here; the other kinds leave it null.
      EXPECT_EQ(got->zone()->Name(), want.zone_name) << what;
      break;
  }
}

// The format is either a layout name such as rfc3339 or a layout written out in full.
struct NamedCase {
  const char* format;
  const char* value;
  Want want;
};

TEST_F(ParseTest, NamedLayouts) {
  // Text without a zone is read as UTC, not local time, and text without a date falls in year 0, a
  // leap year, so Feb 29 is valid for stamp. An abbreviation unknown to the local zone, such as
  // MST here, keeps its name but counts as offset zero. EDT in January still means -04:00: 10:00
  // EDT is 14:00 UTC, which local winter time shows as 09:00-05:00. In the kitchen rows 12 AM is
  // hour 0 and 12 PM hour 12.
  const NamedCase cases[] = {
      {"rfc3339", "2006-01-02T15:04:05-07:00", {"2006-01-02T15:04:05-07:00", Z::kFixed, ""}},
      {"rfc3339", "2024-03-01T10:00:00Z", {"2024-03-01T10:00:00Z", Z::kUTC, nullptr}},
      {"rfc3339", "2024-03-01T10:00:00.123456789Z", {"2024-03-01T10:00:00.123456789Z", Z::kUTC, nullptr}},
      {"rfc3339", "2024-03-01T10:00:00,5+01:00", {"2024-03-01T10:00:00.5+01:00", Z::kFixed, ""}},
      // The local zone's offset at that instant gives the local zone.
      {"rfc3339", "2024-07-04T10:30:00-04:00", {"2024-07-04T10:30:00-04:00", Z::kLocal, nullptr}},
      {"rfc3339", "2024-01-04T10:30:00-04:00", {"2024-01-04T10:30:00-04:00", Z::kFixed, ""}},
      {"datetime", "2024-03-01 10:00:00", {"2024-03-01T10:00:00Z", Z::kUTC, nullptr}},
      {"datetime", "2024-03-01 10:00:00.25", {"2024-03-01T10:00:00.25Z", Z::kUTC, nullptr}},
      {"date", "2024-03-01", {"2024-03-01T00:00:00Z", Z::kUTC, nullptr}},
      {"date", "2024-02-29", {"2024-02-29T00:00:00Z", Z::kUTC, nullptr}},
      {"time", "10:00:00", {"0000-01-01T10:00:00Z", Z::kUTC, nullptr}},
      {"time", "9:05:07", {"0000-01-01T09:05:07Z", Z::kUTC, nullptr}},
      {"rfc1123", "Mon, 02 Jan 2006 15:04:05 MST", {"2006-01-02T15:04:05Z", Z::kFixed, "MST"}},
      {"rfc1123", "Tue, 04 Jun 2024 10:00:00 EDT", {"2024-06-04T10:00:00-04:00", Z::kLocal, nullptr}},
      // A local abbreviation out of season still means its own offset.
      {"rfc1123", "Thu, 04 Jan 2024 10:00:00 EDT", {"2024-01-04T09:00:00-05:00", Z::kLocal, nullptr}},
      {"rfc1123", "Thu, 04 Jan 2024 10:00:00 EST", {"2024-01-04T10:00:00-05:00", Z::kLocal, nullptr}},
      {"rfc1123", "Thu, 04 Jan 2024 10:00:00 GMT", {"2024-01-04T10:00:00Z", Z::kFixed, "GMT"}},
      {"rfc1123", "Thu, 04 Jan 2024 10:00:00 UTC", {"2024-01-04T10:00:00Z", Z::kUTC, nullptr}},
      {"rfc1123", "Thu, 04 Jan 2024 10:00:00 ChST", {"2024-01-04T10:00:00Z", Z::kFixed, "ChST"}},
      {"rfc1123", "Thu, 04 Jan 2024 10:00:00 +0530", {"2024-01-04T10:00:00+05:30", Z::kFixed, "+0530"}},
      {"rfc1123", "Thu, 04 Jan 2024 10:00:00 -03", {"2024-01-04T10:00:00-03:00", Z::kFixed, "-03"}},
      {"rfc1123z", "Mon, 02 Jan 2006 15:04:05 -0700", {"2006-01-02T15:04:05-07:00", Z::kFixed, ""}},
      {"rfc1123z", "Mon, 02 Jan 2006 15:04:05 -0500", {"2006-01-02T15:04:05-05:00", Z::kLocal, nullptr}},
      {"ansic", "Mon Jan  2 15:04:05 2006", {"2006-01-02T15:04:05Z", Z::kUTC, nullptr}},
      {"ansic", "Mon Jan 2 15:04:05 2006", {"2006-01-02T15:04:05Z", Z::kUTC, nullptr}},
      {"ansic", "Fri Mar 12 01:02:03 2021", {"2021-03-12T01:02:03Z", Z::kUTC, nullptr}},
      {"rfc822", "02 Jan 06 15:04 MST", {"2006-01-02T15:04:00Z", Z::kFixed, "MST"}},
      {"rfc822z", "02 Jan 06 15:04 -0700", {"2006-01-02T15:04:00-07:00", Z::kFixed, ""}},
      {"rfc850", "Monday, 02-Jan-06 15:04:05 MST", {"2006-01-02T15:04:05Z", Z::kFixed, "MST"}},
      // Names are matched without regard to case.
      {"rfc850", "FRIDAY, 01-mar-24 10:00:00 UTC", {"2024-03-01T10:00:00Z", Z::kUTC, nullptr}},
      {"kitchen", "3:04PM", {"0000-01-01T15:04:00Z", Z::kUTC, nullptr}},
      {"kitchen", "12:00AM", {"0000-01-01T00:00:00Z", Z::kUTC, nullptr}},
      {"kitchen", "12:30PM", {"0000-01-01T12:30:00Z", Z::kUTC, nullptr}},
      {"kitchen", "11:59am", {"0000-01-01T11:59:00Z", Z::kUTC, nullptr}},
      {"stamp", "Jan  2 15:04:05", {"0000-01-02T15:04:05Z", Z::kUTC, nullptr}},
      {"stamp", "Feb 29 15:04:05.999", {"0000-02-29T15:04:05.999Z", Z::kUTC, nullptr}},
  };
  for (const auto& c : cases) {
    ExpectTime(Parse(c.value, c.format), c.want, std::string(c.format) + " " + c.value);
  }
}

TEST_F(ParseTest, InstantsAreExact) {
  auto t = Parse("2006-01-02T15:04:05-07:00", "rfc3339");
  ASSERT_TRUE(t.ok());
  // 15:04:05 at -07:00 is 22:04:05 UTC on the same day.
  EXPECT_EQ(t->Unix(), 1136239445);
  EXPECT_EQ(t->Offset().offset, -7 * 3600);
  t = Parse("Thu, 04 Jan 2024 10:00:00 EDT", "rfc1123");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Unix(), 1704376800);  // 14:00 UTC
  t = Parse("10:00:00", "time");
  ASSERT_TRUE(t.ok());
  // Without a date the count starts at midnight on January 1 of year 0, so 10:00:00 lies ten hours
  // after that constant.
  EXPECT_EQ(t->Unix(), kYearZeroUnix + 10 * 3600);
  t = Parse("2024-03-01T10:00:00.000000001234Z", "rfc3339");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Unix(), 1709287200);
  // The value has twelve fraction digits; nine of them make up the nanoseconds, here 000000001,
  // and the trailing 234 does not show in the result.
  EXPECT_EQ(t->Nanosecond(), 1u);
}

TEST_F(ParseTest, TwoDigitYears) {
  // The rows sit on both sides of the century switch: 69 to 99 belong to the 1900s, and 00 to 68
  // to the 2000s.
  const std::pair<const char*, const char*> cases[] = {
      {"01 Jan 69 00:00 UTC", "1969-01-01T00:00:00Z"},
      {"31 Dec 99 23:59 UTC", "1999-12-31T23:59:00Z"},
      {"01 Jan 00 00:00 UTC", "2000-01-01T00:00:00Z"},
      {"01 Jan 68 00:00 UTC", "2068-01-01T00:00:00Z"},
  };
  for (const auto& [value, want] : cases) {
    auto t = Parse(value, "rfc822");
    ASSERT_TRUE(t.ok()) << value << ": " << t.error().Text();
    EXPECT_EQ(t->FormatRFC3339Nano(), want) << value;
  }
}

TEST_F(ParseTest, CustomLayouts) {
  // A fraction of zeros in the layout demands that many digits, while one of nines is optional, so
  // .999 accepts both no fraction and .12. Z0700 accepts either Z or a numeric offset. In _2006
  // the underscore is literal text before a four-digit year, not a padded day. The weekday is read
  // but not checked against the date: 2024-03-01 was a Friday, yet Sunday is accepted. With -0500
  // in January, EST matches local time and gives the local zone, while XYZ gives a fixed zone of
  // that name.
  const NamedCase cases[] = {
      {"January 2, 2006", "March 1, 2024", {"2024-03-01T00:00:00Z", Z::kUTC, nullptr}},
      {"02/01/2006 15:04:05.000", "01/03/2024 10:00:00.250", {"2024-03-01T10:00:00.25Z", Z::kUTC, nullptr}},
      {"15:04:05,000", "10:00:00,007", {"0000-01-01T10:00:00.007Z", Z::kUTC, nullptr}},
      {"15:04:05.999", "10:00:00", {"0000-01-01T10:00:00Z", Z::kUTC, nullptr}},
      {"15:04:05.999", "10:00:00.12", {"0000-01-01T10:00:00.12Z", Z::kUTC, nullptr}},
      {"2006-01-02 15:04:05 -07", "2024-03-01 10:00:00 +02", {"2024-03-01T10:00:00+02:00", Z::kFixed, ""}},
      {"20060102T150405Z0700", "20240301T100000Z", {"2024-03-01T10:00:00Z", Z::kUTC, nullptr}},
      {"20060102T150405Z0700", "20240301T100000+0100", {"2024-03-01T10:00:00+01:00", Z::kFixed, ""}},
      {"03:04:05 pm", "07:08:09 PM", {"0000-01-01T19:08:09Z", Z::kUTC, nullptr}},
      {"Jan 2 2006 3PM", "Dec 24 2023 9am", {"2023-12-24T09:00:00Z", Z::kUTC, nullptr}},
      {"2006_01", "2024_05", {"2024-05-01T00:00:00Z", Z::kUTC, nullptr}},
      {"_2006", "_1999", {"1999-01-01T00:00:00Z", Z::kUTC, nullptr}},
      {"Monday 2006-01-02", "Sunday 2024-03-01", {"2024-03-01T00:00:00Z", Z::kUTC, nullptr}},
      // A numeric offset and an abbreviation together: the offset decides.
      {"2006-01-02 15:04 -0700 MST", "2024-01-04 10:00 -0500 EST", {"2024-01-04T10:00:00-05:00", Z::kLocal, nullptr}},
      {"2006-01-02 15:04 -0700 MST", "2024-01-04 10:00 -0500 XYZ", {"2024-01-04T10:00:00-05:00", Z::kFixed, "XYZ"}},
  };
  for (const auto& c : cases) {
    ExpectTime(Parse(c.value, c.format), c.want, std::string(c.format) + " | " + c.value);
  }
}

TEST_F(ParseTest, FallbackOrder) {
  // With no format given, Parse has to find the fitting layout itself; the note on each row names
  // it. The expected text shows that the right one was used: 3:04PM must come out as 15:04 in year
  // 0.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-01T10:00:00Z", "2024-03-01T10:00:00Z"},                  // rfc3339
      {"2024-03-01T10:00:00+02:00", "2024-03-01T10:00:00+02:00"},        // rfc3339
      {"2024-03-01 10:00:00", "2024-03-01T10:00:00Z"},                   // datetime
      {"2024-03-01", "2024-03-01T00:00:00Z"},                            // date
      {"10:00:00", "0000-01-01T10:00:00Z"},                              // time
      {"Fri, 01 Mar 2024 10:00:00 GMT", "2024-03-01T10:00:00Z"},         // rfc1123
      {"Fri, 01 Mar 2024 10:00:00 -0700", "2024-03-01T10:00:00-07:00"},  // rfc1123 or z
      {"Fri Mar  1 10:00:00 2024", "2024-03-01T10:00:00Z"},              // ansic
      {"01 Mar 24 10:00 UTC", "2024-03-01T10:00:00Z"},                   // rfc822
      {"01 Mar 24 10:00 +0100", "2024-03-01T10:00:00+01:00"},            // rfc822 or z
      {"Friday, 01-Mar-24 10:00:00 UTC", "2024-03-01T10:00:00Z"},        // rfc850
      {"3:04PM", "0000-01-01T15:04:00Z"},                                // kitchen
      {"Mar  1 10:00:00", "0000-03-01T10:00:00Z"},                       // stamp
  };
  for (const auto& [value, want] : cases) {
    auto t = Parse(value, "");
    ASSERT_TRUE(t.ok()) << value << ": " << t.error().Text();
    EXPECT_EQ(t->FormatRFC3339Nano(), want) << value;
  }
  // Each of these comes close to a layout or is plainly no time: 2024-03-01T10:00 lacks seconds
  // and zone, and 1:2 lacks a two-digit minute. The error is one fixed text rather than the
  // complaint of a particular layout.
  for (const char* bad : {"", "garbage", "2024-03-01T10:00", "2024/03/01", "1:2"}) {
    auto t = Parse(bad, "");
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_EQ(t.error().Text(), "no supported date/time format found") << bad;
  }
}

TEST_F(ParseTest, ExplicitFormatErrors) {
  struct Case {
    const char* value;
    const char* format;
    const char* error;
  };
  // There are two kinds of message. When the text does not fit the layout, the error quotes the
  // value, the layout, the unread rest and the layout element that failed: for 2024-03-01 as
  // datetime the input ends after the date, so the rest is empty and the missing element is the
  // space. When the text fits but a number is impossible, only the value and the reason appear.
  // Thus 2024-3-01 is a mismatch, as the month needs two digits, while 2024-13-01 is out of range.
  const Case errors[] = {
      // No fallback once a format is given.
      {"2024-03-01", "datetime", R"(parsing time "2024-03-01" as "2006-01-02 15:04:05": cannot parse "" as " ")"},
      {"2024-03-01 10:00:00", "date", R"(parsing time "2024-03-01 10:00:00": extra text: " 10:00:00")"},
      {"2024-3-01", "date", R"(parsing time "2024-3-01" as "2006-01-02": cannot parse "3-01" as "01")"},
      {"24-03-01", "date", R"(parsing time "24-03-01" as "2006-01-02": cannot parse "24-03-01" as "2006")"},
      {"Mon, 02 Jan 2006 15:04:05 mst", "rfc1123",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05 mst" as "Mon, 02 Jan 2006 15:04:05 MST": cannot parse "mst" as "MST")"},
      {"Mon, 02 Foo 2006 15:04:05 MST", "rfc1123",
       R"(parsing time "Mon, 02 Foo 2006 15:04:05 MST" as "Mon, 02 Jan 2006 15:04:05 MST": cannot parse "Foo 2006 15:04:05 MST" as "Jan")"},
      {"3:04", "kitchen", R"(parsing time "3:04" as "3:04PM": cannot parse "" as "PM")"},
      {"10:00:00.1", "15:04:05.000", R"(parsing time "10:00:00.1" as "15:04:05.000": cannot parse ".1" as ".000")"},
      {"2024-13-01", "date", R"(parsing time "2024-13-01": month out of range)"},
      {"2024-00-01", "date", R"(parsing time "2024-00-01": month out of range)"},
      {"2023-02-29", "date", R"(parsing time "2023-02-29": day out of range)"},
      {"2024-04-31", "date", R"(parsing time "2024-04-31": day out of range)"},
      {"2024-04-00", "date", R"(parsing time "2024-04-00": day out of range)"},
      {"24:00:00", "time", R"(parsing time "24:00:00": hour out of range)"},
      {"13:00PM", "kitchen", R"(parsing time "13:00PM": hour out of range)"},
      {"10:60:00", "time", R"(parsing time "10:60:00": minute out of range)"},
      {"10:00:60", "time", R"(parsing time "10:00:60": second out of range)"},
      {"2024-03-01T10:00:00+24:00", "rfc3339",
       R"(parsing time "2024-03-01T10:00:00+24:00": time zone offset out of range)"},
      // An upper-case name is no layout name: it is used as a layout.
      {"2024-03-01", "DATE", R"(parsing time "2024-03-01" as "DATE": cannot parse "2024-03-01" as "DATE")"},
      // Quoting keeps the message readable and valid UTF-8.
      {"2024\x01\"\\\xff\xc3\xa9", "date",
       R"(parsing time "2024\x01\"\\\xffé" as "2006-01-02": cannot parse "\x01\"\\\xffé" as "-")"},
  };
  for (const auto& c : errors) {
    auto t = Parse(c.value, c.format);
    ASSERT_FALSE(t.ok()) << c.value << " as " << c.format;
    // The whole message is compared, so any change to its wording or quoting must be made in the
    // table too. In the raw strings a backslash stands for itself: \x01 there is four visible
    // characters, whereas in the value it is a single byte.
    EXPECT_EQ(t.error().Text(), c.error);
  }
}

// Every beginning of every well-formed example, every byte changed, and
// bytes cut from anywhere must give a result or an error, never read past
// the value (the sanitizer build catches that).
TEST_F(ParseTest, DamagedValuesNeverOverRead) {
  // Together these cover fractions after a point and a comma, numeric and named zones, padded
  // days, AM/PM and a layout without separators.
  const char* examples[] = {
      "2024-03-01T10:00:00.123456789+05:30",
      "Mon, 02 Jan 2006 15:04:05 MST",
      "Mon, 02 Jan 2006 15:04:05 -0700",
      "Mon Jan  2 15:04:05 2006",
      "Monday, 02-Jan-06 15:04:05 -03",
      "3:04PM",
      "Jan  2 15:04:05,5",
      "20240301T100000+0100",
  };
  // The empty format puts each damaged value through the search for a fitting layout; the others
  // send it straight to one layout. The last also pairs an optional fraction with an offset and a
  // lower-case pm.
  const char* formats[] = {"", "rfc3339", "rfc1123", "rfc850", "20060102T150405Z0700", "Jan _2 15:04:05.999 -07:00 pm"};
  for (const char* ex : examples) {
    std::string full(ex);
    // Runs one step past the last index, so the cut copies range from empty to the full text. In
    // that last step there is no byte left to change, and the changed copy equals the example.
    for (size_t n = 0; n <= full.size(); ++n) {
      // A copy of exactly n bytes, so any read past it is caught.
      std::string cut = full.substr(0, n);
      std::string changed = full;
      // The byte 0xff is no digit, letter or separator and never occurs in valid UTF-8, so it
      // breaks the value at exactly this place.
      if (n < full.size()) changed[n] = '\xff';
      for (const char* f : formats) {
        (void)Parse(std::string_view(cut.data(), cut.size()), f);
        (void)Parse(changed, f);
      }
    }
  }
}

// Only the exact lower-case names give a layout. A layout's own text is not a name, and neither is
// the empty string; both give nullopt.
TEST(LayoutOfName, NamesAreExactAndLowerCase) {
  EXPECT_EQ(LayoutOfName("rfc3339"), kLayoutRFC3339);
  EXPECT_EQ(LayoutOfName("kitchen"), kLayoutKitchen);
  EXPECT_EQ(LayoutOfName("stamp"), kLayoutStamp);
  EXPECT_EQ(LayoutOfName("RFC3339"), std::nullopt);
  EXPECT_EQ(LayoutOfName("2006-01-02"), std::nullopt);
  EXPECT_EQ(LayoutOfName(""), std::nullopt);
}

}  // namespace
}  // namespace timex_
