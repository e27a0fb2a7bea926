/*
 * Finds Google credentials and trades them for short-lived access tokens. FindDefaultCredentials
 * picks a place to load from; CredentialsFromJson checks a key file and builds the matching
 * source, while the metadata server gets a source of its own. The sources differ in Fetch, which
 * makes one token request and passes the answer to ParseTokenResponse. TokenSource::AccessToken
 * wraps Fetch with a mutex and a kept token, so requests sharing a source also share its token.
 */
#include "providers-sdk/v1/vault/internal/gcp/auth.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "providers-sdk/v1/vault/internal/gcp/crypto.h"
#include "utils/base64/base64.h"
#include "utils/httpx/url.h"

namespace vault::internal::gcp {

namespace {

using nlohmann::json;

// This is 1 MiB, or 1048576 bytes; a longer file is refused instead of being loaded whole.
constexpr size_t kMaxKeyFileBytes = size_t{1} << 20;
// A kept token is renewed this long before it expires.
constexpr auto kExpiryMargin = std::chrono::seconds(60);

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Text(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty Error means the address passed. The check runs before a source is built, so a malformed
// token_uri is reported when the credentials load and not at the first request.
multierr::Error CheckTokenUri(const std::string& uri) {
  auto u = httpx::ParseUrl(uri);
  if (!u.ok() || (u->scheme != "https" && u->scheme != "http")) {
    return multierr::New("credentials file: token_uri is not an http or https URL");
  }
  return {};
}

// The answer of a token endpoint (OAuth2 token response).
multierr::Result<Token> ParseTokenResponse(const httpx::Response& res, std::string_view what) {
  json doc;
  try {
    doc = json::parse(res.body);
  } catch (const json::exception&) {
    // The parse failure is put off: with a null document the status can still be reported below,
    // and a 200 answer is then rejected as not being an object.
    doc = json();
  }
  if (res.status != 200) {
    std::string why = doc.is_object() ? Text(doc, "error") : std::string();
    std::string desc = doc.is_object() ? Text(doc, "error_description") : std::string();
    // The parts join up as, for example, "service account token: token request answered 400:
    // invalid_grant: " and the description; members that are absent leave no stray separator.
    std::string msg = std::string(what) + ": token request answered " + std::to_string(res.status);
    if (!why.empty()) msg += ": " + why;
    if (!desc.empty()) msg += ": " + desc;
    return multierr::New(msg);
  }
  if (!doc.is_object()) return multierr::New(std::string(what) + ": token answer is not a JSON object");
  Token t;
  t.access_token = Text(doc, "access_token");
  if (t.access_token.empty()) return multierr::New(std::string(what) + ": token answer without access_token");
  // One hour is assumed when the answer gives no numeric lifetime.
  int64_t expires_in = 3600;
  if (auto it = doc.find("expires_in"); it != doc.end() && it->is_number()) {
    // The range is limited before the cast because converting a double that does not fit int64_t
    // is undefined, and a huge lifetime could overflow the clock's time point. So -5 becomes 0,
    // which makes the next call fetch again, and 1e30 becomes 31536000 seconds, or 365 days.
    double d = it->get<double>();
    if (d < 0) d = 0;
    if (d > 86400.0 * 365) d = 86400.0 * 365;
    expires_in = static_cast<int64_t>(d);
  }
  t.expiry = std::chrono::system_clock::now() + std::chrono::seconds(expires_in);
  return t;
}

std::shared_ptr<httpx::Client> NewHttp() { return std::make_shared<httpx::Client>(DefaultHttpOptions()); }

class ServiceAccountSource final : public TokenSource {
 public:
  ServiceAccountSource(std::string email, std::string key_pem, std::string key_id, std::string token_uri,
                       std::string scope)
      : email_(std::move(email)),
        key_pem_(std::move(key_pem)),
        key_id_(std::move(key_id)),
        token_uri_(std::move(token_uri)),
        scope_(std::move(scope)),
        http_(NewHttp()) {}
  std::string Kind() const override { return "service account " + email_; }

 protected:
  // Signs a new assertion for each token, since an assertion expires after an hour. Its audience
  // is the same token_uri_ it is posted to, as the endpoint checks that the assertion was meant
  // for it.
  multierr::Result<Token> Fetch() override {
    auto assertion = MakeAssertion(key_pem_, key_id_, email_, scope_, token_uri_, std::chrono::system_clock::now());
    if (!assertion.ok()) return assertion.error();
    auto res = http_->Do({"POST",
                          token_uri_,
                          {{"Content-Type", "application/x-www-form-urlencoded"}},
                          httpx::FormEncode({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                                             {"assertion", *assertion}})});
    if (!res.ok()) return multierr::Wrap(res.error(), "service account token");
    return ParseTokenResponse(*res, "service account token");
  }

 private:
  std::string email_, key_pem_, key_id_, token_uri_, scope_;
  std::shared_ptr<httpx::Client> http_;
};

class AuthorizedUserSource final : public TokenSource {
 public:
  AuthorizedUserSource(std::string client_id, std::string client_secret, std::string refresh_token,
                       std::string token_uri)
      : client_id_(std::move(client_id)),
        client_secret_(std::move(client_secret)),
        refresh_token_(std::move(refresh_token)),
        token_uri_(std::move(token_uri)),
        http_(NewHttp()) {}
  std::string Kind() const override { return "authorized user"; }

 protected:
  // Sends the same refresh token each time; just the access token and its lifetime are taken from
  // the answer.
  multierr::Result<Token> Fetch() override {
    auto res = http_->Do({"POST",
                          token_uri_,
                          {{"Content-Type", "application/x-www-form-urlencoded"}},
                          httpx::FormEncode({{"client_id", client_id_},
                                             {"client_secret", client_secret_},
                                             {"grant_type", "refresh_token"},
                                             {"refresh_token", refresh_token_}})});
    if (!res.ok()) return multierr::Wrap(res.error(), "authorized user token");
    return ParseTokenResponse(*res, "authorized user token");
  }

 private:
  std::string client_id_, client_secret_, refresh_token_, token_uri_;
  std::shared_ptr<httpx::Client> http_;
};

// Out of line: GCC 12 warns wrongly about the optional proxy text when this
// is inlined into the caller.
[[gnu::noinline]] httpx::Options MetadataHttpOptions(std::chrono::milliseconds total) {
  httpx::Options o;
  // The short connect limit keeps the credentials search from waiting long on a machine where
  // nothing listens at the metadata address.
  o.connect_timeout = std::chrono::seconds(1);
  o.timeout = total;
  o.proxy = std::string();  // the metadata server is never reached through a proxy
  o.max_response_bytes = size_t{1} << 20;
  return o;
}

class MetadataSource final : public TokenSource {
 public:
  // The host goes into the URL as given, so it must already be a valid host or host:port;
  // FindDefaultCredentials parses it first. A token may take 10 seconds in total, against 2 for
  // the probe.
  MetadataSource(std::string host, std::string scope)
      : host_(std::move(host)),
        scope_(std::move(scope)),
        http_(std::make_shared<httpx::Client>(MetadataHttpOptions(std::chrono::seconds(10)))) {}
  std::string Kind() const override { return "metadata server"; }

 protected:
  multierr::Result<Token> Fetch() override {
    std::string url = "http://" + host_ + "/computeMetadata/v1/instance/service-accounts/default/token?" +
                      httpx::FormEncode({{"scopes", scope_}});
    // The metadata server refuses requests without this header.
    auto res = http_->Do({"GET", url, {{"Metadata-Flavor", "Google"}}});
    if (!res.ok()) return multierr::Wrap(res.error(), "metadata server token");
    return ParseTokenResponse(*res, "metadata server token");
  }

 private:
  std::string host_, scope_;
  std::shared_ptr<httpx::Client> http_;
};

// Has three outcomes: an error, an empty optional for a file that is absent and may be, or the
// text. An empty file counts as present and gives empty text, which then fails as JSON.
multierr::Result<std::optional<std::string>> ReadKeyFile(const std::string& path, bool missing_ok) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Just a missing file or directory counts as absent. A file that exists but cannot be opened,
    // for instance for lack of permission, stays an error, so the search does not silently move on
    // to other credentials.
    if (missing_ok && (errno == ENOENT || errno == ENOTDIR)) return std::optional<std::string>();
    return multierr::New("cannot read credentials file " + path + ": " + std::strerror(errno));
  }
  std::string text;
  char buf[8192];
  // The last, partial block makes read fail although it delivered bytes, so gcount decides whether
  // to go on. A file of 20000 bytes arrives as 8192, 8192 and 3616.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    // Checking after each block bounds memory to the limit plus one block, even for a path that
    // never ends, such as a device.
    if (text.size() > kMaxKeyFileBytes) return multierr::New("credentials file " + path + " is too large");
  }
  // The loop also ends on a read error; bad() tells that from the normal end of file, so a
  // truncated key is not passed on.
  if (in.bad()) return multierr::New("cannot read credentials file " + path);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

multierr::Result<std::string> TokenSource::AccessToken() {
  // The lock stays held during Fetch, so callers arriving together wait for one token request and
  // then share its result, at the price of waiting for the network.
  syncx::MutexLock lock(mu_);
  // With a lifetime of 3600 seconds the token is reused for the first 3540; the margin leaves a
  // request time to arrive before expiry. A lifetime of 60 seconds or less means a fetch on each
  // call.
  if (!cached_.access_token.empty() && std::chrono::system_clock::now() + kExpiryMargin < cached_.expiry) {
    return cached_.access_token;
  }
  auto t = Fetch();
  // A failure leaves cached_ as it was and is not remembered, so the next call tries again.
  if (!t.ok()) return t.error();
  cached_ = *t;
  return cached_.access_token;
}

httpx::Options DefaultHttpOptions() {
  httpx::Options o;
  o.connect_timeout = std::chrono::seconds(10);
  o.timeout = std::chrono::seconds(30);
  return o;
}

// The caller passes the time in, which makes the claims depend on the arguments alone. An empty
// key_id leaves "kid" out of the header.
multierr::Result<std::string> MakeAssertion(std::string_view private_key_pem, std::string_view key_id,
                                            std::string_view client_email, std::string_view scope,
                                            std::string_view audience, std::chrono::system_clock::time_point now) {
  int64_t iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!key_id.empty()) header["kid"] = std::string(key_id);
  json claims = {{"iss", std::string(client_email)},
                 {"scope", std::string(scope)},
                 {"aud", std::string(audience)},
                 {"iat", iat},
                 {"exp", iat + 3600}};
  std::string signing_input;
  try {
    // The signature covers exactly this encoded text, so the same string must be both signed and
    // returned; dumping the JSON a second time for the result would risk a mismatch.
    signing_input = base64::RawUrlEncoding(header.dump()) + "." + base64::RawUrlEncoding(claims.dump());
  } catch (const json::exception&) {
    return multierr::New("service account assertion: text is not valid UTF-8");
  }
  auto sig = SignRs256(private_key_pem, signing_input);
  if (!sig.ok()) return multierr::Wrap(sig.error(), "service account assertion");
  return signing_input + "." + base64::RawUrlEncoding(*sig);
}

