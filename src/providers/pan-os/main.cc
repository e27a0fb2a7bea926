// The PAN-OS provider process: the host starts it, reads its handshake line
// and drives it over gRPC until it shuts it down.
#include <absl/synchronization/mutex.h>

#include "logger/logger.h"
#include "providers-sdk/v1/plugin/grpc_provider.h"
#include "providers/pan-os/provider/provider.h"

int main(int argc, char** argv) {
  // Debian's abseil looks for a cycle in the order of its mutexes on every
  // lock that gRPC takes, a fifth of the instructions of a call. It guards
  // gRPC's own locks only, which gRPC's tests exercise; this program's locks
  // are the standard library's. abseil comes with gRPC (no link of its own
  // here, so that a static build holds one abseil).
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  plugin::Start(argc, argv, panos::provider::Init());
  // The server is left as it is and gRPC's own threads still run (and may
  // log through the process logger): end at once with exit code 0, without
  // running static destructors under them.
  logger::ExitProcess(0);
}
