#include "providers-sdk/v1/plugin/grpc_provider.h"

#include <gtest/gtest.h>

namespace plugin {
namespace {

TEST(SanitizeUtf8, DropsEveryByteThatBeginsNoValidSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"keeps \xef\xbf\xbd", "keeps \xef\xbf\xbd"},  // a genuine U+FFFD
      {"abc\xff"
       "def",
       "abcdef"},
      {"\xff\xfe\x80", ""},
      {"text\xe2\x82", "text"},  // cut after two of three bytes
      {"\xe2\x82"
       "A",
       "A"},  // cut before a plain byte
      {"over\xc0\xaf"
       "long",
       "overlong"},          // overlong slash
      {"\xe0\x80\xaf", ""},  // overlong in three bytes
      {"sur\xed\xa0\x80"
       "rogate",
       "surrogate"},                                   // encoded U+D800
      {"big\xf4\x90\x80\x80", "big"},                  // above U+10FFFF
      {"max\xf4\x8f\xbf\xbf", "max\xf4\x8f\xbf\xbf"},  // U+10FFFF itself
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
}

TEST(SanitizeDataRes, OnlyTheErrorText) {
  DataRes res;
  res.set_error("a\xff");
  res.mutable_data()->set_value("\xff");
  SanitizeDataRes(&res);
  EXPECT_EQ(res.error(), "a");
  EXPECT_EQ(res.data().value(), "\xff");
  SanitizeDataRes(nullptr);
}

}  // namespace
}  // namespace plugin
