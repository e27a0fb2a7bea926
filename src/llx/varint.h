// Zigzag varints: the byte form of every integer value on the wire.
//
// A signed 64-bit number is zigzag mapped (0, -1, 1, -2 become 0, 1, 2, 3)
// and written as a base-128 varint, low group first, with the top bit set on
// every byte but the last. The byte handling is explicit, so the encoding
// is the same on every processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace llx {

// The longest varint of a 64-bit number.
inline constexpr size_t kMaxVarintLen64 = 10;

constexpr uint64_t ZigzagEncode(int64_t n) { return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63); }

constexpr int64_t ZigzagDecode(uint64_t u) { return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1)); }

// Writes the zigzag varint of `n` to `buf`, which must have room for
// kMaxVarintLen64 bytes, and returns the number of bytes written.
size_t PutVarint(uint8_t* buf, int64_t n);

// Appends the zigzag varint of `n` to `out`.
void AppendVarint(std::string& out, int64_t n);

// The zigzag varint of `n` as a byte string.
std::string Int2Bytes(int64_t n);

// One varint read from the start of a byte string.
struct VarintRead {
  int64_t value = 0;
  size_t length = 0;  // the bytes the varint took
};

// Reads one zigzag varint from the start of `bytes`; bytes after it are
// ignored. Fails on empty, cut-short or overlong input (more than ten bytes,
// or a tenth byte above 1). For bytes from outside the process.
multierr::Result<VarintRead> ReadVarint(std::string_view bytes);

// As ReadVarint, without the length.
multierr::Result<int64_t> bytes2int(std::string_view bytes);

// As bytes2int, for bytes this process encoded itself: a failure is a broken
// invariant and aborts with the error text.
int64_t MustBytes2Int(std::string_view bytes);

// The error bytes2int reports for `bytes`.
multierr::Error Bytes2intError(std::string_view bytes);

}  // namespace llx
