// The provider service over gRPC: the interface a provider implements, the
// server that forwards the host's calls to it, the client of the host's
// callback service that every connect hands to it, and Start, which serves
// a provider as the whole process.
//
// Example:
//
//   #include "logger/logger.h"
//
//   // The provider's own implementation of ProviderPlugin.
//   std::shared_ptr<plugin::ProviderPlugin> NewMyProvider();
//
//   int main(int argc, char** argv) {
//     plugin::Start(argc, argv, NewMyProvider());
//     logger::ExitProcess(0);  // at once: gRPC's threads still run
//   }
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/impl/service_type.h>

#include "providers-sdk/v1/plugin/messages.h"
#include "providers-sdk/v1/plugin/runtime.h"
#include "utils/multierr/error.h"

namespace plugin::transport {
class Broker;
class BrokerChannel;
}  // namespace plugin::transport

namespace plugin {

// What a provider implements. Every operation may run on several gRPC
// threads at once. An error becomes a failed call: an error whose kind is a
// status error (kettix_rpc::status::StatusError) keeps its code and
// message, any other error reaches the host with status Unknown and its
// text.
class ProviderPlugin {
 public:
  virtual ~ProviderPlugin() = default;
  virtual multierr::Result<HeartbeatRes> Heartbeat(const HeartbeatReq& req) = 0;
  virtual multierr::Result<ParseCLIRes> ParseCLI(const ParseCLIReq& req) = 0;
  // `callback` is the host's callback service for this connection; the
  // provider keeps it for as long as it needs it.
  virtual multierr::Result<ConnectRes> Connect(const ConnectReq& req, std::shared_ptr<ProviderCallback> callback) = 0;
  virtual multierr::Result<DisconnectRes> Disconnect(const DisconnectReq& req) = 0;
  virtual multierr::Result<ConnectRes> MockConnect(const ConnectReq& req,
                                                   std::shared_ptr<ProviderCallback> callback) = 0;
  virtual multierr::Result<ShutdownRes> Shutdown(const ShutdownReq& req) = 0;
  virtual multierr::Result<DataRes> GetData(const DataReq& req) = 0;
  virtual multierr::Result<StoreRes> StoreData(const StoreReq& req) = 0;
};

// The service "vindlux.providers.v1.ProviderPlugin" serving `impl`.
// Connect and MockConnect first dial the host's callback server through
// `broker` under the request's callback_server id; a failed dial fails the
// call without reaching `impl`. GetData replies have their error text made
// valid UTF-8.
std::unique_ptr<grpc::Service> NewProviderPluginServer(std::shared_ptr<ProviderPlugin> impl, transport::Broker* broker);

// The host's callback service over `channel`. Calls have no deadline.
std::shared_ptr<ProviderCallback> NewProviderCallbackClient(std::shared_ptr<grpc::Channel> channel);
// The same over a brokered connection, which may hand out a new channel for
// a call (multiplexed connections).
std::shared_ptr<ProviderCallback> NewProviderCallbackClient(std::shared_ptr<transport::BrokerChannel> channel);

// `text` with every byte that does not begin a valid UTF-8 sequence
// removed (surrogates, overlong forms and code points above U+10FFFF are
// not valid); valid text comes back unchanged.
std::string SanitizeUtf8(std::string_view text);

// Makes `res->error()` valid UTF-8; nothing for no reply.
void SanitizeDataRes(DataRes* res);

// Serves the gRPC adapter of `provider` as the provider service
// "vindlux.providers.v1.ProviderPlugin" through transport::Serve, which
// runs the whole process. `args` starts with the program name.
void Start(const std::vector<std::string>& args, std::shared_ptr<ProviderPlugin> provider);
void Start(int argc, char** argv, std::shared_ptr<ProviderPlugin> provider);

}  // namespace plugin
