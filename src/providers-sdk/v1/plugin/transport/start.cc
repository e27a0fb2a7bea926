#include "providers-sdk/v1/plugin/transport/start.h"

#include <fcntl.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpc/support/time.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <google/protobuf/stubs/logging.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/server_initializer.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/method_handler.h>

#include "logger/logger.h"
#include "plugin/grpc_controller.grpc.pb.h"
#include "providers-sdk/v1/plugin/transport/broker.h"
#include "providers-sdk/v1/plugin/transport/handshake.h"
#include "providers-sdk/v1/plugin/transport/health.h"
#include "providers-sdk/v1/plugin/transport/multiplex.h"
#include "providers-sdk/v1/plugin/transport/options.h"
#include "providers-sdk/v1/plugin/transport/reflection.h"
#include "providers-sdk/v1/plugin/transport/schemas.h"
#include "providers-sdk/v1/plugin/transport/stdio.h"
#include "providers-sdk/v1/plugin/transport/tls.h"
#include "utils/sigpipe/sigpipe.h"
#include "utils/syncx/mutex.h"

namespace plugin::transport {

namespace {

// How long a controller Shutdown waits for calls in progress before the
// process ends regardless; the host kills the process 2 s after it asked.
constexpr std::chrono::milliseconds kStopGrace{1500};

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

void WriteStderr(std::string_view text) { logger::StdErr()->Write(text); }

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A start-up step failed: one line on standard error saying why, exit 1
// (which removes the socket place, once there is one).
[[noreturn]] void FailStart(const std::string& why) {
  WriteStderr("Error starting plugin: " + why + "\n");
  logger::ExitProcess(1);
}

// The listening socket of a multiplexing host, which this process accepts
// itself: the host's one connection carries a yamux session, not HTTP/2.
multierr::Result<int> ListenUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return multierr::New("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return multierr::New(std::string("could not create the socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    int err = errno;
    ::close(fd);
    return multierr::New("could not listen on " + path + ": " + std::strerror(err));
  }
  return fd;
}

std::atomic<uint64_t> interrupts{0};
void CountInterrupt(int) { interrupts.fetch_add(1, std::memory_order_relaxed); }

class Stopper {
 public:
  void Stop() {
    syncx::MutexLock lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  void Wait() {
    syncx::UniqueLock lock(mu_);
    cv_.wait(lock, [this]() REQUIRES(mu_) { return stopped_; });
  }

 private:
  syncx::Mutex mu_;
  std::condition_variable cv_;
  bool stopped_ GUARDED_BY(mu_) = false;
};

// ---- the end of the host, and signals to end ------------------------------

// SIGTERM and SIGHUP end the process as the host's controller Shutdown does.
// Whichever thread a signal lands on, its handler only writes the signal's
// number to this pipe, which the watcher reads.
int end_signals[2] = {-1, -1};

void NoteEndSignal(int sig) {
  int saved = errno;
  auto byte = static_cast<unsigned char>(sig);
  // Never blocks: a pipe that is full holds a signal to end with already.
  ssize_t n = ::write(end_signals[1], &byte, 1);
  (void)n;
  errno = saved;
}

// What a signal to end stops once the handshake line is out. Before that
// the process ends at once, through logger::ExitProcess, which removes the
// socket place if there is one.
std::atomic<Stopper*> stop_on_signal{nullptr};

// Takes the signals to end and looks, about once a second, whether the
// process that started this one is still its parent. A host that dies
// leaves its provider to another parent (process 1 or a subreaper); without
// this the provider would serve on for ever when no heartbeat had come yet.
// Its standard input says nothing: a host hands on its own, or none.
void WatchTheEnd(pid_t host) {
  constexpr int kTickMs = 1000;
  pollfd fd{end_signals[0], POLLIN, 0};
  for (;;) {
    if (::poll(&fd, fd.fd >= 0 ? 1 : 0, kTickMs) > 0) {
      unsigned char byte = 0;
      if (::read(fd.fd, &byte, 1) == 1) {
        Stopper* stopper = stop_on_signal.load(std::memory_order_acquire);
        if (stopper == nullptr) logger::ExitProcess(0);
        stopper->Stop();
      }
    }
    // As after a missed heartbeat.
    if (::getppid() != host) logger::ExitProcess(kHostGoneExitCode);
  }
}

// Installs the handlers of the signals to end and starts their watcher,
// which also watches the host. Either may fail only when the system is out
// of resources; the process then serves without them.
void StartEndWatch() {
  pid_t host = ::getppid();
  if (::pipe2(end_signals, O_CLOEXEC) == 0 && ::fcntl(end_signals[1], F_SETFL, O_NONBLOCK) == 0) {
    struct sigaction sa {};
    sa.sa_handler = NoteEndSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
  } else {
    logger::Warn().Str("error", std::strerror(errno)).Msg("could not watch for signals to end");
    end_signals[0] = -1;
  }
  try {
    std::thread(WatchTheEnd, host).detach();
  } catch (const std::system_error& e) {
    logger::Warn().Str("error", e.what()).Msg("could not watch the host process");
  }
}

// The controller's Shutdown, run as gRPC runs any unary method, with one
// step more: once the reply is written, serving ends. The host may ignore
// the reply, but the end of its connection must come after it. The server
// cannot be stopped from one of its own calls (stopping waits for them), so
// the start thread does it.
class ShutdownHandler final : public grpc::internal::MethodHandler {
 public:
  explicit ShutdownHandler(Stopper* stopper) : stopper_(stopper) {}

