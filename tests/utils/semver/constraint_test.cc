/*
 * Checks how version constraints are read and matched. Most tests are tables of constraint text,
 * version text and expected verdict handed to RunTable, which parses both texts and compares the
 * result of Check with the verdict. Malformed texts have their own loop, because RunTable counts a
 * text that does not parse as a failure.
 */
#include "utils/semver/constraint.h"

#include <gtest/gtest.h>

namespace semver {
namespace {

// Both texts must parse; want says only whether the version lies in the constraint.
struct CheckCase {
  const char* constraint;
  const char* version;
  bool want;
};

// The ASSERT lines guard the dereferences of cs and v below them. They return from this helper
// alone, so a text that fails to parse skips the remaining rows of its table, while a wrong
// verdict is only recorded and the loop goes on.
void RunTable(const CheckCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const CheckCase& c = cases[i];
    auto cs = Constraints::Parse(c.constraint);
    ASSERT_TRUE(cs.ok()) << c.constraint << ": " << cs.error().Text();
    auto v = Version::Parse(c.version);
    ASSERT_TRUE(v.ok()) << c.version;
    EXPECT_EQ(cs->Check(*v), c.want) << "'" << c.version << "' in '" << c.constraint << "'";
  }
}

TEST(Constraints, ComparisonOperators) {
  // Build metadata plays no part in a match, so =1.2.3 accepts v1.2.3+b7. The spellings => and =<
  // mean >= and <=. A bound without a patch number covers its whole minor line: <= 2.0 accepts
  // 2.0.1 and stops at 2.1.0.
  const CheckCase cases[] = {
      {"1.2.3", "1.2.3", true},      {"1.2.3", "1.2.4", false},   {"=1.2.3", "v1.2.3+b7", true},
      {"==1.2.3", "1.2.3", true},    {"!=1.2.3", "1.2.3", false}, {"!=1.2.3", "1.2.4", true},
      {">1.2.3", "1.2.4", true},     {">1.2.3", "1.2.3", false},  {"<1.2.3", "1.2.2", true},
      {"<1.2.3", "1.2.3", false},    {">=1.2.3", "1.2.3", true},  {">= 1.2.3", "1.2.2", false},
      {"=>1.2.3", "1.2.3", true},    {"<=1.2.3", "1.2.3", true},  {"=<1.2.3", "1.2.4", false},
      {"  <  2.0  ", "1.9.9", true}, {">= 1.0", "1.0.0", true},   {"<= 2.0", "2.0.0", true},
      {"<= 2.0", "2.0.1", true},     {"<= 2.0", "2.1.0", false},  {">1.0.0", "9223372036854775807.0.0", true},
  };
  RunTable(cases, std::size(cases));
}

TEST(Constraints, PartialsAndWildcards) {
  // A missing or wildcard part turns the version into a range: 1.2 runs from 1.2.0 up to, but not
  // including, 1.3.0. Operators act on the whole range, so >1.2 rejects 1.2.9 and starts at 1.3.0,
  // while <1.2 already rejects 1.2.0. Nothing lies outside *, which is why >*, <* and != * reject
  // their versions.
  const CheckCase cases[] = {
      {"1.2", "1.2.9", true},
      {"1.2", "1.3.0", false},
      {"1", "1.99.0", true},
      {"1.x", "1.5.5", true},
      {"1.X", "2.0.0", false},
      {"1.2.*", "1.2.7", true},
      {"*", "0.0.0", true},
      {"x", "42.1.0", true},
      {"1.*.*", "1.0.1", true},
      {"!=1.2", "1.2.5", false},
      {"!=1.2", "1.3.0", true},
      {"!=*", "1.0.0", false},
      {">1.2", "1.2.9", false},
      {">1.2", "1.3.0", true},
      {">1", "2.0.0", true},
      {">*", "1.0.0", false},
      {">=1.2", "1.2.0", true},
      {">=*", "0.0.0", true},
      {"<1.2", "1.1.9", true},
      {"<1.2", "1.2.0", false},
      {"<*", "0.0.0", false},
      {"<=1.2", "1.2.9", true},
      {"<=1.2", "1.3.0", false},
      {"<=1.x", "1.9.0", true},
      {"<=*", "5.0.0", true},
      // A partial at the top of the number range has nothing above it.
      {">9223372036854775807", "9223372036854775807.5.0", false},
      {"<=9223372036854775807", "9223372036854775807.5.0", true},
      {"^9223372036854775807.1", "9223372036854775807.9.0", true},
  };
  RunTable(cases, std::size(cases));
}

TEST(Constraints, TildeCaretAndHyphenRanges) {
  // Tilde holds major and minor when both are given, and only major for ~1. Caret holds everything
  // up to the first nonzero number: ^1.2.3 ends before 2.0.0, ^0.2.3 before 0.3.0, and ^0.0.3
  // before 0.0.4. With zeros only, the last number given is held, so ^0.0 accepts 0.0.9. A partial
  // upper end of a hyphen range is included whole: 1.2 - 1.4 accepts 1.4.9.
  const CheckCase cases[] = {
      {"~1.2.3", "1.2.3", true},
      {"~1.2.3", "1.2.9", true},
      {"~1.2.3", "1.3.0", false},
      {"~1.2.3", "1.2.2", false},
      {"~1.2", "1.2.0", true},
      {"~1.2", "1.3.0", false},
      {"~1", "1.9.0", true},
      {"~1", "2.0.0", false},
      {"~>1.2.3", "1.2.5", true},
      {"~ 1.2", "1.2.5", true},
      {"~*", "3.0.0", true},
      {"^1.2.3", "1.9.9", true},
      {"^1.2.3", "2.0.0", false},
      {"^1.2.3", "1.2.2", false},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},
      {"^0.0", "0.0.9", true},
      {"^0.0", "0.1.0", false},
      {"^0", "0.9.0", true},
      {"^0", "1.0.0", false},
      {"^1.x", "1.5.0", true},
      {"^*", "7.0.0", true},
      {"1.2 - 1.4", "1.2.0", true},
      {"1.2 - 1.4", "1.4.9", true},
      {"1.2 - 1.4", "1.5.0", false},
      {"1.2 - 1.4", "1.1.9", false},
      {"1.2.3 - 2.3.4", "2.3.4", true},
      {"1.2.3 - 2.3.4", "2.3.5", false},
      {"* - 2", "0.0.1", true},
      {"1 - *", "99.0.0", true},
      {"  1.0   -   2.0  ", "2.0.5", true},
  };
  RunTable(cases, std::size(cases));
}

