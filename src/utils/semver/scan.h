// Shared scanning helpers of the version and constraint readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace semver::scan {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline bool IsIdentChar(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Reads a run of decimal digits at `pos` into `out`. False when there is no
// digit or the number does not fit a signed 64-bit integer.
inline bool Number(std::string_view s, size_t& pos, int64_t& out) {
  size_t start = pos;
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  while (pos < s.size() && IsDigit(s[pos])) {
    int d = s[pos] - '0';
    if (value > (kMax - d) / 10) return false;
    value = value * 10 + d;
    ++pos;
  }
  if (pos == start) return false;
  out = value;
  return true;
}

// Reads dot-separated, non-empty identifiers of letters, digits and hyphens
// at `pos`; `out` is the whole run. False when an identifier is empty.
inline bool Identifiers(std::string_view s, size_t& pos, std::string_view& out) {
  size_t start = pos;
  for (;;) {
    size_t ident = pos;
    while (pos < s.size() && IsIdentChar(s[pos])) ++pos;
    if (pos == ident) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      continue;
    }
    break;
  }
  out = s.substr(start, pos - start);
  return true;
}

}  // namespace semver::scan
