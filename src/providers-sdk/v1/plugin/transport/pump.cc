#include "providers-sdk/v1/plugin/transport/pump.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logger/logger.h"
#include "utils/openssl/openssl.h"
#include "utils/sigpipe/sigpipe.h"

namespace plugin::transport {

namespace {

constexpr size_t kChunk = 64 * 1024;
// gRPC's own limit for a connection's handshake.
constexpr std::chrono::seconds kHandshakeTimeout{120};

bool SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// OpenSSL's reason, or the system's where OpenSSL has none (a failed call
// on the socket).
std::string OpensslText() {
  std::string text = openssl::ErrorText();
  return text.empty() ? std::strerror(errno) : text;
}

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int SelectH2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
             void*) {
  static const unsigned char kH2[] = {2, 'h', '2'};
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kH2, sizeof kH2, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

multierr::Result<SSL_CTX*> MakeContext(const TlsConfig& config, bool server) {
  openssl::Ptr<SSL_CTX> owned(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  SSL_CTX* ctx = owned.get();
  if (ctx == nullptr) return multierr::New("could not create a TLS context: " + OpensslText());
  auto fail = [](const std::string& what) { return multierr::New(what + ": " + OpensslText()); };
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return fail("could not set the TLS version");

  openssl::Ptr<X509> cert = openssl::ReadCertificate(config.cert.cert_pem);
  openssl::Ptr<EVP_PKEY> key = openssl::ReadPrivateKey(config.cert.key_pem);
  bool loaded = cert && key && SSL_CTX_use_certificate(ctx, cert.get()) == 1 &&
                SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  if (!loaded) return fail("could not load the certificate");

  // Exactly the host's certificates are trusted, never the system's roots.
  openssl::Ptr<BIO> pool = openssl::MemoryBio(config.trusted_pem);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (!pool || store == nullptr) return fail("could not read the trusted certificates");
  while (openssl::Ptr<X509> c{PEM_read_bio_X509(pool.get(), nullptr, nullptr, nullptr)}) {
    if (X509_STORE_add_cert(store, c.get()) != 1) return fail("could not trust a certificate");
  }
  ERR_clear_error();  // the end of the pool reads as an error

  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // gRPC ends a connection without close_notify; the framing of HTTP/2 shows
  // a cut-off stream anyway.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  if (server) {
    SSL_CTX_set_alpn_select_cb(ctx, SelectH2, nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx, 0);
  } else {
    static const unsigned char kH2[] = {2, 'h', '2'};
    if (SSL_CTX_set_alpn_protos(ctx, kH2, sizeof kH2) != 0) return fail("could not offer h2");
  }
  return owned.release();
}

// Waits until `fd` is ready for `events` or the time is up.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// The socket event that an OpenSSL call, failed with `ssl_error`, waits
// for; 0 when it does not wait but failed.
short WantedEvents(int ssl_error) {
  return ssl_error == SSL_ERROR_WANT_READ ? POLLIN : ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
}

// Runs the handshake of `ssl` on the non-blocking socket `wire` until it is
// done, has failed or has taken kHandshakeTimeout; the reason of a failure.
std::optional<std::string> Handshake(SSL* ssl, int wire) {
  auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
  while (true) {
    ERR_clear_error();
    int r = SSL_do_handshake(ssl);
    if (r == 1) break;
    short events = WantedEvents(SSL_get_error(ssl, r));
    if (events == 0) {
      std::string why = "TLS handshake failed: " + OpensslText();
      long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) why += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
      return why;
    }
    if (!WaitFor(wire, events, deadline)) return "TLS handshake timed out";
  }
  const unsigned char* proto = nullptr;
  unsigned int proto_len = 0;
  SSL_get0_alpn_selected(ssl, &proto, &proto_len);
  if (proto_len != 2 || std::memcmp(proto, "h2", 2) != 0) return "the peer did not agree on h2";
  return std::nullopt;
}

// The records of an established TLS connection on `wire` and their
// plaintext on `app` (both non-blocking), carried both ways until both
// directions have ended: an end of the TLS stream half-closes `app`, an end
// of `app` sends close_notify and half-closes `wire`, and an `app` that no
// longer takes plaintext ends only the direction towards it.
class TlsPump {
 public:
  TlsPump(SSL* ssl, int wire, int app) : ssl_(ssl), wire_(wire), app_(app), buf_(16 * 1024) {}

