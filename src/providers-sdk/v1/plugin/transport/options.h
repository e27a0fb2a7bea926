// The provider's command line: one option, "--log-level".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plugin::transport {

struct ParsedOptions {
  enum class Outcome {
    kOk,     // go on
    kHelp,   // show the usage and end with exit code 0
    kError,  // show the usage and the error and end with exit code 2
  };
  Outcome outcome = Outcome::kOk;
  std::string log_level = "warn";
  std::string error;  // for kError
};

// Parses the words after the program name. Words that are not options are
// ignored; "--" ends option parsing.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// "Usage of <program>:\n" and the option's line.
std::string Usage(std::string_view program);

}  // namespace plugin::transport
