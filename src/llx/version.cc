/*
 * Parses version texts and orders the results. NewVersion tries a plain semantic version first,
 * then parseEpoch, whose default result leaves the version ordered by text alone. Compare looks at
 * the epoch before anything else.
 */
#include "llx/version.h"

#include <limits>

namespace llx {

EpochParse parseEpoch(std::string_view text) {
  // The leading digits and the marker, checked by hand: "^[0-9]+[:!]".
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits == text.size()) return {};
  char marker = text[digits];
  if (marker != ':' && marker != '!') return {};

  int64_t epoch = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < digits; ++i) {
    int d = text[i] - '0';
    // Tested before multiplying, because signed overflow is undefined. At the limit,
    // 9223372036854775807 passes, while a last digit of 8 lowers the bound to 922337203685477579
    // and is refused.
    if (epoch > (kMax - d) / 10) return {};
    epoch = epoch * 10 + d;
  }

  auto sv = semver::Version::Parse(text.substr(digits + 1));
  if (!sv.ok()) return {};
  EpochParse out;
  out.semver = std::move(sv).value();
  out.epoch = epoch;
  out.kind = marker == ':' ? VersionKind::kEpochColon : VersionKind::kEpochBang;
  return out;
}

Version NewVersion(std::string_view text) {
  Version v;
  v.text = std::string(text);
  if (auto sv = semver::Version::Parse(text); sv.ok()) {
    v.semver = std::move(sv).value();
    v.kind = VersionKind::kSemver;
    return v;
  }
  EpochParse e = parseEpoch(text);
  v.semver = std::move(e.semver);
  v.epoch = e.epoch;
  v.kind = e.kind;
  return v;
}

int64_t Version::Compare(const Version& other) const {
  // Both epochs are non-negative, so the difference cannot overflow.
  if (epoch != other.epoch) return epoch - other.epoch;
  // A missing epoch counts as 0, so "0:1.2.3" and "1.2.3" get here and compare as equal.
  if (semver && other.semver) return semver->Compare(*other.semver);
  int c = text.compare(other.text);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace llx
