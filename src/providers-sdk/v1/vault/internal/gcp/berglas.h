// Berglas secrets: Cloud Storage objects holding envelope-encrypted data.
//
// Object content: base64(wrapped data key) ":" base64(nonce || AES-256-GCM
// ciphertext || tag), where the data key is a fresh random 256-bit key per
// write, wrapped by Cloud KMS with the object's name as additional
// authenticated data (so a blob copied to another name no longer opens).
// The object's metadata "berglas-kms-key" names the KMS key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "providers-sdk/v1/vault/internal/gcp/kms.h"
#include "providers-sdk/v1/vault/internal/gcp/storage.h"
#include "utils/multierr/error.h"

namespace vault::internal::gcp {

inline constexpr const char* kBerglasKmsKeyMetadata = "berglas-kms-key";
inline constexpr const char* kBerglasCacheControl = "private, no-cache, no-store, no-transform, max-age=0";
inline constexpr const char* kBerglasContentType = "text/plain; charset=utf-8";

struct BerglasUpdateRequest {
  std::string bucket;
  std::string object;
  // The KMS key for the new content; empty: the one the object names.
  std::string key;
  std::string plaintext;
  // Preconditions; 0: those of the object as it is now.
  int64_t generation = 0;
  int64_t metageneration = 0;
  // Create the secret when it does not exist (else that is an error).
  bool create_if_missing = false;
};

// Seals `plaintext` for `object` under the KMS key; the object content.
multierr::Result<std::string> BerglasSeal(const KmsClient& kms, std::string_view key, std::string_view object,
                                          std::string_view plaintext);
// Opens object content sealed for `object`.
multierr::Result<std::string> BerglasOpen(const KmsClient& kms, std::string_view key, std::string_view object,
                                          std::string_view content);

class BerglasClient {
 public:
  // Cloud Storage and Cloud KMS clients with the default credentials.
  static multierr::Result<BerglasClient> New();
  BerglasClient(StorageClient storage, KmsClient kms) : storage_(std::move(storage)), kms_(std::move(kms)) {}

  // The plaintext of the secret at `generation` (0: the current one).
  // Errors: "secret does not exist", "secret has no berglas KMS key", the
  // services' errors, and a failure to open the content.
  multierr::Result<std::string> Read(std::string_view bucket, std::string_view object, int64_t generation = 0) const;

  // A new secret; "secret already exists" when the object is there.
  multierr::Result<ObjectAttrs> Create(std::string_view bucket, std::string_view object, std::string_view key,
                                       std::string_view plaintext) const;

  // Replaces the secret's content under the request's preconditions;
  // "secret does not exist" (without create_if_missing) and "secret
  // modified between read and write" when the object changed after it was
  // looked at (the service's 412).
  multierr::Result<ObjectAttrs> Update(const BerglasUpdateRequest& request) const;

 private:
  StorageClient storage_;
  KmsClient kms_;
};

}  // namespace vault::internal::gcp
