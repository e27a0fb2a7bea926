/*
 * Checks how the text of a PAN-OS version becomes three numbers and a suffix, how it is printed
 * again and how two versions compare. ParseVersion yields either a Version or an error that names
 * the text and the part at fault. String puts the parts together again, and AtLeast looks at the
 * numbers alone. The tables favour the edges: the limits of 64 bits, odd suffixes and text that
 * must not reach a log unescaped.
 */
#include "providers/pan-os/connection/version.h"

#include <gtest/gtest.h>

namespace panos::connection {
namespace {

// Printing gives the normal form, not always the input: leading zeros go, so "010.01.003" prints
// as "10.1.3", and an empty suffix loses its "-". The suffix is stored without the first "-",
// which is why "10.1.3--" holds "-" and prints with two.
TEST(VersionTest, ParsesAndPrints) {
  struct Case {
    const char* text;
    Version want;
    const char* printed;
  } cases[] = {
      {"10.1.3", {10, 1, 3, ""}, "10.1.3"},
      {"10.1.3-h1", {10, 1, 3, "h1"}, "10.1.3-h1"},
      {"9.0.0", {9, 0, 0, ""}, "9.0.0"},
      {"11.0.2-h3-xfr", {11, 0, 2, "h3-xfr"}, "11.0.2-h3-xfr"},
      {"010.01.003", {10, 1, 3, ""}, "10.1.3"},
      {"2147483647.0.0", {2147483647, 0, 0, ""}, "2147483647.0.0"},
      // Parts are 64-bit numbers.
      {"2147483648.4294967296.0", {2147483648u, 4294967296u, 0, ""}, "2147483648.4294967296.0"},
      {"9223372036854775808.0.1-h1", {9223372036854775808u, 0, 1, "h1"}, "9223372036854775808.0.1-h1"},
      {"1.18446744073709551615.18446744073709551615",
       {1, 18446744073709551615u, 18446744073709551615u, ""},
       "1.18446744073709551615.18446744073709551615"},
      {"00000000000000000000018446744073709551615.0.0", {18446744073709551615u, 0, 0, ""}, "18446744073709551615.0.0"},
      // The suffix is any text after the first "-".
      {"10.1.3-", {10, 1, 3, ""}, "10.1.3"},
      {"10.1.3-h 1", {10, 1, 3, "h 1"}, "10.1.3-h 1"},
      {"10.1.3-b1.2+x/y", {10, 1, 3, "b1.2+x/y"}, "10.1.3-b1.2+x/y"},
      {"10.1.3-b\u00eata", {10, 1, 3, "b\u00eata"}, "10.1.3-b\u00eata"},
      {"10.1.3-h1\n\x1b[2J", {10, 1, 3, "h1\n\x1b[2J"}, "10.1.3-h1\n\x1b[2J"},
      {"10.1.3--", {10, 1, 3, "-"}, "10.1.3--"},
  };
  for (const auto& c : cases) {
    auto v = ParseVersion(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().Text();
    EXPECT_EQ(*v, c.want) << c.text;
    EXPECT_EQ(v->String(), c.printed) << c.text;
  }
  EXPECT_EQ((Version{10, 1, 3, ""}).String(), "10.1.3");
  EXPECT_EQ((Version{10, 1, 3, "h1"}).String(), "10.1.3-h1");
}

// Signs and blanks are refused although many number parsers accept them. A "-" too early leaves
// too few numbers before it: "10.1-3.4" has just "10.1" there, and "-1.0.0" has nothing.
TEST(VersionTest, RefusesWhatIsNotThreeNumbers) {
  const char* bad[] = {"",       "10",     "10.1",     "10.1.3.4", "a.1.3",   "10.1.x",  "10..3",    "10.1.-h1",
                       "-1.0.0", "+1.0.0", "10.1-3.4", " 10.1.3",  "10.1.3 ", "1 0.1.3", "10.1.3h1", "10.1.3.-h1"};
  for (const char* text : bad) {
    auto v = ParseVersion(text);
    ASSERT_FALSE(v.ok()) << "accepted \"" << text << "\"";
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(v.error().Text().rfind("Error parsing version ", 0), 0u) << v.error().Text();
  }
  // A number past 64 bits is too large, not "no decimal number"; a part
  // that is no number at all says so even when it is long.
  const std::pair<const char*, const char*> reasons[] = {
      {"18446744073709551616.0.0", "major version is too large"},
      {"1.99999999999999999999.0", "minor version is too large"},
      {"1.0.18446744073709551616-h1", "patch version is too large"},
      {"1.0.184467440737095516160", "patch version is too large"},
      {"99999999999999999999x.0.0", "major version is not a decimal number"},
      {"1.x.99999999999999999999", "minor version is not a decimal number"},
  };
  // The limit is 18446744073709551615, so the first entry is one too large. 184467440737095516160
  // is ten times 2^64 and would wrap to 0 in unchecked 64-bit arithmetic. The entry ending in "x"
  // needs the whole part looked at before its size is judged, and when two parts are bad the first
  // one is reported.
  for (const auto& [text, reason] : reasons) {
    auto v = ParseVersion(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.error().Text(), "Error parsing version " + std::string(text) + ": " + reason);
  }
  // Bytes that are no UTF-8 text make a broken answer, not a version.
  for (const char* text : {"10.1.3-\xff", "10.1.3-h\xc3"}) {
    // The byte 0xff occurs nowhere in UTF-8, and 0xc3 opens a two-byte character whose second byte
    // is absent here.
    auto v = ParseVersion(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_NE(v.error().Text().find(": the suffix is not valid UTF-8 text"), std::string::npos) << v.error().Text();
  }
  // The device's text shows with its control characters escaped.
  auto v = ParseVersion("10.1\n2024/01/01 forged");
  ASSERT_FALSE(v.ok());
  // A raw line break would let the device's text start a line of its own in a log.
  EXPECT_EQ(v.error().Text().find('\n'), std::string::npos) << v.error().Text();
  EXPECT_NE(v.error().Text().find("10.1\\x0a2024/01/01 forged"), std::string::npos) << v.error().Text();
}

TEST(VersionTest, AtLeastComparesTheNumbersOnly) {
  EXPECT_FALSE((Version{8, 1, 0, ""}).AtLeast(9, 0, 0));
  // The major number decides first: 8 is below 9, so the 99s after it do not matter.
  EXPECT_FALSE((Version{8, 99, 99, "h9"}).AtLeast(9, 0, 0));
  EXPECT_TRUE((Version{9, 0, 0, ""}).AtLeast(9, 0, 0));
  // A suffix neither raises nor lowers a version, so a "b1" of 9.0.0 counts as 9.0.0.
  EXPECT_TRUE((Version{9, 0, 0, "b1"}).AtLeast(9, 0, 0));
  EXPECT_TRUE((Version{9, 0, 1, ""}).AtLeast(9, 0, 0));
  EXPECT_TRUE((Version{10, 0, 0, ""}).AtLeast(9, 0, 0));
  // 2147483648 would turn negative in a signed 32-bit number and fail this check.
  EXPECT_TRUE((Version{2147483648u, 0, 0, ""}).AtLeast(9, 0, 0));
  // The two majors differ by one at the top of the range; converted to double they would both
  // round to 2^64 and compare as equal.
  EXPECT_FALSE((Version{18446744073709551614u, 0, 0, ""}).AtLeast(18446744073709551615u, 0, 0));
}

}  // namespace
}  // namespace panos::connection
