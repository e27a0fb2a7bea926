/*
 * Carries many independent byte streams over one connected socket, using yamux frames. Three
 * threads drive a Core: the reader cuts frames off the socket and updates stream state, the writer
 * empties one queue of encoded frames, and the keepalive thread ends the session when a ping goes
 * unanswered. Stream and Session calls change that state under a single mutex and block on
 * condition variables. Credit windows per stream limit unread data in each direction. Streams
 * share ownership of the Core and may outlive the Session, whose destructor closes first and then
 * joins the threads.
 */
#include "providers-sdk/v1/plugin/transport/yamux.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "logger/logger.h"
#include "utils/syncx/mutex.h"

namespace plugin::transport::yamux {

namespace {

// Goes into the first byte of each header sent; a received header with another value ends the
// session.
constexpr uint8_t kVersion = 0;
// The largest data frame this side sends; the peer's window may allow more,
// but smaller frames let the streams of a session take turns.
constexpr size_t kMaxDataFrame = 64 * 1024;
// Writers wait while this much is queued for the socket.
constexpr size_t kMaxQueuedBytes = 1024 * 1024;
// Frames this side owes the peer (acknowledgements, ping replies, resets)
// pile up only when the peer sends without reading; past this many the
// session ends.
constexpr size_t kMaxQueuedControl = 4096;
// What the writer hands the socket at once.
constexpr size_t kWriteBatch = 256 * 1024;

// Big-endian, as the protocol requires: 262144 (0x00040000) becomes the bytes 00 04 00 00.
void PutUint32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

// The step through unsigned char matters where char is signed: a byte 0x80 would otherwise widen
// to 0xFFFFFF80 and overwrite the higher bytes in the OR.
uint32_t GetUint32(const char* p) {
  auto b = [p](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// A send may take just part of the data, so the rest is offered again. MSG_NOSIGNAL turns a closed
// peer into an error instead of a SIGPIPE. After a failure errno still holds the reason, which
// WriterLoop reads.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads the connection in large pieces; frames are cut out of them.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd), buf_(64 * 1024) {}

  // Serves from the buffer and refills in between: a 12-byte read with 5 bytes left copies 5,
  // fills, then copies 7. On false, part of `out` may already be written.
  bool ReadFull(char* out, size_t n) {
    while (n > 0) {
      if (start_ == end_ && !Fill()) return false;
      size_t k = std::min(n, end_ - start_);
      std::memcpy(out, buf_.data() + start_, k);
      start_ += k;
      out += k;
      n -= k;
    }
    return true;
  }

  // Payload nobody wants must still be consumed, or its bytes would be taken for the next header.
  bool Discard(size_t n) {
    while (n > 0) {
      if (start_ == end_ && !Fill()) return false;
      size_t k = std::min(n, end_ - start_);
      start_ += k;
      n -= k;
    }
    return true;
  }

  // Why the last read failed.
  multierr::Error Error() const {
    if (errno_ != 0) return multierr::New(std::string("could not read the connection: ") + std::strerror(errno_));
    return multierr::New("connection closed by the peer");
  }

 private:
  // Overwrites the buffer from its start, so callers come here just when start_ has reached end_.
  bool Fill() {
    while (true) {
      ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      // An orderly end returns 0 and leaves errno_ at 0, which is how Error() tells it from a
      // failed read.
      if (n < 0) errno_ = errno;
      if (n <= 0) return false;
      start_ = 0;
      end_ = static_cast<size_t>(n);
      return true;
    }
  }

  int fd_;
  std::vector<char> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  int errno_ = 0;
};

}  // namespace

// Layout: version, type, two bytes of flags, stream id, length. The last field depends on the
// type: payload size for data, credit for a window update, the echoed value for a ping, the code
// for a go-away.
std::string EncodeHeader(FrameType type, uint16_t flags, uint32_t stream_id, uint32_t length) {
  std::string h(kHeaderSize, '\0');
  h[0] = static_cast<char>(kVersion);
  h[1] = static_cast<char>(type);
  h[2] = static_cast<char>(flags >> 8);
  h[3] = static_cast<char>(flags);
  PutUint32(h.data() + 4, stream_id);
  PutUint32(h.data() + 8, length);
  return h;
}

// Everything below is guarded by Core::mu_, which the analysis cannot name
// from here.
struct StreamState {
  uint32_t id = 0;
  // Credit granted to the peer and not used yet, payload being read off the
  // socket, and payload waiting for the application: together never more
  // than kWindow.
  uint32_t recv_window = kWindow;
  // Payload is read without the lock. Meanwhile it is neither in recv_window nor in `buffered`,
  // and a Read running then would grant the same credit twice if it were not counted here.
  uint32_t incoming = 0;
  size_t buffered = 0;
  std::deque<std::string> chunks;
  // Bytes of the front chunk already handed out; `buffered` leaves them out.
  size_t chunk_offset = 0;
  // Credit the peer granted this side.
  uint64_t send_window = kWindow;
  bool local_fin = false;
  bool remote_fin = false;
  bool reset = false;
  // No longer in the session's table: reset, or closed by both sides.
  bool forgotten = false;
  // Waited on with Core::mu_. Besides new data, it has to be signalled for the peer's end of
  // stream, a reset and the session's close.
  std::condition_variable readable;
};

// State and locking for one connection. Methods ending in Locked expect mu_ to be held, and
// blocking socket calls are made without it so that one slow peer does not stall every caller.
class Core {
 public:
  Core(int fd, Role role, Config config)
      : fd_(fd), role_(role), config_(config), next_id_(role == Role::kClient ? 1 : 2) {}
  // The descriptor is closed here and not at the session's end, so no thread or Stream that still
  // shares the Core can touch a number the system has given to something else.
  ~Core() { ::close(fd_); }

