// Aborts for broken internal invariants.
//
// Only for states the program's own code must never reach. Anything that
// input from outside can cause is reported as an Error instead.
#pragma once

#include <string_view>

namespace multierr {

// Writes "panic: " + message to the standard error the process started with,
// then aborts.
[[noreturn]] void Panic(std::string_view message);

// The descriptor Panic writes to (the logger sets it to its saved copy of the
// standard error, so that a panic after stdio redirection still shows).
void SetPanicFd(int fd);

}  // namespace multierr