TEST(Constraints, AllOfAndAnyOf) {
  // The comma binds tighter than ||. In the last two rows 1.3.0 fails the first alternative
  // through != and the second through 2.x, while 2.2.0 needs only the second.
  const CheckCase cases[] = {
      {">= 1.0, < 2.0", "1.5.0", true},
      {">= 1.0, < 2.0", "2.0.0", false},
      {">=1.0,<2.0,!=1.5.0", "1.5.0", false},
      {"<1.0 || >=3.0", "0.5.0", true},
      {"<1.0 || >=3.0", "2.0.0", false},
      {"<1.0 || >=3.0", "3.1.0", true},
      {"1.2 - 1.4, !=1.3.0 || 2.x", "1.3.0", false},
      {"1.2 - 1.4, !=1.3.0 || 2.x", "2.2.0", true},
  };
  RunTable(cases, std::size(cases));
}

TEST(Constraints, PrereleasesNeedANamedPrereleaseOfTheSameCore) {
  // Under >=1.0.0-alpha, 1.0.1-beta is refused although it ranks higher, because no bound names a
  // prerelease of 1.0.1; the release 1.0.1 needs no such naming. One naming bound serves its whole
  // comma group, as in >=1.2.3-alpha, <1.3.0.
  const CheckCase cases[] = {
      {">= 0.9", "1.0.0-rc1", false},
      {">=1.0.0-alpha", "1.0.0-beta", true},
      {">=1.0.0-alpha", "1.0.1-beta", false},
      {">=1.0.0-alpha", "1.0.1", true},
      {">=1.2.3-alpha, <1.3.0", "1.2.3-beta", true},
      {"<2.0.0", "2.0.0-rc1", false},
      {"^1.2.3", "2.0.0-rc1", false},
      {"*", "1.0.0-rc1", false},
      {"~1.2.3-beta", "1.2.3-beta.2", true},
      {"~1.2.3-beta", "1.2.4-beta", false},
      {"1.0.0-rc1", "1.0.0-rc1", true},
      {"1.0.0-rc1", "1.0.0-rc2", false},
      {"1.0-rc1", "1.0.0-rc1", true},
      {"1.0.0-rc1 - 1.0.0", "1.0.0-rc3", true},
      // Naming in one alternative does not lift the rule for another.
      {">=1.0.0-alpha || >=0.1", "1.0.1-beta", false},
      {">=1.0.0-alpha || >=1.0.1-a", "1.0.1-beta", true},
  };
  RunTable(cases, std::size(cases));
}

TEST(Constraints, RejectsMalformedTexts) {
  // Bounds must be joined by a comma, not a space, and no alternative may be empty. After a
  // wildcard neither a number nor a prerelease may follow. 9223372036854775808 is one more than a
  // signed 64-bit number holds.
  const char* cases[] = {
      "",
      "   ",
      ",",
      "1.0 ||",
      "|| 1.0",
      "1.0 | 2.0",
      ">=",
      ">= ",
      ">= ~1.2",
      "<= ^2",
      "garbage",
      ">= garbage",
      "1.0 2.0",
      ">=1.0 <2.0",
      "1.0 - ",
      "1.0 -- 2.0",
      "1.0 - 2.0 - 3.0",
      "x.1",
      "1.x.3",
      "1.x-alpha",
      "1.2.3.4",
      ">>1.0",
      "!1.0",
      "1.0,",
      "9223372036854775808",
      "V1.0",
  };
  for (const char* c : cases) {
    auto cs = Constraints::Parse(c);
    EXPECT_FALSE(cs.ok()) << "accepted: '" << c << "'";
    if (!cs.ok()) {
      // The message repeats the input unchanged, spaces included.
      EXPECT_EQ(cs.error().Text(), std::string("improper constraint: ") + c);
    }
  }
}

TEST(Constraints, KeepsItsText) {
  auto cs = Constraints::Parse(" >= 1.0 , <2 ");
  ASSERT_TRUE(cs.ok());
  EXPECT_EQ(cs->String(), " >= 1.0 , <2 ");
}

}  // namespace
}  // namespace semver