  void ReaderLoop();
  void WriterLoop();
  void KeepaliveLoop();

  multierr::Result<std::shared_ptr<StreamState>> Open();
  std::shared_ptr<StreamState> Accept();
  void Close(multierr::Error why);
  void GoAway(std::chrono::milliseconds linger);
  multierr::Error Wait();
  bool Closed();
  // After Close: waits a little for the writer to send its last frame, then
  // shuts the socket regardless.
  void ForceShutdownAfter(std::chrono::milliseconds wait);

  multierr::Result<size_t> Read(StreamState* st, char* buf, size_t n);
  multierr::Error Write(StreamState* st, std::string_view data);
  void CloseWrite(StreamState* st);
  void Reset(StreamState* st);
  void Release(StreamState* st);

 private:
  struct Outgoing {
    // One complete frame, header included, so frames in a batch can simply be joined.
    std::string bytes;
    bool control;
  };

  void EnqueueLocked(std::string frame, bool control) REQUIRES(mu_);
  // `drain`: the writer sends what is queued before it shuts the socket.
  void CloseLocked(multierr::Error why, std::optional<GoAwayCode> code = std::nullopt, bool drain = false)
      REQUIRES(mu_);
  void ForgetLocked(StreamState* st) REQUIRES(mu_);
  bool PeerStreamsLocked() const REQUIRES(mu_);
  void ResetLocked(StreamState* st) REQUIRES(mu_);
  bool HandleStreamFrame(FrameReader* in, FrameType type, uint16_t flags, uint32_t id, uint32_t length);

  const int fd_;
  const Role role_;
  const Config config_;

