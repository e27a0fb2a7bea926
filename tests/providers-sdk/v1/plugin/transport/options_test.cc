/*
 * Pins down how ParseOptions turns an argument list into an outcome, a log level and an error
 * text, and how Usage lays out its help. One table of argument lists covers defaults, both ways of
 * giving a value, repeated flags, help and errors. Two smaller tests fix the exact quoting of odd
 * shorthand characters and the usage text.
 */
#include "providers-sdk/v1/plugin/transport/options.h"

#include <gtest/gtest.h>

namespace plugin::transport {
namespace {

using Outcome = ParsedOptions::Outcome;

TEST(ParseOptions, Table) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string level;
    std::string error;
  };
  const Case cases[] = {
      {{}, Outcome::kOk, "warn", ""},
      {{"--log-level=debug"}, Outcome::kOk, "debug", ""},
      {{"--log-level", "debug"}, Outcome::kOk, "debug", ""},
      {{"--log-level="}, Outcome::kOk, "", ""},
      {{"serve", "--log-level", "info", "extra"}, Outcome::kOk, "info", ""},
      {{"--log-level", "--x"}, Outcome::kOk, "--x", ""},  // the next word is the value, whatever it is
      {{"-"}, Outcome::kOk, "warn", ""},
      {{"--", "--nope"}, Outcome::kOk, "warn", ""},
      {{"--log-level=a", "--log-level=b"}, Outcome::kOk, "b", ""},
      {{"--log-level"}, Outcome::kError, "warn", "flag needs an argument: --log-level"},
      {{"--verbose"}, Outcome::kError, "warn", "unknown flag: --verbose"},
      {{"--verbose=1"}, Outcome::kError, "warn", "unknown flag: --verbose"},
      {{"-v"}, Outcome::kError, "warn", "unknown shorthand flag: 'v' in -v"},
      {{"-vh"}, Outcome::kError, "warn", "unknown shorthand flag: 'v' in -vh"},
      {{"---x"}, Outcome::kError, "warn", "bad flag syntax: ---x"},
      {{"--=x"}, Outcome::kError, "warn", "bad flag syntax: --=x"},
      {{"--help"}, Outcome::kHelp, "warn", ""},
      {{"-h"}, Outcome::kHelp, "warn", ""},
      {{"--log-level", "info", "-h"}, Outcome::kHelp, "info", ""},
  };
  for (const auto& c : cases) {
    // The arguments joined by spaces label each row, so a failure message shows which input broke.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    ParsedOptions got = ParseOptions(c.args);
    EXPECT_EQ(got.outcome, c.outcome) << joined;
    // The level is compared for kOk rows only; the level column of error and help rows, such as
    // "info" before -h, is not checked.
    if (c.outcome == Outcome::kOk) {
      EXPECT_EQ(got.log_level, c.level) << joined;
    }
    EXPECT_EQ(got.error, c.error) << joined;
  }
}

TEST(ParseOptions, ShorthandQuoting) {
  // Inside the quotes the tab appears escaped, as a backslash and a t, while the argument after
  // "in" is repeated raw.
  EXPECT_EQ(ParseOptions({"-\t"}).error, "unknown shorthand flag: '\\t' in -\t");
  EXPECT_EQ(ParseOptions({"-'"}).error, "unknown shorthand flag: '\\'' in -'");
}

TEST(Usage, Layout) {
  EXPECT_EQ(Usage("/usr/bin/provider"),
            "Usage of /usr/bin/provider:\n      --log-level string   Log level (default \"warn\")\n");
}

}  // namespace
}  // namespace plugin::transport
