// A vault in the operating system's keyring facility, in three variants:
// the desktop keyrings, the Linux kernel keyring, and password-protected
// files in a directory. Items are stored under the service name with their
// key and data, and with their label where the store has a place for it
// (elsewhere the label reads back as the key).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "providers-sdk/v1/vault/vault.h"

namespace vault::keyring {

// Supplies the password of the encrypted files, given a prompt.
using PasswordFunc = std::function<multierr::Result<std::string>(const std::string& prompt)>;

// What the keyring facility is opened with.
struct Settings {
  std::string service_name;
  // The keyring kinds the facility may use, in the order it tries them:
  // "wincred", "keychain", "secret-service", "kwallet", "pass", "keyctl",
  // "file".
  std::vector<std::string> allowed_backends;
  std::string file_dir;
  PasswordFunc file_password_func;  // may be empty
  std::string keyctl_scope;
};

class Vault final : public vault::Vault {
 public:
  explicit Vault(Settings settings) : settings_(std::move(settings)) {}

  multierr::Result<VaultInfo> About(const vindlux::Context& ctx, const Empty& empty) override;
  multierr::Result<std::shared_ptr<Secret>> Get(const vindlux::Context& ctx, const SecretID* id) override;
  multierr::Result<SecretID> Set(const vindlux::Context& ctx, std::shared_ptr<Secret> secret) override;

  const std::string& ServiceName() const { return settings_.service_name; }
  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
};

// The desktop keyrings: "wincred", "keychain", "secret-service", "kwallet",
// "pass"; file directory "~/.zorbel/" with a password function that always
// fails ("file-fallback is not supported").
std::shared_ptr<Vault> New(std::string service_name);

// The Linux kernel keyring ("keyctl"), scope "user".
std::shared_ptr<Vault> NewLinuxKernelKeyring(std::string service_name);

// Encrypted files ("file") in `path`, under `password`.
std::shared_ptr<Vault> NewEncryptedFile(std::string service_name, std::string path, std::string password);

}  // namespace vault::keyring
