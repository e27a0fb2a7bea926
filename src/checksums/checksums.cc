/*
 * Folds text in byte by byte, so adding "a" and then "b" equals adding "ab".
 */
#include "checksums/checksums.h"

#include "utils/base64/base64.h"

namespace checksums {

Fast Fast::Add(std::string_view text) const {
  uint64_t v = value_;
  for (unsigned char c : text) {
    // The XOR must come before the multiplication; the reverse order is FNV-1, with other values.
    v ^= c;
    v *= kPrime;
  }
  return Fast(v);
}

std::string Fast::String() const {
  char bytes[8];
  for (int i = 0; i < 8; i++) bytes[i] = static_cast<char>((value_ >> (8 * i)) & 0xFF);
  return base64::StdEncoding(std::string_view(bytes, sizeof bytes));
}

}  // namespace checksums
