#include "cli/theme/colors/colors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace colors {
namespace {

TEST(ColorProfile, Environment) {
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](std::string_view n) {
      auto it = vars.find(std::string(n));
      return it == vars.end() ? std::string() : it->second;
    };
  };
  EXPECT_EQ(DetectProfile(env({{"TERM", "xterm-256color"}}), true), Profile::kAnsi256);
  EXPECT_EQ(DetectProfile(env({{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}), true), Profile::kNoColor);
  EXPECT_EQ(DetectProfile(env({{"TERM", "xterm-256color"}}), false), Profile::kNoColor);
  EXPECT_EQ(DetectProfile(env({{"CLICOLOR_FORCE", "1"}}), false), Profile::kAnsi16);
  EXPECT_EQ(DetectProfile(env({{"TERM", "xterm"}, {"CI", "1"}}), true), Profile::kNoColor);
  EXPECT_EQ(DetectProfile(env({{"TERM", "xterm"}, {"CLICOLOR", "0"}}), true), Profile::kNoColor);
}

// A palette colour reduced to each profile: the xterm palette's system
// colours, its 6x6x6 cube and its greys, and the nearest system colour of
// the 16-colour terminals.
TEST(Colorize, EachProfileOfThePalette) {
  struct Case {
    uint8_t color;
    Profile profile;
    const char* want;
  };
  const Case cases[] = {
      {75, Profile::kNoColor, "t"},
      {75, Profile::kAnsi256, "\x1b[38;5;75mt\x1b[0m"},
      {75, Profile::kTrueColor, "\x1b[38;2;95;175;255mt\x1b[0m"},
      {244, Profile::kTrueColor, "\x1b[38;2;128;128;128mt\x1b[0m"},
      {9, Profile::kTrueColor, "\x1b[38;2;255;0;0mt\x1b[0m"},
      {1, Profile::kAnsi16, "\x1b[31mt\x1b[0m"},
      {9, Profile::kAnsi16, "\x1b[91mt\x1b[0m"},
      {196, Profile::kAnsi16, "\x1b[91mt\x1b[0m"},
      {232, Profile::kAnsi16, "\x1b[30mt\x1b[0m"},
      {231, Profile::kAnsi16, "\x1b[97mt\x1b[0m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Colorize("t", c.color, c.profile), c.want) << int(c.color) << " in profile " << int(c.profile);
  }
  EXPECT_EQ(Red16("t"), "\x1b[31mt\x1b[0m");
}

}  // namespace
}  // namespace colors
