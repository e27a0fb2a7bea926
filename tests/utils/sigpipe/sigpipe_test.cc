#include "utils/sigpipe/sigpipe.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace sigpipe {
namespace {

// A write to a pipe nobody reads; under default handling SIGPIPE ends the
// process before it returns.
bool WriteFailsWithEpipe() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  close(fds[0]);
  const ssize_t n = write(fds[1], "x", 1);
  return n < 0 && errno == EPIPE;
}

volatile sig_atomic_t handled = 0;
void OnSigpipe(int) { handled = 1; }

// Each case runs in a child process of its own, so each makes the first call.
TEST(SigpipeTest, IgnoresTheDefaultAndKeepsAHandler) {
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        Ignore();
        Ignore();
        std::_Exit(WriteFailsWithEpipe() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, OnSigpipe);
        Ignore();
        std::_Exit(WriteFailsWithEpipe() && handled == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sigpipe
