/*
 * Turns environment variables and two INI files into a Config, then answers two questions from it:
 * which keys sign a request, and which base URL it goes to. LoadDefaultConfig runs first: it
 * parses both files, merges one profile out of them and reads region, keys, endpoint overrides and
 * metadata settings. ResolveCredentials and ResolveEndpoint work later on that finished Config
 * without changing it; the first goes to the network when the Config holds no static keys, the
 * second only computes a string. Failures travel up as error results, so each step checks ok()
 * before it uses a value.
 */
#include "providers-sdk/v1/vault/internal/aws/config.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "utils/httpx/url.h"

extern char** environ;

namespace vault::internal::aws {

namespace {

// 4 MiB, that is 4194304 bytes; a file of exactly this size is still accepted.
constexpr size_t kMaxSharedFileBytes = size_t{4} << 20;
constexpr std::string_view kEndpointEnvPrefix = "AWS_ENDPOINT_URL_";

// An unset variable and one set to nothing both give an empty string, so the code below treats an
// empty variable as not set.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The result is a view into the argument's storage, so callers that keep it longer than that
// storage copy it into a std::string.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool IsTrue(std::string_view v) { return EqualsIgnoreCase(Trim(v), "true"); }

// HOME wins over the password database. When neither gives a directory the result is empty, and
// the default file paths are then left empty too.
std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r also returns 0 when the user has no entry, with `found` left null, so both have to
  // be checked. The strings of `pw` live in `buf`, hence the copy into the returned string.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir) {
    return found->pw_dir;
  }
  return std::string();
}

// The file's text; no value when it does not exist.
multierr::Result<std::optional<std::string>> ReadOptionalFile(const std::string& path, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // ENOTDIR means that a parent in the path is not a directory, for example when ~/.aws is a
    // plain file; this counts as a missing file. Other causes, such as denied permission, are
    // errors.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return multierr::New("cannot read " + std::string(what) + " " + path + ": " + std::strerror(errno));
  }
  std::string text;
  char buf[8192];
  // The last block is usually short: read() then reports failure although gcount() bytes arrived,
  // so the count keeps the loop going for the tail. A file of 10000 bytes comes as 8192, then
  // 1808, then 0, which ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxSharedFileBytes) {
      return multierr::New(std::string(what) + " " + path + " is too large");
    }
  }
  // Reaching the end sets only the eof and fail bits; the bad bit means that reading itself broke
  // and the text may be cut short.
  if (in.bad()) return multierr::New("cannot read " + std::string(what) + " " + path);
  return std::optional<std::string>(std::move(text));
}

multierr::Result<SharedFile> LoadSharedFile(const std::string& path, std::string_view what) {
  // An empty path (no variable set and no home directory) acts like a missing file: no sections
  // and no error.
  if (path.empty()) return SharedFile{};
  auto text = ReadOptionalFile(path, what);
  if (!text.ok()) return text.error();
  if (!text.value()) return SharedFile{};
  return ParseSharedFile(**text, path);
}

// Works key by key: values in `from` replace equal keys, and keys found only in `into` stay. The
// order of the calls therefore decides which source wins.
void Merge(Section& into, const Section& from) {
  for (const auto& [k, v] : from) into[k] = v;
}

std::string Get(const Section& s, const std::string& key) {
  auto it = s.find(key);
  return it == s.end() ? std::string() : it->second;
}

}  // namespace

