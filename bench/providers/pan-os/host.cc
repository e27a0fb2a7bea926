/*
 * Runs a plugin program as a child process and plays the host against it over gRPC on a Unix
 * socket. The child's standard output yields a handshake line, the line a socket path, and Connect
 * dials that path and opens two streams drained by threads. ServeCallback announces its ids on the
 * broker stream, so it needs a successful Connect first. broker_mu_ and broker_open_ keep a write
 * from following the half-close of that stream. Shutdown and the destructor share the teardown,
 * whose steps do nothing harmful when they run a second time.
 */
#include "host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <google/protobuf/empty.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/channel_arguments.h>

#include "plugin/grpc_controller.grpc.pb.h"
#include "providers-sdk/v1/plugin/transport/handshake.h"

extern char** environ;

namespace panos_bench {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must be called before another library call can overwrite the failure.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Compares the name before '='; an entry without '=' counts as a name in full. Proxy names must
// match exactly, plugin variables by prefix: "PLUGIN_MIN_PORT=1" is dropped, so PluginEnv's own
// value does not become a second entry, while "PATH=/bin" stays.
bool Dropped(std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find('='));
  static constexpr std::string_view kProxies[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                                  "all_proxy",  "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
  for (std::string_view p : kProxies) {
    if (name == p) return true;
  }
  return name.starts_with("PLUGIN_") || name == plugin::transport::kMagicCookieKey;
}

}  // namespace

std::vector<std::string> PluginEnv(const std::string& socket_dir, const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (Dropped(entry)) continue;
    // An inherited variable that `extra` also sets is left out here, so the appended value does
    // not compete with the old one.
    if (extra.count(std::string(entry.substr(0, entry.find('='))))) continue;
    env.emplace_back(entry);
  }
  env.push_back(std::string(plugin::transport::kMagicCookieKey) + "=" +
                std::string(plugin::transport::kMagicCookieValue));
  env.push_back("PLUGIN_PROTOCOL_VERSIONS=1");
  env.push_back("PLUGIN_MIN_PORT=10000");
  env.push_back("PLUGIN_MAX_PORT=25000");
  env.push_back("PLUGIN_UNIX_SOCKET_DIR=" + socket_dir);
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

multierr::Result<Child> Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& err_path) {
  int pipefd[2];
  // Close-on-exec keeps both pipe ends out of the child, and out of children started at the same
  // time by other threads. The dup2 action below makes descriptor 1 without that flag, so it
  // survives the exec.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return multierr::New(Errno("pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  // Append mode lets several starts share one log without overwriting each other.
  posix_spawn_file_actions_addopen(&actions, 2, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> args;
  // The pointers borrow from `argv` and `env`, which outlive the posix_spawn call; nothing is
  // copied. The null at the end marks the end of the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // There is no search of PATH: args[0] must be a path that can be executed as it stands.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent has to give up its write end: while it stayed open, ReadLine would see no end of
  // file from a child that died early and would wait for its full timeout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    // posix_spawn returns the error number and need not set errno, hence rc here and not Errno().
    return multierr::New("could not start " + argv[0] + ": " + std::strerror(rc));
  }
  // The read end passes to the caller, who closes it through Kill.
  return Child{pid, pipefd[0]};
}

multierr::Result<std::string> ReadLine(int fd, std::chrono::milliseconds timeout) {
  // One deadline covers the whole line. Each round polls only for what is left of it, so a child
  // that trickles bytes cannot extend the wait.
  auto deadline = Clock::now() + timeout;
  std::string line;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return multierr::New("timeout waiting for the handshake line");
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return multierr::New(Errno("poll"));
    // Back to the check of the deadline, which reports the timeout.
    if (n == 0) continue;
    char c;
    ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return multierr::New(Errno("read"));
    if (r == 0) return multierr::New("the process ended before its handshake line");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

void Kill(Child* child) {
  if (child->pid > 0) {
    ::kill(child->pid, SIGKILL);
    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be reused by the system. Resetting it, and the descriptor below,
    // makes a second Kill a no-op instead of hitting a stranger.
    child->pid = -1;
  }
  if (child->out >= 0) {
    ::close(child->out);
    child->out = -1;
  }
}

std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // A process descriptor turns readable the moment the child ends, so the
  // time of an exit is not rounded up to a polling step.
  int pidfd = -1;
#ifdef SYS_pidfd_open
  pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  std::optional<int> result;
  while (true) {
    int status = 0;
    // Asked before the deadline is looked at, so a child that has already ended is reported even
    // with a timeout of zero. A successful call reaps the child: the caller must not wait for or
    // signal that pid again.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result = status;
      break;
    }
    // For instance a pid that is not our child: there is no status to get, and the result stays
    // empty.
    if (r < 0 && errno != EINTR) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    } else {
      // Without a process descriptor the exit is noticed up to about 2 ms late.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return result;
}

