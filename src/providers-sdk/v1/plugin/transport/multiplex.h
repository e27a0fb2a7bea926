// The host's single multiplexed connection: with "PLUGIN_MULTIPLEX_GRPC"
// true, the host makes one connection to the socket and runs a yamux session
// in it, as its client. Every stream the host opens is a new connection to
// the main gRPC server; the provider's callback connections are streams this
// side opens after a knock on the broker stream (see Broker). Each stream
// carries one whole HTTP/2 connection, inside its own TLS connection when
// mutual TLS is on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

#include <grpcpp/channel.h>
#include <grpcpp/server.h>

#include "providers-sdk/v1/plugin/transport/pump.h"
#include "providers-sdk/v1/plugin/transport/tls.h"
#include "providers-sdk/v1/plugin/transport/yamux.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace plugin::transport {

class Multiplexer {
 public:
  // `tls`: the process's TLS settings, or null for plaintext streams.
  static multierr::Result<std::unique_ptr<Multiplexer>> Create(std::shared_ptr<const TlsConfig> tls,
                                                               yamux::Config config = {});
  ~Multiplexer();
  Multiplexer(const Multiplexer&) = delete;
  Multiplexer& operator=(const Multiplexer&) = delete;

  // Takes the listening socket `listen_fd`, accepts the host's one
  // connection on it and runs the session there, handing every stream the
  // host opens to `server`. Returns at once; `on_end` runs when the session
  // (or the wait for the connection) has ended.
  void Serve(int listen_fd, grpc::Server* server, std::function<void()> on_end);

  // A new stream of this side; fails before the host has connected and after
  // the session ended.
  multierr::Result<std::shared_ptr<yamux::Stream>> OpenStream();

  // A gRPC channel whose one transport is `stream` (the TLS client runs
  // inside it when mutual TLS is on). `ended` is set once that transport is
  // gone, so that the next call needs a new one.
  multierr::Result<std::shared_ptr<grpc::Channel>> ChannelOver(std::shared_ptr<yamux::Stream> stream,
                                                               std::shared_ptr<std::atomic<bool>> ended);

  // Streams the host opens from now on are refused (reset); none reaches
  // the server after this returns. Those it has reach the end as usual.
  void RefuseStreams();

  // Ends the session in order once the server has stopped: waits until the
  // server's streams have queued everything the server wrote to them (the
  // last replies, the end of each connection), then goes away and closes
  // (yamux GoAway), `wait` in all at the most.
  void End(std::chrono::milliseconds wait);

  // Ends the session (or the wait for it) at once; no stream reaches the
  // server after this returns.
  void Close();

 private:
  Multiplexer() = default;
  void Run(int listen_fd, grpc::Server* server, std::function<void()> on_end);
  void ServeStream(grpc::Server* server, std::shared_ptr<yamux::Stream> stream);
  // A socket carrying `stream`'s plaintext (TLS ended inside when on);
  // -1 when the sockets cannot be made.
  // `sent` runs once everything the socket's user wrote is queued on the
  // stream (Bridge).
  int Plaintext(std::shared_ptr<yamux::Stream> stream, bool tls_server, std::function<void()> done,
                std::function<void()> sent = {});

  // The server's streams whose socket side is still open.
  struct Sending {
    syncx::Mutex mu;
    std::condition_variable idle;
    size_t count GUARDED_BY(mu) = 0;
  };

  yamux::Config config_;
  std::shared_ptr<const TlsContexts> tls_;
  PumpGroup pumps_;
  std::shared_ptr<Sending> sending_ = std::make_shared<Sending>();
  int wake_[2] = {-1, -1};  // ends the wait for the host's connection
  // Streams reach the server under it (ServeStream), which counts them
  // under the sending count's lock.
  syncx::Mutex mu_ ACQUIRED_BEFORE(sending_->mu);
  std::shared_ptr<yamux::Session> session_ GUARDED_BY(mu_);
  bool refusing_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
  std::thread runner_;
};

}  // namespace plugin::transport