  void RunHandler(const HandlerParameter& param) override {
    // A request that could not be read is answered with the error and ends
    // nothing.
    bool asked = param.status.ok();
    if (asked) static_cast<Empty*>(param.request)->~Empty();
    Empty reply;
    grpc::Status status = param.status;
    // Sends the reply and waits until it is written.
    grpc::internal::UnaryRunHandlerHelper(param, &reply, status);
    if (asked) stopper_->Stop();
  }

  void* Deserialize(grpc_call* call, grpc_byte_buffer* req, grpc::Status* status, void**) override {
    auto* request = new (grpc::g_core_codegen_interface->grpc_call_arena_alloc(call, sizeof(Empty))) Empty;
    return grpc::internal::UnaryDeserializeHelper(req, status, request);
  }

 private:
  Stopper* stopper_;
};

class Controller final : public grpc::Service {
 public:
  explicit Controller(Stopper* stopper) {
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/plugin.GRPCController/Shutdown", grpc::internal::RpcMethod::NORMAL_RPC, new ShutdownHandler(stopper)));
  }
};

void GrpcLog(gpr_log_func_args* args) {
  logger::Level level = logger::Level::kDebug;
  if (args->severity == GPR_LOG_SEVERITY_ERROR) level = logger::Level::kError;
  if (args->severity == GPR_LOG_SEVERITY_INFO) level = logger::Level::kInfo;
  auto event = logger::WithLevel(level);
  if (!event.Enabled()) return;
  event.Caller(fmt::format("{}:{}", args->file != nullptr ? args->file : "", args->line))
      .Msg(args->message != nullptr ? args->message : "");
}

void ProtobufLog(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
  logger::Level l = logger::Level::kError;
  if (level == google::protobuf::LOGLEVEL_INFO) l = logger::Level::kInfo;
  if (level == google::protobuf::LOGLEVEL_WARNING) l = logger::Level::kWarn;
  // Strings are passed on as they arrive, whatever their bytes (the host's
  // encoder does not check them either); protobuf's complaint about it is
  // no error of ours.
  if (message.find("invalid UTF-8") != std::string::npos) l = logger::Level::kDebug;
  // A fatal protobuf message is shown as an error: protobuf itself ends the
  // process after it.
  auto event = logger::WithLevel(l);
  if (!event.Enabled()) return;
  event.Caller(fmt::format("{}:{}", file != nullptr ? file : "", line)).Msg(message);
}

}  // namespace

void RouteLibraryLogs() {
  gpr_set_log_function(GrpcLog);
  google::protobuf::SetLogHandler(ProtobufLog);
}

namespace {

// ---- the phases of Serve, in their order --------------------------------

// The console log, on standard error as it is now: the log keeps writing
// there after file descriptor 2 is pointed at the stdio pipe.
void InstallLog() {
  auto err_writer = logger::StdErr();
  logger::InstallConsole(err_writer);
  RouteLibraryLogs();
  sigpipe::Ignore();
}

// Help and a bad command line end the process; a bad log level is only
// reported.
void ReadCommandLine(const std::vector<std::string>& args) {
  std::string program = args.empty() ? std::string() : args.front();
  std::vector<std::string> words(args.empty() ? args.end() : args.begin() + 1, args.end());
  ParsedOptions options = ParseOptions(words);
  if (options.outcome == ParsedOptions::Outcome::kHelp) {
    WriteStderr(Usage(program));
    logger::ExitProcess(0);
  }
  if (options.outcome == ParsedOptions::Outcome::kError) {
    WriteStderr(Usage(program) + options.error + "\n");
    logger::ExitProcess(2);
  }
  auto level = logger::ParseLevel(options.log_level);
  if (level) {
    logger::SetGlobalLevel(*level);
  } else {
    logger::Warn().Msgf("Failed parsing log level: {}", options.log_level);
  }
  logger::Debug().Msgf("Log level set to {}", level ? logger::LevelName(*level) : std::string());
}

// Ends the process unless a host started it; the application protocol
// version to serve.
int CheckHost() {
  if (Getenv(std::string(kMagicCookieKey).c_str()) != kMagicCookieValue) {
    WriteStderr(kNotAPluginNotice);
    logger::ExitProcess(1);
  }
  std::string notices;
  int version = ServedVersion(Getenv("PLUGIN_PROTOCOL_VERSIONS"), &notices);
  if (!notices.empty()) WriteStderr(notices);
  return version;
}

// Where the socket goes, and the group to share it with.
struct SocketSetup {
  SocketPlace place;
  std::optional<uint32_t> gid;
};

SocketSetup PlaceSocket() {
  auto placed = MakeSocketPlace(Getenv("PLUGIN_UNIX_SOCKET_DIR"));
  if (!placed.ok()) FailStart(placed.error().Text());
  SocketSetup socket{*placed, std::nullopt};
  // Every way out through logger::ExitProcess removes them, whichever
  // thread takes it: a missed heartbeat, a fatal event, a failed start.
  logger::RemoveOnExit(socket.place.path);
  logger::RemoveOnExit(socket.place.bind_dir);
  logger::RemoveOnExit(socket.place.bind_path);
  if (std::string group = Getenv("PLUGIN_UNIX_SOCKET_GROUP"); !group.empty()) {
    auto found = LookupGroup(group);
    if (!found.ok()) FailStart(found.error().Text());
    socket.gid = *found;
  }
  return socket;
}

// Mutual TLS when the host sent its certificate; none otherwise.
std::shared_ptr<TlsConfig> MutualTls() {
  std::string client_cert = Getenv("PLUGIN_CLIENT_CERT");
  if (client_cert.empty()) return nullptr;
  auto cert = GenerateServerCertificate();
  if (!cert.ok()) FailStart("could not generate the server certificate: " + cert.error().Text());
  auto tls = std::make_shared<TlsConfig>();
  tls->cert = std::move(*cert);
  CertPool pool = ParseCertPool(client_cert);
  if (pool.count == 0) {
    logger::Warn().Msg("PLUGIN_CLIENT_CERT holds no certificate; no host can connect");
    tls->trusted_pem = tls->cert.cert_pem;
  } else {
    tls->trusted_pem = std::move(pool.pem);
  }
  return tls;
}

// What serves the host, from the stdio pipes to the gRPC server.
struct Serving {
  // The stdio readers run until the process ends, so the forwarder is never
  // destroyed.
  StdioForwarder* stdio = nullptr;
  // The broker lives as long as the process: its threads may outlast the
  // server.
  std::unique_ptr<Broker> broker;
  std::unique_ptr<Stopper> stopper;
  std::unique_ptr<Controller> controller;
  std::unique_ptr<grpc::Service> provider_service;
  // The value of PLUGIN_MULTIPLEX_GRPC, which the handshake line reflects.
  std::string multiplex_env;
  std::unique_ptr<Multiplexer> mux;
  std::unique_ptr<HealthService> health;
  std::unique_ptr<ReflectionService> reflection;
  std::unique_ptr<grpc::Server> server;
  // The socket that a multiplexing host connects to; -1 without one.
  int listen_fd = -1;
};

// The pipes that carry standard output and standard error to the host, the
// broker, the controller, the provider's service and the gRPC server that
// serves them, listening on the socket, which is private to this user (and
// the group) before it shows in the socket directory.
Serving BuildServer(const SocketSetup& socket, const std::shared_ptr<TlsConfig>& tls,
                    const ServiceFactory& make_service) {
  const SocketPlace& place = socket.place;
  Serving serving;
  auto made = StdioForwarder::Create();
  if (!made.ok()) {
    WriteStderr(fmt::format("Error preparing plugin: {}\n", made.error().Text()));
    logger::ExitProcess(1);
  }
  // The static keeps the forwarder reachable for as long as the process runs.
  static StdioForwarder* stdio = nullptr;
  stdio = made->release();
  serving.stdio = stdio;
  serving.broker = std::make_unique<Broker>(tls);
  serving.stopper = std::make_unique<Stopper>();
  serving.controller = std::make_unique<Controller>(serving.stopper.get());
  serving.provider_service = make_service ? make_service(serving.broker.get()) : nullptr;

  // A multiplexing host runs every gRPC connection in one yamux session on
  // the socket; only a boolean true asks for it.
  serving.multiplex_env = Getenv("PLUGIN_MULTIPLEX_GRPC");
  if (ParseBool(serving.multiplex_env).value_or(false)) {
    auto made_mux = Multiplexer::Create(tls);
    if (!made_mux.ok()) FailStart(made_mux.error().Text());
    serving.mux = std::move(*made_mux);
    serving.broker->Multiplex(serving.mux.get());
    // gRPC writes to the stream sockets through its backup poller when they
    // are full, and its final clean-up (when the last gRPC object goes)
    // waits up to 10 s for that poller. This reference is never given back,
    // so the clean-up never runs and the process ends at once.
    grpc_init();
  }

  serving.health = std::make_unique<HealthService>();
  serving.reflection = std::make_unique<ReflectionService>();
  grpc::ServerBuilder builder;
  // Multiplexed, the server has no port: the streams reach it as sockets of
  // their own, and TLS runs inside them.
  if (!serving.mux) {
    builder.AddListeningPort("unix:" + place.bind_path,
                             tls ? ServerCredentials(*tls) : grpc::InsecureServerCredentials());
  }
  builder.RegisterService(serving.health.get());
  builder.RegisterService(serving.reflection.get());
  builder.RegisterService(serving.broker->service());
  builder.RegisterService(serving.controller.get());
  builder.RegisterService(serving.stdio->service());
  if (serving.provider_service != nullptr) builder.RegisterService(serving.provider_service.get());
  serving.server = builder.BuildAndStart();
  if (!serving.server) FailStart("could not start the gRPC server on " + place.path);
  serving.reflection->SetServiceList(grpc::ServerInitializer(serving.server.get()).GetServiceList());
  if (serving.mux) {
    auto listening = ListenUnix(place.bind_path);
    if (!listening.ok()) FailStart(listening.error().Text());
    serving.listen_fd = *listening;
  }
  if (auto err = PublishSocket(place, socket.gid)) FailStart(err.Text());
  return serving;
}

// The handshake line, after which the host may connect at once; from then
// on interrupts are only counted and standard output and error go to the
// stdio pipes.
void Handshake(int version, const SocketPlace& place, const TlsConfig* tls, const Serving& serving) {
  WriteAll(1, HandshakeLine(version, place.path, tls ? tls->cert.der : std::string(), serving.multiplex_env));

  struct sigaction sa {};
  sa.sa_handler = CountInterrupt;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);

