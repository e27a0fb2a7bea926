// Password-based JSON Web Encryption (RFC 7516 compact serialisation) with
// PBES2-HS256+A128KW key wrapping and A256GCM content encryption (RFC 7518),
// the format of the encrypted-file keyring. Any JOSE library can open these
// files with the password.
#pragma once

#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace vault::keyring::jwe {

// PBKDF2 iterations of new files.
inline constexpr int kIterations = 600000;
// The range of iterations a file may ask for; outside it a file is refused
// (too few is weak, too many would stall the reader).
inline constexpr int kMinIterations = 1000;
inline constexpr int kMaxIterations = 10000000;

// The compact form of `plaintext` encrypted under `password`, with a fresh
// salt, content key and IV.
multierr::Result<std::string> Encrypt(std::string_view plaintext, std::string_view password,
                                      int iterations = kIterations);

// The plaintext of a compact JWE. A wrong password and a damaged token both
// fail the key unwrap or the tag check.
multierr::Result<std::string> Decrypt(std::string_view token, std::string_view password);

}  // namespace vault::keyring::jwe
