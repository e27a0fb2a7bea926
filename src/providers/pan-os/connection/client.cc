#include "providers/pan-os/connection/client.h"

#include <unistd.h>

#include <ctime>
#include <utility>

#include "logger/logger.h"
#include "providers/pan-os/connection/answer.h"
#include "utils/httpx/client.h"
#include "utils/httpx/url.h"
#include "utils/openssl/openssl.h"

namespace panos::connection {

namespace {

// The answers of one login are a few KiB; anything near this is not a
// device answering.
constexpr size_t kMaxAnswerBytes = size_t{4} << 20;

constexpr std::string_view kSystemInfoCmd = "<show><system><info></info></system></show>";
constexpr std::string_view kPluginsCmd = "<show><plugins><packages></packages></plugins></show>";

// Views of the texts they name, so that no field copies the password.
using Fields = std::vector<std::pair<std::string_view, std::string_view>>;

void WriteStderr(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(2, line.data(), line.size());
    if (n <= 0) return;
    line.remove_prefix(static_cast<size_t>(n));
  }
}

// One login's requests: one HTTP client, so one connection for all of them.
class Session {
 public:
  Session(std::string url, httpx::Options options) : url_(std::move(url)), http_(std::move(options)) {}

  // POSTs the form fields and returns the answer when it reports success.
  // The body, which holds the password or the API key, is wiped once sent.
  multierr::Result<Answer> Post(const Fields& fields) {
    httpx::Request req("POST", url_, {{"Content-Type", "application/x-www-form-urlencoded"}},
                       httpx::FormEncode(fields));
    auto res = http_.Do(req);
    openssl::Wipe(&req.body);
    if (!res.ok()) return res.error();
    // The HTTP status decides nothing: devices send failures with 200 and
    // 403 alike, always with an XML answer.
    auto answer = Answer::Parse(res->body);
    if (!answer.ok()) return multierr::Wrap(answer.error(), "answer with HTTP status " + std::to_string(res->status));
    if (auto failure = answer->Failure()) return failure;
    return answer;
  }

 private:
  std::string url_;
  httpx::Client http_;
};

struct SystemRecord {
  std::map<std::string, std::string> info;
  Version version;
};

multierr::Result<SystemRecord> ReadSystemInfo(Session& session, const std::string& key) {
  auto answer = session.Post({{"type", "op"}, {"cmd", kSystemInfoCmd}, {"key", key}});
  if (!answer.ok()) return answer.error();
  pugi::xml_node system = answer->Result().child("system");
  if (!system) return multierr::New("the system information answer holds no system record");
  SystemRecord record;
  for (pugi::xml_node child : system.children()) {
    if (child.type() != pugi::node_element) continue;
    // The text as the device wrote it, blanks included.
    std::string text;
    for (pugi::xml_node t : child.children()) {
      if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) text += t.value();
    }
    record.info.emplace(child.name(), std::move(text));
  }
  auto it = record.info.find("sw-version");
  auto version = ParseVersion(it != record.info.end() ? it->second : std::string());
  if (!version.ok()) return version.error();
  record.version = *version;
  return record;
}

multierr::Result<ClientType> TypeOf(const std::map<std::string, std::string>& info) {
  auto it = info.find("model");
  if (it == info.end()) return multierr::New("the system information reports no model");
  const std::string& model = it->second;
  if (model.size() < 2) return multierr::New("unexpected model \"" + EscapeControl(model) + "\": too short");
  if (model == "Panorama" || model.starts_with("M-")) return ClientType::kPanorama;
  return ClientType::kFirewall;
}

