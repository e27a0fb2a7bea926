// The PAN-OS provider process: the host starts it, reads its handshake line
// and drives it over gRPC until it shuts it down.
#include "providers-sdk/v1/plugin/start.h"
#include "providers/pan-os/provider/provider.h"

int main(int argc, char** argv) {
  plugin::Start(argc, argv, panos::provider::Init());
  return 0;
}
