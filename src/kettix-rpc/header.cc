/*
 * Checks the whole name before changing any letter, so an invalid name is never partly rewritten.
 */
#include "kettix-rpc/header.h"

#include <cstring>

namespace kettix_rpc {

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    // strchr also matches the terminating zero, so a zero byte must be excluded first.
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    if (!token) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

}  // namespace kettix_rpc
