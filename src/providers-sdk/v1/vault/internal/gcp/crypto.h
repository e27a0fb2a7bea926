// The few primitives the Google Cloud layer needs, on OpenSSL: RS256
// signatures for service-account assertions and AES-256-GCM for Berglas's
// envelope encryption.
#pragma once

#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace vault::internal::gcp {

// `n` bytes from OpenSSL's generator.
multierr::Result<std::string> RandomBytes(size_t n);

// RSASSA-PKCS1-v1_5 with SHA-256 over `data`, with the RSA private key in
// `private_key_pem` (PKCS#8 or PKCS#1, unencrypted). The key's text never
// appears in an error.
multierr::Result<std::string> SignRs256(std::string_view private_key_pem, std::string_view data);

// Whether the PEM text holds an RSA private key SignRs256 can use.
multierr::Error CheckRsaPrivateKey(std::string_view private_key_pem);

inline constexpr size_t kAesKeyBytes = 32;
inline constexpr size_t kGcmNonceBytes = 12;
inline constexpr size_t kGcmTagBytes = 16;

// AES-256-GCM with a fresh random nonce: nonce || ciphertext || tag.
multierr::Result<std::string> AesGcmSeal(std::string_view key, std::string_view plaintext, std::string_view aad = {});
// The reverse; fails for a wrong key, a short input or a bad tag.
multierr::Result<std::string> AesGcmOpen(std::string_view key, std::string_view sealed, std::string_view aad = {});

}  // namespace vault::internal::gcp
