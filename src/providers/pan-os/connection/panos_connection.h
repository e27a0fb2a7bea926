// The provider's connection object: the runtime's base connection (id and
// parent id), the connection's configuration, the asset it was opened for,
// and the client that logged in to the firewall or Panorama server.
//
// Example:
//
//   multierr::Result<std::string> Serial(uint32_t id, const vindlux::providers::v1::Asset& asset) {
//     auto conn = panos::connection::NewPanosConnection(id, asset, asset.connections(0));
//     if (!conn.ok()) return conn.error();
//     return (*conn)->Client()->SystemInfo().at("serial");
//   }
//
// Everything the device is asked happens in NewPanosConnection; afterwards
// the connection only serves what the login fetched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "providers-sdk/v1/inventory/inventory.pb.h"
#include "providers-sdk/v1/plugin/connection.h"
#include "providers/pan-os/connection/client.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace panos::connection {

// The provider's name, also the name of every connection.
inline constexpr const char* kProviderName = "pan-os";

// Threads: the configuration and the client never change once the
// connection exists. The asset is completed by detection after the
// connection is registered, so it is guarded by a lock of its own: read it
// through Asset (a copy) and change it through UpdateAsset.
//
// The configuration's credentials are the one copy of the password that
// the connection keeps; they are wiped when it goes. The asset keeps its
// credentials without their secrets, so that no copy of it holds one.
class PanosConnection final : public plugin::connection {
 public:
  // `client` may be null (a connection whose login produced no client).
  PanosConnection(plugin::connection base, vindlux::providers::v1::Config conf, vindlux::providers::v1::Asset asset,
                  std::shared_ptr<const panos::connection::Client> client);
  ~PanosConnection() override;
  PanosConnection(const PanosConnection&) = delete;
  PanosConnection& operator=(const PanosConnection&) = delete;

  // The connection's configuration (host, credentials, options).
  const vindlux::providers::v1::Config& Conf() const { return conf_; }
  std::string Name() const { return kProviderName; }
  // A copy of the connection's asset as it stands now.
  vindlux::providers::v1::Asset Asset() const;
  // Changes the connection's asset under its lock; readers see the state
  // before or after `change`, never a part of it.
  void UpdateAsset(const std::function<void(vindlux::providers::v1::Asset*)>& change);

  // The logged-in client; null when there is none.
  std::shared_ptr<const panos::connection::Client> Client() const;
  bool IsFirewall() const { return clientType == static_cast<int>(ClientType::kFirewall); }
  bool IsPanorama() const { return clientType == static_cast<int>(ClientType::kPanorama); }

 private:
  // Changed only by the destructor, which wipes its credentials.
  vindlux::providers::v1::Config conf_;
  mutable syncx::Mutex asset_mu_;
  vindlux::providers::v1::Asset asset_ GUARDED_BY(asset_mu_);
  const std::shared_ptr<const panos::connection::Client> PanOS;
  // 1 firewall, 2 Panorama, 0 without a client.
  const int clientType;
};

// Opens the connection `id` for `asset` with the configuration `conf` (the
// asset's first one): logs in with the first credential's user and its
// secret bytes as the password; certificate verification stays on unless
// the option "insecure" is exactly "true". The parent id is the first
// configuration's parent_connection_id. The connection keeps copies of
// `asset` and `conf` as they will stand once registered, with `id` as the
// first configuration's id.
//
// Errors: "no credentials provided for PAN-OS connection" (nothing is
// sent), "could not create PAN-OS API client: " + the client's error.
multierr::Result<std::shared_ptr<PanosConnection>> NewPanosConnection(uint32_t id,
                                                                      const vindlux::providers::v1::Asset& asset,
                                                                      const vindlux::providers::v1::Config& conf);

}  // namespace panos::connection