multierr::Result<std::shared_ptr<TokenSource>> CredentialsFromJson(std::string_view text, std::string_view scope) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception&) {
    return multierr::New("credentials file is not valid JSON");
  }
  if (!doc.is_object()) return multierr::New("credentials file is not a JSON object");
  std::string type = Text(doc, "type");
  std::string token_uri = Text(doc, "token_uri");
  if (token_uri.empty()) token_uri = kDefaultTokenUri;
  if (auto err = CheckTokenUri(token_uri)) return err;
  if (type == "service_account") {
    std::string email = Text(doc, "client_email");
    std::string key = Text(doc, "private_key");
    if (email.empty() || key.empty()) {
      return multierr::New("service account credentials need client_email and private_key");
    }
    // Testing the key now reports a damaged one while loading, before a token request needs it.
    if (auto err = CheckRsaPrivateKey(key)) return multierr::Wrap(err, "service account credentials");
    return std::shared_ptr<TokenSource>(
        std::make_shared<ServiceAccountSource>(email, key, Text(doc, "private_key_id"), token_uri, std::string(scope)));
  }
  if (type == "authorized_user") {
    std::string id = Text(doc, "client_id");
    std::string secret = Text(doc, "client_secret");
    std::string refresh = Text(doc, "refresh_token");
    if (id.empty() || secret.empty() || refresh.empty()) {
      return multierr::New("authorized user credentials need client_id, client_secret and refresh_token");
    }
    return std::shared_ptr<TokenSource>(std::make_shared<AuthorizedUserSource>(id, secret, refresh, token_uri));
  }
  if (type.empty()) return multierr::New("credentials file has no type");
  return multierr::New("unsupported credentials type \"" + type + "\"");
}

