/*
 * Makes ids from a clock reading and random bytes, and converts them to and from base-62 text.
 * String and Parse are inverses that treat the 20 bytes as one big-endian number held in five
 * 32-bit words, most significant first.
 */
#include "utils/ksuid/ksuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>

namespace ksuid {

namespace {

// The characters stand in ascending ASCII order, so texts of equal length sort as their numbers
// do. DigitValue is the inverse and must change with it.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr uint32_t kBase = 62;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

}  // namespace

KSUID KSUID::FromParts(int64_t unix_seconds, const Payload& payload) {
  int64_t since = unix_seconds - kEpoch;
  // Without the clamp the cast would wrap: a time one second before the epoch would become the
  // latest timestamp instead of 0.
  since = std::clamp<int64_t>(since, 0, UINT32_MAX);
  auto ts = static_cast<uint32_t>(since);
  Bytes bytes{};
  bytes[0] = static_cast<uint8_t>(ts >> 24);
  bytes[1] = static_cast<uint8_t>(ts >> 16);
  bytes[2] = static_cast<uint8_t>(ts >> 8);
  bytes[3] = static_cast<uint8_t>(ts);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
  return KSUID(bytes);
}

uint32_t KSUID::Timestamp() const {
  return static_cast<uint32_t>(bytes_[0]) << 24 | static_cast<uint32_t>(bytes_[1]) << 16 |
         static_cast<uint32_t>(bytes_[2]) << 8 | static_cast<uint32_t>(bytes_[3]);
}

KSUID::Payload KSUID::payload() const {
  Payload p{};
  std::copy(bytes_.begin() + 4, bytes_.end(), p.begin());
  return p;
}

std::string KSUID::String() const {
  // Long division of the 160-bit big-endian number, in 32-bit words.
  std::array<uint32_t, 5> words{};
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<uint32_t>(bytes_[4 * i]) << 24 | static_cast<uint32_t>(bytes_[4 * i + 1]) << 16 |
               static_cast<uint32_t>(bytes_[4 * i + 2]) << 8 | static_cast<uint32_t>(bytes_[4 * i + 3]);
  }
  std::string out(kStringLength, '0');
  size_t pos = kStringLength;
  bool nonzero = true;
  // Each pass divides the number by 62 and yields one digit, the lowest first, so the text fills
  // from the right and unused places keep their "0". The value 63 leaves remainder 1 and quotient
  // 1, then remainder 1 and quotient 0, and ends in "11". 27 digits suffice because 62^27 exceeds
  // 2^160.
  while (nonzero && pos > 0) {
    uint64_t rem = 0;
    nonzero = false;
    for (auto& w : words) {
      // rem is below 62, so the quotient fits in 32 bits.
      uint64_t acc = rem << 32 | w;
      w = static_cast<uint32_t>(acc / kBase);
      rem = acc % kBase;
      if (w != 0) nonzero = true;
    }
    out[--pos] = kAlphabet[rem];
  }
  return out;
}

multierr::Result<KSUID> New() {
  KSUID::Payload payload{};
  if (RAND_bytes(payload.data(), static_cast<int>(payload.size())) != 1) {
    // Entries left in OpenSSL's per-thread error queue could be mistaken for the failure of a
    // later call.
    ERR_clear_error();
    return multierr::New("cannot make a ksuid: the secure random source failed");
  }
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return KSUID::FromParts(now.count(), payload);
}

multierr::Result<KSUID> Parse(std::string_view text) {
  if (text.size() != kStringLength) return multierr::New("invalid ksuid");
  // Multiply-accumulate into 32-bit words; a carry out of the top word means
  // the text names a number above 160 bits.
  std::array<uint32_t, 5> words{};
  for (char c : text) {
    int digit = DigitValue(c);
    if (digit < 0) return multierr::New("invalid ksuid");
    uint64_t carry = static_cast<uint64_t>(digit);
    // Runs from the lowest word up, so each carry reaches the next higher word.
    for (size_t i = words.size(); i-- > 0;) {
      uint64_t acc = static_cast<uint64_t>(words[i]) * kBase + carry;
      words[i] = static_cast<uint32_t>(acc);
      carry = acc >> 32;
    }
    if (carry != 0) return multierr::New("invalid ksuid");
  }
  KSUID::Bytes bytes{};
  for (size_t i = 0; i < words.size(); ++i) {
    bytes[4 * i] = static_cast<uint8_t>(words[i] >> 24);
    bytes[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
    bytes[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
    bytes[4 * i + 3] = static_cast<uint8_t>(words[i]);
  }
  return KSUID(bytes);
}

}  // namespace ksuid
