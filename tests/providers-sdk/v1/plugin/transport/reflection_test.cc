/*
 * Asks the reflection service questions over a real gRPC stream and checks the answers against the
 * descriptors linked into the test. The fixture starts a server holding the health and reflection
 * services, hands the reflection service the list of what the server offers, and connects a stub
 * in process. Each test builds requests and passes them to Ask or AskOne; FileNames then decodes
 * the returned descriptor bytes into file names. The cases cover listing, import closure,
 * extension numbers, and errors that leave the stream usable.
 */
#include "providers-sdk/v1/plugin/transport/reflection.h"

#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/impl/server_initializer.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <google/protobuf/descriptor.pb.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin.pb.h"
#include "providers-sdk/v1/plugin/transport/health.h"

namespace plugin::transport {
namespace {

using grpc::reflection::v1alpha::ServerReflection;
using grpc::reflection::v1alpha::ServerReflectionRequest;
using grpc::reflection::v1alpha::ServerReflectionResponse;

// The service on a server of its own beside the health service, asked in
// process.
class Reflection : public ::testing::Test {
 protected:
  // The order matters: services are registered before the server is built, the service list can be
  // taken only from the built server, and the stub comes last so that no question is asked before
  // the list is set.
  void SetUp() override {
    // Links the plugin schema in, so that the pool holds it.
    ASSERT_NE(vindlux::providers::v1::DataReq::descriptor(), nullptr);
    grpc::ServerBuilder builder;
    builder.RegisterService(&health_);
    builder.RegisterService(&reflection_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    reflection_.SetServiceList(grpc::ServerInitializer(server_.get()).GetServiceList());
    stub_ = ServerReflection::NewStub(server_->InProcessChannel(grpc::ChannelArguments()));
  }
  // Runs after each test, so every test gets a server and services of its own.
  void TearDown() override { server_->Shutdown(); }

  // The answers to `requests`, asked in turn on one stream.
  std::vector<ServerReflectionResponse> Ask(const std::vector<ServerReflectionRequest>& requests) {
    // Works in lockstep, one write and then one read, so answer i belongs to request i. If the
    // stream ends early the result is shorter than `requests`, which callers must allow for before
    // indexing.
    grpc::ClientContext ctx;
    auto stream = stub_->ServerReflectionInfo(&ctx);
    std::vector<ServerReflectionResponse> out;
    for (const auto& r : requests) {
      EXPECT_TRUE(stream->Write(r));
      ServerReflectionResponse res;
      if (!stream->Read(&res)) break;
      out.push_back(res);
    }
    // Half-closes the stream, which tells the server that no more requests follow; a server still
    // waiting to read would otherwise keep Finish from returning.
    stream->WritesDone();
    EXPECT_TRUE(stream->Finish().ok());
    return out;
  }

  ServerReflectionResponse AskOne(const ServerReflectionRequest& request) {
    auto out = Ask({request});
    // With no answer, a default response stands in, so the caller's own checks fail instead of
    // front() being called on an empty vector.
    return out.empty() ? ServerReflectionResponse() : out.front();
  }

  // Members are destroyed in reverse order, so the stub and the server go before the two services.
  // The server keeps only plain pointers to the services registered with it, so they must stay
  // declared ahead of it.
  HealthService health_;
  ReflectionService reflection_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<ServerReflection::Stub> stub_;
};

// Each entry is a serialized FileDescriptorProto, and the names keep the order of the response. An
// answer of another kind, such as an error, has no entries and gives an empty vector.
std::vector<std::string> FileNames(const ServerReflectionResponse& res) {
  std::vector<std::string> names;
  for (const std::string& bytes : res.file_descriptor_response().file_descriptor_proto()) {
    google::protobuf::FileDescriptorProto file;
    EXPECT_TRUE(file.ParseFromString(bytes));
    names.push_back(file.name());
  }
  return names;
}

TEST_F(Reflection, ListsTheServicesOfTheServer) {
  ServerReflectionRequest req;
  req.set_list_services("");
  ServerReflectionResponse res = AskOne(req);
  std::set<std::string> names;
  // A set makes the comparison independent of the order in which services are listed. The
  // reflection service is expected to list itself too.
  for (const auto& s : res.list_services_response().service()) names.insert(s.name());
  EXPECT_EQ(names, (std::set<std::string>{"grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection"}));
}

// A file comes with every file it imports, directly or not, each once
// (plugin.proto imports upstream.proto itself and through inventory.proto).
TEST_F(Reflection, FilesComeWithTheirImportsEachOnce) {
  const std::vector<std::string> want = {"plugin.proto", "llx.proto", "providers-sdk/v1/inventory/inventory.proto",
                                         "providers-sdk/v1/vault/vault.proto",
                                         "providers-sdk/v1/upstream/upstream.proto"};
  const std::set<std::string> want_set(want.begin(), want.end());
  // Four kinds of symbol, namely a service, a method, a message and a field, must all lead to the
  // file that defines them, and that file comes first.
  for (const char* symbol : {"vindlux.providers.v1.ProviderPlugin", "vindlux.providers.v1.ProviderPlugin.GetData",
                             "vindlux.providers.v1.DataReq", "vindlux.providers.v1.DataReq.resource_id"}) {
    ServerReflectionRequest req;
    req.set_file_containing_symbol(symbol);
    std::vector<std::string> names = FileNames(AskOne(req));
    ASSERT_FALSE(names.empty()) << symbol;
    EXPECT_EQ(names.front(), "plugin.proto") << symbol;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want_set) << symbol;
    // The set comparison hides repeats, so the count is checked as well: if upstream.proto came
    // twice, the set would still match but there would be six names instead of five.
    EXPECT_EQ(names.size(), want.size()) << symbol;
  }
  ServerReflectionRequest by_name;
  by_name.set_file_by_filename("plugin.proto");
  std::vector<std::string> names = FileNames(AskOne(by_name));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want_set);
  EXPECT_EQ(names.size(), want.size());

