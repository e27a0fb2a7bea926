#include "providers/pan-os/connection/version.h"

#include <gtest/gtest.h>

namespace panos::connection {
namespace {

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

TEST(VersionTest, RefusesWhatIsNotThreeNumbers) {
  const char* bad[] = {"",         "10",        "10.1",           "10.1.3.4",
                       "a.1.3",    "10.1.x",    "10..3",          "10.1.-h1",
                       "-1.0.0",   "+1.0.0",    "10.1-3.4",       " 10.1.3",
                       "10.1.3 ",  "1 0.1.3",   "2147483648.0.0", "99999999999999999999.1.1",
                       "10.1.3h1", "10.1.3.-h1"};
  for (const char* text : bad) {
    auto v = ParseVersion(text);
    ASSERT_FALSE(v.ok()) << "accepted \"" << text << "\"";
    EXPECT_EQ(v.error().Text().rfind("Error parsing version ", 0), 0u) << v.error().Text();
  }
  // Bytes that are no UTF-8 text make a broken answer, not a version.
  for (const char* text : {"10.1.3-\xff", "10.1.3-h\xc3"}) {
    auto v = ParseVersion(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_NE(v.error().Text().find(": the suffix is not valid UTF-8 text"), std::string::npos) << v.error().Text();
  }
  // The device's text shows with its control characters escaped.
  auto v = ParseVersion("10.1\n2024/01/01 forged");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().Text().find('\n'), std::string::npos) << v.error().Text();
  EXPECT_NE(v.error().Text().find("10.1\\x0a2024/01/01 forged"), std::string::npos) << v.error().Text();
}

TEST(VersionTest, AtLeastComparesTheNumbersOnly) {
  EXPECT_FALSE((Version{8, 1, 0, ""}).AtLeast(9, 0, 0));
  EXPECT_FALSE((Version{8, 99, 99, "h9"}).AtLeast(9, 0, 0));
  EXPECT_TRUE((Version{9, 0, 0, ""}).AtLeast(9, 0, 0));
  EXPECT_TRUE((Version{9, 0, 0, "b1"}).AtLeast(9, 0, 0));
  EXPECT_TRUE((Version{9, 0, 1, ""}).AtLeast(9, 0, 0));
  EXPECT_TRUE((Version{10, 0, 0, ""}).AtLeast(9, 0, 0));
}

}  // namespace
}  // namespace panos::connection
