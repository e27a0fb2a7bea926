// The standard AWS configuration chain, as far as the secret stores need
// it: region, static credentials, endpoint overrides and the instance
// metadata service.
//
// Sources, first match winning:
//   region:      AWS_REGION, AWS_DEFAULT_REGION, the profile's "region"
//   credentials: AWS_ACCESS_KEY_ID + AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN),
//                the profile's aws_access_key_id/aws_secret_access_key/aws_session_token
//                (credentials file before config file), then the EC2 instance
//                metadata service (IMDSv2, at request time, unless
//                AWS_EC2_METADATA_DISABLED=true; AWS_EC2_METADATA_SERVICE_ENDPOINT
//                moves it)
//   endpoint:    AWS_ENDPOINT_URL_<SERVICE>, AWS_ENDPOINT_URL, the profile's
//                "services" section, the profile's "endpoint_url", then the
//                service's public regional address; AWS_IGNORE_CONFIGURED_ENDPOINT_URLS=true
//                (or the profile's ignore_configured_endpoint_urls) skips all
//                overrides
//   profile:     AWS_PROFILE, else "default"; files AWS_CONFIG_FILE
//                (~/.aws/config) and AWS_SHARED_CREDENTIALS_FILE (~/.aws/credentials)
//
// Role assumption, SSO, credential processes, web identity and container
// credentials are not supported; a chain that would need one of them fails
// to load rather than falling back to another identity.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "providers-sdk/v1/vault/internal/aws/sigv4.h"
#include "utils/httpx/client.h"
#include "utils/multierr/error.h"

namespace vault::internal::aws {

// A shared config or credentials file: sections by their title as written
// ("default", "profile dev", "services local"), each a map of keys to
// values. A sub-property (an indented "name = value" below a key without a
// value) is stored under "key.name".
using Section = std::map<std::string, std::string>;
struct SharedFile {
  std::map<std::string, Section> sections;
};

// Parses the INI form of the shared files. Blank lines and lines starting
// with "#" or ";" are skipped. Errors name `path` and the line number,
// never the line's text (it may hold a key).
multierr::Result<SharedFile> ParseSharedFile(std::string_view text, std::string_view path);

struct EndpointSettings {
  bool ignore_configured = false;
  std::string global;                                   // AWS_ENDPOINT_URL
  std::map<std::string, std::string> services;          // AWS_ENDPOINT_URL_<ID>, by ID ("SECRETS_MANAGER")
  std::string profile_global;                           // the profile's endpoint_url
  std::map<std::string, std::string> profile_services;  // the services section, by key ("secrets_manager")
};

struct InstanceMetadataSettings {
  bool disabled = false;
  std::string endpoint = "http://169.254.169.254";
};

struct Config {
  std::string region;
  std::string profile = "default";
  // Static keys, when the environment or the shared files give them.
  std::optional<Credentials> credentials;
  EndpointSettings endpoints;
  InstanceMetadataSettings imds;
  // For requests to the services; the instance metadata has its own short
  // time-outs.
  httpx::Options http = DefaultHttpOptions();

  static httpx::Options DefaultHttpOptions();
};

// Reads the environment and the shared files once. Fails when a file
// exists but cannot be read or parsed, when AWS_PROFILE names a profile
// that neither file has ("failed to get shared config profile, " + name),
// for partial keys in a profile, and when the credentials would have to
// come from an unsupported source. A missing file is no error, nor are
// missing credentials (they are looked for again at request time) or a
// missing region.
multierr::Result<Config> LoadDefaultConfig();

// The keys for one request: the static ones, or else fresh ones from the
// instance metadata service.
multierr::Result<Credentials> ResolveCredentials(const Config& config);

// What a client needs to know of its service.
struct ServiceInfo {
  std::string name;             // "Secrets Manager", for messages
  std::string signing_name;     // "secretsmanager"
  std::string endpoint_prefix;  // host prefix of the public address
  std::string env_id;           // suffix of AWS_ENDPOINT_URL_<ID>
  std::string config_key;       // key in a services section
  std::string target_prefix;    // "secretsmanager" in "X-Amz-Target: secretsmanager.GetSecretValue"
};
extern const ServiceInfo kSecretsManager;
extern const ServiceInfo kSsm;

// Whether `region` can name a host: letters, digits and "-", 1 to 63 of
// them, not beginning or ending with "-".
bool IsValidRegion(std::string_view region);

// The base URL (scheme, host, optional port, path) requests to `service`
// go to, from the overrides or the region. The region must be valid in
// either case, since it is signed into every request.
multierr::Result<std::string> ResolveEndpoint(const Config& config, const ServiceInfo& service);

}  // namespace vault::internal::aws