  syncx::Mutex mu_;
  std::condition_variable accept_cv_;
  std::condition_variable writer_cv_;
  std::condition_variable write_cv_;  // a writer may go on: credit, queue room, closing
  // Shared by waits for different events: the close, the writer's end and the departure of the
  // peer's last stream. Hence notify_all, and a predicate in each wait.
  std::condition_variable closed_cv_;
  std::condition_variable ping_cv_;
  std::map<uint32_t, std::shared_ptr<StreamState>> streams_ GUARDED_BY(mu_);
  std::deque<std::shared_ptr<StreamState>> accept_queue_ GUARDED_BY(mu_);
  std::deque<Outgoing> out_ GUARDED_BY(mu_);
  size_t out_bytes_ GUARDED_BY(mu_) = 0;
  size_t out_control_ GUARDED_BY(mu_) = 0;
  // A go-away carrying an error code, kept apart from the queue because it is sent even when the
  // queue is dropped.
  std::string final_frame_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  bool drain_ GUARDED_BY(mu_) = false;
  // This side sent its go-away: the peer's new streams are refused.
  bool going_away_ GUARDED_BY(mu_) = false;
  bool writer_done_ GUARDED_BY(mu_) = false;
  multierr::Error close_error_ GUARDED_BY(mu_);
  bool remote_goaway_ GUARDED_BY(mu_) = false;
  // Wider than a stream id, so running past the last id can be detected instead of wrapping to ids
  // already used.
  uint64_t next_id_ GUARDED_BY(mu_);
  uint32_t ping_seq_ GUARDED_BY(mu_) = 0;
  // The value of the ping in flight, empty once it is answered.
  std::optional<uint32_t> awaiting_ping_ GUARDED_BY(mu_);
};

// Does nothing after the close, and may itself close the session when too many control frames
// wait, so closed_ can have changed when it returns. Data frames are not limited here; Write waits
// for room beforehand.
void Core::EnqueueLocked(std::string frame, bool control) {
  if (closed_) return;
  if (control && out_control_ >= kMaxQueuedControl) {
    CloseLocked(multierr::New("the peer does not read what this side sends"));
    return;
  }
  out_bytes_ += frame.size();
  if (control) ++out_control_;
  out_.push_back(Outgoing{std::move(frame), control});
  writer_cv_.notify_one();
}

// The first close decides the reason, and later ones have no effect. By default queued frames are
// dropped; `code` adds a last go-away, and `drain` has the queue sent first.
void Core::CloseLocked(multierr::Error why, std::optional<GoAwayCode> code, bool drain) {
  if (closed_) return;
  closed_ = true;
  drain_ = drain;
  close_error_ = why ? why : multierr::New("session closed");
  logger::Debug().Err(close_error_).Msg("yamux session ended");
  if (code) final_frame_ = EncodeHeader(FrameType::kGoAway, 0, 0, *code);
  // Every blocked call checks closed_ in its wait, so each condition variable has to be signalled
  // or its waiters would sleep on.
  for (auto& [id, st] : streams_) st->readable.notify_all();
  accept_cv_.notify_all();
  writer_cv_.notify_all();
  write_cv_.notify_all();
  closed_cv_.notify_all();
  ping_cv_.notify_all();
  // Wakes the reader (and a writer stuck on a peer that does not read); with
  // a go-away or a queue to send, the writer shuts the sending side after it.
  ::shutdown(fd_, code || drain ? SHUT_RD : SHUT_RDWR);
}

void Core::Close(multierr::Error why) {
  syncx::MutexLock lock(mu_);
  CloseLocked(std::move(why));
}

// Clients use odd ids and servers even ones. On a server, stream 3 is the peer's (true == true);
// on a client, stream 2 is (false == false).
bool Core::PeerStreamsLocked() const {
  for (const auto& [id, st] : streams_) {
    if ((id % 2 == 1) == (role_ == Role::kServer)) return true;
  }
  return false;
}

// Ends the session in steps: announce it, give the peer up to `linger` to finish the streams it
// opened, then close with the queue drained. A repeated call sends no second go-away but still
// waits and closes.
void Core::GoAway(std::chrono::milliseconds linger) {
  syncx::UniqueLock lock(mu_);
  if (closed_) return;
  if (!going_away_) {
    going_away_ = true;
    // Behind everything queued so far, so the peer has read all of it first.
    EnqueueLocked(EncodeHeader(FrameType::kGoAway, 0, 0, kGoAwayNormal), true);
  }
  // A peer that closes its streams on the go-away writes their last frames
  // now; closing under it would fail those writes.
  closed_cv_.wait_for(lock, linger, [this]() REQUIRES(mu_) { return closed_ || !PeerStreamsLocked(); });
  CloseLocked(multierr::New("session closed"), std::nullopt, true);
}

bool Core::Closed() {
  syncx::MutexLock lock(mu_);
  return closed_;
}

// The reason is stored under the same lock as closed_ and is never an empty error, even after an
// ordinary close.
multierr::Error Core::Wait() {
  syncx::UniqueLock lock(mu_);
  closed_cv_.wait(lock, [this]() REQUIRES(mu_) { return closed_; });
  return close_error_;
}

// If the writer is still blocked in send when the time is up, shutting the socket makes that send
// fail and lets the thread end.
void Core::ForceShutdownAfter(std::chrono::milliseconds wait) {
  syncx::UniqueLock lock(mu_);
  if (!closed_cv_.wait_for(lock, wait, [this]() REQUIRES(mu_) { return writer_done_; })) ::shutdown(fd_, SHUT_RDWR);
}

// Erasing drops the table's reference, so the caller must hold its own. Removal from the accept
// queue keeps Accept from returning a dead stream, and the signal lets GoAway count the peer's
// streams again.
void Core::ForgetLocked(StreamState* st) {
  if (st->forgotten) return;
  st->forgotten = true;
  streams_.erase(st->id);
  if (going_away_) closed_cv_.notify_all();
  for (auto it = accept_queue_.begin(); it != accept_queue_.end(); ++it) {
    if (it->get() == st) {
      accept_queue_.erase(it);
      break;
    }
  }
}

// The reset travels as a window update with zero credit. A forgotten stream gets no frame, since
// it was already reset or both sides have finished it.
void Core::ResetLocked(StreamState* st) {
  if (st->reset || st->forgotten) return;
  st->reset = true;
  EnqueueLocked(EncodeHeader(FrameType::kWindowUpdate, kRst, st->id, 0), true);
  ForgetLocked(st);
  st->readable.notify_all();
  write_cv_.notify_all();
}

// Sends in batches, with the lock released during the send so that others can go on queueing.
// After the loop it sends a pending go-away, shuts the socket and reports itself done.
void Core::WriterLoop() {
  syncx::UniqueLock lock(mu_);
  std::string batch;
  while (true) {
    writer_cv_.wait(lock, [this]() REQUIRES(mu_) { return closed_ || !out_.empty(); });
    if (closed_ && (!drain_ || out_.empty())) break;
    batch.clear();
    // The first frame goes in whatever its size, so the loop always advances. Full data frames
    // take 65536 + 12 bytes: three make 196644, a fourth would make 262192 and exceed the 262144
    // of kWriteBatch, so it waits for the next batch.
    while (!out_.empty() && (batch.empty() || batch.size() + out_.front().bytes.size() <= kWriteBatch)) {
      Outgoing& o = out_.front();
      out_bytes_ -= o.bytes.size();
      if (o.control) --out_control_;
      batch += o.bytes;
      out_.pop_front();
    }
    // Taking frames off the queue already made room, so waiting writers can refill it while this
    // batch is sent.
    write_cv_.notify_all();
    lock.unlock();
    bool ok = SendAll(fd_, batch);
    // Saved at once, because taking the lock again may change errno.
    int err = errno;
    lock.lock();
    if (!ok) {
      CloseLocked(multierr::New(std::string("could not write to the connection: ") + std::strerror(err)));
      break;
    }
  }
  std::string last = std::move(final_frame_);
  lock.unlock();
  // A go-away is the last thing the peer reads; never wait for a peer that
  // does not read.
  if (!last.empty()) (void)::send(fd_, last.data(), last.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd_, SHUT_RDWR);
  // Set after the shutdown, so whoever waits for writer_done_ knows that this thread has finished
  // with the socket.
  lock.lock();
  writer_done_ = true;
  closed_cv_.notify_all();
}

// An interval of zero or less turns pings off and ends the thread. At most one ping is in flight,
// and the next interval starts when its reply has arrived.
void Core::KeepaliveLoop() {
  if (config_.keepalive_interval.count() <= 0) return;
  syncx::UniqueLock lock(mu_);
  while (!closed_) {
    // closed_cv_ is also signalled for other events; the predicate keeps those from cutting the
    // interval short.
    if (closed_cv_.wait_for(lock, config_.keepalive_interval, [this]() REQUIRES(mu_) { return closed_; })) break;
    uint32_t id = ping_seq_++;
    awaiting_ping_ = id;
    EnqueueLocked(EncodeHeader(FrameType::kPing, kSyn, 0, id), true);
    if (!ping_cv_.wait_for(lock, config_.ping_timeout, [this]() REQUIRES(mu_) { return closed_ || !awaiting_ping_; })) {
      CloseLocked(multierr::New("keepalive timeout"));
      break;
    }
  }
}

// The one place that reads the socket. A failed read, a foreign version or an unknown frame type
// ends the session, because the start of the next frame can no longer be relied on.
void Core::ReaderLoop() {
  FrameReader in(fd_);
  char hdr[kHeaderSize];
  while (true) {
    if (!in.ReadFull(hdr, kHeaderSize)) {
      Close(in.Error());
      return;
    }
    uint8_t version = static_cast<uint8_t>(hdr[0]);
    uint8_t type = static_cast<uint8_t>(hdr[1]);
    uint16_t flags =
        static_cast<uint16_t>(static_cast<unsigned char>(hdr[2]) << 8 | static_cast<unsigned char>(hdr[3]));
    uint32_t id = GetUint32(hdr + 4);
    uint32_t length = GetUint32(hdr + 8);
    if (version != kVersion) {
      Close(multierr::New(fmt::format("yamux: unsupported protocol version {}", version)));
      return;
    }
    switch (static_cast<FrameType>(type)) {
      case FrameType::kData:
      case FrameType::kWindowUpdate:
        if (!HandleStreamFrame(&in, static_cast<FrameType>(type), flags, id, length)) return;
        break;
      case FrameType::kPing: {
        syncx::MutexLock lock(mu_);
        if (flags & kSyn) {
          // A ping request is answered with the same value, by which the sender recognises its
          // reply.
          EnqueueLocked(EncodeHeader(FrameType::kPing, kAck, 0, length), true);
        } else if ((flags & kAck) && awaiting_ping_ && *awaiting_ping_ == length) {
          // A reply with another value is ignored and leaves the keepalive wait running towards
          // its timeout.
          awaiting_ping_.reset();
          ping_cv_.notify_all();
        }
        break;
      }
      case FrameType::kGoAway: {
        syncx::MutexLock lock(mu_);
        // A normal go-away just stops Open from making new streams; existing ones carry on. Any
        // other code ends the session.
        if (length == kGoAwayNormal) {
          remote_goaway_ = true;
        } else {
          CloseLocked(multierr::New(fmt::format("yamux: the peer ended the session with go-away code {}", length)));
        }
        break;
      }
      default:
        Close(multierr::New(fmt::format("yamux: unknown frame type {}", type)));
        return;
    }
    // Closes made inside the switch under the lock merely break out of it, so the loop has to
    // check here.
    if (Closed()) return;
  }
}

// Works in three steps: find or create the stream and charge its window under the lock, read the
// payload without the lock, then deliver it under the lock again. Returns false once the session
// is over and the reader must stop.
bool Core::HandleStreamFrame(FrameReader* in, FrameType type, uint16_t flags, uint32_t id, uint32_t length) {
  std::shared_ptr<StreamState> st;
  bool keep_payload = false;
  {
    syncx::MutexLock lock(mu_);
    if (closed_) return false;
    if (flags & kSyn) {
      if (streams_.count(id) != 0) {
        CloseLocked(multierr::New(fmt::format("yamux: stream {} opened twice", id)), kGoAwayProtocolError);
        return false;
      }
      // The peer opens ids of its own parity only.
      bool peer_id = id != 0 && (id % 2 == 1) == (role_ == Role::kServer);
      // A refused stream leaves `st` null, so the payload that may come with the opening frame is
      // discarded below.
      if (!peer_id || going_away_ || accept_queue_.size() >= config_.accept_backlog) {
        EnqueueLocked(EncodeHeader(FrameType::kWindowUpdate, kRst, id, 0), true);
      } else {
        st = std::make_shared<StreamState>();
        st->id = id;
        streams_.emplace(id, st);
        accept_queue_.push_back(st);
        accept_cv_.notify_one();
        // The acknowledgement adds no credit, since both sides start with a full window.
        EnqueueLocked(EncodeHeader(FrameType::kWindowUpdate, kAck, id, 0), true);
      }
    } else if (auto it = streams_.find(id); it != streams_.end()) {
      st = it->second;
    }
    if (st && type == FrameType::kWindowUpdate && length > 0) {
      st->send_window += length;
      write_cv_.notify_all();
    }
    if (st && type == FrameType::kData && length > 0) {
      // Checked before the payload is allocated, so a length field cannot demand more memory than
      // the credit granted.
      if (length > st->recv_window) {
        CloseLocked(multierr::New(fmt::format("yamux: stream {} sent more than its window", id)), kGoAwayProtocolError);
        return false;
      }
      st->recv_window -= length;
      st->incoming = length;
      keep_payload = true;
    }
  }
  std::string payload;
  if (type == FrameType::kData && length > 0) {
    bool ok;
    if (keep_payload) {
      payload.resize(length);
      ok = in->ReadFull(payload.data(), length);
    } else {
      // Unknown or finished stream: the payload is dropped.
      ok = in->Discard(length);
    }
    if (!ok) {
      Close(in->Error());
      return false;
    }
  }
  // Frames for unknown streams are normal: the peer may have sent them before it learned of a
  // reset.
  if (!st) return true;
  syncx::MutexLock lock(mu_);
  // Cleared under the same lock that adds to `buffered`, so no Read sees the bytes counted twice
  // or not at all.
  st->incoming = 0;
  // The stream may have been reset while its payload was being read.
  if (!payload.empty() && !st->forgotten) {
    st->buffered += payload.size();
    st->chunks.push_back(std::move(payload));
    st->readable.notify_all();
  }
  // Handled after the payload, so data in the same frame is read before the end of the stream.
  // Forgetting the stream does not lose that data: the Stream object still holds the state.
  if ((flags & kFin) && !st->remote_fin) {
    st->remote_fin = true;
    st->readable.notify_all();
    if (st->local_fin) ForgetLocked(st.get());
  }
  if ((flags & kRst) && !st->reset) {
    st->reset = true;
    ForgetLocked(st.get());
    st->readable.notify_all();
    write_cv_.notify_all();
  }
  return true;
}

// Does not wait for the peer's acknowledgement; the stream can be written at once and a refusal
// shows up later as a reset. A client hands out 1, 3, 5 and so on, a server 2, 4, 6.
multierr::Result<std::shared_ptr<StreamState>> Core::Open() {
  syncx::MutexLock lock(mu_);
  if (closed_) return multierr::New("session closed");
  if (remote_goaway_) return multierr::New("remote end is not accepting connections");
  if (going_away_) return multierr::New("session is ending");
  if (next_id_ > UINT32_MAX) return multierr::New("stream ids exhausted");
  auto st = std::make_shared<StreamState>();
  st->id = static_cast<uint32_t>(next_id_);
  next_id_ += 2;
  streams_.emplace(st->id, st);
  EnqueueLocked(EncodeHeader(FrameType::kWindowUpdate, kSyn, st->id, 0), true);
  return st;
}

// Once the session is closed the result is null, even if streams are still queued.
std::shared_ptr<StreamState> Core::Accept() {
  syncx::UniqueLock lock(mu_);
  accept_cv_.wait(lock, [this]() REQUIRES(mu_) { return closed_ || !accept_queue_.empty(); });
  if (closed_) return nullptr;
  auto st = std::move(accept_queue_.front());
  accept_queue_.pop_front();
  return st;
}

// Blocks until there is something to report. A reset wins over buffered data; buffered data wins
// over end of stream (0) and over the session's error, so bytes that arrived before a close can
// still be read.
multierr::Result<size_t> Core::Read(StreamState* st, char* buf, size_t n) {
  syncx::UniqueLock lock(mu_);
  st->readable.wait(lock, [&]() REQUIRES(mu_) { return st->reset || st->buffered > 0 || st->remote_fin || closed_; });
  if (st->reset) return multierr::New("stream reset");
  if (st->buffered > 0) {
    size_t done = 0;
    while (done < n && !st->chunks.empty()) {
      const std::string& c = st->chunks.front();
      size_t k = std::min(n - done, c.size() - st->chunk_offset);
      std::memcpy(buf + done, c.data() + st->chunk_offset, k);
      done += k;
      st->chunk_offset += k;
      if (st->chunk_offset == c.size()) {
        st->chunks.pop_front();
        st->chunk_offset = 0;
      }
    }
    st->buffered -= done;
    // Credit goes back in steps of at least half a window, as the peer
    // expects, so that it is not flooded with small updates.
    if (!st->remote_fin && !st->forgotten && !closed_) {
      // Example with a 256 KiB window: 96 KiB of credit left and 32 KiB still buffered make 128
      // KiB used, so 128 KiB, exactly half, is granted. Credit and buffer then add up to the full
      // window again.
      uint64_t used = static_cast<uint64_t>(st->recv_window) + st->incoming + st->buffered;
      uint64_t delta = used < kWindow ? kWindow - used : 0;
      if (delta >= kWindow / 2) {
        st->recv_window += static_cast<uint32_t>(delta);
        EnqueueLocked(EncodeHeader(FrameType::kWindowUpdate, 0, st->id, static_cast<uint32_t>(delta)), false);
      }
    }
    return done;
  }
  if (st->remote_fin) return size_t{0};
  return close_error_;
}

// Returns when the data is queued, not when it is sent. The lock is taken anew for each frame, so
// concurrent writes to one stream can mix at frame borders, and an error may come after part of
// the data was queued.
multierr::Error Core::Write(StreamState* st, std::string_view data) {
  while (!data.empty()) {
    syncx::UniqueLock lock(mu_);
    write_cv_.wait(lock, [&]() REQUIRES(mu_) {
      return st->reset || st->local_fin || closed_ || (st->send_window > 0 && out_bytes_ < kMaxQueuedBytes);
    });
    if (st->reset) return multierr::New("stream reset");
    if (closed_) return close_error_;
    if (st->local_fin) return multierr::New("stream closed for writing");
    // Writing 150000 bytes with 100000 of credit queues frames of 65536 and 34464 bytes, then
    // waits for the peer to grant more before the remaining 50000.
    size_t n = std::min<uint64_t>({st->send_window, data.size(), kMaxDataFrame});
    std::string frame = EncodeHeader(FrameType::kData, 0, st->id, static_cast<uint32_t>(n));
    frame.append(data.data(), n);
    st->send_window -= n;
    EnqueueLocked(std::move(frame), false);
    data.remove_prefix(n);
  }
  return multierr::Error();
}

// Ends this side's sending while reading goes on. The end mark queues behind data already written,
// and the last signal makes a blocked Write return an error.
void Core::CloseWrite(StreamState* st) {
  syncx::MutexLock lock(mu_);
  if (st->local_fin || st->reset || st->forgotten) return;
  st->local_fin = true;
  EnqueueLocked(EncodeHeader(FrameType::kWindowUpdate, kFin, st->id, 0), true);
  if (st->remote_fin) ForgetLocked(st);
  write_cv_.notify_all();
}

void Core::Reset(StreamState* st) {
  syncx::MutexLock lock(mu_);
  ResetLocked(st);
}

// Dropping a stream that is not finished on both sides resets it, even after CloseWrite. After the
// session's close there is nobody to tell.
void Core::Release(StreamState* st) {
  syncx::MutexLock lock(mu_);
  if (!closed_) ResetLocked(st);
}

Stream::Stream(std::shared_ptr<Core> core, std::shared_ptr<StreamState> state)
    : core_(std::move(core)), state_(std::move(state)) {}

Stream::~Stream() { core_->Release(state_.get()); }

// Needs no lock: the id is set before a Stream is made and does not change.
uint32_t Stream::id() const { return state_->id; }

multierr::Result<size_t> Stream::Read(char* buf, size_t n) { return core_->Read(state_.get(), buf, n); }

multierr::Error Stream::Write(std::string_view data) { return core_->Write(state_.get(), data); }

void Stream::CloseWrite() { core_->CloseWrite(state_.get()); }

void Stream::Reset() { core_->Reset(state_.get()); }

Session::Session(int fd, Role role, Config config) : core_(std::make_shared<Core>(fd, role, config)) {}

// The Core takes over `fd`. The threads use a plain pointer to it, which holds because the
// destructor joins them before the session gives up its reference.
std::unique_ptr<Session> Session::Start(int fd, Role role, Config config) {
  std::unique_ptr<Session> s(new Session(fd, role, config));
  Core* core = s->core_.get();
  s->reader_ = std::thread([core] { core->ReaderLoop(); });
  s->writer_ = std::thread([core] { core->WriterLoop(); });
  s->keepalive_ = std::thread([core] { core->KeepaliveLoop(); });
  return s;
}

// The order matters: closing wakes the reader and the keepalive thread, and the writer then gets
// up to a second for its last frame before the socket is shut under it. Joining the writer without
// that limit could hang on a peer that does not read.
Session::~Session() {
  core_->Close(multierr::New("session closed"));
  reader_.join();
  core_->ForceShutdownAfter(std::chrono::milliseconds(1000));
  writer_.join();
  keepalive_.join();
}

multierr::Result<std::shared_ptr<Stream>> Session::Open() {
  auto st = core_->Open();
  if (!st.ok()) return st.error();
  return std::make_shared<Stream>(core_, std::move(*st));
}

std::shared_ptr<Stream> Session::Accept() {
  auto st = core_->Accept();
  if (!st) return nullptr;
  return std::make_shared<Stream>(core_, std::move(st));
}

// Returns at once and drops queued frames; GoAway is the way to let them out.
void Session::Close() { core_->Close(multierr::New("session closed")); }

// Can block for `linger` twice, once for the peer's streams and once for the writer, the second
// wait being at least 100 ms: 20 ms gives at most about 120, 500 ms about 1000.
void Session::GoAway(std::chrono::milliseconds linger) {
  core_->GoAway(linger);
  // The writer sends what is left, which takes a peer that reads no time at
  // all; one that does not is not waited for long.
  core_->ForceShutdownAfter(std::max(linger, std::chrono::milliseconds(100)));
}

multierr::Error Session::Wait() { return core_->Wait(); }

bool Session::Closed() const { return core_->Closed(); }

}  // namespace plugin::transport::yamux