  // Returns when both directions have ended; the reason when the relay fails.
  std::optional<std::string> Run() {
    while (true) {
      progress_ = true;
      while (progress_) {
        progress_ = false;
        read_want_ = write_want_ = shutdown_want_ = 0;
        app_blocked_ = false;
        if (auto why = ReadTls()) return why;
        if (auto why = SendToApp()) return why;
        EndApp();
        if (auto why = ReadApp()) return why;
        if (auto why = WriteTls()) return why;
        SendNotify();
        if (app_shut_ && notify_sent_) return std::nullopt;
      }
      if (auto why = Wait()) return why;
    }
  }

 private:
  // Whether the TLS stream is read: it has not ended, the application still
  // reads, and it has taken most of what came.
  bool WantsTls() const { return !tls_eof_ && !app_gone_ && to_app_.size() - to_app_off_ < kChunk; }

  // Each step does what it can without blocking and sets progress_ when it
  // moved something; the reason when the relay fails.
  std::optional<std::string> ReadTls() {
    if (!WantsTls()) return std::nullopt;
    ERR_clear_error();
    int n = SSL_read(ssl_, buf_.data(), static_cast<int>(buf_.size()));
    if (n > 0) {
      to_app_.append(buf_.data(), static_cast<size_t>(n));
      progress_ = true;
      return std::nullopt;
    }
    int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_ZERO_RETURN) {
      tls_eof_ = true;
      progress_ = true;
      return std::nullopt;
    }
    read_want_ = WantedEvents(e);
    if (read_want_ == 0) return "TLS read failed: " + OpensslText();
    return std::nullopt;
  }

  std::optional<std::string> SendToApp() {
    if (to_app_off_ >= to_app_.size()) return std::nullopt;
    ssize_t n = ::send(app_, to_app_.data() + to_app_off_, to_app_.size() - to_app_off_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      to_app_off_ += static_cast<size_t>(n);
      if (to_app_off_ == to_app_.size()) {
        to_app_.clear();
        to_app_off_ = 0;
      }
      progress_ = true;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      app_blocked_ = true;
    } else if (n < 0 && errno == EINTR) {
      progress_ = true;
    } else {
      // The application no longer reads: it is closing its connection, and
      // what it wrote before is still to be read and sent, so only this
      // direction ends. What the peer sends from now on stays unread.
      app_gone_ = true;
      app_shut_ = true;
      to_app_.clear();
      to_app_off_ = 0;
      progress_ = true;
    }
    return std::nullopt;
  }

  void EndApp() {
    if (!tls_eof_ || !to_app_.empty() || app_shut_) return;
    ::shutdown(app_, SHUT_WR);
    app_shut_ = true;
    progress_ = true;
  }

  std::optional<std::string> ReadApp() {
    if (app_eof_ || !to_wire_.empty()) return std::nullopt;
    ssize_t n = ::recv(app_, buf_.data(), buf_.size(), MSG_DONTWAIT);
    if (n > 0) {
      to_wire_.assign(buf_.data(), static_cast<size_t>(n));
      progress_ = true;
    } else if (n == 0 || errno == ECONNRESET) {
      // A reset comes only after everything the application wrote was read
      // (it closed its socket with data unread): an end like any other.
      app_eof_ = true;
      progress_ = true;
    } else if (errno == EINTR) {
      progress_ = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::string("could not read from the connection's user: ") + std::strerror(errno);
    }
    return std::nullopt;
  }

  std::optional<std::string> WriteTls() {
    if (to_wire_.empty()) return std::nullopt;
    ERR_clear_error();
    int n = SSL_write(ssl_, to_wire_.data(), static_cast<int>(to_wire_.size()));
    if (n > 0) {
      to_wire_.erase(0, static_cast<size_t>(n));
      progress_ = true;
      return std::nullopt;
    }
    write_want_ = WantedEvents(SSL_get_error(ssl_, n));
    if (write_want_ == 0) return "TLS write failed: " + OpensslText();
    return std::nullopt;
  }

