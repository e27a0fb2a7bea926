// The software version a PAN-OS device reports ("10.1.3", "10.1.3-h1").
//
// It is the device's own format, not a semantic version: exactly three
// dot-separated decimal numbers (each up to 2^64-1), the last of which may
// carry "-" and a suffix (a hotfix or build tag). The suffix is whatever
// follows the first "-", any text at all, the empty text included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace panos::connection {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string suffix;

  // major "." minor "." patch, then "-" and the suffix when the suffix is
  // not empty ("10.1.3-" prints as "10.1.3"). The suffix is printed as it
  // came: whoever shows this text to a person or a log escapes it there.
  std::string String() const;

  // Compares the numbers only; the suffix does not take part.
  bool AtLeast(std::uint64_t want_major, std::uint64_t want_minor, std::uint64_t want_patch) const;

  friend bool operator==(const Version&, const Version&) = default;
};

// Parses the device's version text. Every failure reads
// "Error parsing version <text>: <reason>", with the text's control
// characters escaped.
multierr::Result<Version> ParseVersion(std::string_view text);

}  // namespace panos::connection
