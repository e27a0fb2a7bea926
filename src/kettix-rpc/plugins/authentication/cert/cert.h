// The signer plugin: every request carries a freshly signed ES384 JSON Web
// Token, with the SHA-256 hash of the request body among its claims, in
// "Authorization: Bearer <token>".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kettix-rpc/header.h"
#include "kettix-rpc/plugins/kettixguard/crypto/crypto.h"
#include "utils/multierr/error.h"

namespace kettix_rpc::plugins::authentication::cert {

struct ClientConfig {
  std::string Subject;
  std::string Issuer;
  std::string Kid;
  kettixguard::crypto::PrivateKey PrivateKey;
  bool DisableContentHashing = false;
  bool NoExpiration = false;
};

// Seconds since the Unix epoch.
using Clock = std::function<int64_t()>;

class CertAuthenticationClientPlugin final : public ClientPlugin {
 public:
  // `clock` defaults to the system clock.
  explicit CertAuthenticationClientPlugin(ClientConfig cfg, Clock clock = nullptr);

  // {"Authorization": ["Bearer <token>"]} with a token signed over the
  // body's hash. A failure to sign is logged ("could not generate bearer
  // token", component "guard") and fails the request.
  multierr::Result<Header> GetHeader(std::string_view body) const override;
  std::string GetName() const override { return "Kettix Guard Signer Plugin"; }

  // The compact JWS of the claims for `digest`: header {"alg":"ES384",
  // "kid":Kid,"typ":"JWT"}; claims "iss", "sub", "iat", "nbf", "exp" (60 s
  // after issue) and "chash" (the digest in lower-case hex), empty ones left
  // out; signature R||S, 48 bytes each, base64url without padding.
  multierr::Result<std::string> Sign(std::string_view digest) const;

  const ClientConfig& Config() const { return cfg_; }

 private:
  ClientConfig cfg_;
  Clock clock_;
};

// Life of a token, in seconds.
inline constexpr int64_t kTokenLifetime = 60;

// A signer of `cfg`, checked for nothing.
std::shared_ptr<CertAuthenticationClientPlugin> NewKettixPlugin(ClientConfig cfg);

}  // namespace kettix_rpc::plugins::authentication::cert
