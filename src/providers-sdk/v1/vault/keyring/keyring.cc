#include "providers-sdk/v1/vault/keyring/keyring.h"

namespace vault::keyring {

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kKeyringName) + settings_.service_name);
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID* id) {
  if (id == nullptr) return multierr::New("id cannot be nil");
  return ErrNotAvailable("keyring");
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret>) {
  return ErrNotAvailable("keyring");
}

std::shared_ptr<Vault> New(std::string service_name) {
  Settings s;
  s.service_name = std::move(service_name);
  s.allowed_backends = {"wincred", "keychain", "secret-service", "kwallet", "pass"};
  s.file_dir = "~/.zorbel/";
  s.file_password_func = [](const std::string&) -> multierr::Result<std::string> {
    return multierr::New("file-fallback is not supported");
  };
  return std::make_shared<Vault>(std::move(s));
}

std::shared_ptr<Vault> NewLinuxKernelKeyring(std::string service_name) {
  Settings s;
  s.service_name = std::move(service_name);
  s.allowed_backends = {"keyctl"};
  s.keyctl_scope = "user";
  return std::make_shared<Vault>(std::move(s));
}

std::shared_ptr<Vault> NewEncryptedFile(std::string service_name, std::string path, std::string password) {
  Settings s;
  s.service_name = std::move(service_name);
  s.allowed_backends = {"file"};
  s.file_dir = std::move(path);
  s.file_password_func = [password = std::move(password)](const std::string&) -> multierr::Result<std::string> {
    return password;
  };
  return std::make_shared<Vault>(std::move(s));
}

}  // namespace vault::keyring
