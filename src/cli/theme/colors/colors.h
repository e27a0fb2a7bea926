// The colour theme of the console log and the colour profile of the process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace colors {

enum class Profile { kNoColor, kAnsi16, kAnsi256, kTrueColor };

// The theme: eleven colours of the 256-colour palette, in theme order.
inline constexpr std::array<uint8_t, 11> kTheme = {75, 140, 248, 210, 78, 204, 212, 75, 117, 78, 231};

// Looks up an environment variable; unset and empty are both "".
using Getenv = std::function<std::string(std::string_view)>;

// The profile the environment and standard output call for.
//   stdout_is_terminal: whether standard output is a terminal.
Profile DetectProfile(const Getenv& getenv, bool stdout_is_terminal);

// The profile of this process, decided once from its environment and stdout.
Profile ProcessProfile();

// `text` wrapped in the foreground sequence of palette colour `color`, reduced
// to `profile`, and the reset sequence; `text` unchanged without colour.
std::string Colorize(std::string_view text, uint8_t color, Profile profile);

// The 16-colour red sequence (code 31) around `text`.
std::string Red16(std::string_view text);

}  // namespace colors
