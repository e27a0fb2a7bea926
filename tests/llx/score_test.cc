/*
 * Checks the byte form of scores, from building it to reading it back as a number or a text. Plain
 * numbers go in through scoreVector and CVSS v3 texts through scoreString; both give a byte string
 * whose first byte is the kind, 0 for plain and 1 for CVSS. The tests pass those bytes on to
 * scoreValue, cvssv3score and ScoreString, so a change to the layout has to be made on both the
 * writing and the reading side. Malformed input must come back as an error or a marker text.
 */
#include "llx/score.h"

#include <gtest/gtest.h>

#include <limits>

namespace llx {
namespace {

// Builds the string byte by byte because zero bytes are common here and would end a C string
// literal. Taking ints lets a row write 255 without a narrowing error.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

constexpr const char* kParseError = "Cannot parse this CVSS vector into a Zorbel score";

// A round trip over both ends of the scale: 75 becomes the bytes 0, 75, and these read back as the
// number 75 and the text "75".
TEST(Score, PlainScores) {
  for (int64_t n : {0, 1, 75, 100}) {
    SCOPED_TRACE(n);
    auto bytes = scoreVector(n);
    // ASSERT leaves the test at once, which is needed here because the next lines dereference the
    // result, and that needs a value.
    ASSERT_TRUE(bytes.ok()) << bytes.error().Text();
    EXPECT_EQ(*bytes, Bytes({0, static_cast<int>(n)}));
    auto value = scoreValue(*bytes);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, n);
    EXPECT_EQ(ScoreString(*bytes), std::to_string(n));
  }
}

TEST(Score, PlainScoresOutsideTheScaleFail) {
  struct Case {
    int64_t n;
    std::string text;
  };
  // The range has to be checked on the full 64-bit number, before it is cut to one byte. The
  // lowest int64 has a low byte of 0, so after the cut it would look like the valid score 0.
  const Case cases[] = {
      {101, "Not a valid score (101)"},
      {-1, "Not a valid score (-1)"},
      {std::numeric_limits<int64_t>::min(), "Not a valid score (-9223372036854775808)"},
  };
  for (const auto& c : cases) {
    auto r = scoreVector(c.n);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.text);
  }
}