multierr::Result<Resident> ResidentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return multierr::New("no status of process " + std::to_string(pid));
  Resident r;
  bool total = false, anon = false;
  std::string line;
  while (std::getline(in, line)) {
    uint64_t* into = nullptr;
    if (line.starts_with("VmRSS:")) {
      into = &r.total;
      total = true;
    } else if (line.starts_with("RssAnon:")) {
      into = &r.anon;
      anon = true;
    } else {
      continue;
    }
    // The kernel gives the size in units of 1024 bytes: "VmRSS:  10240 kB" gives 10240 * 1024 =
    // 10485760. Another unit is an error rather than a wrong figure.
    std::istringstream fields(line.substr(line.find(':') + 1));
    uint64_t kib = 0;
    std::string unit;
    fields >> kib >> unit;
    if (!fields || unit != "kB") return multierr::New("unexpected line in /proc/<pid>/status: " + line);
    *into = kib * 1024;
  }
  // Both lines must have been seen; a process that has ended but is not yet reaped has neither.
  if (!total || !anon) return multierr::New("no VmRSS or RssAnon for process " + std::to_string(pid));
  return r;
}

// Splits at each '|', keeping empty fields: "1|1|unix|/tmp/echo-ab/plugin.sock|grpc|" gives six,
// the last one empty, and the path is fields[3]. The second field is not checked.
multierr::Result<std::string> HandshakeSocket(const std::string& line) {
  std::vector<std::string> fields;
  std::string_view rest(line);
  while (true) {
    size_t bar = rest.find('|');
    fields.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  if (fields.size() < 5 || fields[0] != "1" || fields[2] != "unix" || fields[4] != "grpc" || fields[3].empty()) {
    return multierr::New("unexpected handshake line: " + line);
  }
  return fields[3];
}

std::shared_ptr<grpc::Channel> DialSocket(const std::string& path) {
  grpc::ChannelArguments args;
  args.SetMaxSendMessageSize(INT_MAX);
  args.SetMaxReceiveMessageSize(INT_MAX);
  // PluginEnv filters proxies for the child only; this channel lives in the host process, whose
  // own environment may still name one.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return grpc::CreateCustomChannel("unix:" + path, grpc::InsecureChannelCredentials(), args);
}

// The time taken includes building the environment and the spawn. On a failure after the spawn,
// `host` goes out of scope with socket_ still empty, so its destructor kills and reaps the child.
multierr::Result<std::unique_ptr<PluginHost>> PluginHost::Start(const std::string& binary,
                                                                const std::vector<std::string>& args,
                                                                const std::map<std::string, std::string>& env,
                                                                const std::string& err_path,
                                                                const std::string& socket_dir) {
  std::unique_ptr<PluginHost> host(new PluginHost());
  host->socket_dir_ = socket_dir;
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  auto t0 = Clock::now();
  auto child = Spawn(argv, PluginEnv(socket_dir, env), err_path);
  if (!child.ok()) return child.error();
  host->child_ = *child;
  auto line = ReadLine(host->child_.out, std::chrono::seconds(30));
  host->start_time_ = Clock::now() - t0;
  if (!line.ok()) return multierr::Wrap(line.error(), binary);
  auto socket = HandshakeSocket(*line);
  if (!socket.ok()) return socket.error();
  host->socket_ = *socket;
  return host;
}

multierr::Error PluginHost::Connect() {
  channel_ = DialSocket(socket_);
  if (!channel_->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
    return multierr::New("could not connect to " + socket_);
  }
  // A context must outlive its stream, so it is a member and not a local.
  broker_ctx_ = std::make_unique<grpc::ClientContext>();
  broker_ = plugin::GRPCBroker::NewStub(channel_)->StartStream(broker_ctx_.get());
  broker_open_ = true;
  broker_reader_ = std::thread([this] {
    // Nothing comes this way without multiplexing, but the stream must be
    // read for as long as it is open.
    plugin::ConnInfo info;
    while (broker_->Read(&info)) {
    }
  });
  stdio_ctx_ = std::make_unique<grpc::ClientContext>();
  stdio_ = plugin::GRPCStdio::NewStub(channel_)->StreamStdio(stdio_ctx_.get(), google::protobuf::Empty());
  // If the program refuses this service, the first Read returns false and the thread ends; Connect
  // still succeeds.
  stdio_reader_ = std::thread([this] {
    plugin::StdioData data;
    while (stdio_->Read(&data)) {
    }
  });
  return {};
}

multierr::Result<uint32_t> PluginHost::ServeCallback() {
  // The server is built on the first call and kept; later calls only announce another id for the
  // same address. The child's pid keeps the directories of hosts running side by side apart.
  if (!callback_server_) {
    callback_dir_ = socket_dir_ + "/host-callback-" + std::to_string(child_.pid);
    std::error_code ec;
    std::filesystem::create_directories(callback_dir_, ec);
    if (ec) return multierr::New("could not create " + callback_dir_ + ": " + ec.message());
    callback_path_ = callback_dir_ + "/plugin.sock";
    callback_service_ = std::make_unique<vindlux::providers::v1::ProviderCallback::Service>();
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + callback_path_, grpc::InsecureServerCredentials());
    builder.RegisterService(callback_service_.get());
    callback_server_ = builder.BuildAndStart();
    if (!callback_server_) return multierr::New("could not serve the callback service on " + callback_path_);
  }
  uint32_t id = ++next_id_;
  plugin::ConnInfo info;
  info.set_service_id(id);
  info.set_network("unix");
  info.set_address(callback_path_);
  // A gRPC stream takes one Write at a time, and none after WritesDone; the lock and the flag
  // ensure both. The reader thread may Read meanwhile without the lock.
  std::lock_guard<std::mutex> lock(broker_mu_);
  if (!broker_open_ || !broker_->Write(info)) return multierr::New("the broker stream is closed");
  return id;
}

