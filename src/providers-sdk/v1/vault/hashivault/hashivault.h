// A vault that reads secrets from a HashiCorp Vault server's key/value store
// (version 2, mounted at "secret").
#pragma once

#include <memory>
#include <string>

#include "providers-sdk/v1/vault/vault.h"

namespace vault::hashivault {

// The client settings; everything not here is at the client's defaults.
struct APIConfig {
  std::string address;
};

class Vault final : public vault::Vault {
 public:
  Vault(APIConfig config, std::string token) : config_(std::move(config)), token_(std::move(token)) {}

  multierr::Result<v1::VaultInfo> About(const vindlux::Context& ctx, const v1::Empty& empty) override;
  multierr::Result<std::shared_ptr<v1::Secret>> Get(const vindlux::Context& ctx, const v1::SecretID* id) override;
  multierr::Result<v1::SecretID> Set(const vindlux::Context& ctx, std::shared_ptr<v1::Secret> secret) override;

  const APIConfig& Config() const { return config_; }
  bool HasToken() const { return !token_.empty(); }

 private:
  APIConfig config_;
  std::string token_;  // may be empty; never logged
};

// A vault for the server at `address`, sending `token` when it is not empty.
std::shared_ptr<Vault> New(std::string address, std::string token);

}  // namespace vault::hashivault
