/*
 * Carries provider calls over gRPC as raw byte buffers, in both directions. On the serving side
 * each RPC path leads to a handler that decodes the request, calls the provider implementation and
 * encodes its result or turns its error into a status. Connect and MockConnect first dial the
 * host's callback server through the broker and pass the implementation a client for it. That
 * client works the other way round: it encodes the request, obtains a channel, blocks on the call
 * and decodes the reply. The Start functions give the transport a factory that builds the serving
 * side once a broker exists.
 */
#include "providers-sdk/v1/plugin/grpc_provider.h"

#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/method_handler.h>

#include <type_traits>

#include "kettix-rpc/status/status.h"
#include "providers-sdk/v1/plugin/secrets.h"
#include "providers-sdk/v1/plugin/transport/broker.h"
#include "providers-sdk/v1/plugin/transport/codec.h"
#include "providers-sdk/v1/plugin/transport/start.h"
#include "utils/utf8/utf8.h"

namespace plugin {

using transport::Broker;
using transport::BrokerChannel;
namespace codec = transport::codec;

namespace {

grpc::Status ErrorStatus(const multierr::Error& err) {
  // Only an error that is itself a status error keeps its code, as the
  // host's own gRPC layer does it.
  if (auto* s = dynamic_cast<const kettix_rpc::status::StatusError*>(err.get())) {
    const auto& st = s->GRPCStatus();
    auto code = static_cast<grpc::StatusCode>(static_cast<int>(st.Code()));
    // A status error whose code is OK falls through to UNKNOWN; returned as it is, it would tell
    // the host that the failed call succeeded.
    if (code != grpc::StatusCode::OK) return grpc::Status(code, st.Message());
  }
  return grpc::Status(grpc::StatusCode::UNKNOWN, err.Text());
}

// Meant for failed calls only. The number of the code is carried over unchanged, so UNAVAILABLE,
// 14 in gRPC, is still 14 in the returned error.
multierr::Error CallError(const grpc::Status& st) {
  return kettix_rpc::status::Error(static_cast<kettix_rpc::codes::Code>(static_cast<uint32_t>(st.error_code())),
                                   st.error_message());
}

// gRPC may run handlers on several threads at once and nothing here takes a lock, so the provider
// implementation has to do its own synchronisation.
class ProviderPluginServer final : public grpc::Service {
 public:
  // Each path must match the full method name the host calls, because gRPC answers a path that is
  // not registered with UNIMPLEMENTED.
  ProviderPluginServer(std::shared_ptr<ProviderPlugin> impl, Broker* broker) : impl_(std::move(impl)), broker_(broker) {
    // In the schema's method order.
    Add("/vindlux.providers.v1.ProviderPlugin/Heartbeat", &ProviderPluginServer::Heartbeat);
    Add("/vindlux.providers.v1.ProviderPlugin/ParseCLI", &ProviderPluginServer::ParseCLI);
    Add("/vindlux.providers.v1.ProviderPlugin/Connect", &ProviderPluginServer::Connect);
    Add("/vindlux.providers.v1.ProviderPlugin/Disconnect", &ProviderPluginServer::Disconnect);
    Add("/vindlux.providers.v1.ProviderPlugin/MockConnect", &ProviderPluginServer::MockConnect);
    Add("/vindlux.providers.v1.ProviderPlugin/Shutdown", &ProviderPluginServer::Shutdown);
    Add("/vindlux.providers.v1.ProviderPlugin/GetData", &ProviderPluginServer::GetData);
    Add("/vindlux.providers.v1.ProviderPlugin/StoreData", &ProviderPluginServer::StoreData);
  }

 private:
  using Handler = grpc::Status (ProviderPluginServer::*)(const grpc::ByteBuffer&, grpc::ByteBuffer*);
  using RawHandler = grpc::internal::RpcMethodHandler<ProviderPluginServer, grpc::ByteBuffer, grpc::ByteBuffer>;

  void Add(const char* path, Handler handler) {
    // The service base class takes ownership of the method object, and that of its handler, so
    // neither is deleted here. With ByteBuffer as both message types gRPC hands over the bytes
    // unparsed, which leaves decoding, wiping and error texts to Unary. The lambda captures only
    // the member pointer; the server itself arrives as `self`.
    AddMethod(new grpc::internal::RpcServiceMethod(
        path, grpc::internal::RpcMethod::NORMAL_RPC,
        new RawHandler([handler](ProviderPluginServer* self, grpc::ServerContext*, const grpc::ByteBuffer* in,
                                 grpc::ByteBuffer* out) { return (self->*handler)(*in, out); },
                       this)));
  }

