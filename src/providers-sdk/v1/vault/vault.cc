#include "providers-sdk/v1/vault/vault.h"

#include "kettix-rpc/status/status.h"

namespace vault {

namespace v1 = ::vindlux::providers::v1;

const multierr::Error& ErrNotFound() {
  // Never destroyed: vault calls may still run while the process ends.
  static const multierr::Error* err =
      new multierr::Error(kettix_rpc::status::Error(kettix_rpc::codes::Code::NotFound, "secret not found"));
  return *err;
}

multierr::Error ErrNotAvailable(std::string_view backend) {
  return multierr::New(std::string(backend) + " vault is not available in this build");
}

v1::VaultInfo MakeVaultInfo(std::string name) {
  v1::VaultInfo info;
  info.set_name(std::move(name));
  return info;
}

}  // namespace vault
