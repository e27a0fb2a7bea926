// SHA-256 digests, kept apart from openssl.h so that users need none of
// OpenSSL's headers.
#pragma once

#include <string>
#include <string_view>

namespace openssl {

// The 32 raw bytes of the SHA-256 digest of `data`, and of HMAC-SHA-256.
// Every input is taken, empty ones and keys of any length included; they
// never return a short or empty digest (OpenSSL failing here panics).
std::string Sha256(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

}  // namespace openssl
