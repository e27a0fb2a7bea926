// Our yamux against itself over a socket pair, and against a silent raw peer.
#include "providers-sdk/v1/plugin/transport/yamux.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace plugin::transport::yamux {
namespace {

using namespace std::chrono_literals;

struct Pair {
  std::unique_ptr<Session> client;
  std::unique_ptr<Session> server;
};

Pair Connected(Config config = {}) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return Pair{Session::Start(fds[0], Role::kClient, config), Session::Start(fds[1], Role::kServer, config)};
}

std::string Pattern(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) % 251);
  return s;
}

// Everything up to the peer's FIN.
std::string ReadAll(Stream& s) {
  std::string out;
  char buf[10000];
  while (true) {
    auto n = s.Read(buf, sizeof buf);
    if (!n.ok()) {
      ADD_FAILURE() << n.error().Text();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

std::string ReadExactly(Stream& s, size_t want) {
  std::string out;
  std::vector<char> buf(want);
  while (out.size() < want) {
    auto n = s.Read(buf.data(), want - out.size());
    if (!n.ok() || *n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

TEST(Yamux, StreamsCarryDataBothWaysAndCloseByHalves) {
  Pair pair = Connected();
  auto& client = pair.client;
  auto& server = pair.server;
  auto a = client->Open();
  ASSERT_TRUE(a.ok()) << a.error().Text();
  auto b = client->Open();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ((*a)->id(), 1u);
  EXPECT_EQ((*b)->id(), 3u);
  EXPECT_FALSE((*a)->Write("hello"));

  auto in_a = server->Accept();
  auto in_b = server->Accept();
  ASSERT_TRUE(in_a && in_b);
  EXPECT_EQ(in_a->id(), 1u);
  EXPECT_EQ(in_b->id(), 3u);
  EXPECT_EQ(ReadExactly(*in_a, 5), "hello");

  // The client is done writing; the server still answers on the same stream.
  (*a)->CloseWrite();
  EXPECT_EQ(ReadAll(*in_a), "");
  EXPECT_TRUE((*a)->Write("late")) << "a write after FIN";
  EXPECT_FALSE(in_a->Write("back"));
  in_a->CloseWrite();
  EXPECT_EQ(ReadAll(**a), "back");

  // The server opens even ids.
  auto s = server->Open();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->id(), 2u);
  EXPECT_FALSE((*s)->Write("from the server"));
  (*s)->CloseWrite();
  auto in_s = client->Accept();
  ASSERT_TRUE(in_s);
  EXPECT_EQ(in_s->id(), 2u);
  EXPECT_EQ(ReadAll(*in_s), "from the server");
}

TEST(Yamux, AWriterStopsAtThePeersWindowAndOtherStreamsGoOn) {
  Pair pair = Connected();
  auto& client = pair.client;
  auto& server = pair.server;
  auto a = client->Open();
  ASSERT_TRUE(a.ok());
  auto in_a = server->Accept();
  ASSERT_TRUE(in_a);

  const std::string data = Pattern(2 << 20);
  std::atomic<size_t> written{0};
  std::thread writer([&] {
    for (size_t off = 0; off < data.size(); off += 16384) {
      ASSERT_FALSE((*a)->Write(std::string_view(data).substr(off, 16384)));
      written += 16384;
    }
    (*a)->CloseWrite();
  });
  // Nobody reads stream 1: its writer gets exactly one window out. The
  // writer may be slow to get there on a busy machine; once there, it must
  // stay.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (written.load() < kWindow && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(written.load(), kWindow);

  // Stream 3 is not held up by it.
  auto b = client->Open();
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE((*b)->Write("ping"));
  auto in_b = server->Accept();
  ASSERT_TRUE(in_b);
  EXPECT_EQ(ReadExactly(*in_b, 4), "ping");

  // Reading grants the window back, until everything has arrived.
  EXPECT_EQ(ReadAll(*in_a), data);
  writer.join();
  EXPECT_EQ(written.load(), data.size());
}

TEST(Yamux, ManyStreamsAtOnce) {
  Pair pair = Connected();
  auto& client = pair.client;
  auto& server = pair.server;
  constexpr int kStreams = 12;
  const size_t size = kWindow + 100000;
  std::thread echo([&] {
    std::vector<std::thread> handlers;
    for (int i = 0; i < kStreams; ++i) {
      auto s = server->Accept();
      ASSERT_TRUE(s);
      handlers.emplace_back([s] {
        char buf[7000];
        while (true) {
          auto n = s->Read(buf, sizeof buf);
          ASSERT_TRUE(n.ok()) << n.error().Text();
          if (*n == 0) break;
          ASSERT_FALSE(s->Write(std::string_view(buf, *n)));
        }
        s->CloseWrite();
      });
    }
    for (auto& h : handlers) h.join();
  });
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  for (int i = 0; i < kStreams; ++i) {
    callers.emplace_back([&, i] {
      auto s = client->Open();
      ASSERT_TRUE(s.ok());
      std::string data = Pattern(size, static_cast<unsigned>(i));
      std::thread w([&] {
        ASSERT_FALSE((*s)->Write(data));
        (*s)->CloseWrite();
      });
      std::string back = ReadAll(**s);
      w.join();
      if (back == data) ++good;
    });
  }
  for (auto& c : callers) c.join();
  echo.join();
  EXPECT_EQ(good.load(), kStreams);
}

TEST(Yamux, ResetEndsBothDirectionsAndADroppedStreamIsReset) {
  Pair pair = Connected();
  auto& client = pair.client;
  auto& server = pair.server;
  auto a = client->Open();
  ASSERT_TRUE(a.ok());
  auto in_a = server->Accept();
  ASSERT_TRUE(in_a);
  in_a->Reset();
  char buf[16];
  auto n = (*a)->Read(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Text(), "stream reset");
  EXPECT_TRUE((*a)->Write("x"));
  EXPECT_FALSE(in_a->Read(buf, sizeof buf).ok());

  auto b = client->Open();
  ASSERT_TRUE(b.ok());
  auto in_b = server->Accept();
  ASSERT_TRUE(in_b);
  b->reset();
  EXPECT_FALSE(in_b->Read(buf, sizeof buf).ok());

  // The session itself goes on.
  auto c = client->Open();
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE((*c)->Write("ok"));
  auto in_c = server->Accept();
  ASSERT_TRUE(in_c);
  EXPECT_EQ(ReadExactly(*in_c, 2), "ok");
}

TEST(Yamux, TheEndOfTheConnectionEndsTheSession) {
  Pair pair = Connected();
  auto& client = pair.client;
  auto& server = pair.server;
  auto a = client->Open();
  ASSERT_TRUE(a.ok());
  auto in_a = server->Accept();
  ASSERT_TRUE(in_a);
  EXPECT_FALSE((*a)->Write("partial"));
  EXPECT_EQ(ReadExactly(*in_a, 7), "partial");
  // Once an answer has come back, the server has sent everything it had to
  // (its acknowledgement of the stream among it), so it learns of the end
  // by reading it, not by a write that finds the client gone.
  EXPECT_FALSE(in_a->Write("!"));
  EXPECT_EQ(ReadExactly(**a, 1), "!");
  client.reset();

  EXPECT_EQ(server->Accept(), nullptr);
  EXPECT_EQ(server->Wait().Text(), "connection closed by the peer");
  char buf[16];
  EXPECT_FALSE(in_a->Read(buf, sizeof buf).ok());
  EXPECT_TRUE(in_a->Write("x"));
  EXPECT_FALSE(server->Open().ok());
  EXPECT_TRUE(server->Closed());
}

TEST(Yamux, KeepalivePingsAreAnsweredAndASilentPeerEndsTheSession) {
  // Dozens of pings each way, every one answered within a time-out that a
  // busy machine does not come near; a session that left one unanswered
  // would be closed before the sleep ends.
  Config healthy;
  healthy.keepalive_interval = 40ms;
  healthy.ping_timeout = 1s;
  {
    Pair pair = Connected(healthy);
    auto& client = pair.client;
    auto& server = pair.server;
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(client->Closed());
    EXPECT_FALSE(server->Closed());
  }

  Config fast;
  fast.keepalive_interval = 40ms;
  fast.ping_timeout = 150ms;

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto session = Session::Start(fds[1], Role::kServer, fast);
  char frame[kHeaderSize];
  ASSERT_EQ(::recv(fds[0], frame, sizeof frame, MSG_WAITALL), static_cast<ssize_t>(kHeaderSize));
  EXPECT_EQ(std::string(frame, kHeaderSize), EncodeHeader(FrameType::kPing, kSyn, 0, 0));
  // No answer.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(session->Wait().Text(), "keepalive timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  ::close(fds[0]);
}

// One frame from a raw peer's socket: its header and its payload; the
// header alone is empty once the connection has ended.
struct RawFrame {
  std::string header;
  std::string payload;
};

RawFrame ReadRawFrame(int fd) {
  RawFrame f;
  f.header.resize(kHeaderSize);
  if (::recv(fd, f.header.data(), kHeaderSize, MSG_WAITALL) != static_cast<ssize_t>(kHeaderSize)) return {};
  if (f.header[1] == static_cast<char>(FrameType::kData)) {
    uint32_t n = 0;
    for (int i = 8; i < 12; ++i) n = n << 8 | static_cast<unsigned char>(f.header[i]);
    f.payload.resize(n);
    if (n > 0 && ::recv(fd, f.payload.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) return {};
  }
  return f;
}

void SendRaw(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Whether the connection stays open, nothing arriving, for `wait`.
bool Quiet(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
}

// A server session without keepalives on one end of a socket pair, the
// other end (fds[0]) written and read raw by the test, which has opened
// stream 1 from it.
struct RawPeer {
  int fds[2] = {-1, -1};
  std::unique_ptr<Session> session;
  std::shared_ptr<Stream> stream;
};

RawPeer ServerWithStream() {
  RawPeer peer;
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, peer.fds), 0);
  Config quiet;
  quiet.keepalive_interval = 0ms;
  peer.session = Session::Start(peer.fds[1], Role::kServer, quiet);
  SendRaw(peer.fds[0], EncodeHeader(FrameType::kWindowUpdate, kSyn, 1, 0));
  peer.stream = peer.session->Accept();
  return peer;
}

TEST(Yamux, GoAwayFollowsWhatIsQueuedAndTheSessionEndsOnceThePeerIsDone) {
  RawPeer peer = ServerWithStream();
  ASSERT_TRUE(peer.stream);
  auto& session = peer.session;
  auto& stream = peer.stream;
  int* fds = peer.fds;
  EXPECT_EQ(ReadRawFrame(fds[0]).header, EncodeHeader(FrameType::kWindowUpdate, kAck, 1, 0));
  EXPECT_FALSE(stream->Write("the last reply"));
  stream->CloseWrite();

  auto t0 = std::chrono::steady_clock::now();
  std::atomic<bool> ended{false};
  std::thread going([&] {
    session->GoAway(10s);
    ended = true;
  });
  RawFrame data = ReadRawFrame(fds[0]);
  EXPECT_EQ(data.header, EncodeHeader(FrameType::kData, 0, 1, 14));
  EXPECT_EQ(data.payload, "the last reply");
  EXPECT_EQ(ReadRawFrame(fds[0]).header, EncodeHeader(FrameType::kWindowUpdate, kFin, 1, 0));
  EXPECT_EQ(ReadRawFrame(fds[0]).header, EncodeHeader(FrameType::kGoAway, 0, 0, kGoAwayNormal));
  // The peer still has stream 1 open: the connection stays, and a new
  // stream is refused.
  EXPECT_TRUE(Quiet(fds[0], 200ms));
  EXPECT_FALSE(ended);
  SendRaw(fds[0], EncodeHeader(FrameType::kWindowUpdate, kSyn, 3, 0));
  EXPECT_EQ(ReadRawFrame(fds[0]).header, EncodeHeader(FrameType::kWindowUpdate, kRst, 3, 0));
  EXPECT_FALSE(session->Open().ok());
  // Its FIN ends the last stream, and with it the session.
  SendRaw(fds[0], EncodeHeader(FrameType::kWindowUpdate, kFin, 1, 0));
  EXPECT_TRUE(ReadRawFrame(fds[0]).header.empty());
  going.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(session->Closed());
  ::close(fds[0]);
}

TEST(Yamux, GoAwayWaitsNoLongerThanItsLingerForAPeerThatKeepsItsStreams) {
  RawPeer peer = ServerWithStream();
  ASSERT_TRUE(peer.stream);
  auto& session = peer.session;
  auto& stream = peer.stream;
  int* fds = peer.fds;
  auto t0 = std::chrono::steady_clock::now();
  session->GoAway(150ms);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(ReadRawFrame(fds[0]).header, EncodeHeader(FrameType::kWindowUpdate, kAck, 1, 0));
  EXPECT_EQ(ReadRawFrame(fds[0]).header, EncodeHeader(FrameType::kGoAway, 0, 0, kGoAwayNormal));
  EXPECT_TRUE(ReadRawFrame(fds[0]).header.empty());
  char buf[4];
  EXPECT_FALSE(stream->Read(buf, sizeof buf).ok());
  ::close(fds[0]);
}

}  // namespace
}  // namespace plugin::transport::yamux