  void SendNotify() {
    if (!app_eof_ || !to_wire_.empty() || notify_sent_) return;
    ERR_clear_error();
    int r = SSL_shutdown(ssl_);
    if (r < 0 && SSL_get_error(ssl_, r) == SSL_ERROR_WANT_WRITE) {
      shutdown_want_ = POLLOUT;
      return;
    }
    // Sent, or the peer is gone already: either way nothing more goes out.
    ERR_clear_error();
    notify_sent_ = true;
    ::shutdown(wire_, SHUT_WR);
    progress_ = true;
  }

  // Waits until a socket is ready for what the steps wait for.
  std::optional<std::string> Wait() {
    short wire_events = write_want_ | shutdown_want_;
    if (WantsTls()) wire_events |= read_want_ != 0 ? read_want_ : POLLIN;
    short app_events = 0;
    if (!app_eof_ && to_wire_.empty()) app_events |= POLLIN;
    if (app_blocked_) app_events |= POLLOUT;
    // A socket that is waited for on no event is left out, so that a hang-up
    // on it does not wake the loop again and again.
    pollfd fds[2] = {{wire_events != 0 ? wire_ : -1, wire_events, 0}, {app_events != 0 ? app_ : -1, app_events, 0}};
    if (wire_events == 0 && app_events == 0) return "TLS relay has nothing left to wait for";
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) return std::string("poll failed: ") + std::strerror(errno);
    return std::nullopt;
  }

  SSL* ssl_;
  int wire_;
  int app_;
  std::vector<char> buf_;
  std::string to_app_;  // decrypted, not yet taken by the application
  size_t to_app_off_ = 0;
  std::string to_wire_;  // from the application, not yet encrypted
  bool tls_eof_ = false, app_eof_ = false, app_shut_ = false, notify_sent_ = false;
  bool app_gone_ = false;  // the application no longer takes plaintext
  short read_want_ = 0, write_want_ = 0, shutdown_want_ = 0;
  bool app_blocked_ = false;
  bool progress_ = false;
};

// The relay's work; returns when the connection is over. The caller closes
// the sockets.
void RunTls(const TlsContexts& tls, bool server, int wire, int app) {
  auto fail = [wire, app](const std::string& why) {
    logger::Debug().Str("error", why).Msg("TLS inside a multiplexed stream failed");
    ::shutdown(wire, SHUT_RDWR);
    ::shutdown(app, SHUT_RDWR);
  };
  SetNonBlocking(wire);
  SetNonBlocking(app);
  openssl::Ptr<SSL> ssl(SSL_new(server ? tls.server() : tls.client()));
  if (!ssl || SSL_set_fd(ssl.get(), wire) != 1) return fail("could not set up TLS: " + OpensslText());
  if (server) {
    SSL_set_accept_state(ssl.get());
  } else {
    SSL_set_connect_state(ssl.get());
    if (SSL_set_tlsext_host_name(ssl.get(), "localhost") != 1 || SSL_set1_host(ssl.get(), "localhost") != 1) {
      return fail("could not set the server name: " + OpensslText());
    }
  }
  if (auto why = Handshake(ssl.get(), wire)) return fail(*why);
  if (auto why = TlsPump(ssl.get(), wire, app).Run()) return fail(*why);
}

}  // namespace

PumpGroup::PumpGroup() : state_(std::make_shared<State>()) {}

void PumpGroup::Spawn(std::function<void()> fn) {
  {
    syncx::MutexLock lock(state_->mu);
    ++state_->running;
  }
  std::thread([state = state_, fn = std::move(fn)]() mutable {
    fn();
    // A waiter may end the process as soon as the count drops, and with it
    // OpenSSL's atexit cleanup. So what the work holds (a TLS relay's
    // SSL_CTX) goes first, and then the thread's own OpenSSL state (its
    // random generators), which OpenSSL otherwise frees only at the
    // thread's exit, through a thread-local key that its cleanup deletes.
    fn = nullptr;
    OPENSSL_thread_stop();
    syncx::MutexLock lock(state->mu);
    if (--state->running == 0) state->idle.notify_all();
  }).detach();
}

