// Linked into every program that vx_static_grpc links (StaticGrpc.cmake),
// with the link's --wrap of the two functions below: the number of
// processors gRPC sizes its pools and shards by, at most kMaxCores.
//
// gRPC reserves a thread of its event engine for each processor of the
// machine and makes two timer shards for each, and its executors may grow
// to two threads for each; on 16 processors a provider starts 25 threads
// before its handshake line (11 with two), and making them is a quarter of
// the time of its start. A provider serves one host, whose calls each run
// on a thread of the server's own pool, which this does not size; the
// event engine's pool still grows on demand beyond what it reserves.
//
// gRPC indexes its per-processor counters by gpr_cpu_current_cpu, which
// is wrapped with the count, so an index stays below it.
#include <grpc/support/cpu.h>

namespace {

constexpr unsigned kMaxCores = 2;

}  // namespace

extern "C" {

unsigned __real_gpr_cpu_num_cores(void);
unsigned __real_gpr_cpu_current_cpu(void);

unsigned __wrap_gpr_cpu_num_cores(void) {
  unsigned n = __real_gpr_cpu_num_cores();
  return n < kMaxCores ? n : kMaxCores;
}

unsigned __wrap_gpr_cpu_current_cpu(void) { return __real_gpr_cpu_current_cpu() % __wrap_gpr_cpu_num_cores(); }

}  // extern "C"
