/*
 * Turns a request into an authorised call to a Google API, and the answer into a JSON document or
 * an error. ApiClient::Json goes through Send, which obtains the bearer token and does the
 * exchange, and hands a status outside 2xx to ErrorOf, which takes the service's explanation from
 * the body. ApiStatus finds that status again in the error chain, so callers can branch on it
 * after wrapping. Address overrides sit apart in a process-wide map under one mutex.
 */
#include "providers-sdk/v1/vault/internal/gcp/api.h"

#include <map>

#include "utils/syncx/mutex.h"

namespace vault::internal::gcp {

namespace {

using nlohmann::json;

syncx::Mutex& OverrideMu() {
  static syncx::Mutex mu;
  return mu;
}
std::map<Api, std::string>& Overrides() REQUIRES(OverrideMu()) {
  static std::map<Api, std::string> m;
  return m;
}

// Parts of an answer can have an unexpected type, so a value that is not an object gives empty
// text, as a missing or non-string member does.
std::string Text(const json& doc, const char* key) {
  if (!doc.is_object()) return std::string();
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string BaseUrl(Api api) {
  {
    syncx::MutexLock lock(OverrideMu());
    auto it = Overrides().find(api);
    if (it != Overrides().end()) return it->second;
  }
  switch (api) {
    case Api::kSecretManager:
      return "https://secretmanager.googleapis.com";
    case Api::kCloudKms:
      return "https://cloudkms.googleapis.com";
    case Api::kStorage:
      return "https://storage.googleapis.com";
  }
  return std::string();
}

void SetBaseUrlForTesting(Api api, std::string base_url) {
  syncx::MutexLock lock(OverrideMu());
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  // The slashes at the end are gone by now, so text made of slashes alone also counts as empty and
  // restores the public address.
  if (base_url.empty()) {
    Overrides().erase(api);
  } else {
    Overrides()[api] = std::move(base_url);
  }
}

ApiError::ApiError(std::string what, int status, std::string message, std::string reason)
    : what_(std::move(what)), status_(status), message_(std::move(message)), reason_(std::move(reason)) {}

std::string ApiError::Text() const {
  std::string out = what_ + ": status " + std::to_string(status_);
  if (!reason_.empty()) out += " " + reason_;
  if (!message_.empty()) out += ": " + message_;
  return out;
}

int ApiStatus(const multierr::Error& err) {
  auto* e = err.As<ApiError>();
  return e ? e->status() : 0;
}

ApiClient::ApiClient(std::string what, std::shared_ptr<TokenSource> tokens, httpx::Options options)
    : what_(std::move(what)), tokens_(std::move(tokens)), http_(std::make_shared<httpx::Client>(std::move(options))) {}

multierr::Result<httpx::Response> ApiClient::Send(httpx::Request request) const {
  if (tokens_) {
    // Asking the source on each request leaves renewal to it; when that fails, nothing is sent.
    auto token = tokens_->AccessToken();
    if (!token.ok()) return multierr::Wrap(token.error(), what_);
    request.headers.emplace_back("Authorization", "Bearer " + *token);
  }
  auto res = http_->Do(request);
  if (!res.ok()) return multierr::Wrap(res.error(), what_);
  return res;
}

multierr::Error ApiClient::ErrorOf(const httpx::Response& res) const {
  json doc;
  try {
    doc = json::parse(res.body);
  } catch (const json::exception&) {
    // A body that is not JSON still leads to an ApiError with the status, just without message and
    // reason.
    doc = json();
  }
  std::string message;
  std::string reason;
  if (doc.is_object() && doc.contains("error")) {
    const json& e = doc["error"];
    if (e.is_object()) {
      message = Text(e, "message");
      reason = Text(e, "status");
      // Without a status name the first entry of the list decides:
      // {"errors":[{"reason":"conditionNotMet"}]} gives conditionNotMet.
      if (reason.empty() && e.contains("errors") && e["errors"].is_array() && !e["errors"].empty()) {
        reason = Text(e["errors"][0], "reason");
      }
    } else if (e.is_string()) {
      reason = e.get<std::string>();
      message = Text(doc, "error_description");
    }
  }
  return multierr::Error(std::make_shared<ApiError>(what_, res.status, message, reason));
}

multierr::Result<json> ApiClient::Json(httpx::Request request) const {
  auto res = Send(std::move(request));
  if (!res.ok()) return res.error();
  if (res->status < 200 || res->status > 299) return ErrorOf(*res);
  // Empty text would not parse, so a success without content becomes an empty object.
  if (res->body.empty()) return json::object();
  try {
    return json::parse(res->body);
  } catch (const json::exception&) {
    return multierr::New(what_ + ": answer is not valid JSON");
  }
}

multierr::Result<std::string> DumpJson(const json& doc) {
  try {
    return doc.dump();
  } catch (const json::exception&) {
    return multierr::New("request text is not valid UTF-8");
  }
}

}  // namespace vault::internal::gcp
