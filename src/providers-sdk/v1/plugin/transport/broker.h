// The plugin protocol's connection broker, provider side: the host announces
// the address of a server it offers under a numeric id on one long-lived
// stream, and the provider dials it when a request names that id. When the
// host multiplexes, there are no addresses: the provider knocks for the id on
// the same stream, and after the host's acknowledgement opens a new stream of
// the host's connection for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>

#include <grpcpp/channel.h>

#include "plugin/grpc_broker.grpc.pb.h"
#include "providers-sdk/v1/plugin/transport/tls.h"
#include "providers-sdk/v1/plugin/transport/yamux.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace plugin::transport {

class Multiplexer;

// The way to one server the host offers. Without multiplexing it is one
// channel, which reconnects by itself; multiplexed, a channel whose stream
// has ended is replaced on the next call, after a new knock.
class BrokerChannel {
 public:
  virtual ~BrokerChannel() = default;
  // The channel for the next call, or why there is none.
  virtual multierr::Result<std::shared_ptr<grpc::Channel>> Get() = 0;
};

// A channel that is always the same one.
std::shared_ptr<BrokerChannel> FixedBrokerChannel(std::shared_ptr<grpc::Channel> channel);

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

  // Brokered connections go through `mux` from now on (before serving).
  void Multiplex(Multiplexer* mux);

  // The way to the server the host offers under `id`. Without multiplexing:
  // a channel to the address the host announced, which connects on its
  // first call; fails with "timeout waiting for connection info" when no
  // announcement arrives within kWait. Multiplexed: at once; every call that
  // finds no live stream knocks first, and a failed knock fails that call
  // ("failed to knock before dialling client: ...").
  multierr::Result<std::shared_ptr<BrokerChannel>> Dial(uint32_t id);

  // Multiplexed: knocks for `id`, waits up to kWait for the host's
  // acknowledgement and opens the stream the host's listener for `id` takes.
  // One knock at a time in the whole process, each until its stream is open:
  // the host gives the next stream to whichever listener it acknowledged.
  multierr::Result<std::shared_ptr<yamux::Stream>> KnockAndOpen(uint32_t id);

  // Ends the broker: streams and waiting dials return.
  void Close();

 private:
  class StreamService;
  class KnockingChannel;
  void Receive(const ConnInfo& info);
  // Sends on the bound stream; false when there is none.
  bool Send(const ConnInfo& info);
  // Runs one host stream until it ends; the first one binds the broker.
  grpc::Status Run(grpc::ServerContext* ctx, grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream);

  struct Slot {
    ConnInfo info;
    std::chrono::steady_clock::time_point arrived;
  };

  std::shared_ptr<const TlsConfig> tls_;
  std::unique_ptr<StreamService> service_;
  Multiplexer* mux_ = nullptr;
  syncx::Mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, Slot> pending_ GUARDED_BY(mu_);
  bool bound_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
  // The stream that binds the broker, while it runs; writes to it are one at
  // a time.
  syncx::Mutex send_mu_;
  grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream_ GUARDED_BY(send_mu_) = nullptr;
  // Held for a whole knock (KnockAndOpen), which takes the other two.
  syncx::Mutex knock_mu_ ACQUIRED_BEFORE(mu_, send_mu_);
};

}  // namespace plugin::transport