  // A request or reply that carries a secret is wiped once done with, and
  // so are the reply's bytes once gRPC has sent them.
  template <class Req, class F>
  static grpc::Status Unary(const grpc::ByteBuffer& in, grpc::ByteBuffer* out, F&& call) {
    // The request lives only for this call, and the implementation sees it by reference, so it
    // must copy whatever it wants to keep.
    Req req;
    multierr::Error decoded;
    if constexpr (kCarriesSecrets<Req>) {
      decoded = codec::UnmarshalWiping(in, &req);
    } else {
      decoded = codec::Unmarshal(in, &req);
    }
    if (decoded) return codec::RequestDecodeStatus(decoded);
    auto res = call(req);
    // Wiped before the result is looked at, so that the error return below leaves no secret behind
    // either.
    if constexpr (kCarriesSecrets<Req>) WipeSecrets(&req);
    if (!res.ok()) return ErrorStatus(res.error());
    using Res = std::remove_reference_t<decltype(*res)>;
    multierr::Error err;
    if constexpr (kCarriesSecrets<Res>) {
      err = codec::MarshalWiped(*res, out);
      // Must come after the encoding, which would otherwise write out the wiped fields. It runs
      // whether or not the encoding succeeded.
      WipeSecrets(&*res);
    } else {
      err = codec::Marshal(*res, out);
    }
    if (err) return codec::ReplyEncodeStatus(err);
    return grpc::Status::OK;
  }

  grpc::Status Heartbeat(const grpc::ByteBuffer& in, grpc::ByteBuffer* out) {
    return Unary<HeartbeatReq>(in, out, [this](const HeartbeatReq& r) { return impl_->Heartbeat(r); });
  }
  grpc::Status ParseCLI(const grpc::ByteBuffer& in, grpc::ByteBuffer* out) {
    return Unary<ParseCLIReq>(in, out, [this](const ParseCLIReq& r) { return impl_->ParseCLI(r); });
  }
  grpc::Status Connect(const grpc::ByteBuffer& in, grpc::ByteBuffer* out) {
    return Unary<ConnectReq>(in, out, [this](const ConnectReq& r) -> multierr::Result<ConnectRes> {
      // Dialled before the implementation runs, so a failed dial ends the RPC with that error and
      // the provider never sees the request. The lambda names its return type because its return
      // statements yield different types.
      auto callback = DialCallback(r.callback_server());
      if (!callback.ok()) return callback.error();
      return impl_->Connect(r, std::move(*callback));
    });
  }
  grpc::Status Disconnect(const grpc::ByteBuffer& in, grpc::ByteBuffer* out) {
    return Unary<DisconnectReq>(in, out, [this](const DisconnectReq& r) { return impl_->Disconnect(r); });
  }
  grpc::Status MockConnect(const grpc::ByteBuffer& in, grpc::ByteBuffer* out) {
    return Unary<ConnectReq>(in, out, [this](const ConnectReq& r) -> multierr::Result<ConnectRes> {
      auto callback = DialCallback(r.callback_server());
      if (!callback.ok()) return callback.error();
      return impl_->MockConnect(r, std::move(*callback));
    });
  }
  grpc::Status Shutdown(const grpc::ByteBuffer& in, grpc::ByteBuffer* out) {
    return Unary<ShutdownReq>(in, out, [this](const ShutdownReq& r) { return impl_->Shutdown(r); });
  }
  grpc::Status GetData(const grpc::ByteBuffer& in, grpc::ByteBuffer* out) {
    return Unary<DataReq>(in, out, [this](const DataReq& r) -> multierr::Result<DataRes> {
      auto res = impl_->GetData(r);
      // Has to happen before Unary encodes the reply. A failed result holds no reply to clean, and
      // its error goes to ErrorStatus instead.
      if (res.ok()) SanitizeDataRes(&*res);
      return res;
    });
  }
  grpc::Status StoreData(const grpc::ByteBuffer& in, grpc::ByteBuffer* out) {
    return Unary<StoreReq>(in, out, [this](const StoreReq& r) { return impl_->StoreData(r); });
  }

  // A server without a broker still serves the other methods; only those that need a callback
  // fail, with the error below.
  multierr::Result<std::shared_ptr<ProviderCallback>> DialCallback(uint32_t id) {
    if (broker_ == nullptr) return multierr::New("no broker to reach the host's callback server");
    auto channel = broker_->Dial(id);
    if (!channel.ok()) return channel.error();
    return NewProviderCallbackClient(std::move(*channel));
  }

  std::shared_ptr<ProviderPlugin> impl_;
  // Not owned, may be null, and otherwise must stay valid for as long as handlers can run.
  Broker* broker_;
};

// The RPC methods are built from a path alone and tied to no channel, so the same three objects
// serve whichever channel Call obtains for a request.
class ProviderCallbackClient final : public ProviderCallback {
 public:
  explicit ProviderCallbackClient(std::shared_ptr<BrokerChannel> channel)
      : channel_(std::move(channel)),
        collect_("/vindlux.providers.v1.ProviderCallback/Collect", grpc::internal::RpcMethod::NORMAL_RPC),
        get_recording_("/vindlux.providers.v1.ProviderCallback/GetRecording", grpc::internal::RpcMethod::NORMAL_RPC),
        get_data_("/vindlux.providers.v1.ProviderCallback/GetData", grpc::internal::RpcMethod::NORMAL_RPC) {}

