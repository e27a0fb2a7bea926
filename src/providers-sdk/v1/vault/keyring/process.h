// Runs an outside program (pass, gpg) without a shell: an argument vector,
// input on its standard input, its output read back, a time-out.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "utils/multierr/error.h"

namespace vault::keyring {

struct ProcessResult {
  int exit_code = -1;  // -1 when the program was ended by a signal
  std::string out;
  std::string err;
};

// Runs argv[0], looked up on PATH, with argv as its arguments and the
// environment of this process. `input` goes to its standard input, which is
// closed afterwards. A program still running after `timeout` is killed and
// the call fails; so does one whose output passes `max_output` bytes.
multierr::Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, const std::string& input,
                                           std::chrono::milliseconds timeout, size_t max_output = size_t{16} << 20);

// The full path of `name` on PATH, or empty.
std::string FindOnPath(const std::string& name);

}  // namespace vault::keyring
