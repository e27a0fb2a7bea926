#include "providers-sdk/v1/vault/hashivault/hashivault.h"

#include "logger/logger.h"
#include "utils/httpx/url.h"

namespace vault::hashivault {

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kHashiVaultName));
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID*) {
  return ErrNotAvailable("hashicorp");
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret>) {
  return multierr::New("not implemented");
}

std::shared_ptr<Vault> New(std::string address, std::string token) {
  // An address may carry a user and password; the log shows it without them.
  logger::Debug().Bool("token-sec", !token.empty()).Msgf("Using HashiCorp Vault at {}", httpx::Redact(address));
  return std::make_shared<Vault>(APIConfig{std::move(address)}, std::move(token));
}

}  // namespace vault::hashivault
