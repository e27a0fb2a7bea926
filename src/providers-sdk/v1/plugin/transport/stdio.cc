#include "providers-sdk/v1/plugin/transport/stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace plugin::transport {

namespace {

// Each reader hands on one piece and waits until a stream took it.
constexpr size_t kMaxWaiting = 2;

}  // namespace

class StdioForwarder::StreamService final : public GRPCStdio::Service {
 public:
  explicit StreamService(StdioForwarder* f) : f_(f) {}
  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                           grpc::ServerWriter<StdioData>* writer) override {
    return f_->Stream(ctx, writer);
  }

 private:
  StdioForwarder* f_;
};

StdioForwarder::StdioForwarder() : service_(std::make_unique<StreamService>(this)) {}

StdioForwarder::~StdioForwarder() {
  for (int fd : {out_[0], out_[1], err_[0], err_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

multierr::Result<std::unique_ptr<StdioForwarder>> StdioForwarder::Create() {
  std::unique_ptr<StdioForwarder> f(new StdioForwarder());
  if (::pipe2(f->out_, O_CLOEXEC) != 0 || ::pipe2(f->err_, O_CLOEXEC) != 0) {
    return multierr::New(std::string("failed to create stdio pipes: ") + std::strerror(errno));
  }
  return f;
}

grpc::Service* StdioForwarder::service() { return service_.get(); }

multierr::Error StdioForwarder::Redirect() {
  if (::dup2(out_[1], 1) < 0 || ::dup2(err_[1], 2) < 0) {
    return multierr::New(std::string("failed to redirect stdio: ") + std::strerror(errno));
  }
  ::close(out_[1]);
  ::close(err_[1]);
  out_[1] = err_[1] = -1;
  // The readers live as long as the process: the write ends stay open as
  // file descriptors 1 and 2, so a read only ends with the process.
  std::thread(&StdioForwarder::Copy, this, out_[0], StdioData::STDOUT).detach();
  std::thread(&StdioForwarder::Copy, this, err_[0], StdioData::STDERR).detach();
  return multierr::Error();
}

void StdioForwarder::Copy(int fd, StdioData::Channel channel) {
  char buf[kChunk];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    syncx::UniqueLock lock(mu_);
    taken_.wait(lock, [this]() REQUIRES(mu_) { return chunks_.size() < kMaxWaiting; });
    chunks_.push_back(Chunk{channel, std::string(buf, static_cast<size_t>(n))});
    ready_.notify_one();
  }
}

grpc::Status StdioForwarder::Stream(grpc::ServerContext* ctx, grpc::ServerWriter<StdioData>* writer) {
  while (true) {
    Chunk chunk;
    {
      syncx::UniqueLock lock(mu_);
      // Cancellation has no wake-up of its own here, so the wait looks at the
      // call every so often.
      while (!closed_ && chunks_.empty() && !ctx->IsCancelled()) {
        ready_.wait_for(lock, std::chrono::milliseconds(100));
      }
      if (closed_ || ctx->IsCancelled()) return grpc::Status::OK;
      chunk = std::move(chunks_.front());
      chunks_.pop_front();
      taken_.notify_all();
    }
    StdioData record;
    record.set_channel(chunk.channel);
    record.set_data(chunk.data);
    if (!writer->Write(record)) {
      // The stream is gone; the piece goes back for the next one.
      syncx::MutexLock lock(mu_);
      chunks_.push_front(std::move(chunk));
      ready_.notify_one();
      return grpc::Status::OK;
    }
  }
}

void StdioForwarder::Close() {
  syncx::MutexLock lock(mu_);
  closed_ = true;
  ready_.notify_all();
}

}  // namespace plugin::transport
