#include "providers-sdk/v1/plugin/transport/broker.h"

#include <climits>
#include <thread>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <fmt/format.h>

#include "kettix-rpc/status/status.h"
#include "logger/logger.h"
#include "providers-sdk/v1/plugin/transport/multiplex.h"

namespace plugin::transport {

namespace {

class Fixed final : public BrokerChannel {
 public:
  explicit Fixed(std::shared_ptr<grpc::Channel> channel) : channel_(std::move(channel)) {}
  multierr::Result<std::shared_ptr<grpc::Channel>> Get() override { return channel_; }

 private:
  std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace

std::shared_ptr<BrokerChannel> FixedBrokerChannel(std::shared_ptr<grpc::Channel> channel) {
  return std::make_shared<Fixed>(std::move(channel));
}

// A channel over one stream of the host's connection at a time. gRPC cannot
// reconnect a channel made on a socket it was given, so once the stream
// behind it has ended, the next call knocks again and gets a new one.
class Broker::KnockingChannel final : public BrokerChannel {
 public:
  KnockingChannel(Broker* broker, uint32_t id) : broker_(broker), id_(id) {}

  multierr::Result<std::shared_ptr<grpc::Channel>> Get() override {
    syncx::MutexLock lock(mu_);
    if (channel_ && !ended_->load()) return channel_;
    channel_.reset();
    auto stream = broker_->KnockAndOpen(id_);
    if (!stream.ok()) {
      return kettix_rpc::status::Error(kettix_rpc::codes::Code::Unavailable,
                                       "failed to knock before dialling client: " + stream.error().Text());
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto channel = broker_->mux_->ChannelOver(std::move(*stream), ended);
    if (!channel.ok()) {
      return kettix_rpc::status::Error(kettix_rpc::codes::Code::Unavailable, channel.error().Text());
    }
    channel_ = std::move(*channel);
    ended_ = std::move(ended);
    return channel_;
  }

 private:
  Broker* broker_;
  const uint32_t id_;
  syncx::Mutex mu_;
  std::shared_ptr<grpc::Channel> channel_ GUARDED_BY(mu_);
  std::shared_ptr<std::atomic<bool>> ended_ GUARDED_BY(mu_);
};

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

void Broker::Multiplex(Multiplexer* mux) { mux_ = mux; }

grpc::Status Broker::Run(grpc::ServerContext* ctx, grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) {
  bool first;
  {
    syncx::MutexLock lock(mu_);
    first = !bound_ && !closed_;
    bound_ = true;
  }
  if (first) {
    {
      syncx::MutexLock lock(send_mu_);
      stream_ = stream;
    }
    // A knock may be waiting for the stream.
    syncx::MutexLock lock(mu_);
    cv_.notify_all();
  }
  // The host blocks when nobody reads its stream, so this loop reads until
  // the stream ends, whatever it carries.
  ConnInfo info;
  while (stream->Read(&info)) {
    Receive(info);
    info.Clear();
  }
  if (first) {
    {
      syncx::MutexLock lock(send_mu_);
      stream_ = nullptr;
    }
    Close();
  }
  return grpc::Status::OK;
}

bool Broker::Send(const ConnInfo& info) {
  syncx::MutexLock lock(send_mu_);
  return stream_ != nullptr && stream_->Write(info);
}

void Broker::Receive(const ConnInfo& info) {
  if (info.has_knock() && info.knock().knock() && !info.knock().ack()) {
    // A knock asks for a server this process offers on the multiplexed
    // connection; it offers none, so the host's dial fails at once instead of
    // waiting for an answer. Without multiplexing there are no knocks.
    logger::Debug().Uint("service-id", info.service_id()).Msg("broker knock for a server this process does not offer");
    if (mux_ != nullptr) {
      ConnInfo reply;
      reply.set_service_id(info.service_id());
      reply.mutable_knock()->set_knock(true);
      reply.mutable_knock()->set_ack(true);
      reply.mutable_knock()->set_error(fmt::format("no listener for id {}", info.service_id()));
      Send(reply);
    }
    return;
  }
  syncx::MutexLock lock(mu_);
  if (closed_) return;
  auto now = std::chrono::steady_clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = now - it->second.arrived >= kWait ? pending_.erase(it) : std::next(it);
  }
  // One message per id; a second one while the first still waits is dropped.
  if (pending_.emplace(info.service_id(), Slot{info, now}).second) cv_.notify_all();
}

multierr::Result<std::shared_ptr<yamux::Stream>> Broker::KnockAndOpen(uint32_t id) {
  if (mux_ == nullptr) return multierr::New("the host's connection is not multiplexed");
  syncx::MutexLock one_at_a_time(knock_mu_);
  auto deadline = std::chrono::steady_clock::now() + kWait;
  auto timeout = [id] {
    return multierr::New(fmt::format("timeout waiting for multiplexing knock handshake on id {}", id));
  };
  {
    // An answer to an earlier knock that came too late is no answer to this
    // one.
    syncx::MutexLock lock(mu_);
    if (closed_) return multierr::New("broker closed");
    pending_.erase(id);
  }
  ConnInfo knock;
  knock.set_service_id(id);
  knock.mutable_knock()->set_knock(true);
  while (!Send(knock)) {
    // The host has not opened the broker stream yet.
    syncx::UniqueLock lock(mu_);
    if (closed_) return multierr::New("broker closed");
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return timeout();
  }
  ConnInfo reply;
  {
    syncx::UniqueLock lock(mu_);
    while (true) {
      if (closed_) return multierr::New("broker closed");
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        reply = std::move(it->second.info);
        pending_.erase(it);
        break;
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && !pending_.count(id)) return timeout();
    }
  }
  if (reply.service_id() != id) {
    return multierr::New(
        fmt::format("handshake failed for multiplexing on id {}; got response for {}", id, reply.service_id()));
  }
  if (!reply.has_knock() || !reply.knock().knock() || !reply.knock().ack()) {
    return multierr::New(fmt::format("handshake failed for multiplexing on id {}; expected knock and ack, but got {}",
                                     id, reply.ShortDebugString()));
  }
  if (!reply.knock().error().empty()) {
    return multierr::New(fmt::format("failed to knock for id {}: {}", id, reply.knock().error()));
  }
  return mux_->OpenStream();
}

multierr::Result<std::shared_ptr<BrokerChannel>> Broker::Dial(uint32_t id) {
  if (mux_ != nullptr) return std::shared_ptr<BrokerChannel>(std::make_shared<KnockingChannel>(this, id));
  ConnInfo info;
  {
    syncx::UniqueLock lock(mu_);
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
  return FixedBrokerChannel(std::move(channel));
}

void Broker::Close() {
  syncx::MutexLock lock(mu_);
  closed_ = true;
  pending_.clear();
  cv_.notify_all();
}

}  // namespace plugin::transport
