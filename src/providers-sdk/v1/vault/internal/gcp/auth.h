// Google Cloud credentials: OAuth2 access tokens from the application
// default credentials.
//
// FindDefaultCredentials looks, in this order, at
//   1. the file GOOGLE_APPLICATION_CREDENTIALS names (a service-account key,
//      exchanged for tokens as an RS256-signed assertion at its token_uri,
//      or an authorized user's refresh token);
//   2. $HOME/.config/gcloud/application_default_credentials.json (the same
//      two kinds);
//   3. the metadata server of the machine (GCE_METADATA_HOST, else
//      169.254.169.254), when it answers as one.
// Finding credentials reads files and probes the metadata server; tokens
// are fetched when a request first needs one and kept until shortly before
// they expire.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "utils/httpx/client.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace vault::internal::gcp {

inline constexpr const char* kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr const char* kDefaultTokenUri = "https://oauth2.googleapis.com/token";

struct Token {
  std::string access_token;
  std::chrono::system_clock::time_point expiry;
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A valid access token, fetched anew when the kept one is about to expire.
  multierr::Result<std::string> AccessToken();
  // What kind of credentials these are, for messages.
  virtual std::string Kind() const = 0;

 protected:
  virtual multierr::Result<Token> Fetch() = 0;

 private:
  syncx::Mutex mu_;
  Token cached_ GUARDED_BY(mu_);
};

// Options of the HTTP client for token and API requests.
httpx::Options DefaultHttpOptions();

// Credentials from the JSON text of a key file ("type" service_account or
// authorized_user). Errors never quote the file's content.
multierr::Result<std::shared_ptr<TokenSource>> CredentialsFromJson(std::string_view json, std::string_view scope);

// The application default credentials, as described above. Error: "could
// not find default credentials" with the reasons.
multierr::Result<std::shared_ptr<TokenSource>> FindDefaultCredentials(std::string_view scope = kCloudPlatformScope);

// "host" or "host:port" of the metadata server.
std::string MetadataHost();
// Whether a metadata server answers at MetadataHost().
bool MetadataServerAvailable();

// The compact JWS of an RS256-signed assertion: header {"alg":"RS256",
// "typ":"JWT","kid":key_id} and the claims iss, scope, aud, iat, exp (one
// hour later).
multierr::Result<std::string> MakeAssertion(std::string_view private_key_pem, std::string_view key_id,
                                            std::string_view client_email, std::string_view scope,
                                            std::string_view audience, std::chrono::system_clock::time_point now);

}  // namespace vault::internal::gcp
