/*
 * Pins down the shared not-found error and the compiled protobuf schema. The error is checked for
 * its text, its gRPC status code and its identity. The schema is read through descriptors, so a
 * renamed field or a changed number fails here, and the last test sends unnamed enum numbers
 * through serialization and back.
 */
#include "providers-sdk/v1/vault/vault.h"

#include <gtest/gtest.h>

#include "kettix-rpc/status/status.h"

namespace vault {

namespace v1 = ::vindlux::providers::v1;

namespace {

TEST(ErrNotFound, OneStatusErrorOfCodeNotFound) {
  const multierr::Error& err = ErrNotFound();
  EXPECT_EQ(err.Text(), "rpc error: code = NotFound desc = secret not found");
  auto* status = err.As<kettix_rpc::status::StatusError>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GRPCStatus().Code(), kettix_rpc::codes::Code::NotFound);

  // Recognised by identity, also through a wrapping message; an equal-looking
  // error is a different one.
  EXPECT_TRUE(ErrNotFound().Is(err));
  EXPECT_TRUE(multierr::Wrap(err, "reading creds").Is(ErrNotFound()));
  // Same code and same text, but built separately, so a comparison by content would wrongly match
  // it.
  auto lookalike = kettix_rpc::status::Error(kettix_rpc::codes::Code::NotFound, "secret not found");
  EXPECT_FALSE(lookalike.Is(ErrNotFound()));
}

TEST(VaultSchema, NumbersAndNames) {
  const auto* file = v1::Credential::descriptor()->file();
  EXPECT_EQ(file->name(), "providers-sdk/v1/vault/vault.proto");
  EXPECT_EQ(file->package(), "vindlux.providers.v1");
  EXPECT_EQ(file->dependency_count(), 0);

  const auto* cred = v1::Credential::descriptor();
  // Rows follow declaration order because field(i) takes a position, not a field number: index 4
  // is password, whose number is 21.
  const std::vector<std::pair<std::string, int>> fields = {
      {"secret_id", 1},         {"type", 2}, {"user", 3}, {"secret", 4}, {"password", 21}, {"private_key", 22},
      {"private_key_path", 23}, {"env", 24},
  };
  // The count is asserted first so that the loop cannot index past the descriptor, and so that an
  // added field is noticed.
  ASSERT_EQ(cred->field_count(), static_cast<int>(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(cred->field(static_cast<int>(i))->name(), fields[i].first);
    EXPECT_EQ(cred->field(static_cast<int>(i))->number(), fields[i].second);
  }
  ASSERT_EQ(cred->reserved_range_count(), 1);
  // The start is inclusive, so with an end of 6 the range covers just number 5.
  EXPECT_EQ(cred->reserved_range(0)->start, 5);
  EXPECT_EQ(cred->reserved_range(0)->end, 6);  // exclusive
  // Protobuf derives the JSON name in lowerCamelCase.
  EXPECT_EQ(cred->FindFieldByName("private_key")->json_name(), "privateKey");

  const auto* options = v1::VaultConfiguration::descriptor()->FindFieldByName("options");
  ASSERT_TRUE(options->is_map());
  EXPECT_EQ(options->number(), 3);
  EXPECT_EQ(v1::Secret::descriptor()->FindFieldByName("encoding")->number(), 4);

  EXPECT_EQ(v1::CredentialType_descriptor()->value_count(), 11);
  EXPECT_EQ(v1::CredentialType_descriptor()->FindValueByName("env")->number(), 10);
  EXPECT_EQ(v1::VaultType_descriptor()->FindValueByName("Memory")->number(), 9);
  EXPECT_EQ(v1::SecretEncoding_descriptor()->FindValueByName("encoding_binary")->number(), 3);

  const auto* service = file->FindServiceByName("Vault");
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->method_count(), 3);
  // Methods are also looked up by position, so reordering them in the schema fails these checks.
  EXPECT_EQ(service->method(0)->name(), "About");
  EXPECT_EQ(service->method(0)->input_type(), v1::Empty::descriptor());
  EXPECT_EQ(service->method(1)->output_type(), v1::Secret::descriptor());
  EXPECT_EQ(service->method(2)->input_type(), v1::Secret::descriptor());
  EXPECT_EQ(service->method(2)->output_type(), v1::SecretID::descriptor());
}

// An open enum keeps a number it has no name for. A closed one would move it to the unknown
// fields, and type() would then return a default in place of 4242.
TEST(VaultSchema, UnnamedEnumNumbersSurviveTheWire) {
  v1::Credential c;
  c.set_type(static_cast<v1::CredentialType>(4242));
  v1::Credential back;
  ASSERT_TRUE(back.ParseFromString(c.SerializeAsString()));
  EXPECT_EQ(back.type(), 4242);
  EXPECT_EQ(back.SerializeAsString(), c.SerializeAsString());

  v1::VaultConfiguration cfg;
  // A negative number is covered too, as protobuf sign-extends it to ten bytes on the wire.
  cfg.set_type(static_cast<v1::VaultType>(-7));
  v1::VaultConfiguration cfg_back;
  ASSERT_TRUE(cfg_back.ParseFromString(cfg.SerializeAsString()));
  EXPECT_EQ(cfg_back.type(), -7);
}

}  // namespace
}  // namespace vault
