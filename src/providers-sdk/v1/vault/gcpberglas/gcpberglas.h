// A vault of Berglas secrets: objects in a Google Cloud Storage bucket,
// encrypted with a Cloud KMS key. Get reads "<anything>/<bucket>/<object>";
// Set writes an object into the vault's bucket under its KMS key and returns
// "storage/<bucket>/<object>".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "providers-sdk/v1/vault/vault.h"

namespace vault::gcpberglas {

class Vault;

// A setting applied by New, in order.
using Option = std::function<void(Vault&)>;

// The KMS key that written secrets are encrypted with.
Option WithKmsKey(std::string kms_key_id);
// The bucket written to; also selects the storage type "storage".
Option WithBucket(std::string bucket);

class Vault final : public vault::Vault {
 public:
  explicit Vault(std::string project_id) : project_id_(std::move(project_id)) {}

  multierr::Result<VaultInfo> About(const vindlux::Context& ctx, const Empty& empty) override;
  multierr::Result<std::shared_ptr<Secret>> Get(const vindlux::Context& ctx, const SecretID* id) override;
  multierr::Result<SecretID> Set(const vindlux::Context& ctx, std::shared_ptr<Secret> secret) override;

  // Shown in the display name only.
  const std::string& ProjectID() const { return project_id_; }
  const std::string& StorageType() const { return storage_type_; }
  const std::string& KmsKeyID() const { return kms_key_id_; }
  const std::string& Bucket() const { return bucket_; }

 private:
  friend Option WithKmsKey(std::string);
  friend Option WithBucket(std::string);

  std::string project_id_;
  std::string storage_type_;  // "storage" is the only one that works
  std::string kms_key_id_;
  std::string bucket_;
};

std::shared_ptr<Vault> New(std::string project_id, const std::vector<Option>& options = {});

}  // namespace vault::gcpberglas
