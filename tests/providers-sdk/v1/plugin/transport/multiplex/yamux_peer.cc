// Our yamux session as the server role on an inherited socket, for the
// scripted peer of yamux_peer_test.py. Each stream the peer opens starts
// with one command line:
//   echo      sends back everything it reads, then FIN
//   send N    sends N bytes (byte i is i % 251), then FIN
//   hold      never reads again
//   open      opens a stream of its own, writes "hello" and FIN there, then
//             answers "opened <id>\n" (or "refused: <reason>\n") and FIN
//   reset     resets the stream
// When the session ends, its reason goes to standard error and the process
// exits with 0.
//
//   plugin_yamux_peer <fd> [keepalive-ms]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "logger/logger.h"
#include "providers-sdk/v1/plugin/transport/yamux.h"

namespace {

using plugin::transport::yamux::Session;
using plugin::transport::yamux::Stream;

void Drain(Stream& s) {
  char buf[4096];
  while (true) {
    auto n = s.Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return;
  }
}

void Handle(Session* session, std::shared_ptr<Stream> s) {
  std::string line;
  char c;
  while (true) {
    auto n = s->Read(&c, 1);
    if (!n.ok() || *n == 0) return;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (line == "echo") {
    char buf[5000];
    while (true) {
      auto n = s->Read(buf, sizeof buf);
      if (!n.ok()) return;
      if (*n == 0) break;
      if (s->Write(std::string_view(buf, *n))) return;
    }
    s->CloseWrite();
  } else if (line.rfind("send ", 0) == 0) {
    size_t n = std::strtoul(line.c_str() + 5, nullptr, 10);
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i % 251);
    if (s->Write(data)) return;
    s->CloseWrite();
    Drain(*s);
  } else if (line == "hold") {
    // main reports why the session ended.
    (void)session->Wait();
  } else if (line == "open") {
    auto o = session->Open();
    if (!o.ok()) {
      (void)s->Write("refused: " + o.error().Text() + "\n");
      s->CloseWrite();
      Drain(*s);
      return;
    }
    (void)(*o)->Write("hello");
    (*o)->CloseWrite();
    (void)s->Write("opened " + std::to_string((*o)->id()) + "\n");
    s->CloseWrite();
    Drain(**o);
    Drain(*s);
  } else if (line == "reset") {
    s->Reset();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  logger::SetGlobalLevel(logger::Level::kWarn);
  plugin::transport::yamux::Config config;
  config.keepalive_interval = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 0);
  config.ping_timeout = std::chrono::milliseconds(1000);
  auto session = Session::Start(std::atoi(argv[1]), plugin::transport::yamux::Role::kServer, config);
  while (auto s = session->Accept()) std::thread(Handle, session.get(), std::move(s)).detach();
  std::string why = session->Wait().Text();
  // The session's own threads end here (a go-away goes out first); handlers
  // may still hold their streams, and nothing else is left to clean up.
  session.reset();
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(0);
}
