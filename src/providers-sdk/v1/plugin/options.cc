/*
 * Turns the command line into a ParsedOptions and builds the usage text. ParseOptions reads the
 * arguments once, left to right, and returns at the first help request or error, so nothing after
 * that point is looked at. QuoteChar only serves the error for an unknown one-letter option.
 */
#include "providers-sdk/v1/plugin/options.h"

#include <fmt/format.h>

#include "providers-sdk/v1/plugin/handshake.h"

namespace plugin {

namespace {

constexpr std::string_view kLogLevel = "log-level";

// Go's %q of one byte taken as a character.
std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    case '\\': return "'\\\\'";
    case '\'': return "'\\''";
    default: break;
  }
  if (c < 0x20 || c == 0x7f) return fmt::format("'\\x{:02x}'", c);
  if (c < 0x80) return fmt::format("'{}'", static_cast<char>(c));
  if (c < 0xa0 || c == 0xad) return fmt::format("'\\u{:04x}'", c);
  // The byte read as the code point U+00XX, written in UTF-8.
  std::string s = "'";
  // For 0xe9 the two bytes are 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9, the UTF-8 form of U+00E9.
  s.push_back(static_cast<char>(0xc0 | (c >> 6)));
  s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  s.push_back('\'');
  return s;
}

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
      // Without '=' eq is npos and the name is all of rest; "log-level=debug" has eq 9 and gives
      // "log-level".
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
        // The next argument is taken whatever it looks like: "--log-level --help" sets the level
        // to "--help" and shows no help.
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
    return fail(fmt::format("unknown shorthand flag: {} in {}", QuoteChar(c), a));
  }
  return out;
}

std::string Usage(std::string_view program) {
  return fmt::format("Usage of {}:\n      --{} string   Log level (default {})\n", program, kLogLevel,
                     GoQuote("warn"));
}

}  // namespace plugin
