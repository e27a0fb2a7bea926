#include "providers-sdk/v1/vault/awssecretsmanager/awssecretsmanager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/config/config.h"
#include "testutil/cloud_aws.h"
#include "testutil/cloud_env.h"
#include "utils/httpx/client.h"

namespace vault::awssecretsmanager {

namespace v1 = ::vindlux::providers::v1;

namespace {

using testutil::CloudAws;

class Capture final : public logger::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu);
    all += line;
  }
  std::mutex mu;
  std::string all;
};

class AwsSecretsManagerVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(httpx::GlobalInit().ok());
    ASSERT_TRUE(aws.ok());
    testutil::IsolateAwsEnv(env, home.path());
    env.Set("AWS_ACCESS_KEY_ID", CloudAws::kAccessKeyId);
    env.Set("AWS_SECRET_ACCESS_KEY", CloudAws::kSecretAccessKey);
    env.Set("AWS_REGION", "us-east-1");
    env.Set("AWS_ENDPOINT_URL_SECRETS_MANAGER", aws.Url());
  }
  // Built by the factory, with the AWS default configuration chain.
  std::shared_ptr<vault::Vault> Build() {
    v1::VaultConfiguration cfg;
    cfg.set_name("aws");
    cfg.set_type(v1::AWSSecretsManager);
    auto v = config::New(&cfg);
    EXPECT_TRUE(v.ok()) << v.error().Text();
    return v.ok() ? *v : nullptr;
  }
  static v1::SecretID Id(const std::string& key) {
    v1::SecretID id;
    id.set_key(key);
    return id;
  }
  CloudAws aws;
  testutil::CloudTempDir home;
  testutil::ScopedEnv env;
};

TEST_F(AwsSecretsManagerVaultTest, GetReadsByArnInTheArnsRegion) {
  aws.PutSecretString("app/str", "{\"user\":\"u\"}", "eu-central-1");
  aws.PutSecretBinary("app/bin", std::string("\x01\x00\x02", 3), "eu-central-1");
  auto v = Build();
  ASSERT_NE(v, nullptr);

  auto id = Id(CloudAws::SecretArn("eu-central-1", "app/str"));
  auto s = v->Get({}, &id);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ((*s)->key(), id.key());
  EXPECT_EQ((*s)->data(), "{\"user\":\"u\"}");
  EXPECT_EQ((*s)->encoding(), v1::encoding_binary);
  EXPECT_EQ((*s)->label(), "");

  auto bin_id = Id(CloudAws::SecretArn("eu-central-1", "app/bin"));
  auto b = v->Get({}, &bin_id);
  ASSERT_TRUE(b.ok()) << b.error().Text();
  EXPECT_EQ((*b)->data(), std::string("\x01\x00\x02", 3));
  EXPECT_EQ((*b)->encoding(), v1::encoding_binary);

  auto calls = aws.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].region, "eu-central-1");  // not the default us-east-1
  EXPECT_EQ(nlohmann::json::parse(calls[0].body), nlohmann::json({{"SecretId", id.key()}}));
}

