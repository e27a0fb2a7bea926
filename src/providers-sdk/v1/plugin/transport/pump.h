// Byte pumps that put a yamux stream where gRPC expects a socket: gRPC runs
// its connection on one end of a socket pair, and a pump carries the bytes
// between the other end and the stream. With mutual TLS the pump also runs
// the TLS connection that lives inside the stream, so that gRPC sees only
// plaintext.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>

#include "providers-sdk/v1/plugin/transport/tls.h"
#include "providers-sdk/v1/plugin/transport/yamux.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace plugin::transport {

// Counts pump threads, so that the end of the process can wait for them.
class PumpGroup {
 public:
  PumpGroup();
  // Runs `fn` on a thread of its own.
  void Spawn(std::function<void()> fn);
  // Waits at most `wait` until every thread has returned and let go of its
  // function and of its OpenSSL state; whether they all have.
  bool Wait(std::chrono::milliseconds wait);

 private:
  struct State {
    syncx::Mutex mu;
    std::condition_variable idle;
    size_t running GUARDED_BY(mu) = 0;
  };
  std::shared_ptr<State> state_;
};

// Copies bytes both ways between `stream` and the connected socket `fd`
// until both directions have ended, then closes `fd`. An orderly end of one
// side half-closes the other (FIN, or a shut-down socket direction); a reset,
// a failure or the end of the session ends both. A socket that no longer
// takes data ends only the direction towards it: what its user wrote before
// still goes out, and the stream's data is dropped until the peer ends it.
// `broken` runs once, as soon as either direction has ended; `sent` once the
// socket's direction has ended, everything read from `fd` queued on the
// stream.
void Bridge(PumpGroup* group, std::shared_ptr<yamux::Stream> stream, int fd, std::function<void()> broken = {},
            std::function<void()> sent = {});

// The process's TLS settings as OpenSSL contexts: its one certificate, peer
// certificates required and checked against the host's pool, at least TLS
// 1.2, ALPN "h2" (gRPC insists on it); as client, the peer must be named
// "localhost".
class TlsContexts {
 public:
  static multierr::Result<std::shared_ptr<const TlsContexts>> Create(const TlsConfig& config);
  ~TlsContexts();
  TlsContexts(const TlsContexts&) = delete;
  TlsContexts& operator=(const TlsContexts&) = delete;

  SSL_CTX* server() const { return server_; }
  SSL_CTX* client() const { return client_; }

 private:
  TlsContexts() = default;
  SSL_CTX* server_ = nullptr;
  SSL_CTX* client_ = nullptr;
};

// Runs one TLS connection (as server or as client) over the socket `wire`
// and carries its plaintext to and from the socket `app`, until both
// directions have ended or the handshake or a record fails. Owns both
// sockets and closes them at the end, then runs `ended`.
void TlsRelay(PumpGroup* group, std::shared_ptr<const TlsContexts> tls, bool server, int wire, int app,
              std::function<void()> ended = {});

// Connected, close-on-exec socket pair; fails with the system's reason.
multierr::Error SocketPair(int fds[2]);

}  // namespace plugin::transport