  // The bytes are the file as the pool holds it: its services and methods.
  google::protobuf::FileDescriptorProto plugin;
  ASSERT_TRUE(plugin.ParseFromString(AskOne(by_name).file_descriptor_response().file_descriptor_proto(0)));
  EXPECT_EQ(plugin.package(), "vindlux.providers.v1");
  ASSERT_GE(plugin.service_size(), 1);
  EXPECT_EQ(plugin.service(0).name(), "ProviderPlugin");
}

TEST_F(Reflection, ExtensionsOfAType) {
  ServerReflectionRequest req;
  req.set_all_extension_numbers_of_type("vindlux.providers.v1.DataReq");
  ServerReflectionResponse res = AskOne(req);
  // A known type without extensions gets a proper response with no numbers, whereas an unknown
  // type gets an error, as the "extensions' type" case below shows.
  ASSERT_TRUE(res.has_all_extension_numbers_response());
  EXPECT_EQ(res.all_extension_numbers_response().base_type_name(), "vindlux.providers.v1.DataReq");
  EXPECT_EQ(res.all_extension_numbers_response().extension_number_size(), 0);
}

// What the pool does not hold is answered with an error on the stream,
// which stays open; the stream ends when the client ends it.
TEST_F(Reflection, ErrorsAnswerAndTheStreamGoesOn) {
  struct Case {
    const char* what;
    ServerReflectionRequest req;
    grpc::StatusCode code;
    const char* message;
  };
  std::vector<Case> cases(7);
  cases[0] = {"file", {}, grpc::StatusCode::NOT_FOUND, "File not found."};
  cases[0].req.set_file_by_filename("nothing.proto");
  cases[1] = {"symbol", {}, grpc::StatusCode::NOT_FOUND, "Symbol not found."};
  cases[1].req.set_file_containing_symbol("vindlux.providers.v1.Nothing");
  cases[2] = {"extension's type", {}, grpc::StatusCode::NOT_FOUND, "Type not found."};
  cases[2].req.mutable_file_containing_extension()->set_containing_type("vindlux.Nothing");
  cases[3] = {"extension", {}, grpc::StatusCode::NOT_FOUND, "Extension not found."};
  // Here the type exists and only the extension number is unknown, so the message differs from
  // that of the case before, where the type itself is missing.
  cases[3].req.mutable_file_containing_extension()->set_containing_type("vindlux.providers.v1.DataReq");
  cases[3].req.mutable_file_containing_extension()->set_extension_number(100);
  cases[4] = {"extensions' type", {}, grpc::StatusCode::NOT_FOUND, "Type not found."};
  cases[4].req.set_all_extension_numbers_of_type("vindlux.Nothing");
  // No question is set in this request, only the host added below; the expected answer is
  // UNIMPLEMENTED with an empty message.
  cases[5] = {"no question", {}, grpc::StatusCode::UNIMPLEMENTED, ""};
  cases[6] = {"file after the errors", {}, grpc::StatusCode::OK, ""};
  cases[6].req.set_file_by_filename("llx.proto");

  std::vector<ServerReflectionRequest> requests;
  for (size_t i = 0; i < cases.size(); ++i) {
    // A different host in each request lets valid_host show which request an answer belongs to. It
    // has to be set before the request is copied into `requests`.
    cases[i].req.set_host("host-" + std::to_string(i));
    requests.push_back(cases[i].req);
  }
  std::vector<ServerReflectionResponse> answers = Ask(requests);
  // Stops the test here if the stream ended early, since the loop below indexes `answers` by case.
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& a = answers[i];
    EXPECT_EQ(a.valid_host(), cases[i].req.host()) << cases[i].what;
    // Protobuf messages have no equality operator, so the echoed request is compared through its
    // serialized bytes.
    EXPECT_EQ(a.original_request().SerializeAsString(), cases[i].req.SerializeAsString()) << cases[i].what;
    if (cases[i].code == grpc::StatusCode::OK) {
      EXPECT_EQ(FileNames(a), std::vector<std::string>{"llx.proto"}) << cases[i].what;
      continue;
    }
    ASSERT_TRUE(a.has_error_response()) << cases[i].what;
    EXPECT_EQ(a.error_response().error_code(), static_cast<int>(cases[i].code)) << cases[i].what;
    EXPECT_EQ(a.error_response().error_message(), cases[i].message) << cases[i].what;
  }
}

}  // namespace
}  // namespace plugin::transport
