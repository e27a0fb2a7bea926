// Semantic versions, read leniently, ordered by Semantic Versioning 2.0.0
// precedence.
//
// Accepted text, nothing before or after it (no white space either):
//   [v] MAJOR [. MINOR [. PATCH]] [- PRERELEASE] [+ METADATA]
// - the "v" is lower case only; MAJOR, MINOR and PATCH are runs of decimal
//   digits (leading zeros allowed, "01" reads as 1); missing ones are 0;
// - each number must fit a signed 64-bit integer; a larger one makes the
//   text no version (it is rejected, never saturated);
// - PRERELEASE and METADATA are dot-separated, non-empty identifiers of
//   ASCII letters, digits and hyphens; numeric pre-release identifiers may
//   have leading zeros and compare by their numeric value at any length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/multierr/error.h"

namespace semver {

class Version {
 public:
  // 0.0.0 without pre-release or metadata.
  Version() = default;

  // The version of `text`, or the error "invalid semantic version".
  static multierr::Result<Version> Parse(std::string_view text);

  int64_t Major() const { return major_; }
  int64_t Minor() const { return minor_; }
  int64_t Patch() const { return patch_; }
  // The pre-release without its "-", empty when there is none.
  const std::string& Prerelease() const { return prerelease_; }
  // The build metadata without its "+", empty when there is none.
  const std::string& Metadata() const { return metadata_; }
  // The text the version was read from ("" for a default-built one).
  const std::string& Original() const { return original_; }

  // The canonical text: MAJOR.MINOR.PATCH, then "-" and the pre-release and
  // "+" and the metadata where present, without a leading "v".
  std::string String() const;

  // -1, 0 or 1 by precedence: major, minor and patch numerically; a version
  // with a pre-release is below the same one without; pre-release
  // identifiers left to right, numeric ones numerically and below
  // alphanumeric ones, alphanumeric ones by byte order, a longer list higher
  // when the shorter is its beginning. Build metadata plays no part.
  int Compare(const Version& other) const;

  // The same major, minor and patch as `other`.
  bool SameCore(const Version& other) const {
    return major_ == other.major_ && minor_ == other.minor_ && patch_ == other.patch_;
  }

  // Builds a version from parts; `prerelease` and `metadata` must already
  // be valid identifier lists (or empty).
  static Version FromParts(int64_t major, int64_t minor, int64_t patch, std::string prerelease = {},
                           std::string metadata = {});

 private:
  int64_t major_ = 0;
  int64_t minor_ = 0;
  int64_t patch_ = 0;
  std::string prerelease_;
  std::string metadata_;
  std::string original_;
};

}  // namespace semver
