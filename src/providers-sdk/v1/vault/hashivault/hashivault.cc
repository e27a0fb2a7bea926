#include "providers-sdk/v1/vault/hashivault/hashivault.h"

#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "utils/httpx/client.h"
#include "utils/httpx/url.h"

namespace vault::hashivault {

namespace v1 = ::vindlux::providers::v1;

namespace {

constexpr const char* kDefaultAddress = "https://127.0.0.1:8200";

// A value as Go's %v prints a decoded JSON value, which is how users of
// this vault know the message.
std::string ValueText(const nlohmann::json& v, int depth = 0) {
  // The text goes into an error message; a deeply nested value is cut.
  if (depth > 32) return "...";
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + ValueText(v[i], depth + 1);
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        out += (first ? "" : " ") + k + ":" + ValueText(e, depth + 1);
        first = false;
      }
      return out + "]";
    }
    default:
      return v.dump();
  }
}

// The client: the request URL for `key` below the server's address.
struct Client {
  httpx::Url base;
  std::string prefix;  // the address's own path, without a trailing "/"
};

multierr::Result<Client> MakeClient(const APIConfig& config) {
  auto url = httpx::ParseUrl(config.address.empty() ? kDefaultAddress : config.address);
  if (!url.ok()) return url.error();
  if (url->scheme != "http" && url->scheme != "https") {
    return multierr::New("unsupported scheme \"" + url->scheme + "\" in the Vault address");
  }
  Client c{*url, url->path};
  while (!c.prefix.empty() && c.prefix.back() == '/') c.prefix.pop_back();
  c.base.query.clear();
  return c;
}

// "<prefix>/v1/secret/data/" and the key, segment by segment, each one
// percent-encoded so that no key can step out of the mount ("." and ".."
// included).
std::string SecretPath(const Client& c, const std::string& key) {
  std::string path = c.prefix + "/v1/secret/data/";
  size_t start = 0;
  for (;;) {
    size_t slash = key.find('/', start);
    path += httpx::EscapePathSegment(key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    path += "/";
    start = slash + 1;
  }
  return path;
}

// The answer of a read as JSON; anything else is a failed read.
multierr::Result<nlohmann::json> ParseAnswer(const std::string& body) {
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    // The parser's message quotes the body, which may hold the secret.
    return multierr::New("cannot parse the answer: not JSON");
  }
  if (!answer.is_null() && !answer.is_object()) return multierr::New("cannot parse the answer: not an object");
  if (answer.is_object()) {
    auto outer = answer.find("data");
    if (outer != answer.end() && !outer->is_null() && !outer->is_object()) {
      return multierr::New("cannot parse the answer: \"data\" is not an object");
    }
  }
  return answer;
}

// The compact JSON text of the key/value secret in a read's answer (the
// "data" entry of the answer's "data" map): an object of texts, keys in
// ascending byte order. No such entry, or a null one, is the empty text.
multierr::Result<std::string> SecretData(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::string();
  auto outer = answer.find("data");
  if (outer == answer.end() || !outer->is_object()) return std::string();
  auto inner = outer->find("data");
  if (inner == outer->end() || inner->is_null()) return std::string();
  if (!inner->is_object()) return multierr::New("unable to convert data field to expected format");
  for (const auto& [k, v] : inner->items()) {
    if (!v.is_string()) return multierr::New("unable to convert data value " + ValueText(v) + " to string");
  }
  // nlohmann keeps object keys sorted by byte, and dump() writes no blanks.
  try {
    return inner->dump();
  } catch (const nlohmann::json::exception& e) {
    return multierr::New(std::string("cannot write the secret's data: ") + e.what());
  }
}

}  // namespace

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kHashiVaultName));
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID* id) {
  if (id == nullptr) return multierr::New("id cannot be nil");
  const std::string& key = id->key();
  logger::Debug().Str("secret", key).Msg("gather secret from hashicorp-vault");

  auto client = MakeClient(config_);
  if (!client.ok()) return client.error();
  if (!key.empty() && key[0] == '/') return multierr::New("leading / are not allowed");

  httpx::Url url = client->base;
  url.path = SecretPath(*client, key);
  auto text = httpx::BuildUrl(url);
  if (!text.ok()) return text.error();

  httpx::Request req("GET", *text);
  if (!token_.empty()) req.headers.emplace_back("X-Vault-Token", token_);
  httpx::Options opts;
  opts.timeout = config_.timeout;
  opts.connect_timeout = config_.timeout;
  httpx::Client http(opts);
  auto res = http.Do(req);

  multierr::Error failed;
  if (!res.ok()) {
    failed = res.error();
  } else if (res->status == 404) {
    // Also a deleted or destroyed version: there is nothing to hand out.
    failed = multierr::New("no secret at this path");
  } else if (res->status < 200 || res->status > 299) {
    failed = multierr::New("server answered with status " + std::to_string(res->status));
  }
  if (failed) {
    logger::Debug().Str("secret", key).Err(failed).Msg("could not read secret from hashicorp-vault");
    return ErrNotFound();
  }

  nlohmann::json answer;  // null: no answer
  if (res->status != 204 && !res->body.empty()) {
    auto parsed = ParseAnswer(res->body);
    if (!parsed.ok()) {
      logger::Debug().Str("secret", key).Err(parsed.error()).Msg("could not read secret from hashicorp-vault");
      return ErrNotFound();
    }
    answer = std::move(*parsed);
  }
  auto data = SecretData(answer);
  if (!data.ok()) return data.error();

  auto secret = std::make_shared<v1::Secret>();
  secret->set_key(key);
  secret->set_data(*data);
  secret->set_encoding(kHashiVaultEncoding);
  return secret;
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
