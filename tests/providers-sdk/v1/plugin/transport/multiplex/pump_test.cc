// The pumps between sockets and yamux streams, and TLS run by the pump.
#include "providers-sdk/v1/plugin/transport/pump.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace plugin::transport {
namespace {

using namespace std::chrono_literals;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13) % 253);
  return s;
}

// A socket pair whose reads give up after a few seconds, so that a fault
// fails the test instead of hanging it.
void Pair(int fds[2]) {
  ASSERT_FALSE(SocketPair(fds));
  timeval tv{5, 0};
  for (int i = 0; i < 2; ++i) ::setsockopt(fds[i], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
}

// Everything until the other end shuts down; stops at an error or a timeout.
std::string RecvAll(int fd) {
  std::string out;
  char buf[32768];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// What a thread's work holds may need libraries that the end of the
// process tears down (a TLS relay's SSL_CTX), so it is gone by the time
// Wait returns, however long letting go of it takes.
TEST(Pump, AGroupIsDoneOnlyOnceItsThreadsHaveLetGoOfTheirWork) {
  struct SlowToFree {
    explicit SlowToFree(std::shared_ptr<std::atomic<bool>> f) : freed(std::move(f)) {}
    ~SlowToFree() {
      std::this_thread::sleep_for(50ms);
      *freed = true;
    }
    std::shared_ptr<std::atomic<bool>> freed;
  };
  auto freed = std::make_shared<std::atomic<bool>>(false);
  PumpGroup group;
  group.Spawn([held = std::make_shared<SlowToFree>(freed)] {});
  ASSERT_TRUE(group.Wait(5s));
  EXPECT_TRUE(*freed);
}

TEST(Pump, BridgesCarryASocketConnectionThroughAStream) {
  int fds[2];
  ASSERT_FALSE(SocketPair(fds));
  auto client = yamux::Session::Start(fds[0], yamux::Role::kClient);
  auto server = yamux::Session::Start(fds[1], yamux::Role::kServer);
  auto out = client->Open();
  ASSERT_TRUE(out.ok());
  auto in = server->Accept();
  ASSERT_TRUE(in);

  PumpGroup group;
  int near[2], far[2];
  Pair(near);
  Pair(far);
  std::atomic<bool> broken{false};
  Bridge(&group, *out, near[0], [&broken] { broken = true; });
  Bridge(&group, in, far[0]);
  out->reset();
  in.reset();

  // Both ways, each closing its side in turn.
  const std::string data = Pattern(3 << 20);
  std::thread w([&] {
    SendAll(near[1], data);
    ::shutdown(near[1], SHUT_WR);
  });
  EXPECT_EQ(RecvAll(far[1]), data);
  w.join();
  SendAll(far[1], "reply");
  ::close(far[1]);
  EXPECT_EQ(RecvAll(near[1]), "reply");
  ::close(near[1]);
  EXPECT_TRUE(group.Wait(5s));
  EXPECT_TRUE(broken);
}

struct Party {
  TlsConfig config;
  std::shared_ptr<const TlsContexts> contexts;
};

Party MakeParty(const ServerCertificate& own, const std::string& trusted_pem) {
  Party p;
  p.config.cert = own;
  p.config.trusted_pem = trusted_pem;
  auto made = TlsContexts::Create(p.config);
  EXPECT_TRUE(made.ok()) << made.error().Text();
  if (made.ok()) p.contexts = *made;
  return p;
}

TEST(Pump, TlsRelaysCarryPlaintextOnlyBetweenPartiesThatTrustEachOther) {
  auto provider_cert = GenerateServerCertificate();
  auto host_cert = GenerateServerCertificate();
  auto stranger_cert = GenerateServerCertificate();
  ASSERT_TRUE(provider_cert.ok() && host_cert.ok() && stranger_cert.ok());

  struct Case {
    const char* name;
    Party server;
    Party client;
    bool connects;
  };
  Case cases[] = {
      {"each trusts the other", MakeParty(*provider_cert, host_cert->cert_pem),
       MakeParty(*host_cert, provider_cert->cert_pem), true},
      {"the server does not know the client", MakeParty(*provider_cert, stranger_cert->cert_pem),
       MakeParty(*host_cert, provider_cert->cert_pem), false},
      {"the client does not know the server", MakeParty(*provider_cert, host_cert->cert_pem),
       MakeParty(*host_cert, stranger_cert->cert_pem), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.server.contexts && c.client.contexts);
    PumpGroup group;
    int wire[2], server_app[2], client_app[2];
    Pair(wire);
    Pair(server_app);
    Pair(client_app);
    TlsRelay(&group, c.server.contexts, true, wire[0], server_app[0]);
    TlsRelay(&group, c.client.contexts, false, wire[1], client_app[0]);

    const std::string data = c.connects ? Pattern(1 << 20) : "secret";
    std::thread w([&] {
      if (c.connects) {
        SendAll(client_app[1], data);
      } else {
        // A relay that refused its peer may have closed its end before the
        // write, which then fails; only what arrives matters here.
        [[maybe_unused]] ssize_t sent = ::send(client_app[1], data.data(), data.size(), MSG_NOSIGNAL);
      }
      ::shutdown(client_app[1], SHUT_WR);
    });
    std::string got = RecvAll(server_app[1]);
    w.join();
    if (c.connects) {
      EXPECT_EQ(got, data);
      SendAll(server_app[1], "answer");
      ::shutdown(server_app[1], SHUT_WR);
      EXPECT_EQ(RecvAll(client_app[1]), "answer");
    } else {
      EXPECT_EQ(got, "");
      EXPECT_EQ(RecvAll(client_app[1]), "");
    }
    ::close(server_app[1]);
    ::close(client_app[1]);
    EXPECT_TRUE(group.Wait(5s));
  }
}

// gRPC ending a connection stops reading first and closes its socket only
// after its last writes, which the host must still get, however soon its
// own data runs into the closed side. With TLS the provider's relay then
// closes its end of the bridge with the host's records unread, which the
// bridge reads as a reset after the last bytes.
TEST(Pump, WhatAUserWroteBeforeItStoppedReadingStillGoesOut) {
  auto provider_cert = GenerateServerCertificate();
  auto host_cert = GenerateServerCertificate();
  ASSERT_TRUE(provider_cert.ok() && host_cert.ok());
  Party provider = MakeParty(*provider_cert, host_cert->cert_pem);
  Party host = MakeParty(*host_cert, provider_cert->cert_pem);
  ASSERT_TRUE(provider.contexts && host.contexts);

  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plaintext");
    int fds[2];
    ASSERT_FALSE(SocketPair(fds));
    auto client = yamux::Session::Start(fds[0], yamux::Role::kClient);
    auto server = yamux::Session::Start(fds[1], yamux::Role::kServer);
    auto out = client->Open();
    ASSERT_TRUE(out.ok());
    auto in = server->Accept();
    ASSERT_TRUE(in);

    // The host's end and the provider's user of the stream, each behind a
    // TLS relay in the TLS case.
    PumpGroup group;
    int host_side[2], host_app[2], user_side[2], user_app[2];
    Pair(host_side);
    Pair(user_side);
    Bridge(&group, *out, host_side[0]);
    Bridge(&group, in, user_side[0]);
    int host_fd = host_side[1];
    int user_fd = user_side[1];
    if (tls) {
      Pair(host_app);
      Pair(user_app);
      TlsRelay(&group, host.contexts, false, host_side[1], host_app[0]);
      TlsRelay(&group, provider.contexts, true, user_side[1], user_app[0]);
      host_fd = host_app[1];
      user_fd = user_app[1];
    }
    out->reset();
    in.reset();

    SendAll(host_fd, "hello");
    char hello[5];
    ASSERT_EQ(::recv(user_fd, hello, sizeof hello, MSG_WAITALL), 5);
    ::shutdown(user_fd, SHUT_RD);
    std::thread w([&] {
      SendAll(host_fd, Pattern(1 << 20));
      ::shutdown(host_fd, SHUT_WR);
    });
    // Long enough for the host's data to meet the closed side first.
    std::this_thread::sleep_for(200ms);
    SendAll(user_fd, "reply");
    ::close(user_fd);
    EXPECT_EQ(RecvAll(host_fd), "reply");
    w.join();
    ::close(host_fd);
    EXPECT_TRUE(group.Wait(5s));
  }
}

}  // namespace
}  // namespace plugin::transport
