/*
 * Pins down the number, text and pattern helpers by feeding them fixed inputs and comparing exact
 * answers. The number tests walk tables in which an absent value marks text that must be refused.
 * The text tests build strings around multiples of kTextPiece, so that a difference or a match
 * falls on either side of a boundary or across it. The pattern tests go through a shared cache, so
 * those that watch compilation use pattern texts of their own and compare pointers or meter
 * readings taken before and after a call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "llx/builtins/kit_patterns.h"
#include "llx/builtins/kit_text.h"
#include "llx/meter.h"

namespace llx::builtins {
namespace {

TEST(KitNumbers, IntText) {
  EXPECT_EQ(IntText(0), "0");
  EXPECT_EQ(IntText(-7), "-7");
  // The magnitude of the lowest value is one more than the highest int64_t, so code that negates
  // first and prints digits afterwards would overflow here.
  EXPECT_EQ(IntText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntText(std::numeric_limits<int64_t>::max()), "9223372036854775807");
}

TEST(KitNumbers, ParseInt) {
  struct Case {
    std::string text;
    // No value means the text is refused. The whole text must be an optional sign and decimal
    // digits within range: leading zeros are fine, so 042 is 42 and not octal, while spaces,
    // underscores, a second sign or one step past either limit give nullopt.
    std::optional<int64_t> want;
  } cases[] = {
      {"42", 42},
      {"+10", 10},
      {"-7", -7},
      {"042", 42},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 10", std::nullopt},
      {"10 ", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"10.0", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt(c.text), c.want) << c.text;
}

TEST(KitNumbers, ParseFloat) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    // Underscores are taken between two digits or right after 0x, so 1_000 is 1000 but 1_.5 and
    // 1e_1 are refused. Hexadecimal needs a p exponent: 0X1.8P1 is 1.5 times 2, or 3, while 0x1 is
    // refused. Too large a number is refused, but too small a one becomes a zero that keeps its
    // sign.
    std::optional<double> want;
  } cases[] = {
      {"1", 1},
      {"-2.5", -2.5},
      {"+.5", 0.5},
      {"1.", 1},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"1_000", 1000},
      {"1_000.000_1", 1000.0001},
      {"1e1_0", 1e10},
      {"0x1p4", 16},
      {"0X1.8P1", 3},
      {"0x_1p-2", 0.25},
      {"0x.8p1", 1},
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"4.9e-324", 4.9e-324},
      {"1e309", std::nullopt},
      {"-1e309", std::nullopt},
      {"0x1p1024", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"e3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"1_.5", std::nullopt},
      {"1._5", std::nullopt},
      {"1e_1", std::nullopt},
      {"0x1", std::nullopt},
      {"0x", std::nullopt},
      {"0xp1", std::nullopt},
      {"0x1_p1", std::nullopt},
      {"0x1e3", std::nullopt},
      {"-nan", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"1,5", std::nullopt},
      {"0b101", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<double> got = ParseFloat(c.text);
    // A mismatch must end the test here, because the checks below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.text;
      // Negative and positive zero compare equal, so -1e-400 needs its sign bit checked apart from
      // its value.
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.want)) << c.text;
    }
  }
  // NaN is unequal to itself, so these spellings can't sit in the table, whose check is equality.
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    auto got = ParseFloat(nan);
    ASSERT_TRUE(got.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*got)) << nan;
  }
}

TEST(KitNumbers, FloatToIntClamps) {
  EXPECT_EQ(FloatToInt(std::nan("")), 0);
  // The fraction is dropped toward zero; rounding down would give -3.
  EXPECT_EQ(FloatToInt(-2.9), -2);
  EXPECT_EQ(FloatToInt(1e300), std::numeric_limits<int64_t>::max());
  // As a double this is 2 to the 63rd, one above the highest int64_t, and a plain cast of it would
  // be undefined. Its negation on the next line is exactly the lowest value and fits.
  EXPECT_EQ(FloatToInt(9223372036854775808.0), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(FloatToInt(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(FloatToInt(-std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::min());
}

// Texts longer than a piece are read a piece at a time: the answers are
// those of reading them whole, wherever the difference or the part sits.
TEST(KitTexts, LongTextsReadInPieces) {
  // Three full pieces and a tail of five bytes, so the end of the text doesn't fall on a piece
  // boundary.
  const size_t n = 3 * kTextPiece + 5;
  const std::string base(n, 'a');
  auto with = [&](size_t at, char c) {
    std::string s = base;
    s[at] = c;
    return s;
  };
  // In order: the first byte, the last of the first piece, the first of the second, one inside the
  // third, and the last of the tail.
  for (size_t at : {size_t{0}, kTextPiece - 1, kTextPiece, 2 * kTextPiece + 1, n - 1}) {
    SCOPED_TRACE(at);
    const std::string b = with(at, 'b');
    EXPECT_FALSE(TextsEqual(base, b));
    EXPECT_TRUE(TextsEqual(b, with(at, 'b')));
    EXPECT_LT(TextsCompare(base, b), 0);
    EXPECT_GT(TextsCompare(b, base), 0);
    EXPECT_EQ(TextHash(b), TextHash(with(at, 'b')));
    EXPECT_EQ(HashOfText(b), TextHash(b));
    EXPECT_EQ(FindText(b, "b"), at);
    // With at equal to kTextPiece the two bytes of "ab" lie in different pieces, so searching the
    // pieces separately would miss them. With at zero the text starts with b and no a comes before
    // it, hence npos.
    EXPECT_EQ(FindText(b, "ab", at > 0 ? at - 1 : 0), at > 0 ? at - 1 : std::string_view::npos);
  }
  EXPECT_TRUE(TextsEqual(base, std::string(n, 'a')));
  EXPECT_EQ(TextsCompare(base, base.substr(0, n - 1)), 1);
  // A part across the first piece's end, of a few bytes, of more than a
  // short part, and longer than a piece.
  for (size_t len : {size_t{4}, size_t{300}, kTextPiece + 7}) {
    SCOPED_TRACE(len);
    std::string text(n, 'a');
    std::string part(len, 'x');
    // Starts half the part before the boundary: a part of 4 begins two bytes before it and ends
    // two bytes after.
    const size_t at = kTextPiece - len / 2;
    text.replace(at, len, part);
    EXPECT_EQ(FindText(text, part), at);
    EXPECT_TRUE(TextContains(text, part));
    // From one byte later just len - 1 of the x bytes remain, too few for a match.
    EXPECT_EQ(FindText(text, part, at + 1), std::string_view::npos);
  }
}

TEST(KitPatterns, CompileSearchAndFail) {
  auto re = CompilePattern("a.c");
  ASSERT_TRUE(re.ok());
  EXPECT_TRUE(Search(**re, "xxabcxx"));
  EXPECT_FALSE(Search(**re, "ac"));
  // Leftmost-first and UTF-8: "." is one character.
  EXPECT_TRUE(*PatternMatches("^.$", "\xc3\xa9"));
  auto bad = CompilePattern("(a");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "Failed to compile regular expression: (a");
  auto bad_match = PatternMatches("[", "x");
  ASSERT_FALSE(bad_match.ok());
  EXPECT_EQ(bad_match.error().Text(), "Failed to compile regular expression: [");
}

TEST(KitPatterns, TheCacheSharesAndForgets) {
  auto first = CompilePattern("cached-first");
  ASSERT_TRUE(first.ok());
  auto again = CompilePattern("cached-first");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(first->get(), again->get());
  // A few hundred other patterns push it out; it is compiled anew and
  // behaves the same.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(CompilePattern("other-" + std::to_string(i)).ok());
  auto later = CompilePattern("cached-first");
  ASSERT_TRUE(later.ok());
  // The old program is still held by first, so its address can't be reused, and a different
  // pointer proves a new compilation.
  EXPECT_NE(first->get(), later->get());
  EXPECT_TRUE(Search(**later, "xcached-firstx"));
}

// A pattern's engine is priced before it runs: its compilation, once, and
// what the pattern may hold as bytes made; a pattern that fails to compile
// fails again without compiling; each search by its text and its program.
TEST(KitPatterns, PatternsArePricedAndFailuresRemembered) {
  std::string beyond;
  // Nine bytes repeated a thousand times make 9000, so the failed compilation must cost at least
  // 9000 times kPatternBytePrice.
  for (int i = 0; i < 1000; ++i) beyond += "(a{1000})";
  meter::Counts before = meter::Here();
  auto bad = CompilePattern(beyond);
  ASSERT_FALSE(bad.ok());
  const uint64_t compiled = meter::Here().opaque - before.opaque;
  EXPECT_GE(compiled, beyond.size() * kPatternBytePrice);
  before = meter::Here();
  auto again = CompilePattern(beyond);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), bad.error().Text());
  EXPECT_EQ(meter::Here().opaque, before.opaque);

  before = meter::Here();
  auto re = CompilePattern("priced-[ab]{20}c");
  ASSERT_TRUE(re.ok());
  EXPECT_GE(meter::Here().bytes - before.bytes, PatternBytes(**re));
  const std::string text(1000, 'a');
  before = meter::Here();
  // The text has no c and can't match, yet the search is charged by the full text size, not by how
  // far it got.
  EXPECT_FALSE(Search(**re, text));
  EXPECT_EQ(meter::Here().opaque - before.opaque, SearchUnits(**re, text.size()));
  EXPECT_EQ(SearchUnits(**re, text.size()), text.size() * static_cast<uint64_t>((*re)->ProgramSize()) * kSearchPrice);
}

TEST(KitPatterns, ThreadsShareTheCache) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 2000; ++i) {
        // Since 7 and 300 share no factor, a thread passes through all 300 numbers in each 300
        // steps. The threads start one apart, so they ask for the same patterns at different
        // moments.
        int n = (i * 7 + t) % 300;
        auto r = PatternMatches("^p" + std::to_string(n) + "$", "p" + std::to_string(n));
        // A thread counts in its own slot, which needs no lock; the totals are read after the
        // joins.
        if (!r.ok() || !*r) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace llx::builtins
