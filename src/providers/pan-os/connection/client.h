// A small client of the PAN-OS XML API: it logs in to a firewall or a
// Panorama server, reads what the provider needs and sends nothing after.
//
// Example:
//
//   multierr::Result<std::string> DeviceVersion(std::string_view host, std::string_view user, std::string_view secret,
//                                               const std::map<std::string, std::string>& options) {
//     auto client = panos::connection::Login(panos::connection::SettingsFor(host, user, secret, options));
//     if (!client.ok()) return client.error();
//     return (*client)->Version().String();  // "10.1.3-h1"
//   }
//
// One login is a fixed sequence of HTTPS POSTs to "/api", all over one
// connection: key generation, system information, system information again,
// and the plugin packages where the device has them.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "providers/pan-os/connection/version.h"
#include "utils/multierr/error.h"

namespace panos::connection {

// Which kind of device answered; the numbers are the connection's
// clientType.
enum class ClientType : int { kFirewall = 1, kPanorama = 2 };

// One plugin package the device reported.
struct PluginPackage {
  std::string name;
  std::string version;
  bool installed = false;
};

// Receives one whole line (newline included) at a time.
using LineWriter = std::function<void(std::string_view line)>;

// The password is wiped when the settings go.
struct Settings {
  Settings() = default;
  Settings(const Settings&) = default;
  Settings(Settings&&) = default;
  Settings& operator=(const Settings&) = default;
  Settings& operator=(Settings&&) = default;
  ~Settings();

  // The device as configured: a host name, an IPv4 address or a bracketed
  // IPv6 address, each with an optional ":port". Nothing else is accepted.
  std::string hostname;
  std::string username;
  std::string password;
  bool verify_tls = true;
  // Trust anchors (PEM) in place of the system's, for a device whose
  // certificate comes from a private authority. Empty: the system store.
  std::string ca_pem;
  // Per request, connection set-up included.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // Where the client's own warning lines go; unset: standard error.
  LineWriter warnings;
};

// What one login fetched. Immutable; any number of threads may read it.
class Client {
 public:
  ClientType Type() const { return type_; }
  bool IsFirewall() const { return type_ == ClientType::kFirewall; }
  bool IsPanorama() const { return type_ == ClientType::kPanorama; }
  // The host text as configured.
  const std::string& Hostname() const { return hostname_; }
  // The "sw-version" of the system information.
  const connection::Version& Version() const { return version_; }
  // Every element of the device's system record: name to text.
  const std::map<std::string, std::string>& SystemInfo() const { return system_info_; }
  // The plugin packages read at login; empty when the device was not asked
  // or the request failed.
  const std::vector<PluginPackage>& Plugins() const { return plugins_; }

 private:
  friend multierr::Result<std::shared_ptr<const Client>> Connect(const Settings& settings);
  Client() = default;

  ClientType type_ = ClientType::kFirewall;
  std::string hostname_;
  connection::Version version_;
  std::map<std::string, std::string> system_info_;
  std::vector<PluginPackage> plugins_;
};

// Logs in and reads the device. Fails with "No hostname specified", "No
// username/password or API key given", an invalid host, the device's
// failure text, a transport error as the HTTP client words it, an answer
// that is not the expected XML, or a version that does not parse. A failed
// plugin-package request only writes "WARNING: Failed to get plugin info:
// <error>" (with a date and time in front) to the warning writer.
multierr::Result<std::shared_ptr<const Client>> Connect(const Settings& settings);

// Connect, with every error put behind "could not create PAN-OS API
// client: ", and the debug log line "connected to PAN-OS Firewall <host>"
// (or Panorama) on success.
multierr::Result<std::shared_ptr<const Client>> Login(const Settings& settings);

// The settings of one connection: host, user name and the credential's
// secret as the password; certificate verification stays on unless
// `insecure` is set.
Settings SettingsFor(std::string_view host, std::string_view user, std::string_view secret, bool insecure);

// The same, with verification off only when the connection option
// "insecure" is exactly "true". Works with any map of text to text
// (std::map, a protobuf map).
template <class OptionMap>
Settings SettingsFor(std::string_view host, std::string_view user, std::string_view secret, const OptionMap& options) {
  auto it = options.find("insecure");
  return SettingsFor(host, user, secret, it != options.end() && it->second == "true");
}

// The date and time prefix of a warning line, "2006/01/02 15:04:05 ", in
// local time.
std::string WarningPrefix(std::chrono::system_clock::time_point when);

}  // namespace panos::connection
