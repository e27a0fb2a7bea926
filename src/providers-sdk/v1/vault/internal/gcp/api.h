// What the Google Cloud clients share: the services' base addresses, the
// error of an API answer, and one authorised JSON request.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "providers-sdk/v1/vault/internal/gcp/auth.h"
#include "utils/httpx/client.h"
#include "utils/multierr/error.h"

namespace vault::internal::gcp {

enum class Api { kSecretManager, kCloudKms, kStorage };

// "https://secretmanager.googleapis.com" and so on, or the address set for
// tests. Cloud Storage honours STORAGE_EMULATOR_HOST in StorageClient
// instead.
std::string BaseUrl(Api api);

// For tests only: sends every request for `api` to `base_url` (scheme,
// host and port, no path) instead; the empty text restores the public
// address. These services have no standard setting for it.
void SetBaseUrlForTesting(Api api, std::string base_url);

// An error answer of a Google API: status, message and the status name or
// reason ("NOT_FOUND", "conditionNotMet").
class ApiError final : public multierr::ErrorImpl {
 public:
  ApiError(std::string what, int status, std::string message, std::string reason);
  std::string Text() const override;
  int status() const { return status_; }
  const std::string& message() const { return message_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string what_;
  int status_;
  std::string message_;
  std::string reason_;
};

// The HTTP status of an ApiError in the chain of `err`; 0 without one.
int ApiStatus(const multierr::Error& err);

// Sends requests with "Authorization: Bearer" from `tokens` (none when
// null, for an emulator).
class ApiClient {
 public:
  ApiClient(std::string what, std::shared_ptr<TokenSource> tokens, httpx::Options options = DefaultHttpOptions());

  // The answer, whatever its status.
  multierr::Result<httpx::Response> Send(httpx::Request request) const;
  // The answer's JSON document; an ApiError for a status outside 2xx.
  multierr::Result<nlohmann::json> Json(httpx::Request request) const;
  // An ApiError for an answer outside 2xx.
  multierr::Error ErrorOf(const httpx::Response& res) const;

  const std::string& what() const { return what_; }

 private:
  std::string what_;
  std::shared_ptr<TokenSource> tokens_;
  std::shared_ptr<httpx::Client> http_;
};

// The JSON text of `doc`; fails for text that is not valid UTF-8.
multierr::Result<std::string> DumpJson(const nlohmann::json& doc);

}  // namespace vault::internal::gcp
