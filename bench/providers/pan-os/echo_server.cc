// panos_bench_echo: the floor of the pan-os process benchmarks. The least a
// plugin process can be: a default gRPC server on a Unix socket in a fresh
// directory (as the provider places its own), one unary method
// "/bench.Echo/Echo" that answers with the request's bytes, and the
// handshake line on standard output once it serves. It runs until SIGINT or
// SIGTERM.
//
// It is built as pan-os is, so that what the rows compare is the
// provider's own work: on the same static gRPC with the same link and the
// same function order (bench/providers/pan-os/CMakeLists.txt), and with
// abseil's mutex deadlock detection off, as pan-os's main turns it off.
//
// The socket directory goes below PLUGIN_UNIX_SOCKET_DIR (default TMPDIR,
// then /tmp), as the provider's does.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <absl/synchronization/mutex.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/method_handler.h>

namespace {

class EchoService final : public grpc::Service {
 public:
  EchoService() {
    using Handler = grpc::internal::RpcMethodHandler<EchoService, grpc::ByteBuffer, grpc::ByteBuffer>;
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/bench.Echo/Echo", grpc::internal::RpcMethod::NORMAL_RPC,
        new Handler(
            [](EchoService*, grpc::ServerContext*, const grpc::ByteBuffer* in, grpc::ByteBuffer* out) {
              *out = *in;
              return grpc::Status::OK;
            },
            this)));
  }
};

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int main() {
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string base;
  if (const char* d = std::getenv("PLUGIN_UNIX_SOCKET_DIR"); d != nullptr && *d != '\0') {
    base = d;
  } else if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') {
    base = t;
  } else {
    base = "/tmp";
  }
  std::string tmpl = base + "/echo-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    std::perror("panos_bench_echo: mkdtemp");
    return 1;
  }
  std::string dir = buf.data();
  std::string path = dir + "/plugin.sock";

  EchoService echo;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  builder.RegisterService(&echo);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    std::fprintf(stderr, "panos_bench_echo: could not serve on %s\n", path.c_str());
    return 1;
  }
  WriteAll(1, "1|1|unix|" + path + "|grpc|\n");

  int sig = 0;
  sigwait(&stop, &sig);
  server->Shutdown();
  server->Wait();
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
  return 0;
}
