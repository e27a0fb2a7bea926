#include "llx/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace llx {
namespace {

TEST(FloatToInt, TruncatesAndClamps) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct {
    double in;
    int64_t want;
  } cases[] = {
      {3.9, 3},
      {-3.9, -3},
      {-0.0, 0},
      {std::nan(""), 0},
      {INFINITY, kMax},
      {-INFINITY, kMin},
      {9223372036854775808.0, kMax},                 // 2^63, the first double beyond the range
      {9223372036854774784.0, 9223372036854774784},  // the last one inside
      {-9223372036854775808.0, kMin},                // -2^63 itself fits
      {-9223372036854777856.0, kMin},                // the first double below it
      {1e300, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToInt(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace llx
