// The provider process's start: console log, command line, plugin handshake
// and the gRPC server that the host drives until it shuts the process down.
// A provider's main calls plugin::Start (grpc_provider.h), which serves its
// provider through Serve.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/impl/service_type.h>

namespace plugin::transport {

class Broker;

// Builds the provider's service once the broker of the process exists.
using ServiceFactory = std::function<std::unique_ptr<grpc::Service>(Broker* broker)>;

// Runs the whole process: installs the console log on the standard error,
// reads "--log-level", checks that a host started the process, listens on a
// fresh Unix socket (with mutual TLS when the host asks for it), writes the
// handshake line and serves health, reflection, broker, controller, stdio and
// the service `make_service` builds, until the host's controller Shutdown or
// a SIGTERM or SIGHUP, which end serving the same way (before the handshake
// line they end the process at once, with exit code 0). Then it removes the
// socket and returns, the server left as it is; the caller ends the process
// at once with exit code 0 through logger::ExitProcess, since gRPC's threads
// still run and static destructors must not run under them. Help, a bad
// command line, a missing handshake value and a socket or server that cannot
// be set up end the process here (exit codes 0, 2, 1 and 1). A host that is
// gone (the process that started this one is no longer its parent, looked at
// about once a second from the start) ends it as a missed heartbeat does,
// with kHostGoneExitCode. Every way out through logger::ExitProcess (a missed
// heartbeat, a fatal event) removes the socket too.
void Serve(const std::vector<std::string>& args, const ServiceFactory& make_service);

// Sends gRPC's and protobuf's own log messages through the process logger,
// so that they reach the saved standard error and never standard output.
void RouteLibraryLogs();

}  // namespace plugin::transport
