// The PAN-OS provider's service: the plugin runtime's connection registry
// plus ParseCLI (the host's flags to an asset), Connect (log in to a
// firewall or Panorama server and complete the asset) and MockConnect.
//
// Example:
//
//   #include "logger/logger.h"
//
//   int main(int argc, char** argv) {
//     plugin::Start(argc, argv, panos::provider::Init());
//     logger::ExitProcess(0);  // at once: gRPC's threads still run
//   }
//
// The service keeps no state of its own: connections, ids, heartbeats and
// the memoizer live in the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "providers-sdk/v1/plugin/grpc_provider.h"
#include "providers-sdk/v1/plugin/service.h"
#include "providers/pan-os/connection/panos_connection.h"
#include "utils/multierr/error.h"

namespace panos::provider {

// The authority of every platform id ("//<authority>/runtime/...").
inline constexpr const char* kPlatformIdAuthority = "platformid.api.zorbel.app";

// The platform detection writes.
inline constexpr const char* kPlatformName = "pan-os";
inline constexpr const char* kPlatformTitle = "Palo Alto Networks PAN-OS";
inline constexpr const char* kPlatformKind = "network-device";
inline constexpr const char* kFamilyFirewall = "pan-os-firewall";
inline constexpr const char* kFamilyPanorama = "pan-os-panorama";

class Service final : public plugin::ProviderPlugin {
 public:
  explicit Service(std::unique_ptr<plugin::Service> registry);

  // The flags "hostname" (required, may be empty), "username" and
  // "password" (required, not empty) and "insecure" (a bool, optional) to
  // an asset with one connection of type `connector` and one password
  // credential. Errors, checked in this order: "hostname is required",
  // "username is required", "password is required"; an "insecure" that is
  // not a bool: "insecure must be a bool".
  multierr::Result<plugin::ParseCLIRes> ParseCLI(const plugin::ParseCLIReq& req) override;

  // Registers the asset's first connection (logging in for an id not yet
  // registered), and completes the asset when it has no platform. The reply
  // carries the connection id, "pan-os" and the asset.
  multierr::Result<plugin::ConnectRes> Connect(const plugin::ConnectReq& req,
                                               std::shared_ptr<plugin::ProviderCallback> callback) override;

  // Always "mock connect not yet implemented".
  multierr::Result<plugin::ConnectRes> MockConnect(const plugin::ConnectReq& req,
                                                   std::shared_ptr<plugin::ProviderCallback> callback) override;

  // Completes `asset` from the connection's client: id (the connection
  // type), name (the device's host), platform and platform ids. Fails with
  // "could not detect PAN-OS asset platform: no client available" and
  // changes nothing when the connection has no client.
  multierr::Error detect(vindlux::providers::v1::Asset* asset, const connection::PanosConnection& conn) const;

  // The registry's own operations, unchanged.
  multierr::Result<plugin::RuntimePtr> AddRuntime(plugin::Config* config, const plugin::RuntimeFactory& factory) {
    return registry_->AddRuntime(config, factory);
  }
  multierr::Result<plugin::RuntimePtr> GetRuntime(uint32_t id) const { return registry_->GetRuntime(id); }
  multierr::Result<plugin::DisconnectRes> Disconnect(const plugin::DisconnectReq& req) override {
    return registry_->Disconnect(req);
  }
  multierr::Result<plugin::ShutdownRes> Shutdown(const plugin::ShutdownReq& req) override {
    return registry_->Shutdown(req);
  }
  multierr::Result<plugin::HeartbeatRes> Heartbeat(const plugin::HeartbeatReq& req) override {
    return registry_->Heartbeat(req);
  }
  multierr::Result<plugin::DataRes> GetData(const plugin::DataReq& req) override { return registry_->GetData(req); }
  multierr::Result<plugin::StoreRes> StoreData(const plugin::StoreReq& req) override {
    return registry_->StoreData(req);
  }
  void Flush() { registry_->Flush(); }
  memoize::MemoResult Memoize(const std::string& key, const std::function<memoize::Computed()>& compute) {
    return registry_->Memoize(key, compute);
  }

 private:
  // Registers the connection of `asset` (the reply's copy of the request's
  // asset); `created` tells whether this call's factory made the
  // connection that is now registered.
  multierr::Result<std::shared_ptr<connection::PanosConnection>> connect(
      const plugin::ConnectReq& req, vindlux::providers::v1::Asset* asset,
      const std::shared_ptr<plugin::ProviderCallback>& callback, bool* created);

  std::unique_ptr<plugin::Service> registry_;
};

// A provider service around a new registry (plugin::NewService).
std::shared_ptr<Service> Init();

}  // namespace panos::provider
