/*
 * Checks Base64 encoding and decoding in the standard padded form and the unpadded URL form, and
 * which malformed texts are refused.
 */
#include "utils/base64/base64.h"

#include <gtest/gtest.h>

namespace base64 {
namespace {

TEST(Base64, KnownTexts) {
  struct Case {
    std::string bytes, std, raw_url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {std::string("\xfb\xff\xfe", 3), "+//+", "-__-"},
  };
  // The last case covers both special digits: its 24 bits split into 62, 63, 63, 62, "+//+" or
  // "-__-".
  for (const auto& c : cases) {
    EXPECT_EQ(StdEncoding(c.bytes), c.std);
    EXPECT_EQ(RawUrlEncoding(c.bytes), c.raw_url);
    EXPECT_EQ(Decode(c.std), c.bytes);
    EXPECT_EQ(Decode(c.raw_url, Alphabet::kUrl, false), c.bytes);
  }
}

TEST(Base64, RejectsMalformed) {
  // "Zh==" fails because its unused low bits are not zero; "Zg==" is the one spelling of "f".
  for (std::string bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v!", "=Zm9", "Zm=v"}) {
    EXPECT_FALSE(Decode(bad)) << bad;
  }
  EXPECT_FALSE(Decode("Zg==", Alphabet::kStd, false));
  // One digit carries six bits, too few for a byte.
  EXPECT_FALSE(Decode("Z", Alphabet::kStd, false));
}

}  // namespace
}  // namespace base64