// Expected scores worked out with the CVSS v3 base equations; each vector is
// read under both accepted prefixes, which share one formula.
TEST(Score, CvssVectorsGiveTheirBaseScores) {
  struct Case {
    // The vectors lack their prefix so that the loop can put each of the two in front.
    const char* vector;  // after "CVSS:3.x"
    double score;
    // Severity turned round onto a scale where 100 is best: 100 minus ten times the CVSS score. A
    // score of 9.8 gives 2, and 0.0 gives 100.
    int64_t value;
    const char* text;
  };
  // In the first row impact is about 5.87 and exploitability about 3.89; their sum, 9.76, is
  // rounded up to 9.8. The second row changes just the scope, and the result reaches the cap of
  // 10.
  const Case cases[] = {
      {"/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H", 9.8, 2, "9.80 (CVSSv3)"},
      {"/AV:N/AC:L/PR:N/UI:N/S:C/C:H/I:H/A:H", 10.0, 0, "10.00 (CVSSv3)"},
      {"/AV:N/AC:L/PR:H/UI:N/S:C/C:H/I:H/A:H", 9.1, 9, "9.10 (CVSSv3)"},
      {"/AV:N/AC:L/PR:L/UI:N/S:U/C:H/I:H/A:H", 8.8, 12, "8.80 (CVSSv3)"},
      {"/AV:A/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H", 8.8, 12, "8.80 (CVSSv3)"},
      {"/AV:N/AC:H/PR:N/UI:N/S:U/C:H/I:H/A:H", 8.1, 19, "8.10 (CVSSv3)"},
      {"/AV:L/AC:L/PR:L/UI:N/S:U/C:H/I:H/A:H", 7.8, 22, "7.80 (CVSSv3)"},
      {"/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:N/A:N", 7.5, 25, "7.50 (CVSSv3)"},
      {"/AV:N/AC:L/PR:L/UI:N/S:C/C:L/I:L/A:N", 6.4, 36, "6.40 (CVSSv3)"},
      {"/AV:N/AC:L/PR:N/UI:R/S:C/C:L/I:L/A:N", 6.1, 39, "6.10 (CVSSv3)"},
      {"/AV:N/AC:L/PR:N/UI:N/S:U/C:L/I:N/A:N", 5.3, 47, "5.30 (CVSSv3)"},
      {"/AV:L/AC:H/PR:H/UI:R/S:C/C:L/I:L/A:L", 4.7, 53, "4.70 (CVSSv3)"},
      {"/AV:N/AC:L/PR:N/UI:R/S:U/C:N/I:L/A:N", 4.3, 57, "4.30 (CVSSv3)"},
      {"/AV:P/AC:H/PR:H/UI:R/S:U/C:L/I:N/A:N", 1.6, 84, "1.60 (CVSSv3)"},
      // No impact: zero whatever the other metrics say.
      {"/AV:N/AC:L/PR:N/UI:N/S:C/C:N/I:N/A:N", 0.0, 100, "0.00 (CVSSv3)"},
      {"/AV:P/AC:H/PR:H/UI:R/S:U/C:N/I:N/A:N", 0.0, 100, "0.00 (CVSSv3)"},
  };
  for (const char* prefix : {"CVSS:3.0", "CVSS:3.1"}) {
    for (const auto& c : cases) {
      std::string text = std::string(prefix) + c.vector;
      SCOPED_TRACE(text);
      auto bytes = scoreString(text);
      ASSERT_TRUE(bytes.ok()) << bytes.error().Text();
      // The score is computed from the encoded bytes, not from the text, so this also shows that
      // the encoding keeps all that the formula needs.
      auto score = cvssv3score(*bytes);
      ASSERT_TRUE(score.ok());
      // Compares within a few units in the last place, since decimal scores such as 9.8 have no
      // exact binary form.
      EXPECT_DOUBLE_EQ(*score, c.score);
      auto value = scoreValue(*bytes);
      ASSERT_TRUE(value.ok());
      EXPECT_EQ(*value, c.value);
      EXPECT_EQ(ScoreString(*bytes), c.text);
    }
  }
}

TEST(Score, CvssVectorBytes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H", Bytes({1, 0, 0, 3, 0, 0, 0, 0, 0})},
      {"CVSS:3.1/AV:P/AC:H/PR:H/UI:R/S:C/C:N/I:L/A:H", Bytes({1, 3, 1, 2, 1, 1, 2, 1, 0})},
      {"CVSS:3.1/AV:A/AC:L/PR:L/UI:N/S:U/C:L/I:N/A:L", Bytes({1, 1, 0, 4, 0, 0, 1, 2, 1})},
      // Metric letters are read in either case...
      {"CVSS:3.1/av:l/ac:h/pr:l/ui:r/S:C/c:l/i:l/a:n", Bytes({1, 2, 1, 1, 1, 1, 1, 1, 2})},
      // ...but the scope only in upper case; without it PR is not read.
      {"CVSS:3.1/AV:N/AC:L/PR:H/UI:N/s:u/C:H/I:H/A:H", Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"CVSS:3.1/AV:N/AC:L/PR:H/UI:N/s:c/C:H/I:H/A:H", Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0})},
      // Unknown letters leave the code at 0; only the fixed places count.
      {"CVSS:3.1/AV:X/AC:X/PR:X/UI:X/S:U/C:X/I:X/A:X", Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"CVSS:3.0/xxxLxxxxHxxxxLxxxxRxxxCxxxLxxxLxxxN/E:P", Bytes({1, 2, 1, 1, 1, 1, 1, 1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto bytes = scoreString(c.text);
    ASSERT_TRUE(bytes.ok()) << bytes.error().Text();
    EXPECT_EQ(*bytes, c.bytes);
  }
  // A lower-case scope counts as unchanged, with the PR weight of code 0.
  auto lower = cvssv3score(*scoreString("CVSS:3.1/AV:N/AC:L/PR:H/UI:N/s:u/C:H/I:H/A:H"));
  ASSERT_TRUE(lower.ok());
  EXPECT_DOUBLE_EQ(*lower, 9.8);
}

TEST(Score, TextsThatAreNotVectorsFail) {
  // The complete vector parses, so the shortened copy in the last row can fail only because its
  // final letter is gone.
  const std::string full = "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H";
  const std::string texts[] = {
      "",
      "CVSS:3.1",
      "CVSS:3.1/",
      "cvss:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H",
      "CVSS:2.0/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H",
      "CVSS:3.2/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H",
      "AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H",
      "CVSS:3.1/AV:N/AC:L",
      full.substr(0, full.size() - 1),  // stops just before the A letter
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    auto r = scoreString(t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), kParseError);
  }
  // Called directly, not through scoreString, a text that is too short gives the same error.
  auto r = cvssv3vector("/AV:N");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), kParseError);
}

