/*
 * Turns the streams of one yamux session into sockets that gRPC can serve or call over. The thread
 * runner_ waits for the connection, accepts streams and hands each to the server through
 * Plaintext, which ties a stream to a socket pair with pump threads. mu_ guards the session and
 * the two flags, while sending_ counts the server streams whose output is still being queued. An
 * orderly end is RefuseStreams, then stopping the server, then End; Close alone ends the session
 * at once.
 */
#include "providers-sdk/v1/plugin/transport/multiplex.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/server_posix.h>
#include <grpcpp/support/channel_arguments.h>

#include "logger/logger.h"

namespace plugin::transport {

namespace {

// How long an orderly end waits for the host to finish its streams after
// the go-away: a host closes them as soon as it reads the end of its
// connections, and writes on a closed socket fail on its side.
constexpr std::chrono::milliseconds kLinger{100};

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

multierr::Result<std::unique_ptr<Multiplexer>> Multiplexer::Create(std::shared_ptr<const TlsConfig> tls,
                                                                   yamux::Config config) {
  std::unique_ptr<Multiplexer> m(new Multiplexer());
  m->config_ = config;
  if (tls) {
    auto contexts = TlsContexts::Create(*tls);
    if (!contexts.ok()) return contexts.error();
    m->tls_ = std::move(*contexts);
  }
  if (::pipe2(m->wake_, O_CLOEXEC) != 0) {
    return multierr::New(std::string("could not create a pipe: ") + std::strerror(errno));
  }
  return m;
}

Multiplexer::~Multiplexer() {
  Close();
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

// on_end runs on runner_, so it must not call Close or End: both join that thread.
void Multiplexer::Serve(int listen_fd, grpc::Server* server, std::function<void()> on_end) {
  runner_ = std::thread([this, listen_fd, server, on_end = std::move(on_end)] { Run(listen_fd, server, on_end); });
}

void Multiplexer::Run(int listen_fd, grpc::Server* server, std::function<void()> on_end) {
  int fd = -1;
  while (true) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The wake byte is never read, so the pipe stays readable, and it is looked at before the
    // listener: when both are ready, the connection is not accepted.
    if (r < 0 || (fds[1].revents & POLLIN) != 0) break;
    fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) break;
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
      logger::Debug().Str("error", std::strerror(errno)).Msg("could not accept the host's connection");
      break;
    }
  }
  // The host makes one connection; later ones find nobody listening.
  ::close(listen_fd);
  if (fd < 0) {
    on_end();
    return;
  }
  std::shared_ptr<yamux::Session> session;
  {
    // Close may have run since the accept. Testing closed_ and setting session_ under one lock
    // leaves no gap: either the session never starts, or Close finds it and closes it.
    syncx::MutexLock lock(mu_);
    if (closed_) {
      ::close(fd);
    } else {
      session_ = yamux::Session::Start(fd, yamux::Role::kServer, config_);
      session = session_;
    }
  }
  if (session) {
    // Knocks for servers of this process are refused (Broker), so every
    // stream of the host is a connection to the main server.
    while (auto stream = session->Accept()) {
      // Under the lock, so that a stream is either with the server before
      // RefuseStreams returns or never reaches it.
      syncx::MutexLock lock(mu_);
      if (refusing_) {
        stream->Reset();
      } else {
        ServeStream(server, std::move(stream));
      }
    }
    logger::Debug().Err(session->Wait()).Msg("the host's connection ended");
  }
  on_end();
}

int Multiplexer::Plaintext(std::shared_ptr<yamux::Stream> stream, bool tls_server, std::function<void()> broken,
                           std::function<void()> sent) {
  int app[2];
  if (auto err = SocketPair(app)) {
    logger::Debug().Err(err).Msg("could not carry a multiplexed stream");
    return -1;
  }
  if (!tls_) {
    Bridge(&pumps_, std::move(stream), app[0], std::move(broken), std::move(sent));
    return app[1];
  }
  // With TLS the chain is stream, wire[0], wire[1], app[0], app[1]: Bridge moves the encrypted
  // bytes, TlsRelay converts between them and plaintext, and the caller gets app[1].
  int wire[2];
  if (auto err = SocketPair(wire)) {
    logger::Debug().Err(err).Msg("could not carry a multiplexed stream");
    ::close(app[0]);
    ::close(app[1]);
    return -1;
  }
  // Both pumps get broken, so it can run twice, from Bridge once one direction ends and from
  // TlsRelay at its end; it has to bear repeated calls.
  Bridge(&pumps_, std::move(stream), wire[0], broken, std::move(sent));
  TlsRelay(&pumps_, tls_, tls_server, wire[1], app[0], std::move(broken));
  return app[1];
}

