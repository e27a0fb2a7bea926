// Loading of the service account's signing key and the hash of a request
// body.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "utils/multierr/error.h"

namespace kettix_rpc::plugins::kettixguard::crypto {

// An ECDSA private key held by OpenSSL; cheap to copy, never changed.
class PrivateKey {
 public:
  PrivateKey() = default;
  // Takes over one reference of `key`.
  explicit PrivateKey(EVP_PKEY* key);
  EVP_PKEY* get() const { return key_.get(); }
  explicit operator bool() const { return key_ != nullptr; }
  // OpenSSL's name of the key's curve ("secp384r1"); empty when unknown.
  std::string CurveName() const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// The key of the first PEM block of `pem` (any label; what follows the
// block is ignored), which must hold an unencrypted PKCS#8 ECDSA key on
// P-384. Errors: "AuthKey must be a valid .p8 PEM file" (no PEM block), the
// parser's "failed to parse private key: ..." (not PKCS#8),
// "AuthKey must be of type ecdsa.PrivateKey" (another key type) and
// "AuthKey must be an ECDSA key on curve P-384" (another curve: an ES384
// token can only be signed on P-384).
multierr::Result<PrivateKey> PrivateKeyFromBytes(std::string_view pem);

// The 32-byte SHA-256 digest of `body`.
std::string HashPayload(std::string_view body);

}  // namespace kettix_rpc::plugins::kettixguard::crypto
