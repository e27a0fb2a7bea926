/*
 * Converts signed 64-bit integers to zigzag varints and back. AppendVarint and Int2Bytes both end
 * in PutVarint, and bytes2int and MustBytes2Int both start from ReadVarint, so each direction has
 * a single loop. The two readers differ in how they fail: one returns the error, the other panics
 * with its text.
 */
#include "llx/varint.h"

#include "utils/multierr/abort.h"

namespace llx {

size_t PutVarint(uint8_t* buf, int64_t n) {
  uint64_t u = ZigzagEncode(n);
  size_t i = 0;
  // For n = 150, u is 300: the low byte of 300 | 0x80 is ac, then 300 >> 7 leaves 2, giving ac 02.
  while (u >= 0x80) {
    buf[i++] = static_cast<uint8_t>(u | 0x80);
    u >>= 7;
  }
  buf[i++] = static_cast<uint8_t>(u);
  return i;
}

void AppendVarint(std::string& out, int64_t n) {
  uint8_t buf[kMaxVarintLen64];
  size_t len = PutVarint(buf, n);
  out.append(reinterpret_cast<const char*>(buf), len);
}

std::string Int2Bytes(int64_t n) {
  std::string out;
  AppendVarint(out, n);
  return out;
}

multierr::Error Bytes2intError(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "Failed to read bytes into integer: '";
  text.reserve(text.size() + 2 * bytes.size() + 2);
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0f]);
  }
  text += "'\n";
  return multierr::New(std::move(text));
}

multierr::Result<VarintRead> ReadVarint(std::string_view bytes) {
  uint64_t u = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < bytes.size() && i < kMaxVarintLen64; ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    // The tenth byte holds only the 64th bit; anything more overflows.
    if (i == kMaxVarintLen64 - 1 && b > 1) break;
    u |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) return VarintRead{ZigzagDecode(u), i + 1};
    shift += 7;
  }
  // Reached on empty input, when no byte below 0x80 ends the varint, or through the break above.
  return Bytes2intError(bytes);
}

multierr::Result<int64_t> bytes2int(std::string_view bytes) {
  auto r = ReadVarint(bytes);
  if (!r.ok()) return r.error();
  return r->value;
}

int64_t MustBytes2Int(std::string_view bytes) {
  auto r = ReadVarint(bytes);
  if (!r.ok()) multierr::Panic(r.error().Text());
  return r->value;
}

}  // namespace llx
