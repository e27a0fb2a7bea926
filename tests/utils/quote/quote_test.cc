#include "utils/quote/quote.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace quote {
namespace {

TEST(Quote, Texts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "\"abc\""},
      {"'", "\"'\""},
      {"a\"b\\c\n\t", "\"a\\\"b\\\\c\\n\\t\""},
      {std::string("\x00\x01\x7f", 3), "\"\\x00\\x01\\x7f\""},
      {"\a\b\f\r\v", "\"\\a\\b\\f\\r\\v\""},
      {"caf\xc3\xa9 \xc2\x85", "\"caf\xc3\xa9 \\u0085\""},
      {"\xc2\xa0", "\"\\u00a0\""},              // no-break space is a space, not a symbol
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // a tag character
      // Overlong forms, surrogates and cut sequences are bytes, not characters.
      {"\xc0\xaf\xed\xa0\x80", "\"\\xc0\\xaf\\xed\\xa0\\x80\""},
      {"\xe2\x82", "\"\\xe2\\x82\""},
      {"\xff", "\"\\xff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.in), c.out) << c.in;
}

TEST(Quote, Characters) {
  EXPECT_EQ(Character('"'), "'\"'");
  EXPECT_EQ(Character('\''), "'\\''");
  EXPECT_EQ(Character(0xAD), "'\\u00ad'");
  EXPECT_EQ(Character(0x1F600), "'\xf0\x9f\x98\x80'");
  EXPECT_EQ(Character(0xE0001), "'\\U000e0001'");
  // Not scalar values: the replacement character.
  EXPECT_EQ(Character(0xD800), "'\xef\xbf\xbd'");
  EXPECT_EQ(Character(0x110000), "'\xef\xbf\xbd'");
}

// The built-in table against ICU's categories, for every code point.
TEST(Quote, PrintableMatchesUnicodeCategories) {
  constexpr uint32_t kPrintable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  int wrong = 0;
  for (uint32_t r = 0; r <= 0x10FFFF && wrong < 10; ++r) {
    bool want = r == ' ' || (U_GET_GC_MASK(static_cast<UChar32>(r)) & kPrintable) != 0;
    if (IsPrint(r) != want) {
      ADD_FAILURE() << "U+" << std::hex << r << ": IsPrint " << IsPrint(r);
      ++wrong;
    }
  }
  EXPECT_FALSE(IsPrint(0x110000));
}

}  // namespace
}  // namespace quote
