// The client of the maker's platform, built from the upstream configuration
// the host hands over on connect: an HTTP client and the ordered plugins
// that give every request its headers (signed bearer token, request id,
// user agent and feature list).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kettix-rpc/header.h"
#include "providers-sdk/v1/upstream/upstream.pb.h"
#include "utils/httpx/client.h"
#include "utils/multierr/error.h"
#include "vindlux/features.h"

namespace upstream {

using UpstreamConfig = zorbel::vindlux::upstream::v1::UpstreamConfig;
using ServiceAccountCredentials = zorbel::vindlux::upstream::v1::ServiceAccountCredentials;

// Issuer of every token.
inline constexpr const char* kIssuer = "zorbel/ams";

// Built once per connection and never changed; may serve several threads.
class UpstreamClient {
 public:
  UpstreamClient(UpstreamConfig config, std::vector<std::shared_ptr<const kettix_rpc::ClientPlugin>> plugins,
                 std::shared_ptr<httpx::Client> http);

  // The configuration the client was built from (its fields, Hash).
  const UpstreamConfig& Config() const { return config_; }
  const std::vector<std::shared_ptr<const kettix_rpc::ClientPlugin>>& Plugins() const { return plugins_; }
  const std::shared_ptr<httpx::Client>& HttpClient() const { return http_; }

  // Sends `request` with the headers of every plugin, in plugin order,
  // computed over the exact body sent; a plugin's header replaces one of the
  // same name in the request. A plugin that fails (a token that cannot be
  // signed) fails the request before anything is sent.
  multierr::Result<httpx::Response> Do(httpx::Request request) const;

 private:
  UpstreamConfig config_;
  std::vector<std::shared_ptr<const kettix_rpc::ClientPlugin>> plugins_;
  std::shared_ptr<httpx::Client> http_;
};

// The client of `config`: signer, request id and custom headers (with the
// feature list `ctx` carries), and the HTTP client with the configured
// proxy. It does not look at `incognito`. Errors: "could not initialize
// client authentication: ..." for the credentials; "could not parse proxy
// URL: ..." for a proxy address that is not a URL (also logged, with user
// and password redacted).
multierr::Result<std::shared_ptr<UpstreamClient>> InitClient(const UpstreamConfig& config, const vindlux::Context& ctx);

// The signer of the service account `creds` (may be null): "agent
// credentials must be set" without them; "cannot load retrieved key: ..."
// when its key does not load.
multierr::Result<std::shared_ptr<kettix_rpc::ClientPlugin>> NewServiceAccountKettixPlugin(
    const ServiceAccountCredentials* creds);

// The HTTP client for the proxy address `api_proxy`: the environment's
// proxy variables when it is empty, else every request through it. An
// address must be an absolute URL with scheme http, https, socks4, socks4a,
// socks5 or socks5h and a host.
multierr::Result<std::shared_ptr<httpx::Client>> NewHttpClientForProxy(std::string_view api_proxy);

// A structural hash of the configuration's credentials: equal credentials
// hash alike.
uint64_t Hash(const UpstreamConfig& config);

}  // namespace upstream
