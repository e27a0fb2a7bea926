// The plugin protocol's connection broker, provider side: the host announces
// the address of a server it offers under a numeric id on one long-lived
// stream, and the provider dials it when a request names that id.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <grpcpp/channel.h>

#include "plugin/grpc_broker.grpc.pb.h"
#include "providers-sdk/v1/plugin/tls.h"
#include "utils/multierr/error.h"

namespace plugin {

class Broker final {
 public:
  // How long a dial waits for the host's announcement, and how long an
  // announcement waits for its dial.
  static constexpr std::chrono::seconds kWait{5};

  // `tls`: the process's TLS settings, or null for plaintext connections.
  explicit Broker(std::shared_ptr<const TlsConfig> tls);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // The service "plugin.GRPCBroker" to register on the provider's server.
  grpc::Service* service();

  // A channel to the server the host announced under `id`; it connects on
  // its first call. Fails with "timeout waiting for connection info" when no
  // announcement arrives within kWait.
  multierr::Result<std::shared_ptr<grpc::Channel>> Dial(uint32_t id);

  // Ends the broker: streams and waiting dials return.
  void Close();

 private:
  class StreamService;
  void Receive(const ConnInfo& info);
  // Runs one host stream until it ends; the first one binds the broker.
  grpc::Status Run(grpc::ServerContext* ctx, grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream);

  struct Slot {
    ConnInfo info;
    std::chrono::steady_clock::time_point arrived;
  };

  std::shared_ptr<const TlsConfig> tls_;
  std::unique_ptr<StreamService> service_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, Slot> pending_;
  bool bound_ = false;
  bool closed_ = false;
};

}  // namespace plugin
