// A vault that reads secrets from a HashiCorp Vault server's key/value store
// (version 2, mounted at "secret") over its HTTP API.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "providers-sdk/v1/vault/vault.h"

namespace vault::hashivault {

// The client settings; everything not here is at the client's defaults.
struct APIConfig {
  // The server's base URL ("https://vault.example.com:8200"); a path in it
  // is kept in front of "/v1/...". Empty: "https://127.0.0.1:8200".
  std::string address;
  // The whole of one request, connect included.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

class Vault final : public vault::Vault {
 public:
  Vault(APIConfig config, std::string token) : config_(std::move(config)), token_(std::move(token)) {}

  multierr::Result<VaultInfo> About(const vindlux::Context& ctx, const Empty& empty) override;
  // Reads "secret/data/<key>"; a key with "/" names a nested path, each
  // segment encoded on its own. Any failure to read (404, 403, a server that
  // does not answer in time) is ErrNotFound; the secret's "data" map must
  // hold texts only.
  multierr::Result<std::shared_ptr<Secret>> Get(const vindlux::Context& ctx, const SecretID* id) override;
  multierr::Result<SecretID> Set(const vindlux::Context& ctx, std::shared_ptr<Secret> secret) override;

  const APIConfig& Config() const { return config_; }
  bool HasToken() const { return !token_.empty(); }

 private:
  APIConfig config_;
  std::string token_;  // may be empty; never logged
};

// A vault for the server at `address`, sending `token` when it is not empty.
std::shared_ptr<Vault> New(std::string address, std::string token);

}  // namespace vault::hashivault