bool PumpGroup::Wait(std::chrono::milliseconds wait) {
  syncx::UniqueLock lock(state_->mu);
  return state_->idle.wait_for(lock, wait, [this]() REQUIRES(state_->mu) { return state_->running == 0; });
}

multierr::Error SocketPair(int fds[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return multierr::New(std::string("could not create a socket pair: ") + std::strerror(errno));
  }
  return multierr::Error();
}

void Bridge(PumpGroup* group, std::shared_ptr<yamux::Stream> stream, int fd, std::function<void()> broken,
            std::function<void()> sent) {
  struct Shared {
    std::shared_ptr<yamux::Stream> stream;
    int fd;
    std::function<void()> broken;
    std::function<void()> sent;
    std::atomic<int> running{2};
    void Finish() {
      int left = running.fetch_sub(1) - 1;
      if (left == 1 && broken) broken();
      if (left != 0) return;
      ::close(fd);
      stream.reset();
    }
  };
  auto shared = std::make_shared<Shared>();
  shared->stream = std::move(stream);
  shared->fd = fd;
  shared->broken = std::move(broken);
  shared->sent = std::move(sent);

  // Stream to socket.
  group->Spawn([shared] {
    std::vector<char> buf(kChunk);
    bool delivering = true;
    while (true) {
      auto n = shared->stream->Read(buf.data(), buf.size());
      if (!n.ok()) {
        ::shutdown(shared->fd, SHUT_RDWR);
        break;
      }
      if (*n == 0) {
        if (delivering) ::shutdown(shared->fd, SHUT_WR);
        break;
      }
      // The socket's user no longer reads: it is closing its connection,
      // and what it wrote before may still be on the way out through the
      // other direction. A reset would make the peer drop that too, so the
      // peer's data is read and dropped until it ends the stream.
      if (delivering && !SendAll(shared->fd, buf.data(), *n)) delivering = false;
    }
    shared->Finish();
  });
  // Socket to stream.
  group->Spawn([shared] {
    std::vector<char> buf(kChunk);
    while (true) {
      ssize_t n = ::recv(shared->fd, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      // A user that closes its socket with data unread gives a reset
      // instead of an end of file, but only after everything it wrote has
      // been read: an orderly end as far as this direction goes.
      if (n == 0 || (n < 0 && errno == ECONNRESET)) {
        shared->stream->CloseWrite();
        break;
      }
      if (n < 0) {
        shared->stream->Reset();
        break;
      }
      if (shared->stream->Write(std::string_view(buf.data(), static_cast<size_t>(n)))) {
        ::shutdown(shared->fd, SHUT_RDWR);
        break;
      }
    }
    if (shared->sent) shared->sent();
    shared->Finish();
  });
}

multierr::Result<std::shared_ptr<const TlsContexts>> TlsContexts::Create(const TlsConfig& config) {
  std::shared_ptr<TlsContexts> t(new TlsContexts());
  auto server = MakeContext(config, true);
  if (!server.ok()) return server.error();
  t->server_ = *server;
  auto client = MakeContext(config, false);
  if (!client.ok()) return client.error();
  t->client_ = *client;
  return std::shared_ptr<const TlsContexts>(std::move(t));
}

TlsContexts::~TlsContexts() {
  SSL_CTX_free(server_);
  SSL_CTX_free(client_);
}

void TlsRelay(PumpGroup* group, std::shared_ptr<const TlsContexts> tls, bool server, int wire, int app,
              std::function<void()> ended) {
  // OpenSSL writes to the wire without MSG_NOSIGNAL, so a host that hangs
  // up while a record goes out would raise SIGPIPE and end the process; a
  // write error, which ends the relay, is what we want instead.
  sigpipe::Ignore();
  group->Spawn([tls = std::move(tls), server, wire, app, ended = std::move(ended)] {
    RunTls(*tls, server, wire, app);
    ::close(wire);
    ::close(app);
    if (ended) ended();
  });
}

}  // namespace plugin::transport
