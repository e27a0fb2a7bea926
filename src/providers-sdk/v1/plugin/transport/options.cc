/*
 * Walks the arguments once, left to right, into one ParsedOptions and stops at the first help
 * request or error, so later words are not looked at. A repeated option overwrites the earlier
 * value, and the level's text is kept as given.
 */
#include "providers-sdk/v1/plugin/transport/options.h"

#include <fmt/format.h>

#include "providers-sdk/v1/plugin/transport/handshake.h"
#include "utils/quote/quote.h"

namespace plugin::transport {

namespace {

constexpr std::string_view kLogLevel = "log-level";

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions out;
  auto fail = [&out](std::string error) {
    out.outcome = ParsedOptions::Outcome::kError;
    out.error = std::move(error);
    return out;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') continue;  // not an option ("-" alone included)
    if (a[1] == '-') {
      if (a.size() == 2) break;  // "--" ends the options
      std::string_view rest = std::string_view(a).substr(2);
      if (rest[0] == '-' || rest[0] == '=') return fail("bad flag syntax: " + a);
      size_t eq = rest.find('=');
      // Without '=' eq is npos and the name is all of rest. "--log-level=debug" splits into
      // "log-level" and "debug", and "--log-level=" sets an empty level.
      std::string_view name = rest.substr(0, eq);
      if (name != kLogLevel) {
        if (name == "help") {
          out.outcome = ParsedOptions::Outcome::kHelp;
          return out;
        }
        return fail(fmt::format("unknown flag: --{}", name));
      }
      if (eq != std::string_view::npos) {
        out.log_level = std::string(rest.substr(eq + 1));
      } else if (i + 1 < args.size()) {
        // The next word is the value even when it starts with a dash: "--log-level --help" sets
        // the level to "--help" and shows no help.
        out.log_level = args[++i];
      } else {
        return fail(fmt::format("flag needs an argument: --{}", name));
      }
      continue;
    }
    // Single dash: a run of one-letter options. The only one is -h.
    unsigned char c = static_cast<unsigned char>(a[1]);
    if (c == 'h') {
      out.outcome = ParsedOptions::Outcome::kHelp;
      return out;
    }
    return fail(fmt::format("unknown shorthand flag: {} in {}", quote::Character(c), a));
  }
  return out;
}

// The default shown here is written out separately from the initial value of
// ParsedOptions::log_level, so the two must be changed together.
std::string Usage(std::string_view program) {
  return fmt::format("Usage of {}:\n      --{} string   Log level (default {})\n", program, kLogLevel,
                     quote::Text("warn"));
}

}  // namespace plugin::transport