// Two failures are kept apart. An empty string or a first byte other than 0 or 1 is an unknown
// kind; a known kind with too few bytes, or with a code past the end of its weight table, is
// invalid. The table rows use the first code that is out of range, such as 4 for AV, whose codes
// run from 0 to 3. The value 255 matters where char is signed: read as -1, it would pass a check
// of the upper end alone.
TEST(Score, MalformedBytesGiveErrorsNotAborts) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* value_error;
    const char* text;
  };
  const Case cases[] = {
      {"empty", "", "unknown score value", "<unknown-score-type>"},
      {"kind 2", Bytes({2, 50}), "unknown score value", "<unknown-score-type>"},
      {"kind 255", Bytes({255}), "unknown score value", "<unknown-score-type>"},
      {"plain without its number", Bytes({0}), "invalid score bytes", "<invalid-score>"},
      {"CVSS cut short", Bytes({1, 0, 0, 3, 0, 0, 0, 0}), "invalid score bytes", "<invalid-score>"},
      {"CVSS kind alone", Bytes({1}), "invalid score bytes", "<invalid-score>"},
      {"AV beyond its table", Bytes({1, 4, 0, 0, 0, 0, 0, 0, 0}), "invalid score bytes", "<invalid-score>"},
      {"AC beyond its table", Bytes({1, 0, 2, 0, 0, 0, 0, 0, 0}), "invalid score bytes", "<invalid-score>"},
      {"PR beyond its table", Bytes({1, 0, 0, 6, 0, 0, 0, 0, 0}), "invalid score bytes", "<invalid-score>"},
      {"UI beyond its table", Bytes({1, 0, 0, 0, 2, 0, 0, 0, 0}), "invalid score bytes", "<invalid-score>"},
      {"C beyond its table", Bytes({1, 0, 0, 0, 0, 0, 3, 0, 0}), "invalid score bytes", "<invalid-score>"},
      {"I beyond its table", Bytes({1, 0, 0, 0, 0, 0, 0, 255, 0}), "invalid score bytes", "<invalid-score>"},
      {"A beyond its table", Bytes({1, 0, 0, 0, 0, 0, 0, 0, 3}), "invalid score bytes", "<invalid-score>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto value = scoreValue(c.bytes);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().Text(), c.value_error);
    EXPECT_EQ(ScoreString(c.bytes), c.text);
    EXPECT_FALSE(cvssv3score(c.bytes).ok());
  }
  // Plain score bytes are no CVSS bytes.
  EXPECT_FALSE(cvssv3score(Bytes({0, 50, 0, 0, 0, 0, 0, 0, 0})).ok());
}

}  // namespace
}  // namespace llx
