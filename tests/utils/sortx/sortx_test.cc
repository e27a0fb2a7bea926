/*
 * Checks that Keys returns a map's keys in unsigned byte order, so \xff comes last, and that an
 * empty map gives none.
 */
#include "utils/sortx/sortx.h"

#include <map>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

namespace sortx {
namespace {

TEST(KeysTest, SortsByUnsignedBytes) {
  std::unordered_map<std::string, int> m{{"b", 1}, {"a", 2}, {"\xff", 3}, {"", 4}, {"ab", 5}, {"B", 6}};
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"", "B", "a", "ab", "b", "\xff"}));
  EXPECT_TRUE(Keys(std::map<std::string, int>{}).empty());
}

}  // namespace
}  // namespace sortx
