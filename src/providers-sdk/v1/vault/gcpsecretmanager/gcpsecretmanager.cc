#include "providers-sdk/v1/vault/gcpsecretmanager/gcpsecretmanager.h"

namespace vault::gcpsecretmanager {

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kGcpSecretManagerName) + project_id_);
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID*) {
  return ErrNotAvailable("gcp secret manager");
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret>) {
  return multierr::New("not implemented");
}

std::shared_ptr<Vault> New(std::string project_id) { return std::make_shared<Vault>(std::move(project_id)); }

}  // namespace vault::gcpsecretmanager
