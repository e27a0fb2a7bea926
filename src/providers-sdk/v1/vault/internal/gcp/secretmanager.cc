/*
 * Fetches one version of a secret from Secret Manager and returns its decoded bytes. A client,
 * built on default credentials or a given token source, checks the three name parts, sends a
 * single GET and follows the JSON answer down to its base64 data. The name builder and the id
 * check are free functions without state.
 */
#include "providers-sdk/v1/vault/internal/gcp/secretmanager.h"

#include <cctype>

#include "utils/base64/base64.h"
#include "utils/httpx/url.h"

namespace vault::internal::gcp {

// Joins the parts as they are, with no check or escaping, so the result is a resource name and not
// a URL path. AccessSecretVersion builds its own escaped path.
std::string SecretVersionName(std::string_view project, std::string_view secret, std::string_view version) {
  std::string out = "projects/";
  out.append(project).append("/secrets/").append(secret).append("/versions/").append(version);
  return out;
}

bool IsValidSecretId(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  // The loop variable is unsigned because std::isalnum is undefined for negative values, which
  // bytes above 127 can be as plain char.
  for (unsigned char c : id) {
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

multierr::Result<SecretManagerClient> SecretManagerClient::New() {
  auto tokens = FindDefaultCredentials();
  if (!tokens.ok()) return tokens.error();
  return SecretManagerClient(*tokens);
}

SecretManagerClient::SecretManagerClient(std::shared_ptr<TokenSource> tokens)
    : api_("Secret Manager", std::move(tokens)) {}

multierr::Result<std::string> SecretManagerClient::AccessSecretVersion(std::string_view project,
                                                                       std::string_view secret,
                                                                       std::string_view version) const {
  if (project.empty()) return multierr::New("Secret Manager: empty project id");
  if (!IsValidSecretId(secret)) return multierr::New("Secret Manager: invalid secret id");
  if (version.empty()) return multierr::New("Secret Manager: empty version");
  // The version is only known to be non-empty, so it is escaped like the other parts. ":access" is
  // added after escaping and keeps its literal colon: "latest" ends the URL in
  // "/versions/latest:access".
  std::string url = BaseUrl(Api::kSecretManager) + "/v1/projects/" + httpx::EscapePathSegment(project) + "/secrets/" +
                    httpx::EscapePathSegment(secret) + "/versions/" + httpx::EscapePathSegment(version) + ":access";
  auto doc = api_.Json({"GET", url});
  if (!doc.ok()) return doc.error();
  const auto& d = *doc;
  // Indexing a const JSON object with a missing key is undefined in nlohmann::json, so contains()
  // has to come first.
  if (!d.is_object() || !d.contains("payload") || !d["payload"].is_object()) {
    return multierr::New("Secret Manager: answer without payload");
  }
  const auto& payload = d["payload"];
  // Missing data counts as an empty secret, not as an error, since protobuf's JSON form may omit
  // empty bytes fields.
  if (!payload.contains("data")) return std::string();
  if (!payload["data"].is_string()) return multierr::New("Secret Manager: payload data is not a string");
  auto data = base64::Decode(payload["data"].get_ref<const std::string&>());
  if (!data) return multierr::New("Secret Manager: payload data is not valid base64");
  return std::move(*data);
}

}  // namespace vault::internal::gcp
