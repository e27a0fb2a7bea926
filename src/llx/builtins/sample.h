// Random sampling of lists and maps without replacement, from one
// process-wide generator (seeded unpredictably at start, safe for
// simultaneous use). The list rows, the map rows, the resource-list rows and
// the dict rows share it.
#pragma once

#include <cstdint>

#include "llx/value.h"

namespace llx::builtins {

// Up to `n` elements of `list` drawn uniformly without replacement, in the
// order they were drawn; `list` itself is never changed. n <= 0 gives an
// empty list, n >= size every element in random order.
ValueList _arraySample(const ValueList& list, int64_t n);

// Up to `n` entries of `table` drawn uniformly without replacement, as a new
// table.
ValueMap _mapSample(const ValueMap& table, int64_t n);

}  // namespace llx::builtins