  if (auto err = serving.stdio->Redirect()) FailStart(err.Text());
}

// Serves until the host's controller Shutdown, or until the end of a
// multiplexing host's connection, which ends serving as a failed server
// does: nothing can reach the process any more.
void ServeUntilStopped(const Serving& serving) {
  stop_on_signal.store(serving.stopper.get(), std::memory_order_release);
  if (serving.mux) {
    serving.mux->Serve(serving.listen_fd, serving.server.get(), [s = serving.stopper.get()] { s->Stop(); });
  }
  serving.stopper->Wait();
}

gpr_timespec GprDeadline(std::chrono::steady_clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(t - std::chrono::steady_clock::now());
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                      gpr_time_from_micros(std::max<int64_t>(0, left.count()), GPR_TIMESPAN));
}

// Ends the server as far as a host can tell, as grpc::Server::Shutdown
// with a deadline of now does: no new calls, the calls in progress cut,
// every connection closed. Whether that was done by `deadline`. The rest
// of grpc::Server::Shutdown stops and joins its thread pools, which the end
// of the process does at no cost.
bool EndCalls(grpc::Server* server, std::chrono::steady_clock::time_point deadline) {
  // Never destroyed when the time runs out, so the process ends with it.
  static grpc_completion_queue* cq = nullptr;
  cq = grpc_completion_queue_create_for_pluck(nullptr);
  void* tag = &cq;
  grpc_server_shutdown_and_notify(server->c_server(), cq, tag);
  grpc_server_cancel_all_calls(server->c_server());
  grpc_event ev = grpc_completion_queue_pluck(cq, tag, GprDeadline(deadline), nullptr);
  if (ev.type != GRPC_OP_COMPLETE) return false;
  grpc_completion_queue_shutdown(cq);
  grpc_completion_queue_destroy(cq);
  cq = nullptr;
  return true;
}

