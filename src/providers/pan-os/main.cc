// The PAN-OS provider process: the host starts it, reads its handshake line
// and drives it over gRPC until it shuts it down.
#include "logger/logger.h"
#include "providers-sdk/v1/plugin/grpc_provider.h"
#include "providers/pan-os/provider/provider.h"

int main(int argc, char** argv) {
  plugin::Start(argc, argv, panos::provider::Init());
  // gRPC's own threads may still be winding down (and logging through the
  // process logger): end with exit code 0 without running static
  // destructors under them.
  logger::ExitProcess(0);
}
