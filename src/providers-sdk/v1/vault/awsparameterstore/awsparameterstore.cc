#include "providers-sdk/v1/vault/awsparameterstore/awsparameterstore.h"

namespace vault::awsparameterstore {

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kAwsParameterStoreName));
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID*) {
  return ErrNotAvailable("aws parameter store");
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret>) {
  return multierr::New("not implemented");
}

std::shared_ptr<Vault> New(awsconfig::Config cfg) { return std::make_shared<Vault>(std::move(cfg)); }

}  // namespace vault::awsparameterstore
