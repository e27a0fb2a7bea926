// The fast running checksum: 64-bit FNV-1a.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace checksums {

class Fast {
 public:
  static constexpr uint64_t kOffsetBasis = 14695981039346656037ULL;
  static constexpr uint64_t kPrime = 1099511628211ULL;

  // A fresh checksum: the offset basis.
  constexpr Fast() = default;
  constexpr explicit Fast(uint64_t value) : value_(value) {}

  // This checksum with the bytes of `text` folded in.
  Fast Add(std::string_view text) const;

  // Standard base64 (with "=" padding) of the value's 8 little-endian bytes:
  // always 12 characters.
  std::string String() const;

  constexpr uint64_t value() const { return value_; }
  friend constexpr bool operator==(Fast a, Fast b) { return a.value_ == b.value_; }

 private:
  uint64_t value_ = kOffsetBasis;
};

}  // namespace checksums
