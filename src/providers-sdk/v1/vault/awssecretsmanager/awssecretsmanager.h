// A vault in AWS Secrets Manager. Get reads a secret by its full ARN (in the
// ARN's region); Set creates a secret by name, or updates the one of that
// name, and returns its ARN.
#pragma once

#include <memory>
#include <string>

#include "providers-sdk/v1/vault/awsconfig/awsconfig.h"
#include "providers-sdk/v1/vault/vault.h"

namespace vault::awssecretsmanager {

class Vault final : public vault::Vault {
 public:
  Vault(awsconfig::Config cfg, std::string kms_key_id) : cfg_(std::move(cfg)), kms_key_id_(std::move(kms_key_id)) {}

  multierr::Result<VaultInfo> About(const vindlux::Context& ctx, const Empty& empty) override;
  multierr::Result<std::shared_ptr<Secret>> Get(const vindlux::Context& ctx, const SecretID* id) override;
  multierr::Result<SecretID> Set(const vindlux::Context& ctx, std::shared_ptr<Secret> secret) override;

  const awsconfig::Config& Config() const { return cfg_; }
  // The KMS key secrets are stored under; empty sends none.
  const std::string& KmsKeyID() const { return kms_key_id_; }

 private:
  awsconfig::Config cfg_;
  std::string kms_key_id_;
};

// A vault with no KMS key id.
std::shared_ptr<Vault> New(awsconfig::Config cfg);

}  // namespace vault::awssecretsmanager
