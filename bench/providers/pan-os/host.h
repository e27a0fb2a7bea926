// The host's side of a plugin process, as much of it as the pan-os
// benchmarks need: start the program with the plugin environment, read its
// handshake line, dial its socket with the host's channel settings, open the
// broker and stdio streams, announce a callback server under a broker id
// and end the process with the host's kill sequence, so that it removes its
// socket (what it leaves all the same is removed after it).
//
//   auto host = panos_bench::PluginHost::Start(binary, {}, {{"SSL_CERT_FILE", ca}}, log, sockets);
//   if (auto err = (*host)->Connect()) ...
//   uint32_t cb = (*host)->ServeCallback();   // for ConnectReq.callback_server
//   ... calls on (*host)->channel()
//   (*host)->Shutdown();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/server.h>
#include <grpcpp/support/sync_stream.h>

#include "plugin.grpc.pb.h"
#include "plugin/grpc_broker.grpc.pb.h"
#include "plugin/grpc_stdio.grpc.pb.h"
#include "utils/multierr/error.h"

namespace panos_bench {

// A started child: its id and the read end of its standard output.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// The environment a host gives a plugin: its own, without proxies and
// plugin variables, then the magic cookie, the protocol versions, the port
// range, PLUGIN_UNIX_SOCKET_DIR=`socket_dir` and `extra`.
std::vector<std::string> PluginEnv(const std::string& socket_dir, const std::map<std::string, std::string>& extra);

// Starts `argv` with `env`: standard input from /dev/null, standard output a
// pipe, standard error appended to `err_path` (/dev/null when empty).
multierr::Result<Child> Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& err_path);

// One line from `fd` (without its newline), read byte by byte so that
// nothing after it is taken; fails after `timeout` or at end of file.
multierr::Result<std::string> ReadLine(int fd, std::chrono::milliseconds timeout);

// SIGKILL, then waits for the child and closes its pipe.
void Kill(Child* child);

// Waits up to `timeout` for the child to end: its wait status, or nothing.
// Returns as soon as the child has ended.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds timeout);

// Resident memory of a process in bytes: all of it (VmRSS), and the part
// that is its own (RssAnon; the rest are pages of mapped files, mostly the
// shared libraries' code, which other processes share).
struct Resident {
  uint64_t total = 0;
  uint64_t anon = 0;
};
multierr::Result<Resident> ResidentBytes(pid_t pid);

// The socket path of a handshake line ("1|<version>|unix|<path>|grpc|...").
multierr::Result<std::string> HandshakeSocket(const std::string& line);

// A channel to a Unix socket with the host's settings (message size limits
// lifted, no proxy); it connects on first use.
std::shared_ptr<grpc::Channel> DialSocket(const std::string& path);

class PluginHost {
 public:
  // Starts the program and reads its handshake line. `socket_dir` becomes
  // PLUGIN_UNIX_SOCKET_DIR.
  static multierr::Result<std::unique_ptr<PluginHost>> Start(const std::string& binary,
                                                             const std::vector<std::string>& args,
                                                             const std::map<std::string, std::string>& env,
                                                             const std::string& err_path,
                                                             const std::string& socket_dir);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  pid_t pid() const { return child_.pid; }
  const std::string& socket_path() const { return socket_; }
  // Time from the start to the handshake line.
  std::chrono::nanoseconds start_time() const { return start_time_; }

  // Dials the socket (waiting until connected) and opens the broker and
  // stdio streams, both read on threads of their own.
  multierr::Error Connect();
  std::shared_ptr<grpc::Channel> channel() const { return channel_; }

  // The next broker id, announced on the broker stream with the address of
  // the host's callback server (ProviderCallback, every method
  // unimplemented: the benchmarks never make the provider call back). One
  // server serves every id.
  multierr::Result<uint32_t> ServeCallback();

  // The kill sequence: broker closed, controller Shutdown (on a channel
  // dialled now if there is none), channel closed, up to 2 s for the exit,
  // SIGKILL after; a program without a controller gets SIGTERM in place of
  // the wait. The socket of the handshake line, and its directory, go if
  // the program left them. The process's wait status.
  std::optional<int> Shutdown();

 private:
  PluginHost() = default;
  void StopStreams();
  void RemoveLeftovers();

  Child child_;
  std::string socket_;
  std::string socket_dir_;
  std::chrono::nanoseconds start_time_{0};
  std::shared_ptr<grpc::Channel> channel_;

  std::mutex broker_mu_;
  std::unique_ptr<grpc::ClientContext> broker_ctx_;
  std::unique_ptr<grpc::ClientReaderWriter<plugin::ConnInfo, plugin::ConnInfo>> broker_;
  bool broker_open_ = false;
  std::thread broker_reader_;
  std::unique_ptr<grpc::ClientContext> stdio_ctx_;
  std::unique_ptr<grpc::ClientReader<plugin::StdioData>> stdio_;
  std::thread stdio_reader_;

  uint32_t next_id_ = 0;
  std::string callback_dir_;
  std::string callback_path_;
  std::unique_ptr<vindlux::providers::v1::ProviderCallback::Service> callback_service_;
  std::unique_ptr<grpc::Server> callback_server_;
};

}  // namespace panos_bench
