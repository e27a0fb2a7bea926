// K-sortable unique ids: 20 bytes, a 32-bit big-endian timestamp (seconds
// since 2014-05-13T16:53:20Z) followed by 16 random bytes, written as 27
// base-62 characters ("0-9A-Za-z"). Ids made later sort after earlier ones
// both as bytes and as text.
//
// Example:
//
//   multierr::Result<std::string> NewId() {
//     auto id = ksuid::New();
//     if (!id.ok()) return id.error();
//     return id->String();
//   }
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace ksuid {

// Seconds between the Unix epoch and the KSUID epoch.
inline constexpr int64_t kEpoch = 1400000000;
inline constexpr size_t kByteLength = 20;
inline constexpr size_t kPayloadLength = 16;
inline constexpr size_t kStringLength = 27;

class KSUID {
 public:
  using Bytes = std::array<uint8_t, kByteLength>;
  using Payload = std::array<uint8_t, kPayloadLength>;

  // The zero id.
  KSUID() = default;
  explicit KSUID(const Bytes& bytes) : bytes_(bytes) {}

  // An id from a Unix time and a payload; times outside the 32-bit range
  // after the KSUID epoch are clamped to its ends.
  static KSUID FromParts(int64_t unix_seconds, const Payload& payload);

  const Bytes& bytes() const { return bytes_; }
  // Seconds since the KSUID epoch.
  uint32_t Timestamp() const;
  int64_t UnixTime() const { return static_cast<int64_t>(Timestamp()) + kEpoch; }
  Payload payload() const;

  // The 27-character text form.
  std::string String() const;

  friend bool operator==(const KSUID&, const KSUID&) = default;

 private:
  Bytes bytes_{};
};

// A new id for the current time with a payload from the operating system's
// secure random source; fails only when that source does.
multierr::Result<KSUID> New();

// The id of a 27-character text form; "invalid ksuid" for anything else.
multierr::Result<KSUID> Parse(std::string_view text);

}  // namespace ksuid
