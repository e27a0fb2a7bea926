#include "utils/kettix/kettix.h"

#include <gtest/gtest.h>

namespace kettix {
namespace {

TEST(XInfoHeader, SortedPairsWithSpacesDashed) {
  EXPECT_EQ(XInfoHeader({}), "");
  EXPECT_EQ(XInfoHeader({{"my key", "a b"}}), "my-key/a-b");
  EXPECT_EQ(XInfoHeader({{"k\tx", "v\tw"}}), "k\tx/v\tw");
  EXPECT_EQ(XInfoHeader({{"vindlux", ""}, {"build", ""}, {"PN", "linux"}}), "PN/linux build/ vindlux/");
  EXPECT_EQ(XInfoHeader({{"b", "2"}, {"a", "1"}, {"B", "3"}}), "B/3 a/1 b/2");
}

TEST(DefaultKettixPlugins, RequestIdThenSystemInformation) {
  struct Case {
    std::string features;
    std::string encoded;
  } cases[] = {{"", ""}, {std::string("\x01\x02\x03"), "AQID"}, {std::string("\x00", 1), "AA=="}};
  for (const Case& c : cases) {
    auto plugins = DefaultKettixPlugins(c.features);
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0]->GetName(), "Request Scope Plugin");
    EXPECT_EQ(plugins[1]->GetName(), "Custom Header Plugin");
    auto h = plugins[1]->GetHeader("anything");
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(*h, (kettix_rpc::Header{{"User-Agent", {"PN/linux build/ vindlux/"}}, {"Zorbel-Features", {c.encoded}}}));
  }
}

}  // namespace
}  // namespace kettix