TEST_F(AwsSecretsManagerVaultTest, GetFailures) {
  auto v = Build();
  ASSERT_NE(v, nullptr);
  auto capture = std::make_shared<Capture>();
  logger::InstallConsole(capture, colors::Profile::kNoColor);
  logger::SetGlobalLevel(logger::Level::kDebug);

  // Not an ARN: the parser's error, not "not found".
  auto plain = Id("app/db");
  auto r = v->Get({}, &plain);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "arn: invalid prefix");
  EXPECT_FALSE(r.error().Is(ErrNotFound()));

  // A region that is not a host label never chooses a host.
  auto evil = Id("arn:aws:secretsmanager:x.evil.example:1:secret:s");
  auto e = v->Get({}, &evil);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().Text(), "invalid AWS region \"x.evil.example\"");
  EXPECT_EQ(aws.server().RequestCount(), 0u);

  // A secret the service does not have, and a service that does not answer.
  auto missing = Id(CloudAws::SecretArn("us-east-1", "missing"));
  auto m = v->Get({}, &missing);
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().Is(ErrNotFound()));
  env.Set("AWS_ENDPOINT_URL_SECRETS_MANAGER", "http://127.0.0.1:" + std::to_string(testutil::ClosedPort()));
  auto dead = Build();
  EXPECT_TRUE(dead->Get({}, &missing).error().Is(ErrNotFound()));
  EXPECT_EQ(v->Get({}, nullptr).error().Text(), "secret id is empty");

  logger::SetGlobalLevel(logger::Level::kWarn);
  std::lock_guard lock(capture->mu);
  EXPECT_NE(capture->all.find("getting cred from aws secrets manager"), std::string::npos) << capture->all;
  EXPECT_NE(capture->all.find("could not retrieve secret from aws secret manager"), std::string::npos);
  EXPECT_NE(capture->all.find("ResourceNotFoundException"), std::string::npos);
  EXPECT_NE(capture->all.find("secret-id=" + missing.key()), std::string::npos) << capture->all;
  EXPECT_EQ(capture->all.find(CloudAws::kSecretAccessKey), std::string::npos);
}

TEST_F(AwsSecretsManagerVaultTest, SetCreatesThenUpdates) {
  auto v = Build();
  ASSERT_NE(v, nullptr);
  auto secret = std::make_shared<v1::Secret>();
  secret->set_key("new/secret");
  secret->set_data(std::string("v1\0", 3));
  secret->set_label("not sent");
  secret->set_encoding(v1::encoding_json);
  auto id = v->Set({}, secret);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(id->key(), CloudAws::SecretArn("us-east-1", "new/secret"));  // the default region
  EXPECT_EQ(aws.Secret("new/secret")->secret_binary, std::string("v1\0", 3));

  secret->set_data("v2");
  auto again = v->Set({}, secret);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(again->key(), id->key());
  EXPECT_EQ(aws.Secret("new/secret")->secret_binary, "v2");
  EXPECT_EQ(aws.Secret("new/secret")->versions, 2);

  std::vector<std::string> targets;
  for (const auto& c : aws.Calls()) targets.push_back(c.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"secretsmanager.CreateSecret", "secretsmanager.CreateSecret",
                                               "secretsmanager.UpdateSecret"}));
  auto create = nlohmann::json::parse(aws.Calls()[0].body);
  EXPECT_FALSE(create.contains("KmsKeyId"));
  EXPECT_EQ(create.size(), 3u);  // Name, SecretBinary, ClientRequestToken: no label, no encoding

  // The written secret reads back by the ARN Set returned.
  auto read = v->Get({}, &*id);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ((*read)->data(), "v2");
}

TEST_F(AwsSecretsManagerVaultTest, SetPassesOtherErrorsOn) {
  env.Set("AWS_SECRET_ACCESS_KEY", "wrong");
  auto v = Build();
  auto secret = std::make_shared<v1::Secret>();
  secret->set_key("s");
  auto r = v->Set({}, secret);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("Secrets Manager CreateSecret: InvalidSignatureException", 0), 0u)
      << r.error().Text();
  EXPECT_EQ(v->Set({}, nullptr).error().Text(), "secret is empty");
}

TEST_F(AwsSecretsManagerVaultTest, AboutNeedsNoService) {
  env.Set("AWS_ENDPOINT_URL_SECRETS_MANAGER", "http://127.0.0.1:" + std::to_string(testutil::ClosedPort()));
  auto about = Build()->About({}, v1::Empty());
  ASSERT_TRUE(about.ok());
  EXPECT_EQ(about->name(), "AWS Secrets Manager");
}

TEST_F(AwsSecretsManagerVaultTest, FactoryFailsWhenTheChainCannotLoad) {
  env.Set("AWS_PROFILE", "absent");
  v1::VaultConfiguration cfg;
  cfg.set_type(v1::AWSSecretsManager);
  auto v = config::New(&cfg);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().Text(), "cannot not determine aws environment: failed to get shared config profile, absent");
}

}  // namespace
}  // namespace vault::awssecretsmanager
