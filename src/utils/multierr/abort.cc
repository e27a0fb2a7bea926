/*
 * Reports a broken invariant on a settable descriptor and ends the process.
 */
#include "utils/multierr/abort.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace multierr {

namespace {
std::atomic<int> panic_fd{2};
}

void SetPanicFd(int fd) { panic_fd.store(fd); }

void Panic(std::string_view message) {
  std::string line = "panic: ";
  line.append(message);
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  int fd = panic_fd.load();
  // write may take only part of the line. A failure gives up the rest, so the abort still follows.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::abort();
}

}  // namespace multierr
