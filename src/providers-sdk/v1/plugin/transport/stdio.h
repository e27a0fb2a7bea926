// The process's standard output and standard error, carried to the host over
// the plugin protocol's stdio stream once the handshake is done.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <string>

#include "plugin/grpc_stdio.grpc.pb.h"
#include "utils/multierr/error.h"
#include "utils/syncx/mutex.h"

namespace plugin::transport {

class StdioForwarder final {
 public:
  // The largest piece one record carries.
  static constexpr size_t kChunk = 1024;

  // Makes the two pipes; fails with the system's reason.
  static multierr::Result<std::unique_ptr<StdioForwarder>> Create();
  ~StdioForwarder();
  StdioForwarder(const StdioForwarder&) = delete;
  StdioForwarder& operator=(const StdioForwarder&) = delete;

  // Points file descriptors 1 and 2 at the pipes and starts the two readers.
  // What is read waits until a stream takes it, so writers stall once a pipe
  // is full and no host listens.
  multierr::Error Redirect();

  // The service "plugin.GRPCStdio".
  grpc::Service* service();

  // Ends every open stream.
  void Close();

 private:
  class StreamService;
  StdioForwarder();
  void Copy(int fd, StdioData::Channel channel);
  grpc::Status Stream(grpc::ServerContext* ctx, grpc::ServerWriter<StdioData>* writer);

  struct Chunk {
    StdioData::Channel channel;
    std::string data;
  };

  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  std::unique_ptr<StreamService> service_;
  syncx::Mutex mu_;
  std::condition_variable ready_;  // a chunk waits
  std::condition_variable taken_;  // a chunk was taken
  std::deque<Chunk> chunks_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace plugin::transport