  multierr::Error Collect(const DataRes& res) override {
    // The reply is decoded only to complete the call; its content is dropped and the caller learns
    // just success or failure.
    CollectRes reply;
    return Call(collect_, res, &reply);
  }

  multierr::Result<ResourceData> GetRecording(const DataReq& req) override {
    ResourceData reply;
    if (auto err = Call(get_recording_, req, &reply)) return err;
    return reply;
  }

  multierr::Result<DataRes> GetData(const DataReq& req) override {
    DataRes reply;
    if (auto err = Call(get_data_, req, &reply)) return err;
    // The host's error text is cleaned after decoding, so callers get it in the same form that
    // this process gives its own GetData replies.
    SanitizeDataRes(&reply);
    return reply;
  }

 private:
  // Encoding comes first, so a request that cannot be encoded fails without asking for a channel.
  // `reply` is filled only after an OK status, and callers use it only when no error comes back.
  multierr::Error Call(const grpc::internal::RpcMethod& method, const google::protobuf::Message& req,
                       google::protobuf::Message* reply) {
    grpc::ByteBuffer out;
    if (auto err = codec::Marshal(req, &out)) {
      return kettix_rpc::status::Error(kettix_rpc::codes::Code::Internal,
                                       "grpc: error while marshaling: " + err.Text());
    }
    // A multiplexed connection may need a new stream first; its failure is
    // this call's failure.
    auto channel = channel_->Get();
    if (!channel.ok()) return channel.error();
    // A ClientContext serves a single call, so each call makes its own. No deadline is set on it:
    // the calling thread waits until the host answers or the call fails.
    grpc::ClientContext ctx;
    grpc::ByteBuffer in;
    grpc::Status st =
        grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(channel->get(), method, &ctx, out, &in);
    if (!st.ok()) return CallError(st);
    if (auto err = codec::Unmarshal(in, reply)) {
      return kettix_rpc::status::Error(kettix_rpc::codes::Code::Internal,
                                       "grpc: failed to unmarshal the received message: " + err.Text());
    }
    return multierr::Error();
  }

  std::shared_ptr<BrokerChannel> channel_;
  grpc::internal::RpcMethod collect_;
  grpc::internal::RpcMethod get_recording_;
  grpc::internal::RpcMethod get_data_;
};

}  // namespace

// Shares ownership of `impl` but keeps only the pointer to `broker`, which must outlive the
// returned service.
std::unique_ptr<grpc::Service> NewProviderPluginServer(std::shared_ptr<ProviderPlugin> impl, Broker* broker) {
  return std::make_unique<ProviderPluginServer>(std::move(impl), broker);
}

// Wraps the plain channel as a BrokerChannel, so that one client class covers both fixed and
// multiplexed connections.
std::shared_ptr<ProviderCallback> NewProviderCallbackClient(std::shared_ptr<grpc::Channel> channel) {
  return std::make_shared<ProviderCallbackClient>(transport::FixedBrokerChannel(std::move(channel)));
}

std::shared_ptr<ProviderCallback> NewProviderCallbackClient(std::shared_ptr<BrokerChannel> channel) {
  return std::make_shared<ProviderCallbackClient>(std::move(channel));
}

std::string SanitizeUtf8(std::string_view text) { return utf8::DropInvalid(std::string(text)); }

// Cleans the error text only and leaves the other fields alone; null is accepted and ignored.
void SanitizeDataRes(DataRes* res) {
  if (res == nullptr) return;
  // Only touch the field when it needs it; an untouched reply keeps its bytes.
  std::string clean = SanitizeUtf8(res->error());
  // Cleaning only removes bytes, so equal sizes mean equal text. The three bytes 'a', 0xFF, 'b'
  // shrink to two and are stored, while valid text keeps its length and is not set again.
  if (clean.size() != res->error().size()) res->set_error(std::move(clean));
}

void Start(const std::vector<std::string>& args, std::shared_ptr<ProviderPlugin> provider) {
  // The factory holds its own reference to the provider, and each server it builds shares that one
  // instance.
  transport::Serve(args, [provider](Broker* broker) { return NewProviderPluginServer(provider, broker); });
}

void Start(int argc, char** argv, std::shared_ptr<ProviderPlugin> provider) {
  std::vector<std::string> args;
  // The program name at index 0 is passed on too, and a null entry becomes an empty string so that
  // later arguments keep their positions.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  Start(args, std::move(provider));
}

}  // namespace plugin
