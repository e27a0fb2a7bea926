// The standard gRPC server reflection service (grpc.reflection.v1alpha):
// the services the server serves and the schema files that define them,
// from protobuf's generated pool.
//
// It costs nothing until it is asked: the pool holds no built file before
// the first call that needs one, and its first lookup builds protobuf's own
// descriptor.proto (a quarter of a start). gRPC's reflection plugin builds
// that when the server is built; here the first reflection request does.
#pragma once

#include <string>
#include <vector>

#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"

namespace plugin::transport {

class ReflectionService final : public grpc::reflection::v1alpha::ServerReflection::Service {
 public:
  // The names of the services the server serves, as gRPC keeps them for
  // the server (grpc::ServerInitializer::GetServiceList), which must outlive
  // this service; set once the server is built, before it is served.
  void SetServiceList(const std::vector<std::string>* services) { services_ = services; }

  // Answers each request of the stream in turn, until the client ends it.
  grpc::Status ServerReflectionInfo(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<grpc::reflection::v1alpha::ServerReflectionResponse,
                               grpc::reflection::v1alpha::ServerReflectionRequest>* stream) override;

 private:
  const std::vector<std::string>* services_ = nullptr;
};

}  // namespace plugin::transport
