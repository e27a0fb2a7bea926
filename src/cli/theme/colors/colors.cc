/*
 * Decides how much colour the output may carry and wraps text in matching escape sequences. The
 * environment and the terminal check yield a profile, which ProcessProfile keeps for the life of
 * the process. Colorize takes a profile from its caller and reduces a palette index to it: to one
 * of 16 colours, to the index itself, or to RGB values.
 */
#include "cli/theme/colors/colors.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <fmt/format.h>

namespace colors {

namespace {

struct Rgb {
  int r, g, b;
};

// The xterm palette: 16 system colours, a 6x6x6 cube, 24 greys.
Rgb PaletteRgb(uint8_t c) {
  static constexpr Rgb kSystem[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                      {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                      {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                      {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  if (c < 16) return kSystem[c];
  if (c < 232) {
    int i = c - 16;
    // Cube steps are 0, 95, 135, 175, 215 and 255; the first gap is wider than the rest. Colour 75
    // gives i = 59, digits 1, 3, 5 and so {95, 175, 255}.
    auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
    return {level(i / 36), level((i / 6) % 6), level(i % 6)};
  }
  int g = 8 + (c - 232) * 10;
  return {g, g, g};
}

// The nearest of the 16 system colours.
int Nearest16(uint8_t c) {
  if (c < 16) return c;
  Rgb want = PaletteRgb(c);
  int best = 0;
  long best_d = LONG_MAX;
  for (int i = 0; i < 16; ++i) {
    Rgb p = PaletteRgb(static_cast<uint8_t>(i));
    long d =
        long(p.r - want.r) * (p.r - want.r) + long(p.g - want.g) * (p.g - want.g) + long(p.b - want.b) * (p.b - want.b);
    // Squared RGB distance; a tie keeps the lower index. Colour 75 ends at 7 (192, 192, 192) with
    // 13667, ahead of 14 (0, 255, 255) with 15425.
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

Profile TerminalProfile(const Getenv& getenv) {
  std::string colorterm = getenv("COLORTERM");
  std::string term = getenv("TERM");
  std::string program = getenv("TERM_PROGRAM");
  // The order matters: the first match wins, so COLORTERM=truecolor beats a TERM of
  // xterm-256color, and an empty or "dumb" TERM counts only when nothing above matched.
  if (getenv("GOOGLE_CLOUD_SHELL") == "true") return Profile::kTrueColor;
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::kTrueColor;
  if (program == "iTerm.app" || program == "WezTerm" || program == "vscode") return Profile::kTrueColor;
  if (term == "xterm-kitty" || term == "alacritty" || term == "wezterm" || term.find("direct") != std::string::npos)
    return Profile::kTrueColor;
  if (program == "Apple_Terminal") return Profile::kAnsi256;
  if (term.find("256color") != std::string::npos) return Profile::kAnsi256;
  if (colorterm == "yes" || colorterm == "true") return Profile::kAnsi256;
  if (term.empty() || term == "dumb") return Profile::kNoColor;
  return Profile::kAnsi16;
}

}  // namespace

Profile DetectProfile(const Getenv& getenv, bool stdout_is_terminal) {
  // Any non-empty value turns colour off, even "0", and CLICOLOR_FORCE cannot override it.
  if (!getenv("NO_COLOR").empty()) return Profile::kNoColor;
  std::string force = getenv("CLICOLOR_FORCE");
  bool forced = !force.empty() && force != "0";
  if (getenv("CLICOLOR") == "0" && !forced) return Profile::kNoColor;
  Profile p = Profile::kNoColor;
  if (stdout_is_terminal && getenv("CI").empty()) p = TerminalProfile(getenv);
  // Forcing only lifts "no colour" to 16 colours, as when output goes to a pipe; a richer profile
  // found above stays.
  if (forced && p == Profile::kNoColor) p = Profile::kAnsi16;
  return p;
}

Profile ProcessProfile() {
  static const Profile profile = DetectProfile(
      [](std::string_view name) {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        const char* v = std::getenv(std::string(name).c_str());
        return v ? std::string(v) : std::string();
      },
      ::isatty(1) == 1);
  return profile;
}

std::string Colorize(std::string_view text, uint8_t color, Profile profile) {
  switch (profile) {
    case Profile::kNoColor:
      return std::string(text);
    case Profile::kAnsi16: {
      int c = Nearest16(color);
      // Colours 0 to 7 map to codes 30 to 37 and 8 to 15 to the bright codes 90 to 97.
      int code = c < 8 ? 30 + c : 90 + (c - 8);
      return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
    }
    case Profile::kAnsi256:
      return fmt::format("\x1b[38;5;{}m{}\x1b[0m", color, text);
    case Profile::kTrueColor: {
      Rgb rgb = PaletteRgb(color);
      return fmt::format("\x1b[38;2;{};{};{}m{}\x1b[0m", rgb.r, rgb.g, rgb.b, text);
    }
  }
  return std::string(text);
}

std::string Red16(std::string_view text) { return fmt::format("\x1b[31m{}\x1b[0m", text); }

}  // namespace colors
