/*
 * Answers a client's questions about the program's protobuf schemas out of the generated
 * descriptor pool, one response for each request read. ServerReflectionInfo runs the stream and
 * hands each request to Answer, which picks the lookup by the request's kind and fills the
 * response in place; lookups that lead to a schema file finish in FileResponse and AddFiles. A
 * failed lookup travels back as a status, which the loop turns into an error response, so a
 * question without an answer does not end the stream.
 */
#include "providers-sdk/v1/plugin/transport/reflection.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "providers-sdk/v1/plugin/transport/schemas.h"

namespace plugin::transport {

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using grpc::reflection::v1alpha::ServerReflectionRequest;
using grpc::reflection::v1alpha::ServerReflectionResponse;

// `file` and every file it imports, directly or not, each once: a client
// needs them all to read the first.
void AddFiles(const FileDescriptor* file, std::unordered_set<std::string>* seen,
              grpc::reflection::v1alpha::FileDescriptorResponse* out) {
  // Marked before its imports are walked, so a shared import is sent once: if a imports b and c,
  // and both import d, the order is a, b, d, c.
  if (!seen->insert(file->name()).second) return;
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  proto.SerializeToString(out->add_file_descriptor_proto());
  for (int i = 0; i < file->dependency_count(); ++i) AddFiles(file->dependency(i), seen, out);
}

// Takes a pool lookup's result as it is: null means nothing was found, and then `response` stays
// untouched.
grpc::Status FileResponse(const FileDescriptor* file, const char* not_found, ServerReflectionResponse* response) {
  if (file == nullptr) return grpc::Status(grpc::StatusCode::NOT_FOUND, not_found);
  std::unordered_set<std::string> seen;
  AddFiles(file, &seen, response->mutable_file_descriptor_response());
  return grpc::Status::OK;
}

// Each failing path returns before it touches `response`, so the caller can still make it an error
// response.
grpc::Status Answer(const DescriptorPool& pool, const std::vector<std::string>* services,
                    const ServerReflectionRequest& request, ServerReflectionResponse* response) {
  switch (request.message_request_case()) {
    case ServerReflectionRequest::kFileByFilename:
      return FileResponse(pool.FindFileByName(request.file_by_filename()), "File not found.", response);
    case ServerReflectionRequest::kFileContainingSymbol:
      return FileResponse(pool.FindFileContainingSymbol(request.file_containing_symbol()), "Symbol not found.",
                          response);
    case ServerReflectionRequest::kFileContainingExtension: {
      const auto& ext = request.file_containing_extension();
      const google::protobuf::Descriptor* type = pool.FindMessageTypeByName(ext.containing_type());
      if (type == nullptr) return grpc::Status(grpc::StatusCode::NOT_FOUND, "Type not found.");
      const google::protobuf::FieldDescriptor* field = pool.FindExtensionByNumber(type, ext.extension_number());
      // The file sent is the one that declares the extension, which need not be the one that
      // defines the extended type.
      return FileResponse(field != nullptr ? field->file() : nullptr, "Extension not found.", response);
    }
    case ServerReflectionRequest::kAllExtensionNumbersOfType: {
      const google::protobuf::Descriptor* type = pool.FindMessageTypeByName(request.all_extension_numbers_of_type());
      if (type == nullptr) return grpc::Status(grpc::StatusCode::NOT_FOUND, "Type not found.");
      std::vector<const google::protobuf::FieldDescriptor*> extensions;
      pool.FindAllExtensions(type, &extensions);
      auto* out = response->mutable_all_extension_numbers_response();
      out->set_base_type_name(type->full_name());
      // A type without extensions is still a success: its name with no numbers.
      for (const auto* e : extensions) out->add_extension_number(e->number());
      return grpc::Status::OK;
    }
    case ServerReflectionRequest::kListServices: {
      // Null until SetServiceList has been called.
      if (services == nullptr) return grpc::Status(grpc::StatusCode::CANCELLED, "Service list not available");
      auto* out = response->mutable_list_services_response();
      for (const std::string& name : *services) out->add_service()->set_name(name);
      return grpc::Status::OK;
    }
    // A request with no kind set falls out of the switch to UNIMPLEMENTED.
    case ServerReflectionRequest::MESSAGE_REQUEST_NOT_SET:
      break;
  }
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
}

}  // namespace

grpc::Status ReflectionService::ServerReflectionInfo(
    grpc::ServerContext*, grpc::ServerReaderWriter<ServerReflectionResponse, ServerReflectionRequest>* stream) {
  // Every schema is registered before the pool is read (schemas.h).
  RegisterSchemas();
  const DescriptorPool& pool = *DescriptorPool::generated_pool();
  ServerReflectionRequest request;
  while (stream->Read(&request)) {
    ServerReflectionResponse response;
    grpc::Status status = Answer(pool, services_, request, &response);
    if (!status.ok()) {
      auto* error = response.mutable_error_response();
      // The gRPC status number goes out as it is: an unknown file name gives 5 (NOT_FOUND) with
      // "File not found."
      error->set_error_code(status.error_code());
      error->set_error_message(status.error_message());
    }
    response.set_valid_host(request.host());
    *response.mutable_original_request() = request;
    // A failed write means the stream is closed, so reading on would be pointless.
    if (!stream->Write(response)) break;
  }
  return grpc::Status::OK;
}

}  // namespace plugin::transport
