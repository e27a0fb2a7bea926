#include "providers-sdk/v1/vault/awssecretsmanager/awssecretsmanager.h"

namespace vault::awssecretsmanager {

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kAwsSecretsManagerName));
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID*) {
  return ErrNotAvailable("aws secrets manager");
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret>) {
  return ErrNotAvailable("aws secrets manager");
}

std::shared_ptr<Vault> New(awsconfig::Config cfg) { return std::make_shared<Vault>(std::move(cfg), std::string()); }

}  // namespace vault::awssecretsmanager
