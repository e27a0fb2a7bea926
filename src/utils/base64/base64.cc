/*
 * Converts bytes to base64 text and back through lookup tables, keeping no state between calls.
 * Encode turns each three bytes into four characters of the chosen alphabet. Decode uses a reverse
 * table built from the same alphabet at compile time, gathers six bits per character and emits a
 * byte once eight are there.
 */
#include "utils/base64/base64.h"

#include <array>
#include <cstdint>

namespace base64 {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Bytes outside the alphabet, "=" included, map to -1, which Decode takes as an error.
constexpr std::array<int8_t, 256> MakeReverse(const char* alphabet) {
  std::array<int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return r;
}

constexpr auto kStdReverse = MakeReverse(kStd);
constexpr auto kUrlReverse = MakeReverse(kUrl);

}  // namespace

std::string Encode(std::string_view bytes, Alphabet alphabet, bool pad) {
  const char* a = alphabet == Alphabet::kStd ? kStd : kUrl;
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters. Unpadded output may need fewer.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v =
        (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint32_t(uint8_t(bytes[i + 2]));
    out.push_back(a[(v >> 18) & 63]);
    out.push_back(a[(v >> 12) & 63]);
    out.push_back(a[(v >> 6) & 63]);
    out.push_back(a[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // One byte fills two characters, the last four bits being zero: "M" becomes "TQ==".
  if (rest == 1) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out.push_back(a[(v >> 18) & 63]);
    out.push_back(a[(v >> 12) & 63]);
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out.push_back(a[(v >> 18) & 63]);
    out.push_back(a[(v >> 12) & 63]);
    out.push_back(a[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

std::optional<std::string> Decode(std::string_view text, Alphabet alphabet, bool pad) {
  const auto& rev = alphabet == Alphabet::kStd ? kStdReverse : kUrlReverse;
  size_t padding = 0;
  if (pad) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Strips at most two; a third "=" stays in the text and fails the table lookup.
    while (padding < 2 && !text.empty() && text.back() == '=') {
      text.remove_suffix(1);
      ++padding;
    }
  }
  // A single character beyond full groups carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  if (pad && padding > 0 && (text.size() % 4) + padding != 4) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int8_t v = rev[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Old bits shift out of the top harmlessly, since at most the lowest 12 are still needed.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero so that every text has one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace base64
