#include "providers-sdk/v1/plugin/start.h"

#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <google/protobuf/stubs/logging.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "cli/theme/colors/colors.h"
#include "logger/logger.h"
#include "plugin/grpc_controller.grpc.pb.h"
#include "providers-sdk/v1/plugin/broker.h"
#include "providers-sdk/v1/plugin/handshake.h"
#include "providers-sdk/v1/plugin/health.h"
#include "providers-sdk/v1/plugin/multiplex.h"
#include "providers-sdk/v1/plugin/options.h"
#include "providers-sdk/v1/plugin/stdio.h"
#include "providers-sdk/v1/plugin/tls.h"
#include "utils/httpx/client.h"

namespace plugin {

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

// A start-up step failed: one line on standard error saying why, exit 1.
[[noreturn]] void FailStart(const SocketPlace* place, const std::string& why) {
  if (place != nullptr) RemoveSocketPlace(*place);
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
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

class Controller final : public GRPCController::Service {
 public:
  explicit Controller(Stopper* stopper) : stopper_(stopper) {}
  grpc::Status Shutdown(grpc::ServerContext*, const Empty*, Empty*) override {
    // The server cannot be stopped from one of its own calls (stopping waits
    // for them), so the start thread does it.
    stopper_->Stop();
    return grpc::Status::OK;
  }

 private:
  Stopper* stopper_;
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

void Serve(const std::vector<std::string>& args, const ServiceFactory& make_service) {
  // Standard error as it is now: the log keeps writing there after file
  // descriptor 2 is pointed at the stdio pipe.
  auto err_writer = logger::StdErr();
  logger::InstallConsole(err_writer, colors::ProcessProfile());
  RouteLibraryLogs();
  if (auto err = httpx::GlobalInit()) logger::Warn().Err(err).Msg("could not set up the HTTP client library");

  // Command line.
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

  // Was this process started by a host?
  if (Getenv(std::string(kMagicCookieKey).c_str()) != kMagicCookieValue) {
    WriteStderr(kNotAPluginNotice);
    logger::ExitProcess(1);
  }
  std::string notices;
  int version = ServedVersion(Getenv("PLUGIN_PROTOCOL_VERSIONS"), &notices);
  if (!notices.empty()) WriteStderr(notices);

  // Socket.
  auto placed = MakeSocketPlace(Getenv("PLUGIN_UNIX_SOCKET_DIR"));
  if (!placed.ok()) FailStart(nullptr, placed.error().Text());
  const SocketPlace place = *placed;
  std::optional<uint32_t> gid;
  if (std::string group = Getenv("PLUGIN_UNIX_SOCKET_GROUP"); !group.empty()) {
    auto found = LookupGroup(group);
    if (!found.ok()) FailStart(&place, found.error().Text());
    gid = *found;
  }

  // Mutual TLS when the host sent its certificate.
  std::shared_ptr<TlsConfig> tls;
  if (std::string client_cert = Getenv("PLUGIN_CLIENT_CERT"); !client_cert.empty()) {
    auto cert = GenerateServerCertificate();
    if (!cert.ok()) FailStart(&place, "could not generate the server certificate: " + cert.error().Text());
    tls = std::make_shared<TlsConfig>();
    tls->cert = std::move(*cert);
    CertPool pool = ParseCertPool(client_cert);
    if (pool.count == 0) {
      logger::Warn().Msg("PLUGIN_CLIENT_CERT holds no certificate; no host can connect");
      tls->trusted_pem = tls->cert.cert_pem;
    } else {
      tls->trusted_pem = std::move(pool.pem);
    }
  }

  // The pipes that carry standard output and standard error to the host.
  // They and the broker live as long as the process: their threads may
  // outlast the server.
  auto made = StdioForwarder::Create();
  if (!made.ok()) {
    RemoveSocketPlace(place);
    WriteStderr(fmt::format("Error preparing plugin: {}\n", made.error().Text()));
    logger::ExitProcess(1);
  }
  // The stdio readers run until the process ends, so the forwarder is never
  // destroyed; the static keeps it reachable.
  static StdioForwarder* stdio = nullptr;
  stdio = made->release();
  auto broker = std::make_unique<Broker>(tls);
  auto stopper = std::make_unique<Stopper>();
  auto controller = std::make_unique<Controller>(stopper.get());
  std::unique_ptr<grpc::Service> provider_service = make_service ? make_service(broker.get()) : nullptr;

  // A multiplexing host runs every gRPC connection in one yamux session on
  // the socket; only a boolean true asks for it.
  std::string multiplex_env = Getenv("PLUGIN_MULTIPLEX_GRPC");
  std::unique_ptr<Multiplexer> mux;
  if (ParseBool(multiplex_env).value_or(false)) {
    auto made_mux = Multiplexer::Create(tls);
    if (!made_mux.ok()) FailStart(&place, made_mux.error().Text());
    mux = std::move(*made_mux);
    broker->Multiplex(mux.get());
    // gRPC writes to the stream sockets through its backup poller when they
    // are full, and its final clean-up (when the last gRPC object goes)
    // waits up to 10 s for that poller. This reference is never given back,
    // so the clean-up never runs and the process ends at once.
    grpc_init();
  }

  auto health = std::make_unique<HealthService>();
  grpc::reflection::InitProtoReflectionServerBuilderPlugin();
  grpc::ServerBuilder builder;
  // Multiplexed, the server has no port: the streams reach it as sockets of
  // their own, and TLS runs inside them.
  if (!mux) {
    builder.AddListeningPort("unix:" + place.path,
                             tls ? ServerCredentials(*tls) : grpc::InsecureServerCredentials());
  }
  builder.RegisterService(health.get());
  builder.RegisterService(broker->service());
  builder.RegisterService(controller.get());
  builder.RegisterService(stdio->service());
  if (provider_service != nullptr) builder.RegisterService(provider_service.get());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) FailStart(&place, "could not start the gRPC server on " + place.path);
  int listen_fd = -1;
  if (mux) {
    auto listening = ListenUnix(place.path);
    if (!listening.ok()) FailStart(&place, listening.error().Text());
    listen_fd = *listening;
  }
  if (gid) {
    if (auto err = ShareWithGroup(place, *gid)) FailStart(&place, err.Text());
  }

  // The handshake: the host may connect as soon as it has read this line.
  WriteAll(1, HandshakeLine(version, place.path, tls ? tls->cert.der : std::string(), multiplex_env));

  struct sigaction sa {};
  sa.sa_handler = CountInterrupt;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);

  if (auto err = stdio->Redirect()) FailStart(&place, err.Text());

  // The end of the host's connection ends serving, as a failed server does:
  // nothing can reach the process any more.
  if (mux) mux->Serve(listen_fd, server.get(), [s = stopper.get()] { s->Stop(); });

  stopper->Wait();
  auto stop_deadline = std::chrono::steady_clock::now() + kStopGrace;
  health->Stop();
  broker->Close();
  stdio->Close();
  // No stream reaches the server from here on; the streams' connections end
  // with the session.
  if (mux) mux->Close();
  grpc::Server* raw = server.get();
  auto stopped = std::async(std::launch::async, [raw] {
    raw->Shutdown(std::chrono::system_clock::now());
    raw->Wait();
  });
  if (stopped.wait_until(stop_deadline) != std::future_status::ready) {
    // A call does not return; the host would kill the process soon.
    logger::Warn().Msg("calls still running at shutdown; ending the process");
    RemoveSocketPlace(place);
    logger::ExitProcess(0);
  }
  stopped.get();
  if (mux && !mux->WaitPumps(std::chrono::duration_cast<std::chrono::milliseconds>(
                 stop_deadline - std::chrono::steady_clock::now()))) {
    logger::Warn().Msg("multiplexed streams still open at shutdown; ending the process");
    RemoveSocketPlace(place);
    logger::ExitProcess(0);
  }
  // Every call has returned, so nothing uses the services any more.
  server.reset();
  provider_service.reset();
  mux.reset();
  RemoveSocketPlace(place);
}

void Start(int argc, char** argv, std::shared_ptr<ProviderPlugin> provider) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  Start(args, std::move(provider));
}

}  // namespace plugin
