#include "providers-sdk/v1/vault/gcpberglas/gcpberglas.h"

namespace vault::gcpberglas {

Option WithKmsKey(std::string kms_key_id) {
  return [kms_key_id = std::move(kms_key_id)](Vault& v) { v.kms_key_id_ = kms_key_id; };
}

Option WithBucket(std::string bucket) {
  return [bucket = std::move(bucket)](Vault& v) {
    v.bucket_ = bucket;
    v.storage_type_ = "storage";
  };
}

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kGcpBerglasName) + project_id_);
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID*) {
  return ErrNotAvailable("gcp berglas");
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret>) {
  // The checks on the settings come before any client is needed.
  if (kms_key_id_.empty()) return multierr::New("specified KMS key id is empty");
  if (storage_type_.empty()) return multierr::New("cannot create vault secret without a storage type");
  if (storage_type_ == "storage" && bucket_.empty()) return multierr::New("specified bucket name is empty");
  return ErrNotAvailable("gcp berglas");
}

std::shared_ptr<Vault> New(std::string project_id, const std::vector<Option>& options) {
  auto v = std::make_shared<Vault>(std::move(project_id));
  for (const auto& option : options) option(*v);
  return v;
}

}  // namespace vault::gcpberglas
