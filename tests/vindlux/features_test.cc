/*
 * Checks that features attached to a context are read from the derived context while the source
 * stays empty.
 */
#include "vindlux/features.h"

#include <gtest/gtest.h>

namespace vindlux {
namespace {

TEST(Features, FromContext) {
  Context none;
  EXPECT_TRUE(GetFeatures(none).empty());
  EXPECT_EQ(GetFeatures(none).Encode(), "");
  Context with = none.WithFeatures(Features(std::string("\x01\x02\x03", 3)));
  // Bytes 1, 2, 3 regroup into six-bit values 0, 16, 8, 3: AQID.
  EXPECT_EQ(GetFeatures(with).Encode(), "AQID");
  EXPECT_TRUE(GetFeatures(none).empty());  // the original is unchanged
  EXPECT_EQ(GetVersion(), "");
  EXPECT_EQ(GetBuild(), "");
}

}  // namespace
}  // namespace vindlux
