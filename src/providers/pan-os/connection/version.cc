#include "providers/pan-os/connection/version.h"

#include <limits>
#include <tuple>
#include <vector>

#include "providers/pan-os/connection/answer.h"
#include "utils/multierr/cut.h"
#include "utils/quote/quote.h"
#include "utils/utf8/utf8.h"

namespace panos::connection {

namespace {

// A non-negative decimal number (no sign, no blanks, no empty text) of at
// most 64 bits: devices number their builds as they like.
struct Number {
  std::uint64_t value = 0;
  const char* error = nullptr;  // "is not a decimal number" or "is too large"
};

Number ParseNumber(std::string_view text) {
  if (text.empty()) return {0, "is not a decimal number"};
  for (char c : text) {
    if (c < '0' || c > '9') return {0, "is not a decimal number"};
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t v = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (kMax - digit) / 10) return {0, "is too large"};
    v = v * 10 + digit;
  }
  return {v, nullptr};
}

}  // namespace

std::string Version::String() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!suffix.empty()) out += "-" + suffix;
  return out;
}

bool Version::AtLeast(std::uint64_t want_major, std::uint64_t want_minor, std::uint64_t want_patch) const {
  return std::tie(major, minor, patch) >= std::tie(want_major, want_minor, want_patch);
}

multierr::Result<Version> ParseVersion(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return multierr::New("Error parsing version " + EscapeControl(multierr::Excerpt(text)) + ": " + std::string(why));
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

  static constexpr const char* kNames[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    Number n = ParseNumber(parts[i]);
    if (n.error != nullptr) return fail(std::string(kNames[i]) + " version " + n.error);
    *fields[i] = n.value;
  }
  return v;
}

}  // namespace panos::connection