multierr::Result<SharedFile> ParseSharedFile(std::string_view text, std::string_view path) {
  SharedFile file;
  Section* current = nullptr;
  std::string parent_key;  // a key without a value: indented lines below it are its sub-properties
  size_t line_no = 0;
  size_t pos = 0;
  // `pos` may equal the size, which gives one last empty line after a final newline; it is skipped
  // below. A missing newline sets `pos` to size + 1 and ends the loop. substr() would throw for a
  // start beyond the size.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    ++line_no;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    auto fail = [&](std::string_view why) {
      return multierr::New(std::string(path) + ": line " + std::to_string(line_no) + ": " + std::string(why));
    };
    if (line.front() == '[') {
      if (line.back() != ']') return fail("unterminated section title");
      std::string title(Trim(line.substr(1, line.size() - 2)));
      if (title.empty()) return fail("empty section title");
      // A title that appears twice reopens the same section, and later settings replace earlier
      // ones. The pointer stays valid while more sections are added, because std::map does not
      // move its elements.
      current = &file.sections[title];
      // Without this, an indented line right after the new title would be filed under a key of the
      // previous section.
      parent_key.clear();
      continue;
    }
    if (current == nullptr) return fail("setting outside of any section");
    // Only the first "=" separates, so a value may contain further ones, as the end of a base64
    // text can.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected name = value");
    std::string key(Trim(line.substr(0, eq)));
    std::string value(Trim(line.substr(eq + 1)));
    if (key.empty()) return fail("empty setting name");
    // Tested on `raw`, since `line` has lost its leading blanks. `raw` cannot be empty here
    // because `line` is not.
    bool indented = std::isspace(static_cast<unsigned char>(raw.front())) != 0;
    if (indented && !parent_key.empty()) {
      (*current)[parent_key + "." + key] = value;
      continue;
    }
    (*current)[key] = value;
    // A setting with a value closes the parent, so indented lines after it are no longer
    // sub-properties.
    parent_key = value.empty() ? key : std::string();
  }
  return file;
}

// Initialises Config::http, so a Config built in any way starts with these limits: 10 seconds to
// connect, 30 seconds as the general time-out.
httpx::Options Config::DefaultHttpOptions() {
  httpx::Options o;
  o.connect_timeout = std::chrono::seconds(10);
  o.timeout = std::chrono::seconds(30);
  return o;
}

