// A vault that reads parameters from AWS Systems Manager Parameter Store by
// their full ARN (in the ARN's region), decrypted. It cannot write.
#pragma once

#include <memory>

#include "providers-sdk/v1/vault/awsconfig/awsconfig.h"
#include "providers-sdk/v1/vault/vault.h"

namespace vault::awsparameterstore {

class Vault final : public vault::Vault {
 public:
  explicit Vault(awsconfig::Config cfg) : cfg_(std::move(cfg)) {}

  multierr::Result<VaultInfo> About(const vindlux::Context& ctx, const Empty& empty) override;
  multierr::Result<std::shared_ptr<Secret>> Get(const vindlux::Context& ctx, const SecretID* id) override;
  multierr::Result<SecretID> Set(const vindlux::Context& ctx, std::shared_ptr<Secret> secret) override;

  const awsconfig::Config& Config() const { return cfg_; }

 private:
  awsconfig::Config cfg_;
};

std::shared_ptr<Vault> New(awsconfig::Config cfg);

}  // namespace vault::awsparameterstore
