/*
 * Answers health checks from a fixed set of names and holds each Watch on its own request thread.
 * Watch sleeps on stopped_cv_ and Stop sets stopped_ under the same mutex, so one call releases
 * every watcher. Nothing notifies when a caller cancels, so that is found by polling.
 */
#include "providers-sdk/v1/plugin/transport/health.h"

#include <chrono>
#include <string_view>

namespace plugin::transport {

namespace {

using grpc::health::v1::HealthCheckResponse;

bool Known(std::string_view service) { return service.empty() || service == "plugin"; }

// How often a Watch looks whether its caller went away.
constexpr std::chrono::milliseconds kWatchPoll{200};

}  // namespace

grpc::Status HealthService::Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* request,
                                  HealthCheckResponse* response) {
  if (!Known(request->service())) return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  response->set_status(HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

grpc::Status HealthService::Watch(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::ServerWriter<HealthCheckResponse>* writer) {
  HealthCheckResponse response;
  // An unknown name is no error here, unlike in Check: the caller gets SERVICE_UNKNOWN and the
  // stream stays open.
  response.set_status(Known(request->service()) ? HealthCheckResponse::SERVING : HealthCheckResponse::SERVICE_UNKNOWN);
  if (!writer->Write(response)) return grpc::Status::OK;
  syncx::UniqueLock lock(mu_);
  while (!stopped_ && !context->IsCancelled()) stopped_cv_.wait_for(lock, kWatchPoll);
  return grpc::Status::OK;
}

void HealthService::Stop() {
  syncx::MutexLock lock(mu_);
  stopped_ = true;
  stopped_cv_.notify_all();
}

}  // namespace plugin::transport