multierr::Result<std::vector<PluginPackage>> ReadPlugins(Session& session, const std::string& key) {
  auto answer = session.Post({{"type", "op"}, {"cmd", kPluginsCmd}, {"key", key}});
  if (!answer.ok()) return answer.error();
  pugi::xml_node list = answer->Result().child("plugins");
  if (!list) return multierr::New("the plugin packages answer holds no plugin list");
  std::vector<PluginPackage> out;
  for (pugi::xml_node entry : list.children("entry")) {
    PluginPackage p;
    p.name = OwnText(entry.child("name"));
    p.version = OwnText(entry.child("version"));
    p.installed = OwnText(entry.child("installed")) == "yes";
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::string WarningPrefix(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

multierr::Result<std::shared_ptr<const Client>> Connect(const Settings& settings) {
  if (settings.hostname.empty()) return multierr::New("No hostname specified");
  // The host text goes into the URL: only a host and a port may come from it.
  auto host = httpx::ParseHostPort(settings.hostname);
  if (!host.ok()) return host.error();
  if (settings.username.empty() && settings.password.empty()) {
    return multierr::New("No username/password or API key given");
  }
  httpx::Url parts;
  parts.scheme = "https";
  parts.host = host->host;
  parts.port = host->port;
  parts.path = "/api";
  auto url = httpx::BuildUrl(parts);
  if (!url.ok()) return url.error();

  httpx::Options options;
  options.timeout = settings.timeout;
  options.connect_timeout = settings.timeout;
  options.verify_tls = settings.verify_tls;
  options.ca_pem = settings.ca_pem;
  options.proxy = std::nullopt;  // the standard proxy variables
  options.follow_redirects = false;
  options.https_only = true;
  options.max_response_bytes = kMaxAnswerBytes;
  Session session(*url, std::move(options));

  auto keygen = session.Post({{"type", "keygen"}, {"user", settings.username}, {"password", settings.password}});
  if (!keygen.ok()) return keygen.error();
  // The key is sent back byte for byte as issued; it holds "+", "/" and
  // "=", which the form encoding protects.
  std::string key = OwnText(keygen->Result().child("key"));
  if (key.empty()) return multierr::New("the key generation answer holds no key");

  auto first = ReadSystemInfo(session, key);
  if (!first.ok()) return first.error();
  auto type = TypeOf(first->info);
  if (!type.ok()) return type.error();
  // The kind-specific set-up reads the system information once more; what
  // it reads is what the client keeps.
  auto second = ReadSystemInfo(session, key);
  if (!second.ok()) return second.error();

  std::shared_ptr<Client> client(new Client());
  client->type_ = *type;
  client->hostname_ = settings.hostname;
  client->version_ = second->version;
  client->system_info_ = std::move(second->info);

  if (client->IsPanorama() || client->version_.AtLeast(9, 0, 0)) {
    auto plugins = ReadPlugins(session, key);
    if (plugins.ok()) {
      client->plugins_ = std::move(*plugins);
    } else {
      std::string line = WarningPrefix(std::chrono::system_clock::now()) +
                         "WARNING: Failed to get plugin info: " + EscapeControl(plugins.error().Text()) + "\n";
      if (settings.warnings) {
        settings.warnings(line);
      } else {
        WriteStderr(line);
      }
    }
  }
  return std::shared_ptr<const Client>(std::move(client));
}

multierr::Result<std::shared_ptr<const Client>> Login(const Settings& settings) {
  auto client = Connect(settings);
  if (!client.ok()) return multierr::Wrap(client.error(), "could not create PAN-OS API client");
  if ((*client)->IsPanorama()) {
    logger::Debug().Msgf("connected to PAN-OS Panorama {}", settings.hostname);
  } else {
    logger::Debug().Msgf("connected to PAN-OS Firewall {}", settings.hostname);
  }
  return client;
}

Settings::~Settings() { openssl::Wipe(&password); }

Settings SettingsFor(std::string_view host, std::string_view user, std::string_view secret, bool insecure) {
  Settings s;
  s.hostname = std::string(host);
  s.username = std::string(user);
  s.password.assign(secret);
  s.verify_tls = !insecure;
  return s;
}

}  // namespace panos::connection