namespace {

// The settings of one profile: the config file's sections first, the
// credentials file's over them.
struct Profile {
  Section settings;
  // Set when at least one section for the name exists, even an empty one; this tells an unknown
  // profile from one without settings.
  bool found = false;
  bool keys_from_credentials_file = false;  // its aws_access_key_id
};

Profile ReadProfile(const std::string& name, const SharedFile& config_file, const SharedFile& creds_file) {
  Profile p;
  const auto& cs = config_file.sections;
  // The config file may hold the default profile as "[default]" or "[profile default]". Both are
  // merged, and the second overrides the first where they share keys. Other names need the
  // "profile " prefix.
  if (name == "default") {
    if (auto it = cs.find("default"); it != cs.end()) {
      Merge(p.settings, it->second);
      p.found = true;
    }
  }
  if (auto it = cs.find("profile " + name); it != cs.end()) {
    Merge(p.settings, it->second);
    p.found = true;
  }
  // Titles in the credentials file are the bare profile name. Merging this section last lets its
  // values win.
  if (auto it = creds_file.sections.find(name); it != creds_file.sections.end()) {
    Merge(p.settings, it->second);
    p.found = true;
    p.keys_from_credentials_file = it->second.count("aws_access_key_id") != 0;
  }
  return p;
}

// Static keys from the environment, else from the profile; none when
// neither gives them. Fails for keys given in part and for the kinds of
// credentials that are not supported.
multierr::Result<std::optional<Credentials>> ReadCredentials(const std::string& name, const Profile& profile) {
  std::string env_id = Env("AWS_ACCESS_KEY_ID");
  std::string env_secret = Env("AWS_SECRET_ACCESS_KEY");
  // Both variables are needed; one alone is passed over in favour of the profile. Returning here
  // comes before the checks below, so keys from the environment work even with a profile that
  // names a role.
  if (!env_id.empty() && !env_secret.empty()) {
    return std::optional<Credentials>(Credentials{env_id, env_secret, Env("AWS_SESSION_TOKEN"), "environment"});
  }
  const Section& s = profile.settings;
  // Checked before the profile's static keys: a profile with both role_arn and keys would
  // otherwise sign as the identity of the keys instead of the role.
  for (const char* key :
       {"role_arn", "credential_process", "sso_session", "sso_start_url", "web_identity_token_file"}) {
    if (!Get(s, key).empty()) {
      return multierr::New("profile " + name + ": credentials by " + key + " are not supported");
    }
  }
  std::string id = Get(s, "aws_access_key_id");
  std::string secret = Get(s, "aws_secret_access_key");
  if (!id.empty() || !secret.empty()) {
    if (id.empty() || secret.empty()) {
      return multierr::New("profile " + name +
                           ": partial credentials (aws_access_key_id and aws_secret_access_key go together)");
    }
    return std::optional<Credentials>(
        Credentials{id, secret, Get(s, "aws_session_token"),
                    profile.keys_from_credentials_file ? "shared credentials file" : "shared config file"});
  }
  // Looked at only after no static keys were found, so those win over these variables. Failing
  // here keeps ResolveCredentials from turning to the instance's role instead.
  for (const char* env : {"AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
                          "AWS_CONTAINER_CREDENTIALS_FULL_URI"}) {
    if (!Env(env).empty()) return multierr::New(std::string("credentials by ") + env + " are not supported");
  }
  // An empty optional is a success. It tells ResolveCredentials to ask the instance metadata
  // service later.
  return std::optional<Credentials>();
}

// The endpoints the environment and the profile set; fails when the
// profile names a services section that the config file does not have.
multierr::Result<EndpointSettings> ReadEndpoints(const std::string& name, const Section& profile,
                                                 const SharedFile& config_file) {
  EndpointSettings e;
  e.ignore_configured =
      IsTrue(Env("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS")) || IsTrue(Get(profile, "ignore_configured_endpoint_urls"));
  e.global = Env("AWS_ENDPOINT_URL");
  for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
    std::string_view entry(*env);
    if (entry.substr(0, kEndpointEnvPrefix.size()) != kEndpointEnvPrefix) continue;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string id(entry.substr(kEndpointEnvPrefix.size(), eq - kEndpointEnvPrefix.size()));
    std::string value(entry.substr(eq + 1));
    // An empty value is dropped, so it cannot hide an override of lower rank in ResolveEndpoint.
    if (!id.empty() && !value.empty()) e.services[id] = value;
  }
  e.profile_global = Get(profile, "endpoint_url");
  if (std::string services = Get(profile, "services"); !services.empty()) {
    auto it = config_file.sections.find("services " + services);
    if (it == config_file.sections.end()) {
      return multierr::New("profile " + name + ": services section " + services + " not found");
    }
    for (const auto& [key, value] : it->second) {
      constexpr std::string_view kSuffix = ".endpoint_url";
      // Keeps only sub-properties named endpoint_url and cuts that suffix off:
      // "secrets_manager.endpoint_url" has 28 characters, the suffix 13, and the first 15 remain
      // as "secrets_manager".
      if (key.size() > kSuffix.size() && key.compare(key.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
        e.profile_services[key.substr(0, key.size() - kSuffix.size())] = value;
      }
    }
  }
  return e;
}

}  // namespace

multierr::Result<Config> LoadDefaultConfig() {
  Config cfg;
  std::string env_profile = Env("AWS_PROFILE");
  if (!env_profile.empty()) cfg.profile = env_profile;

  std::string home = HomeDir();
  std::string config_path = Env("AWS_CONFIG_FILE");
  if (config_path.empty() && !home.empty()) config_path = home + "/.aws/config";
  std::string creds_path = Env("AWS_SHARED_CREDENTIALS_FILE");
  if (creds_path.empty() && !home.empty()) creds_path = home + "/.aws/credentials";

  auto config_file = LoadSharedFile(config_path, "shared config file");
  if (!config_file.ok()) return config_file.error();
  auto creds_file = LoadSharedFile(creds_path, "shared credentials file");
  if (!creds_file.ok()) return creds_file.error();

  const Profile profile = ReadProfile(cfg.profile, *config_file, *creds_file);
  // Only a profile asked for by name must exist. Without AWS_PROFILE, a missing "default" just
  // leaves the settings empty.
  if (!profile.found && !env_profile.empty()) {
    return multierr::New("failed to get shared config profile, " + cfg.profile);
  }

  // The region is taken as found; ResolveEndpoint rejects an empty or malformed one when a request
  // needs it.
  cfg.region = Env("AWS_REGION");
  if (cfg.region.empty()) cfg.region = Env("AWS_DEFAULT_REGION");
  if (cfg.region.empty()) cfg.region = Get(profile.settings, "region");

  auto credentials = ReadCredentials(cfg.profile, profile);
  if (!credentials.ok()) return credentials.error();
  cfg.credentials = std::move(credentials).value();

  // Gets the whole config file besides the merged profile, because a services section stands
  // outside the profile and is shared by name.
  auto endpoints = ReadEndpoints(cfg.profile, profile.settings, *config_file);
  if (!endpoints.ok()) return endpoints.error();
  cfg.endpoints = std::move(endpoints).value();

  // Instance metadata.
  cfg.imds.disabled = IsTrue(Env("AWS_EC2_METADATA_DISABLED"));
  // FromInstanceMetadata appends paths that begin with "/", so trailing slashes are removed here
  // to avoid "//latest".
  if (std::string ep = Env("AWS_EC2_METADATA_SERVICE_ENDPOINT"); !ep.empty()) {
    while (!ep.empty() && ep.back() == '/') ep.pop_back();
    cfg.imds.endpoint = ep;
  }
  return cfg;
}

