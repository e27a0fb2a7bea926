// The PAN-OS provider process: the host starts it, reads its handshake line
// and drives it over gRPC until it shuts it down.
#include "logger/logger.h"
#include "providers-sdk/v1/plugin/grpc_provider.h"
#include "providers/pan-os/provider/provider.h"

int main(int argc, char** argv) {
  plugin::Start(argc, argv, panos::provider::Init());
  // The server is left as it is and gRPC's own threads still run (and may
  // log through the process logger): end at once with exit code 0, without
  // running static destructors under them.
  logger::ExitProcess(0);
}
