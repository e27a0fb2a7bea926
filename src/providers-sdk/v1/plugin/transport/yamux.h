// A yamux session: many ordered byte streams inside one connection, as the
// host runs them on the plugin socket when it multiplexes its gRPC
// connections. Frames are a 12-byte header (version 0, type, flags, stream
// id, length; big-endian) and, for data, the payload. Each stream has its own
// window of 256 KiB per direction: a sender never sends more than the peer
// granted, and a receiver grants credit back as the application reads, so a
// stream never buffers more than its window.
//
//   auto session = yamux::Session::Start(fd, yamux::Role::kServer);
//   while (auto stream = session->Accept()) { ... stream->Read(...) ... }
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "utils/multierr/error.h"

namespace plugin::transport::yamux {

// The window both sides start every stream with, and the most this side ever
// grants.
inline constexpr uint32_t kWindow = 256 * 1024;
inline constexpr size_t kHeaderSize = 12;

enum class FrameType : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };

enum Flag : uint16_t { kSyn = 0x1, kAck = 0x2, kFin = 0x4, kRst = 0x8 };

enum GoAwayCode : uint32_t { kGoAwayNormal = 0, kGoAwayProtocolError = 1, kGoAwayInternalError = 2 };

// The header of one frame.
std::string EncodeHeader(FrameType type, uint16_t flags, uint32_t stream_id, uint32_t length);

// The client opens odd stream ids (1, 3, ...), the server even ones (2, 4, ...).
enum class Role { kClient, kServer };

struct Config {
  // A ping every this often; no reply within ping_timeout ends the session.
  // Zero turns the pings off (the peer's pings are answered regardless).
  std::chrono::milliseconds keepalive_interval{30000};
  std::chrono::milliseconds ping_timeout{10000};
  // Streams the peer opened that the application has not accepted yet; more
  // are refused with a reset.
  size_t accept_backlog = 256;
};

class Core;
struct StreamState;

// One stream. Read and Write may run on two threads at once; the stream is
// reset when its last handle goes away before both sides closed it.
class Stream {
 public:
  Stream(std::shared_ptr<Core> core, std::shared_ptr<StreamState> state);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  uint32_t id() const;

  // Up to `n` bytes into `buf`; blocks until there is data. 0 once the peer
  // closed its side and everything it sent has been read. Fails after a
  // reset or when the session ended.
  multierr::Result<size_t> Read(char* buf, size_t n);

  // Sends all of `data`, blocking while the peer's window is used up.
  multierr::Error Write(std::string_view data);

  // No more data from this side (FIN, sent once). Reading goes on.
  void CloseWrite();

  // Ends both directions at once (RST).
  void Reset();

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<StreamState> state_;
};

class Session {
 public:
  // Runs a session on the connected socket `fd`, which the session owns from
  // now on.
  static std::unique_ptr<Session> Start(int fd, Role role, Config config = {});
  // Ends the session and waits for its threads.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A new stream of this side. The peer may refuse it with a reset, which
  // shows in the stream's next read or write.
  multierr::Result<std::shared_ptr<Stream>> Open();

  // The next stream the peer opened; null once the session has ended.
  std::shared_ptr<Stream> Accept();

  // Ends the session: every stream fails, the socket is shut down.
  void Close();

  // Ends the session in order: no new streams either way from now on; what
  // is queued goes out, then a go-away (normal), and the connection closes
  // once the peer has finished every stream it opened or closed its end,
  // `linger` at the latest. A peer that is still writing to a stream when
  // the socket goes would see its write fail.
  void GoAway(std::chrono::milliseconds linger);

  // Blocks until the session has ended; the reason.
  multierr::Error Wait();

  bool Closed() const;

 private:
  Session(int fd, Role role, Config config);

  std::shared_ptr<Core> core_;
  std::thread reader_;
  std::thread writer_;
  std::thread keepalive_;
};

}  // namespace plugin::transport::yamux
