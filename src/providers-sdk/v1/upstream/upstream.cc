/*
 * Builds the client that puts signed headers on requests and sends them, and hashes the
 * credentials it is built from. InitClient makes the signer from the service account, adds the
 * default plugins after it and then creates the HTTP client for the configured proxy; failure of
 * the signer or the HTTP client ends it with a wrapped error. UpstreamClient::Do later runs each
 * request through the plugins in that same order before passing it on. Hash is independent of the
 * client and reads only the configuration.
 */
#include "providers-sdk/v1/upstream/upstream.h"

#include <strings.h>

#include "kettix-rpc/http_client.h"
#include "kettix-rpc/plugins/authentication/cert/cert.h"
#include "kettix-rpc/plugins/kettixguard/crypto/crypto.h"
#include "logger/logger.h"
#include "utils/httpx/url.h"
#include "utils/kettix/kettix.h"
#include "utils/multierr/cut.h"

namespace upstream {

namespace cert = kettix_rpc::plugins::authentication::cert;
namespace crypto = kettix_rpc::plugins::kettixguard::crypto;

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  // The length test comes first, so both views hold the number of bytes strncasecmp is given and
  // need no terminating zero.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// FNV-1a, 64 bits.
class Fnv {
 public:
  void Add(std::string_view bytes) {
    // Reading as unsigned char keeps bytes from 0x80 up from being sign-extended into the upper
    // bits. The product wraps modulo 2^64, as the hash intends.
    for (unsigned char c : bytes) {
      h_ ^= c;
      h_ *= 0x100000001b3ull;
    }
  }
  // A field: its number, its length and its bytes, so that no two records
  // share one byte stream.
  void Field(uint8_t number, std::string_view value) {
    char n = static_cast<char>(number);
    Add(std::string_view(&n, 1));
    uint64_t len = value.size();
    char buf[8];
    // The length goes in low byte first on any machine: 300 becomes 0x2C, 0x01 and six zero bytes.
    // Without it, "ab" followed by "c" could not be told from "a" followed by "bc" by the values
    // alone.
    for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
    Add(std::string_view(buf, 8));
    Add(value);
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace

UpstreamClient::UpstreamClient(UpstreamConfig config,
                               std::vector<std::shared_ptr<const kettix_rpc::ClientPlugin>> plugins,
                               std::shared_ptr<httpx::Client> http)
    : config_(std::move(config)), plugins_(std::move(plugins)), http_(std::move(http)) {}

// `request` is taken by value, so header changes stay out of the caller's copy.
multierr::Result<httpx::Response> UpstreamClient::Do(httpx::Request request) const {
  for (const auto& plugin : plugins_) {
    // Headers may depend on the body, so the body must not change between this call and the
    // sending.
    auto header = plugin->GetHeader(request.body);
    if (!header.ok()) return multierr::Wrap(header.error(), "request headers of " + plugin->GetName());
    for (const auto& [name, values] : *header) {
      // Old headers are removed once per name, before the loop adds the new values, so a plugin
      // can give several values for one name. Names match without regard to case, and a later
      // plugin also displaces what an earlier one set.
      std::erase_if(request.headers, [&, n = name](const auto& h) { return EqualFold(h.first, n); });
      for (const auto& v : values) request.headers.emplace_back(name, v);
    }
  }
  return http_->Do(request);
}

multierr::Result<std::shared_ptr<kettix_rpc::ClientPlugin>> NewServiceAccountKettixPlugin(
    const ServiceAccountCredentials* creds) {
  // InitClient passes null when the configuration has no credentials, which makes this the error
  // for that case.
  if (creds == nullptr) return multierr::New("agent credentials must be set");
  auto key = crypto::PrivateKeyFromBytes(creds->private_key());
  if (!key.ok()) return multierr::New("cannot load retrieved key: " + key.error().Text());
  logger::Debug().Str("kid", creds->zem()).Str("issuer", kIssuer).Msg("initialize client authentication");
  cert::ClientConfig cfg;
  // The same identifier serves as token subject and key id.
  cfg.Subject = creds->zem();
  cfg.Issuer = kIssuer;
  cfg.Kid = creds->zem();
  cfg.PrivateKey = *key;
  // Both switches are negative, so false leaves content hashing and token expiry on.
  cfg.DisableContentHashing = false;
  cfg.NoExpiration = false;
  return std::shared_ptr<kettix_rpc::ClientPlugin>(cert::NewKettixPlugin(std::move(cfg)));
}

multierr::Result<std::shared_ptr<httpx::Client>> NewHttpClientForProxy(std::string_view api_proxy) {
  // An empty address is handled before parsing and leaves the proxy choice to the default client.
  if (api_proxy.empty()) return kettix_rpc::NewHttpClient();
  auto url = httpx::ParseUrl(api_proxy);
  if (!url.ok()) return url.error();
  const std::string& scheme = url->scheme;
  // An address can parse as a URL and still have a scheme the client is not meant to use, so the
  // scheme is checked separately.
  if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks4a" && scheme != "socks5" &&
      scheme != "socks5h") {
    return multierr::New("unsupported proxy scheme \"" + multierr::Excerpt(scheme) + "\"");
  }
  return kettix_rpc::NewHttpClient({kettix_rpc::WithProxy(std::string(api_proxy))});
}

multierr::Result<std::shared_ptr<UpstreamClient>> InitClient(const UpstreamConfig& config,
                                                             const vindlux::Context& ctx) {
  auto signer = NewServiceAccountKettixPlugin(config.has_creds() ? &config.creds() : nullptr);
  if (!signer.ok()) return multierr::Wrap(signer.error(), "could not initialize client authentication");

  // The signer stands first and the default plugins follow in the order they are returned; Do
  // applies them in this order.
  std::vector<std::shared_ptr<const kettix_rpc::ClientPlugin>> plugins = {*signer};
  for (auto& p : kettix::DefaultKettixPlugins(vindlux::GetFeatures(ctx).bytes())) plugins.push_back(std::move(p));

  // The address comes from the host with the connect request: a bad one
  // fails that connect, never the process.
  auto http = NewHttpClientForProxy(config.api_proxy());
  if (!http.ok()) {
    // The log entry carries the redacted address, since a proxy URL may contain a user and
    // password.
    logger::Error()
        .Err(http.error())
        .Str("api-proxy", httpx::Redact(config.api_proxy()))
        .Msg("could not parse proxy URL");
    return multierr::Wrap(http.error(), "could not parse proxy URL");
  }
  return std::make_shared<UpstreamClient>(config, std::move(plugins), std::move(*http));
}

// Covers the credentials only: two configurations that differ just in `api_proxy` hash alike. The
// field numbers and their order are part of the result, so changing either changes every hash.
uint64_t Hash(const UpstreamConfig& config) {
  Fnv h;
  if (!config.has_creds()) {
    // Number 0 is used for nothing else, so missing credentials feed in different bytes from
    // credentials whose fields are all empty.
    h.Field(0, "");
    return h.value();
  }
  const ServiceAccountCredentials& c = config.creds();
  h.Field(1, c.zem());
  h.Field(2, c.parent_zem());
  h.Field(3, c.private_key());
  h.Field(4, c.certificate());
  h.Field(5, c.api_endpoint());
  h.Field(6, c.scope_zem());
  return h.value();
}

}  // namespace upstream
