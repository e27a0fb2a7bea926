/*
 * Checks how version texts are parsed, printed and ordered. The parsing tests compare each field
 * of accepted texts and the error of rejected ones. The ordering tests go through Cmp, which
 * parses two texts and returns what Compare says about them.
 */
#include "utils/semver/version.h"

#include <gtest/gtest.h>

#include <string>

namespace semver {
namespace {

// An empty prerelease or metadata means the text has none. The text itself is also the expected
// Original().
struct ParseCase {
  const char* text;
  int64_t major, minor, patch;
  const char* prerelease;
  const char* metadata;
};

TEST(Version, ParsesLenientForms) {
  // Missing numbers become 0 and leading zeros are dropped. The first hyphen after the numbers
  // starts the prerelease, so 1-0 is major 1 with prerelease 0, and 1.0.0-- has the prerelease
  // "-". After a plus sign a hyphen is ordinary metadata, as in 1.2+meta-data.
  const ParseCase cases[] = {
      {"1.2.3", 1, 2, 3, "", ""},
      {"v1.2.3", 1, 2, 3, "", ""},
      {"1.2", 1, 2, 0, "", ""},
      {"1", 1, 0, 0, "", ""},
      {"v2", 2, 0, 0, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"01.002.0003", 1, 2, 3, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1.x-y", 1, 0, 0, "alpha.1.x-y", ""},
      {"1.0-rc1", 1, 0, 0, "rc1", ""},
      {"1-0", 1, 0, 0, "0", ""},
      {"1.0.0--", 1, 0, 0, "-", ""},
      {"1.0.0+build.5", 1, 0, 0, "", "build.5"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.2+meta-data", 1, 2, 0, "", "meta-data"},
      {"9223372036854775807.0.9223372036854775807", INT64_MAX, 0, INT64_MAX, "", ""},
  };
  for (const auto& c : cases) {
    // Adds the text to each failure below, since the field checks carry no message of their own.
    SCOPED_TRACE(c.text);
    auto v = Version::Parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error().Text();
    EXPECT_EQ(v->Major(), c.major);
    EXPECT_EQ(v->Minor(), c.minor);
    EXPECT_EQ(v->Patch(), c.patch);
    EXPECT_EQ(v->Prerelease(), c.prerelease);
    EXPECT_EQ(v->Metadata(), c.metadata);
    EXPECT_EQ(v->Original(), c.text);
  }
}

TEST(Version, RejectsMalformedAndOversizedTexts) {
  // One lower-case v is the only prefix allowed, and surrounding white space is not trimmed.
  // Identifiers between dots may not be empty. The signed 64-bit limit holds for each of the three
  // numbers, hence the oversized major, minor and patch.
  const char* cases[] = {
      "",
      "v",
      "V1.2.3",
      "vv1",
      " 1.2.3",
      "1.2.3 ",
      "1.2.3.4",
      "1.",
      "1.2.",
      ".1",
      "1..2",
      "-1.2.3",
      "+1.2.3",
      "1.2.3-",
      "1.2.3-a..b",
      "1.2.3-a.",
      "1.2.3+",
      "1.2.3+a+b",
      "1.2.3-a_b",
      "1.2.3-ä",
      "1.x",
      "a.b.c",
      "1.2.3\n",
      "9223372036854775808",
      "1.9223372036854775808.0",
      "1.0.99999999999999999999999",
  };
  for (const char* c : cases) {
    auto v = Version::Parse(c);
    EXPECT_FALSE(v.ok()) << "accepted: '" << c << "'";
    if (!v.ok()) {
      EXPECT_EQ(v.error().Text(), "invalid semantic version");
    }
  }
  // A text with an embedded zero byte is read to its real end.
  EXPECT_FALSE(Version::Parse(std::string("1.2.3\0", 6)).ok());
}

// String() is rebuilt from the parsed parts, so the v and leading zeros are gone, unlike in
// Original().
TEST(Version, StringIsCanonical) {
  EXPECT_EQ(Version::Parse("v1.2")->String(), "1.2.0");
  EXPECT_EQ(Version::Parse("01.2.3-rc.1+b")->String(), "1.2.3-rc.1+b");
  EXPECT_EQ(Version().String(), "0.0.0");
}

// Returns 99 when a text does not parse, a value no exact comparison here expects; the failure
// itself is already recorded by then.
int Cmp(const char* a, const char* b) {
  auto va = Version::Parse(a);
  auto vb = Version::Parse(b);
  EXPECT_TRUE(va.ok() && vb.ok()) << a << " / " << b;
  if (!va.ok() || !vb.ok()) return 99;
  return va->Compare(*vb);
}

TEST(Version, PrecedenceOrder) {
  // Each entry is strictly lower than the next one.
  const char* ascending[] = {
      "0.0.1",         "0.1.0",
      "1.0.0-0",       "1.0.0-2",
      "1.0.0-10",      "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",    "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",         "1.9.0",
      "1.10.0",        "2.0.0",
      "10.0.0",        "9223372036854775807.0.0",
  };
  const size_t n = sizeof(ascending) / sizeof(ascending[0]);
  // Compares every entry with every other in both directions and with itself, so a result that is
  // right only one way round is caught.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(Cmp(ascending[i], ascending[j]), want) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(Version, EqualPrecedence) {
  // Precedence ignores build metadata, so differing builds compare equal.
  const char* pairs[][2] = {
      {"1.2.3", "v1.2.3"},
      {"1.2", "1.2.0"},
      {"1", "1.0.0"},
      {"1.0.0+build1", "1.0.0+build2"},
      {"1.0.0-a+x", "1.0.0-a"},
      {"01.02.03", "1.2.3"},
      // Numeric identifiers compare by value at any length.
      {"1.0.0-007", "1.0.0-7"},
      {"1.0.0-123456789012345678901234567890", "1.0.0-00123456789012345678901234567890"},
  };
  for (auto& p : pairs) EXPECT_EQ(Cmp(p[0], p[1]), 0) << p[0] << " vs " << p[1];
}

TEST(Version, HugeNumericPrereleaseIdentifiers) {
  // Twenty nines exceed 64 bits and are still less than the 21-digit number; comparing them as
  // text would reverse the order.
  EXPECT_LT(Cmp("1.0.0-99999999999999999999", "1.0.0-100000000000000000000"), 0);
  EXPECT_LT(Cmp("1.0.0-99999999999999999999999", "1.0.0-a"), 0);
  EXPECT_GT(Cmp("1.0.0-a.b", "1.0.0-a"), 0);
  // Alphanumeric identifiers by byte order: upper case before lower case.
  EXPECT_LT(Cmp("1.0.0-Beta", "1.0.0-alpha"), 0);
  // Only dots separate identifiers, so a-1 is one identifier, and the hyphen byte sorts before the
  // digit 1.
  EXPECT_LT(Cmp("1.0.0-a-1", "1.0.0-a1"), 0);
}

}  // namespace
}  // namespace semver
