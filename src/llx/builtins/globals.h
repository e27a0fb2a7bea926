// The global functions: a function step without bound value calls one of
// these by its name; any other name creates a resource (the executor does
// that itself).
#pragma once

#include "llx/builtins/executor.h"

namespace llx::builtins {

// Name to handler ("if", "switch", "string", ...). Built on first use, then
// only read.
const GlobalTable& GlobalFunctionsV2();

}  // namespace llx::builtins