std::string MetadataHost() {
  std::string host = Env("GCE_METADATA_HOST");
  return host.empty() ? std::string("169.254.169.254") : host;
}

bool MetadataServerAvailable() {
  auto hp = httpx::ParseHostPort(MetadataHost());
  if (!hp.ok()) return false;
  httpx::Client client(MetadataHttpOptions(std::chrono::seconds(2)));
  auto res = client.Do({"GET", "http://" + hp->String() + "/", {{"Metadata-Flavor", "Google"}}});
  // Some other server may answer at this address, so the reply must carry the flavor header too;
  // its status is not considered.
  return res.ok() && res->Header("Metadata-Flavor") == "Google";
}

multierr::Result<std::shared_ptr<TokenSource>> FindDefaultCredentials(std::string_view scope) {
  // A path set here is binding: a missing or unusable file ends the search with an error and does
  // not fall through to the next place.
  if (std::string path = Env("GOOGLE_APPLICATION_CREDENTIALS"); !path.empty()) {
    auto text = ReadKeyFile(path, false);
    if (!text.ok()) return multierr::Wrap(text.error(), "GOOGLE_APPLICATION_CREDENTIALS");
    // The first star unwraps the Result, the second the optional, which has a value here because a
    // missing file was not allowed.
    auto creds = CredentialsFromJson(**text, scope);
    if (!creds.ok()) return multierr::Wrap(creds.error(), "GOOGLE_APPLICATION_CREDENTIALS " + path);
    return creds;
  }
  if (std::string home = Env("HOME"); !home.empty()) {
    std::string path = home + "/.config/gcloud/application_default_credentials.json";
    auto text = ReadKeyFile(path, true);
    if (!text.ok()) return text.error();
    // Just an absent file lets the search continue; one that is present but invalid has to be
    // reported.
    if (text->has_value()) {
      auto creds = CredentialsFromJson(**text, scope);
      if (!creds.ok()) return multierr::Wrap(creds.error(), path);
      return creds;
    }
  }
  auto hp = httpx::ParseHostPort(MetadataHost());
  // Parsing before the probe gives a malformed host its own error, where the probe would merely
  // say that no server is available.
  if (!hp.ok()) return multierr::Wrap(hp.error(), "GCE_METADATA_HOST");
  if (MetadataServerAvailable()) {
    return std::shared_ptr<TokenSource>(std::make_shared<MetadataSource>(hp->String(), std::string(scope)));
  }
  return multierr::New(
      "could not find default credentials: GOOGLE_APPLICATION_CREDENTIALS is not set, there is no "
      "application default credentials file, and no metadata server answers");
}

}  // namespace vault::internal::gcp
