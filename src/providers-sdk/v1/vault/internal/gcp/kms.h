// Cloud KMS: encryption and decryption of small data (Berglas's data keys)
// under a symmetric key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "providers-sdk/v1/vault/internal/gcp/api.h"
#include "utils/multierr/error.h"

namespace vault::internal::gcp {

// The URL path of a key "projects/P/locations/L/keyRings/R/cryptoKeys/K",
// every name escaped; fails for anything of another shape.
multierr::Result<std::string> CryptoKeyPath(std::string_view key_name);

class KmsClient {
 public:
  static multierr::Result<KmsClient> New();
  explicit KmsClient(std::shared_ptr<TokenSource> tokens);

  // The ciphertext of `plaintext`, bound to `aad`.
  multierr::Result<std::string> Encrypt(std::string_view key_name, std::string_view plaintext,
                                        std::string_view aad) const;
  // The plaintext, when `aad` is what it was encrypted with.
  multierr::Result<std::string> Decrypt(std::string_view key_name, std::string_view ciphertext,
                                        std::string_view aad) const;

 private:
  multierr::Result<std::string> Call(std::string_view key_name, std::string_view op, const char* in_field,
                                     std::string_view in, std::string_view aad, const char* out_field) const;
  ApiClient api_;
};

}  // namespace vault::internal::gcp