void Multiplexer::ServeStream(grpc::Server* server, std::shared_ptr<yamux::Stream> stream) {
  auto keep = stream;
  // The callback holds its own reference to the counter, because pump threads are detached and may
  // finish after this object is gone.
  std::shared_ptr<Sending> sending = sending_;
  auto sent = [sending] {
    syncx::MutexLock lock(sending->mu);
    if (--sending->count == 0) sending->idle.notify_all();
  };
  {
    // Counted before the pumps start: a stream that ended at once would otherwise take the count
    // below zero, where size_t wraps round.
    syncx::MutexLock lock(sending->mu);
    ++sending->count;
  }
  int fd = Plaintext(std::move(stream), true, {}, sent);
  if (fd < 0) {
    // Bridge never started, so nothing else will run sent; without this the count would stay up
    // and End would wait out its time.
    sent();
    keep->Reset();
    return;
  }
  SetNonBlocking(fd);
  grpc::AddInsecureChannelFromFd(server, fd);
}

multierr::Result<std::shared_ptr<yamux::Stream>> Multiplexer::OpenStream() {
  std::shared_ptr<yamux::Session> session;
  {
    syncx::MutexLock lock(mu_);
    session = session_;
  }
  if (!session) return multierr::New("the host has not connected");
  return session->Open();
}

multierr::Result<std::shared_ptr<grpc::Channel>> Multiplexer::ChannelOver(std::shared_ptr<yamux::Stream> stream,
                                                                          std::shared_ptr<std::atomic<bool>> ended) {
  auto keep = stream;
  int fd = Plaintext(std::move(stream), false, [ended] { ended->store(true); });
  if (fd < 0) {
    keep->Reset();
    return multierr::New("could not carry the stream");
  }
  SetNonBlocking(fd);
  grpc::ChannelArguments args;
  args.SetMaxSendMessageSize(INT_MAX);
  args.SetMaxReceiveMessageSize(INT_MAX);
  auto channel = grpc::CreateCustomInsecureChannelFromFd("localhost", fd, args);
  if (!channel) return multierr::New("could not create a channel over the stream");
  return channel;
}

void Multiplexer::RefuseStreams() {
  syncx::MutexLock lock(mu_);
  refusing_ = true;
}

void Multiplexer::End(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  {
    syncx::UniqueLock lock(sending_->mu);
    sending_->idle.wait_until(lock, deadline, [this]() REQUIRES(sending_->mu) { return sending_->count == 0; });
  }
  std::shared_ptr<yamux::Session> session;
  {
    syncx::MutexLock lock(mu_);
    session = session_;
  }
  if (session) {
    // The drain and the go-away share one deadline. With a wait of 500 ms, a drain of 20 ms leaves
    // 480, cut to 100; one of 450 ms leaves 50; one that timed out leaves nothing, so 0.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    session->GoAway(std::clamp(left, std::chrono::milliseconds(0), kLinger));
  }
  Close();
}

void Multiplexer::Close() {
  std::shared_ptr<yamux::Session> session;
  {
    syncx::MutexLock lock(mu_);
    if (!closed_) {
      closed_ = true;
      char b = 1;
      (void)!::write(wake_[1], &b, 1);
    }
    session = session_;
  }
  if (session) session->Close();
  // Joined without mu_, since Run takes that lock for each stream and could not finish otherwise.
  // A later call finds the thread already joined and skips this.
  if (runner_.joinable()) runner_.join();
}

}  // namespace plugin::transport