namespace {

// Out of line: GCC 12 warns wrongly about the optional proxy text when this
// is inlined into the caller.
[[gnu::noinline]] httpx::Options MetadataHttpOptions() {
  httpx::Options opts;
  opts.connect_timeout = std::chrono::seconds(1);
  opts.timeout = std::chrono::seconds(5);
  opts.proxy = std::string();  // link-local service: never through a proxy
  opts.max_response_bytes = size_t{1} << 20;
  return opts;
}

// Takes up to three requests in order: a PUT for a session token, a GET for the role's name, and a
// GET for that role's keys. The token, when there is one, goes with both GETs.
multierr::Result<Credentials> FromInstanceMetadata(const InstanceMetadataSettings& imds) {
  auto base = httpx::ParseUrl(imds.endpoint);
  if (!base.ok() || (base->scheme != "http" && base->scheme != "https")) {
    return multierr::New("invalid instance metadata endpoint " + httpx::Redact(imds.endpoint));
  }
  httpx::Client client(MetadataHttpOptions());

  std::string token;
  auto tok =
      client.Do({"PUT", imds.endpoint + "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}});
  if (!tok.ok()) return multierr::Wrap(tok.error(), "instance metadata");
  if (tok->status == 200) {
    token = std::string(Trim(tok->body));
  } else if (tok->status != 404 && tok->status != 405) {
    // 404 and 405 come from services without session tokens (IMDSv1 only).
    return multierr::New("instance metadata: token request answered " + std::to_string(tok->status));
  }
  httpx::Headers headers;
  // With no token the header is left out altogether, and the two GETs go on without a session.
  if (!token.empty()) headers.emplace_back("X-aws-ec2-metadata-token", token);

  const std::string path = "/latest/meta-data/iam/security-credentials/";
  auto roles = client.Do({"GET", imds.endpoint + path, headers});
  if (!roles.ok()) return multierr::Wrap(roles.error(), "instance metadata");
  if (roles->status != 200) {
    return multierr::New("instance metadata: no IAM role found (status " + std::to_string(roles->status) + ")");
  }
  // Only the first line of the listing is used: "app-role\nother" gives "app-role". Without a
  // newline, find() returns npos and substr() takes the whole text.
  std::string_view listing = Trim(roles->body);
  std::string role(Trim(listing.substr(0, listing.find('\n'))));
  if (role.empty()) return multierr::New("instance metadata: no IAM role found");

  auto creds = client.Do({"GET", imds.endpoint + path + httpx::EscapePathSegment(role), headers});
  if (!creds.ok()) return multierr::Wrap(creds.error(), "instance metadata");
  if (creds->status != 200) {
    return multierr::New("instance metadata: role credentials answered " + std::to_string(creds->status));
  }
  try {
    auto doc = nlohmann::json::parse(creds->body);
    if (!doc.is_object()) return multierr::New("instance metadata: role credentials are not a JSON object");
    // A missing key or a value of another type reads as empty instead of throwing, so the checks
    // below decide what is required.
    auto text = [&](const char* key) {
      auto it = doc.find(key);
      return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // A reply without "Code" is accepted and judged by its keys alone; a code other than "Success"
    // ends in an error that quotes it.
    if (std::string code = text("Code"); !code.empty() && code != "Success") {
      return multierr::New("instance metadata: role credentials not available: " + code);
    }
    Credentials c{text("AccessKeyId"), text("SecretAccessKey"), text("Token"), "instance metadata"};
    if (!c.HasKeys()) return multierr::New("instance metadata: role credentials without keys");
    return c;
  } catch (const nlohmann::json::exception&) {
    return multierr::New("instance metadata: role credentials are not valid JSON");
  }
}

}  // namespace

// Nothing is stored between calls: without static keys each call asks the metadata service again,
// so it can block on the network.
multierr::Result<Credentials> ResolveCredentials(const Config& config) {
  if (config.credentials && config.credentials->HasKeys()) return *config.credentials;
  if (config.imds.disabled) {
    return multierr::New("no AWS credentials found: not in the environment, not in profile " + config.profile +
                         ", and the instance metadata service is disabled");
  }
  auto c = FromInstanceMetadata(config.imds);
  if (!c.ok()) return multierr::Wrap(c.error(), "no AWS credentials found");
  return c;
}

// env_id and config_key are matched with exact case by ResolveEndpoint, the first against the
// suffix of an environment variable, the second against a key of the services section.
const ServiceInfo kSecretsManager{"Secrets Manager", "secretsmanager",  "secretsmanager",
                                  "SECRETS_MANAGER", "secrets_manager", "secretsmanager"};
const ServiceInfo kSsm{"SSM", "ssm", "ssm", "SSM", "ssm", "AmazonSSM"};

bool IsValidRegion(std::string_view region) {
  // The region becomes one label of the host name, and a DNS label has at most 63 characters.
  if (region.empty() || region.size() > 63) return false;
  if (region.front() == '-' || region.back() == '-') return false;
  for (unsigned char c : region) {
    if (!std::isalnum(c) && c != '-') return false;
  }
  return true;
}

multierr::Result<std::string> ResolveEndpoint(const Config& config, const ServiceInfo& service) {
  if (config.region.empty()) return multierr::New("no AWS region configured");
  if (!IsValidRegion(config.region)) return multierr::New("invalid AWS region \"" + config.region + "\"");

  std::string url;
  // Names the setting the URL came from, so that an error points at what has to be corrected.
  std::string origin;
  if (!config.endpoints.ignore_configured) {
    const auto& e = config.endpoints;
    // The first source that has an entry wins, and the environment comes before the profile: a
    // general AWS_ENDPOINT_URL beats even a service's own entry in the services section.
    if (auto it = e.services.find(service.env_id); it != e.services.end()) {
      url = it->second;
      origin = "AWS_ENDPOINT_URL_" + service.env_id;
    } else if (!e.global.empty()) {
      url = e.global;
      origin = "AWS_ENDPOINT_URL";
    } else if (auto pit = e.profile_services.find(service.config_key); pit != e.profile_services.end()) {
      url = pit->second;
      origin = "services " + service.config_key + ".endpoint_url";
    } else if (!e.profile_global.empty()) {
      url = e.profile_global;
      origin = "endpoint_url";
    }
  }
  if (url.empty()) {
    bool china = config.region.rfind("cn-", 0) == 0;
    return "https://" + service.endpoint_prefix + "." + config.region +
           (china ? ".amazonaws.com.cn" : ".amazonaws.com");
  }
  auto parsed = httpx::ParseUrl(url);
  if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->query.empty() ||
      !parsed->user.empty() || !parsed->password.empty()) {
    return multierr::New("invalid endpoint URL in " + origin + ": " + httpx::Redact(url));
  }
  auto built = httpx::BuildUrl(*parsed);
  if (!built.ok()) return multierr::Wrap(built.error(), "invalid endpoint URL in " + origin);
  std::string out = *built;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace vault::internal::aws
