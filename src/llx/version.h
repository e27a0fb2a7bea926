// Version values: a version text read as a semantic version or as one of
// the two epoch forms package managers use ("1:2.3.4" and "1!2.3.4").
//
// A Version is made fresh from a text whenever versions are ordered; making
// one never fails, a text that is neither form is ordered by its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/semver/version.h"

namespace llx {

enum class VersionKind : int {
  kUnknown = 1,     // neither a semantic version nor an epoch form
  kSemver = 2,      // a semantic version
  kEpochColon = 3,  // digits, ":" and a semantic version
  kEpochBang = 4,   // digits, "!" and a semantic version
};

// What parseEpoch finds: for an epoch form its semantic version, epoch and
// kind; otherwise no semantic version, epoch 0 and kind kUnknown.
struct EpochParse {
  std::optional<semver::Version> semver;
  int64_t epoch = 0;
  VersionKind kind = VersionKind::kUnknown;
};

// Reads `text` as decimal digits, ":" or "!", and a semantic version. The
// digits must fit a signed 64-bit integer.
EpochParse parseEpoch(std::string_view text);

struct Version {
  std::optional<semver::Version> semver;
  // The text as it was given, epoch included.
  std::string text;
  VersionKind kind = VersionKind::kUnknown;
  // Non-negative; 0 unless the text has an epoch.
  int64_t epoch = 0;

  // Negative, 0 or positive as this version is lower than, equal to or
  // higher than `other`: differing epochs give this epoch minus the other;
  // else two semantic versions give -1, 0 or 1 by precedence; else the texts
  // give -1, 0 or 1 by byte order. The kind plays no part.
  int64_t Compare(const Version& other) const;
};

// The version of `text`: a semantic version (kind kSemver), else an epoch
// form, else kind kUnknown without a semantic version.
Version NewVersion(std::string_view text);

}  // namespace llx
