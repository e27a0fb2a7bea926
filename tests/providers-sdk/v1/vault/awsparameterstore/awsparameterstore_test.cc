#include "providers-sdk/v1/vault/awsparameterstore/awsparameterstore.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "providers-sdk/v1/vault/config/config.h"
#include "testutil/cloud_aws.h"
#include "testutil/cloud_env.h"
#include "utils/httpx/client.h"

namespace vault::awsparameterstore {

namespace v1 = ::vindlux::providers::v1;

namespace {

using testutil::CloudAws;

class AwsParameterStoreVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(httpx::GlobalInit().ok());
    ASSERT_TRUE(aws.ok());
    testutil::IsolateAwsEnv(env, home.path());
    // Keys and region from the shared files this time.
    home.Write(".aws/credentials", std::string("[default]\naws_access_key_id = ") + CloudAws::kAccessKeyId +
                                       "\naws_secret_access_key = " + CloudAws::kSecretAccessKey + "\n");
    home.Write(".aws/config", "[default]\nregion = us-east-1\n");
    env.Set("AWS_ENDPOINT_URL", aws.Url());
    v1::VaultConfiguration cfg;
    cfg.set_type(v1::AWSParameterStore);
    auto built = config::New(&cfg);
    ASSERT_TRUE(built.ok()) << built.error().Text();
    v = *built;
  }
  multierr::Result<std::shared_ptr<v1::Secret>> Get(const std::string& key) {
    v1::SecretID id;
    id.set_key(key);
    return v->Get({}, &id);
  }
  CloudAws aws;
  testutil::CloudTempDir home;
  testutil::ScopedEnv env;
  std::shared_ptr<vault::Vault> v;
};

TEST_F(AwsParameterStoreVaultTest, GetTakesTheNameFromTheArn) {
  aws.PutParameter("app/db", "db-password");
  aws.PutParameter("other/x", "x");
  aws.PutParameter("parameter/nested", "n");
  struct Case {
    const char* arn;
    const char* name;
    const char* data;
  } cases[] = {
      {"arn:aws:ssm:eu-west-2:123456789012:parameter/app/db", "app/db", "db-password"},
      {"arn:aws:ssm:eu-west-2:123456789012:other/x", "other/x", "x"},
      {"arn:aws:ssm:eu-west-2:123456789012:parameter/parameter/nested", "parameter/nested", "n"},
  };
  for (const auto& c : cases) {
    auto s = Get(c.arn);
    ASSERT_TRUE(s.ok()) << c.arn << ": " << s.error().Text();
    EXPECT_EQ((*s)->key(), c.arn);
    EXPECT_EQ((*s)->data(), c.data);
    EXPECT_EQ((*s)->encoding(), v1::encoding_binary);
    auto call = aws.Calls().back();
    EXPECT_EQ(call.region, "eu-west-2");
    EXPECT_EQ(nlohmann::json::parse(call.body), nlohmann::json({{"Name", c.name}, {"WithDecryption", true}}));
  }
}

TEST_F(AwsParameterStoreVaultTest, Failures) {
  auto missing = Get("arn:aws:ssm:eu-west-2:123456789012:parameter/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrNotFound()));  // the service's ParameterNotFound
  EXPECT_EQ(Get("/app/db").error().Text(), "arn: invalid prefix");
  EXPECT_EQ(Get("arn:aws:ssm:eu-west-2").error().Text(), "arn: not enough sections");
  EXPECT_FALSE(Get("arn:aws:ssm:eu/west:1:parameter/x").error().Is(ErrNotFound()));
  EXPECT_EQ(v->Set({}, std::make_shared<v1::Secret>()).error().Text(), "not implemented");
  EXPECT_EQ(v->About({}, v1::Empty())->name(), "AWS Parameter Store");
}

}  // namespace
}  // namespace vault::awsparameterstore
