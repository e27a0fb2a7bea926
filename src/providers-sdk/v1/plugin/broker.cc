#include "providers-sdk/v1/plugin/broker.h"

#include <climits>
#include <thread>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "logger/logger.h"

namespace plugin {

class Broker::StreamService final : public GRPCBroker::Service {
 public:
  explicit StreamService(Broker* broker) : broker_(broker) {}
  grpc::Status StartStream(grpc::ServerContext* ctx, grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) override {
    return broker_->Run(ctx, stream);
  }

 private:
  Broker* broker_;
};

Broker::Broker(std::shared_ptr<const TlsConfig> tls)
    : tls_(std::move(tls)), service_(std::make_unique<StreamService>(this)) {}

Broker::~Broker() = default;

grpc::Service* Broker::service() { return service_.get(); }

grpc::Status Broker::Run(grpc::ServerContext* ctx, grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = !bound_ && !closed_;
    bound_ = true;
  }
  // The host blocks when nobody reads its stream, so this loop reads until
  // the stream ends, whatever it carries.
  ConnInfo info;
  while (stream->Read(&info)) {
    Receive(info);
    info.Clear();
  }
  if (first) Close();
  return grpc::Status::OK;
}

void Broker::Receive(const ConnInfo& info) {
  if (info.has_knock() && info.knock().knock() && !info.knock().ack()) {
    // A knock asks for a server this process offers on a multiplexed
    // connection; it offers none.
    logger::Debug().Uint("service-id", info.service_id()).Msg("broker knock ignored");
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  auto now = std::chrono::steady_clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = now - it->second.arrived >= kWait ? pending_.erase(it) : std::next(it);
  }
  // One message per id; a second one while the first still waits is dropped.
  if (pending_.emplace(info.service_id(), Slot{info, now}).second) cv_.notify_all();
}

multierr::Result<std::shared_ptr<grpc::Channel>> Broker::Dial(uint32_t id) {
  ConnInfo info;
  {
    std::unique_lock<std::mutex> lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (true) {
      if (closed_) return multierr::New("broker closed");
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        bool fresh = std::chrono::steady_clock::now() - it->second.arrived < kWait;
        if (fresh) info = std::move(it->second.info);
        pending_.erase(it);
        if (fresh) break;
        continue;
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && !pending_.count(id)) {
        return multierr::New("timeout waiting for connection info");
      }
    }
  }
  std::string target;
  if (info.network() == "unix") {
    target = "unix:" + info.address();
  } else if (info.network() == "tcp") {
    target = "dns:///" + info.address();
  } else {
    return multierr::New("unknown address type: " + info.network());
  }
  grpc::ChannelArguments args;
  args.SetMaxSendMessageSize(INT_MAX);
  args.SetMaxReceiveMessageSize(INT_MAX);
  // The host's servers are local; no proxy from the environment may sit
  // between them and this process.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (tls_) {
    args.SetSslTargetNameOverride("localhost");
    creds = ChannelCredentials(*tls_);
  } else {
    creds = grpc::InsecureChannelCredentials();
  }
  auto channel = grpc::CreateCustomChannel(target, creds, args);
  if (!channel) return multierr::New("could not create a channel to " + info.address());
  return channel;
}

void Broker::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  pending_.clear();
  cv_.notify_all();
}

}  // namespace plugin