// Stops the server (calls in progress are cut, as a host expects), ends a
// multiplexing host's session in order and removes the socket; a call that
// does not return in time ends the process. Nothing is torn down: the
// process ends right after, and gRPC's teardown (its thread pools, the CPU
// clock it calibrates on the way) would only delay that.
void StopServing(Serving& serving, const SocketPlace& place) {
  auto stop_deadline = std::chrono::steady_clock::now() + kStopGrace;
  serving.health->Stop();
  serving.broker->Close();
  serving.stdio->Close();
  // The session stays until the server has stopped, so that what it wrote
  // last (the reply to the Shutdown among it) and the end of each
  // connection reach the host; no new stream reaches the server from here
  // on.
  if (serving.mux) serving.mux->RefuseStreams();
  if (!EndCalls(serving.server.get(), stop_deadline)) {
    // A call does not return; the host would kill the process soon.
    logger::Warn().Msg("calls still running at shutdown; ending the process");
    logger::ExitProcess(0);
  }
  // What the server wrote last, then a go-away, then the end of the
  // connection.
  if (serving.mux) {
    serving.mux->End(std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                stop_deadline - std::chrono::steady_clock::now())));
  }
  RemoveSocketPlace(place);
}

}  // namespace

void Serve(const std::vector<std::string>& args, const ServiceFactory& make_service) {
  InstallLog();
  StartEndWatch();
  ReadCommandLine(args);
  int version = CheckHost();
  SocketSetup socket = PlaceSocket();
  std::shared_ptr<TlsConfig> tls = MutualTls();
  // Never destroyed (see StopServing); the static keeps it reachable.
  static Serving* serving = nullptr;
  serving = new Serving(BuildServer(socket, tls, make_service));
  Handshake(version, socket.place, tls.get(), *serving);
  // What the host's first calls need, while it connects (schemas.h).
  RegisterSchemas();
  ServeUntilStopped(*serving);
  StopServing(*serving, socket.place);
}

}  // namespace plugin::transport
