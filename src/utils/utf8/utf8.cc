#include "utils/utf8/utf8.h"

namespace utf8 {

namespace internal {

Decoded DecodeMultiByte(std::string_view s, size_t i) {
  constexpr Decoded kInvalid{kReplacement, 1, false};
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  size_t n;
  char32_t r;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return kInvalid;  // a continuation byte, C0, C1 or F5 to FF
  }
  if (s.size() - i < n) return kInvalid;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return kInvalid;
    r = (r << 6) | (b(k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kInvalid;
  return {r, n, true};
}

}  // namespace internal

namespace {

// The length of the valid start of `s`.
size_t ValidPrefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const Decoded d = Decode(s, i);
    if (!d.valid) break;
    i += d.width;
  }
  return i;
}

// `s` from its first invalid byte at `i` on, each invalid byte replaced by
// `replacement` (which may be empty).
std::string Repair(std::string_view s, size_t i, std::string_view replacement) {
  std::string out;
  out.reserve(s.size() + 2 * replacement.size());
  out.append(s.substr(0, i));
  while (i < s.size()) {
    const Decoded d = Decode(s, i);
    if (d.valid) {
      out.append(s.substr(i, d.width));
    } else {
      out.append(replacement);
    }
    i += d.width;
  }
  return out;
}

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

}  // namespace

bool Valid(std::string_view s) { return ValidPrefix(s) == s.size(); }

std::string ReplaceInvalid(std::string s) {
  const size_t i = ValidPrefix(s);
  if (i == s.size()) return s;
  return Repair(s, i, kReplacementBytes);
}

std::string DropInvalid(std::string s) {
  const size_t i = ValidPrefix(s);
  if (i == s.size()) return s;
  return Repair(s, i, {});
}

void Append(std::string* out, char32_t c) {
  char bytes[4];
  out->append(bytes, Encode(c, bytes));
}

}  // namespace utf8
