// Number conversions that values from outside go through.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace llx {

// A float as a signed 64-bit int: truncated toward zero, NaN as 0, and
// values beyond the 64-bit range (infinities included) as its ends. A plain
// cast of those is undefined behaviour.
inline int64_t FloatToInt(double f) {
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

}  // namespace llx
