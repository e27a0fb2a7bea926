/*
 * Reads version text in one pass from left to right, writes the canonical form back and orders two
 * versions. Parsing leans on the scan helpers, which move a shared position past what they read,
 * so the last check sees anything left over. Comparison starts with the three numbers and turns to
 * the pre-release only when they are equal.
 */
#include "utils/semver/version.h"

#include <algorithm>

#include "utils/semver/scan.h"

namespace semver {

namespace {

bool AllDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), scan::IsDigit); }

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Numeric identifiers of any length, by value: leading zeros dropped, then
// the longer run of digits is the larger number.
int CompareNumeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // Neither side has extra leading zeros now, so digit order at equal length is numeric order and
  // no conversion can overflow: "007" against "10" becomes "7" against "10", and the shorter is
  // lower.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(a.compare(b));
}

int CompareIdentifier(std::string_view a, std::string_view b) {
  bool an = AllDigits(a);
  bool bn = AllDigits(b);
  if (an && bn) return CompareNumeric(a, b);
  // A number ranks below an identifier with a letter or hyphen, so "9" is below "1a".
  if (an) return -1;
  if (bn) return 1;
  return Sign(a.compare(b));
}

int ComparePrerelease(std::string_view a, std::string_view b) {
  for (;;) {
    size_t ea = a.find('.');
    size_t eb = b.find('.');
    // Without a dot, find gives npos and substr takes the whole rest as the last identifier.
    int c = CompareIdentifier(a.substr(0, ea), b.substr(0, eb));
    if (c != 0) return c;
    bool more_a = ea != std::string_view::npos;
    bool more_b = eb != std::string_view::npos;
    // The list that ends first is lower: "alpha" is below "alpha.1".
    if (!more_a || !more_b) return more_a == more_b ? 0 : (more_a ? 1 : -1);
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

int CompareInt(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

multierr::Result<Version> Version::Parse(std::string_view text) {
  auto invalid = [] { return multierr::New("invalid semantic version"); };
  Version v;
  size_t pos = 0;
  if (pos < text.size() && text[pos] == 'v') ++pos;
  if (!scan::Number(text, pos, v.major_)) return invalid();
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (!scan::Number(text, pos, v.minor_)) return invalid();
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      if (!scan::Number(text, pos, v.patch_)) return invalid();
    }
  }
  std::string_view run;
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    if (!scan::Identifiers(text, pos, run)) return invalid();
    v.prerelease_ = std::string(run);
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    if (!scan::Identifiers(text, pos, run)) return invalid();
    v.metadata_ = std::string(run);
  }
  if (pos != text.size()) return invalid();
  v.original_ = std::string(text);
  return v;
}

Version Version::FromParts(int64_t major, int64_t minor, int64_t patch, std::string prerelease, std::string metadata) {
  Version v;
  v.major_ = major;
  v.minor_ = minor;
  v.patch_ = patch;
  v.prerelease_ = std::move(prerelease);
  v.metadata_ = std::move(metadata);
  // Must come last, since String() reads the fields set above.
  v.original_ = v.String();
  return v;
}

std::string Version::String() const {
  std::string out = std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
  if (!prerelease_.empty()) out += "-" + prerelease_;
  if (!metadata_.empty()) out += "+" + metadata_;
  return out;
}

int Version::Compare(const Version& other) const {
  if (int c = CompareInt(major_, other.major_)) return c;
  if (int c = CompareInt(minor_, other.minor_)) return c;
  if (int c = CompareInt(patch_, other.patch_)) return c;
  if (prerelease_.empty() || other.prerelease_.empty()) {
    if (prerelease_.empty() == other.prerelease_.empty()) return 0;
    return prerelease_.empty() ? 1 : -1;
  }
  return ComparePrerelease(prerelease_, other.prerelease_);
}

}  // namespace semver
