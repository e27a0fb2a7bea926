/*
 * Checks UTF-8 decoding, validation, repair and encoding against literal byte strings. The tests
 * share one rule: a malformed sequence is consumed one byte at a time, so decoding, replacing and
 * dropping agree on where the next character starts. Encoded characters are fed back through the
 * decoder to show that both directions match.
 */
#include "utils/utf8/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace utf8 {
namespace {

using std::string_literals::operator""s;

TEST(Utf8, Decode) {
  struct Case {
    const char* name;
    // A std::string built with the s suffix keeps an embedded NUL, where a plain literal would end
    // at it.
    std::string s;
    size_t at;
    // For the three-byte row, e2 82 ac carries the bits 2, 02 and 2c, which join to 0x20AC.
    char32_t value;
    size_t width;
    // The value alone cannot signal an error, because a genuine U+FFFD decodes to the same one; it
    // is valid and three bytes wide, whereas an invalid unit is one byte wide.
    bool valid;
  } cases[] = {
      {"ascii", "a", 0, 'a', 1, true},
      {"nul", "\0"s, 0, 0, 1, true},
      {"two bytes", "\xc3\xa9", 0, 0xE9, 2, true},
      {"three bytes", "\xe2\x82\xac", 0, 0x20AC, 3, true},
      {"four bytes", "\xf0\x9f\x98\x80", 0, 0x1F600, 4, true},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", 0, 0x10FFFF, 4, true},
      {"genuine U+FFFD", "\xef\xbf\xbd", 0, 0xFFFD, 3, true},
      {"last below the surrogates", "\xed\x9f\xbf", 0, 0xD7FF, 3, true},
      {"first after the surrogates", "\xee\x80\x80", 0, 0xE000, 3, true},
      // Each of these is one invalid unit of one byte.
      {"continuation byte", "\x80", 0, kReplacement, 1, false},
      {"overlong C0", "\xc0\xaf", 0, kReplacement, 1, false},
      {"overlong NUL", "\xc0\x80", 0, kReplacement, 1, false},
      {"overlong C1", "\xc1\xbf", 0, kReplacement, 1, false},
      {"overlong in three", "\xe0\x80\xaf", 0, kReplacement, 1, false},
      {"overlong in four", "\xf0\x8f\xbf\xbf", 0, kReplacement, 1, false},
      {"surrogate", "\xed\xa0\x80", 0, kReplacement, 1, false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 0, kReplacement, 1, false},
      {"F5 lead", "\xf5\x80\x80\x80", 0, kReplacement, 1, false},
      {"FF", "\xff", 0, kReplacement, 1, false},
      {"cut at the end", "a\xe2\x82", 1, kReplacement, 1, false},
      {"cut by a plain byte",
       "\xe2\x82"
       "A",
       0, kReplacement, 1, false},
  };
  for (const auto& c : cases) {
    const Decoded d = Decode(c.s, c.at);
    EXPECT_EQ(d.value, c.value) << c.name;
    EXPECT_EQ(d.width, c.width) << c.name;
    EXPECT_EQ(d.valid, c.valid) << c.name;
  }
}

// Replacing can lengthen the text, since each bad byte becomes three: a cut e2 82 turns into six
// bytes.
TEST(Utf8, ValidReplaceAndDrop) {
  struct Case {
    std::string in;
    std::string replaced;
    std::string dropped;
  } cases[] = {
      {"", "", ""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"nul\0ok"s, "nul\0ok"s, "nul\0ok"s},
      {"keeps \xef\xbf\xbd", "keeps \xef\xbf\xbd", "keeps \xef\xbf\xbd"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte", "bad  byte"},
      // One replacement for each byte, never one for a run.
      {"\xff\xfe\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", ""},
      {"text\xe2\x82", "text\xef\xbf\xbd\xef\xbf\xbd", "text"},
      {"sur\xed\xa0\x80"
       "rogate",
       "sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
       "rogate",
       "surrogate"},
      {"over\xc0\xaf"
       "long",
       "over\xef\xbf\xbd\xef\xbf\xbd"
       "long",
       "overlong"},
      // A bad lead byte does not swallow the valid character after it.
      {"\xe2\xc3\xa9", "\xef\xbf\xbd\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // Replacement changes the text exactly when something is invalid, so equality with the input
    // doubles as the expected validity, even for a genuine U+FFFD.
    EXPECT_EQ(Valid(c.in), c.replaced == c.in) << c.in;
    EXPECT_EQ(ReplaceInvalid(c.in), c.replaced) << c.in;
    EXPECT_EQ(DropInvalid(c.in), c.dropped) << c.in;
    EXPECT_TRUE(Valid(ReplaceInvalid(c.in))) << c.in;
    // Dropping brings the neighbours of bad bytes together, and the joined text must still be
    // valid.
    EXPECT_TRUE(Valid(DropInvalid(c.in))) << c.in;
  }
}

// Append writes through Encode, whose width EncodedWidth tells beforehand.
TEST(Utf8, Append) {
  // The rows sit on both sides of each change in width: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
  // 0x10000.
  struct Case {
    char32_t c;
    std::string want;
  } cases[] = {
      {0, "\0"s},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      // No scalar values: the replacement character.
      {0xD800, "\xef\xbf\xbd"},
      {0xDFFF, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    // The leading byte shows that Append keeps what is already there; it is also why decoding
    // below starts at 1.
    std::string out = "x";
    Append(&out, c.c);
    EXPECT_EQ(out, "x" + c.want) << static_cast<uint32_t>(c.c);
    // For a value that cannot be encoded, the width is 3, that of the replacement character.
    EXPECT_EQ(EncodedWidth(c.c), c.want.size()) << static_cast<uint32_t>(c.c);
    // Replaced values are left out, as they decode to U+FFFD and not to the input.
    if (c.want != "\xef\xbf\xbd") {
      const Decoded d = Decode(out, 1);
      EXPECT_TRUE(d.valid && d.value == c.c && d.width == c.want.size()) << static_cast<uint32_t>(c.c);
    }
  }
}

}  // namespace
}  // namespace utf8
