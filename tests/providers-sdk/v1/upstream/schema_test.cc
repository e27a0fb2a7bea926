#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "providers-sdk/v1/upstream/upstream.pb.h"

namespace zorbel::vindlux::upstream::v1 {
namespace {

TEST(UpstreamSchema, RegisteredUnderItsImportPath) {
  const google::protobuf::FileDescriptor* file = UpstreamConfig::descriptor()->file();
  EXPECT_EQ(file->name(), "providers-sdk/v1/upstream/upstream.proto");
  EXPECT_EQ(file->package(), "zorbel.vindlux.upstream.v1");
  EXPECT_EQ(file->dependency_count(), 0);
  int messages = file->message_type_count();
  for (int i = 0; i < file->message_type_count(); ++i) messages += file->message_type(i)->nested_type_count();
  EXPECT_EQ(file->message_type_count(), 16);
  EXPECT_EQ(messages, 17);

  ASSERT_EQ(file->service_count(), 2);
  const auto* agents = file->FindServiceByName("AgentManager");
  const auto* tokens = file->FindServiceByName("SecureTokenService");
  ASSERT_NE(agents, nullptr);
  ASSERT_NE(tokens, nullptr);
  EXPECT_EQ(agents->method_count(), 4);
  EXPECT_EQ(tokens->method_count(), 2);
  const auto* reg = agents->FindMethodByName("RegisterAgent");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->input_type()->full_name(), "zorbel.vindlux.upstream.v1.AgentRegistrationRequest");
  EXPECT_EQ(reg->output_type()->full_name(), "zorbel.vindlux.upstream.v1.AgentRegistrationConfirmation");
  EXPECT_FALSE(reg->client_streaming() || reg->server_streaming());
  EXPECT_EQ(tokens->FindMethodByName("ExchangeExternalToken")->output_type()->name(), "ExchangeExternalTokenResponse");
}

TEST(UpstreamSchema, FieldNumbers) {
  struct Case {
    const google::protobuf::Descriptor* message;
    const char* field;
    int number;
  } cases[] = {
      {UpstreamConfig::descriptor(), "asset_zem", 1},
      {UpstreamConfig::descriptor(), "space_zem", 2},
      {UpstreamConfig::descriptor(), "api_endpoint", 3},
      {UpstreamConfig::descriptor(), "incognito", 4},
      {UpstreamConfig::descriptor(), "creds", 5},
      {UpstreamConfig::descriptor(), "api_proxy", 6},
      {ServiceAccountCredentials::descriptor(), "zem", 1},
      {ServiceAccountCredentials::descriptor(), "parent_zem", 2},
      {ServiceAccountCredentials::descriptor(), "private_key", 3},
      {ServiceAccountCredentials::descriptor(), "certificate", 4},
      {ServiceAccountCredentials::descriptor(), "api_endpoint", 5},
      {ServiceAccountCredentials::descriptor(), "scope_zem", 6},
      {AgentInfo::descriptor(), "platform_hostname", 8},
      {AgentInfo::descriptor(), "labels", 18},
      {AgentInfo::descriptor(), "platform_id", 20},
      {AgentRegistrationRequest::descriptor(), "agent_info", 3},
      {AgentRegistrationConfirmation::descriptor(), "credential", 2},
      {ExchangeSSHKeyRequest::descriptor(), "signatures", 2},
      {ExchangeSSHKeyResponse::descriptor(), "api_endpoint", 5},
      {Claims::descriptor(), "resource", 4},
      {SshSignature::descriptor(), "sig", 3},
      {ExchangeExternalTokenRequest::descriptor(), "jwt_token", 3},
      {ExchangeExternalTokenResponse::descriptor(), "base64_credential", 1},
  };
  for (const Case& c : cases) {
    const auto* f = c.message->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr) << c.message->name() << "." << c.field;
    EXPECT_EQ(f->number(), c.number) << c.message->name() << "." << c.field;
  }
  EXPECT_EQ(UpstreamConfig::descriptor()->FindFieldByName("api_proxy")->json_name(), "apiProxy");
  EXPECT_EQ(Claims::descriptor()->FindFieldByName("exp")->type(), google::protobuf::FieldDescriptor::TYPE_STRING);
}

TEST(UpstreamSchema, WireForm) {
  AgentInfo info;
  (*info.mutable_labels())["k"] = "v";
  info.set_platform_id("p");
  // labels: field 18, length-delimited (tag 0x92 0x01); platform_id: field 20 (tag 0xa2 0x01).
  EXPECT_EQ(info.SerializeAsString(), std::string("\x92\x01\x06\x0a\x01k\x12\x01v\xa2\x01\x01p", 13));

  UpstreamConfig cfg;
  cfg.set_api_endpoint("https://api");
  cfg.set_incognito(true);
  UpstreamConfig back;
  ASSERT_TRUE(back.ParseFromString(cfg.SerializeAsString()));
  EXPECT_FALSE(back.has_creds());
  EXPECT_TRUE(back.incognito());
  EXPECT_EQ(back.api_endpoint(), "https://api");
  EXPECT_FALSE(back.ParseFromString(std::string("\x2a\x05\x0a", 3)));
}

}  // namespace
}  // namespace zorbel::vindlux::upstream::v1
