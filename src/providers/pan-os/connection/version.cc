#include "providers/pan-os/connection/version.h"

#include <climits>
#include <optional>
#include <tuple>
#include <vector>

#include "providers/pan-os/connection/answer.h"
#include "utils/quote/quote.h"
#include "utils/utf8/utf8.h"

namespace panos::connection {

namespace {

// A non-negative decimal number that fits an int; nothing else (no sign,
// no blanks, no empty text).
std::optional<int> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(v);
}

}  // namespace

std::string Version::String() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!suffix.empty()) out += "-" + suffix;
  return out;
}

bool Version::AtLeast(int major_, int minor_, int patch_) const {
  return std::tie(major, minor, patch) >= std::tie(major_, minor_, patch_);
}

multierr::Result<Version> ParseVersion(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return multierr::New("Error parsing version " + EscapeControl(text) + ": " + std::string(why));
  };
  Version v;
  // Everything after the first "-" is the suffix, whatever it holds (dots,
  // blanks, any character): devices name their builds freely, and a device
  // whose version we refused could not be used at all.
  std::string_view numbers = text;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    numbers = text.substr(0, dash);
    v.suffix = std::string(text.substr(dash + 1));
    // The version goes to the host in text fields, which carry UTF-8 only;
    // such bytes are no text, and an XML answer that holds them is broken.
    if (!utf8::Valid(v.suffix)) return fail("the suffix is not valid UTF-8 text");
  }
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = numbers.find('.', start);
    parts.push_back(numbers.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return fail("expected major.minor.patch, found " + std::to_string(parts.size()) + " part(s)");

  auto major = ParseNumber(parts[0]);
  if (!major) return fail("major version is not a decimal number");
  auto minor = ParseNumber(parts[1]);
  if (!minor) return fail("minor version is not a decimal number");
  auto patch = ParseNumber(parts[2]);
  if (!patch) return fail("patch version is not a decimal number");
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace panos::connection
