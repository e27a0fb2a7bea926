// The standard health service: "" and "plugin" are SERVING while the
// process serves.
//
// Served on the synchronous API like every other service here: gRPC's own
// default health service runs on its callback API, whose extra threads
// compete with the request threads for every call's socket events.
#pragma once

#include <condition_variable>

#include "grpc/health/v1/health.grpc.pb.h"
#include "utils/syncx/mutex.h"

namespace plugin::transport {

class HealthService final : public grpc::health::v1::Health::Service {
 public:
  grpc::Status Check(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                     grpc::health::v1::HealthCheckResponse* response) override;
  // Sends the status once, then holds the stream open until the caller
  // cancels it or the service stops.
  grpc::Status Watch(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer) override;

  // Ends every Watch; call before the server shuts down.
  void Stop();

 private:
  syncx::Mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace plugin::transport