// The order matters: cancelling makes the blocked Reads return, so the joins can end; Finish runs
// once no thread reads any more; the streams go before their contexts. Without a Connect, or on a
// second call, the pointers are null and the threads not joinable.
void PluginHost::StopStreams() {
  {
    std::lock_guard<std::mutex> lock(broker_mu_);
    if (broker_open_) {
      broker_->WritesDone();
      broker_open_ = false;
    }
  }
  if (broker_ctx_) broker_ctx_->TryCancel();
  if (stdio_ctx_) stdio_ctx_->TryCancel();
  if (broker_reader_.joinable()) broker_reader_.join();
  if (stdio_reader_.joinable()) stdio_reader_.join();
  if (broker_) broker_->Finish().ok();
  if (stdio_) stdio_->Finish().ok();
  broker_.reset();
  stdio_.reset();
}

std::optional<int> PluginHost::Shutdown() {
  if (child_.pid <= 0) return std::nullopt;
  if (socket_.empty()) {
    // No handshake line: nothing to shut down in order.
    Kill(&child_);
    return std::nullopt;
  }
  {
    std::lock_guard<std::mutex> lock(broker_mu_);
    if (broker_open_) {
      broker_->WritesDone();
      broker_open_ = false;
    }
  }
  if (!channel_) channel_ = DialSocket(socket_);
  grpc::ClientContext ctx;
  // Bounds the call when the program hangs or is already gone.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  plugin::Empty reply;
  grpc::Status called = plugin::GRPCController::NewStub(channel_)->Shutdown(&ctx, plugin::Empty(), &reply);
  StopStreams();
  channel_.reset();
  // A program without the controller service, such as the echo server, would not learn that it
  // should end. Other call errors are ignored: the wait below decides.
  if (called.error_code() == grpc::StatusCode::UNIMPLEMENTED) ::kill(child_.pid, SIGTERM);
  std::optional<int> status = WaitExit(child_.pid, std::chrono::seconds(2));
  if (status) {
    // WaitExit has reaped the child, so Kill now only closes the pipe. After a timeout the pid is
    // still set, Kill sends SIGKILL, and the result stays empty.
    child_.pid = -1;
  }
  Kill(&child_);
  RemoveLeftovers();
  return status;
}

void PluginHost::RemoveLeftovers() {
  // go-plugin 1.0.1 puts its socket in the temporary directory whatever
  // PLUGIN_UNIX_SOCKET_DIR says; a killed process leaves its socket behind.
  if (socket_.empty()) return;
  std::error_code ec;
  std::filesystem::path path(socket_);
  // symlink_status does not follow a link, so a link at this path is left alone.
  if (std::filesystem::is_socket(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
  // A directory of the program's own (pan-os's "plugin-*", the echo's
  // "echo-*"), if it is empty now.
  std::filesystem::path dir = path.parent_path();
  std::string name = dir.filename().string();
  // The prefix protects shared directories: for "/tmp/echo-ab/plugin.sock" the name is "echo-ab"
  // and it goes, for a socket directly in "/tmp" it is "tmp" and stays. remove fails on a
  // directory that is not empty, and that error is ignored.
  if (name.starts_with("plugin-") || name.starts_with("echo-")) std::filesystem::remove(dir, ec);
}

PluginHost::~PluginHost() {
  // Ended as a host ends it, never merely killed.
  if (child_.pid > 0) Shutdown();
  StopStreams();
  channel_.reset();
  Kill(&child_);
  if (callback_server_) {
    // A deadline of now cancels calls still running instead of waiting for them. The plugin has
    // ended by this point, so it can no longer need the server.
    callback_server_->Shutdown(std::chrono::system_clock::now());
    callback_server_->Wait();
  }
  if (!callback_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(callback_dir_, ec);
  }
}

}  // namespace panos_bench
