// UTF-8 as RFC 3629 defines it: no overlong forms, no encoded surrogates,
// nothing above U+10FFFF. Wherever bytes from outside must become text that a
// peer accepts, a display can show or a JSON reader reads, they pass through
// here. A byte that begins no valid sequence is one invalid unit on its own
// (a cut sequence of three bytes is three units), so every reader steps over
// bad bytes the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// U+FFFD, what an invalid byte stands for.
inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t value;  // the code point; kReplacement for an invalid byte
  size_t width;    // the bytes it takes: 1 to 4, and 1 for an invalid byte
  bool valid;      // tells a genuine U+FFFD (EF BF BD) from an invalid byte
};

namespace internal {
Decoded DecodeMultiByte(std::string_view s, size_t i);
}  // namespace internal

// The character at s[i]; `i` is below s.size(). Never reads past the end of
// `s`.
inline Decoded Decode(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1, true};
  // A continuation byte, C0, C1 or F5 to FF begins no sequence: told
  // apart here, so that a text of invalid bytes costs no call a byte.
  if (c < 0xC2 || c > 0xF4) return {kReplacement, 1, false};
  return internal::DecodeMultiByte(s, i);
}

// Whether all of `s` is valid UTF-8.
bool Valid(std::string_view s);

// `s` with every invalid byte replaced by U+FFFD, one for each byte; `s`
// itself when it is valid.
std::string ReplaceInvalid(std::string s);

// `s` without its invalid bytes, each dropped on its own; a genuine U+FFFD
// stays. `s` itself when it is valid.
std::string DropInvalid(std::string s);

// Appends the UTF-8 form of `c`; a value that is no Unicode scalar value
// (a surrogate, or above U+10FFFF) is written as U+FFFD.
void Append(std::string* out, char32_t c);

// The same written at `out`, which has room for 4 bytes; the bytes
// written. Inline, as the next: the case mappings write every character
// through it.
inline size_t Encode(char32_t c, char* out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}
// The bytes Encode writes for `c`.
inline size_t EncodedWidth(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000 || c > 0x10FFFF) return 3;  // U+FFFD stands for one above
  return 4;
}

}  // namespace utf8
