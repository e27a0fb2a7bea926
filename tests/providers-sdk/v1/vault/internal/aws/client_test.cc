/*
 * Drives the Secrets Manager and Parameter Store clients against a fake AWS server that checks
 * signatures and records the calls it accepts. Settings travel from environment variables through
 * LoadDefaultConfig into a client, so a test changes the environment first and loads afterwards.
 * The tests then compare the parsed results, the error codes and the recorded request bodies.
 * Others cover the choice of endpoint and region, and failures that must occur before anything is
 * sent.
 */
#include "providers-sdk/v1/vault/internal/aws/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testutil/cloud_aws.h"
#include "testutil/cloud_env.h"
#include "utils/httpx/client.h"

namespace vault::internal::aws {
namespace {

using testutil::CloudAws;

class AwsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(httpx::GlobalInit().ok());
    ASSERT_TRUE(aws.ok());
    // Isolation comes first so that a developer's own AWS settings cannot leak in; the values
    // below are then set on top of it.
    testutil::IsolateAwsEnv(env, home.path());
    env.Set("AWS_ACCESS_KEY_ID", CloudAws::kAccessKeyId);
    env.Set("AWS_SECRET_ACCESS_KEY", CloudAws::kSecretAccessKey);
    env.Set("AWS_REGION", "eu-west-1");
    env.Set("AWS_ENDPOINT_URL", aws.Url());
  }
  // Reads the environment at the time of the call, so changes made earlier in a test take effect.
  // EXPECT is used because ASSERT cannot be used in a function that returns a value; an empty
  // Config stands in after a failure.
  Config Load() {
    auto cfg = LoadDefaultConfig();
    EXPECT_TRUE(cfg.ok()) << cfg.error().Text();
    return cfg.ok() ? *cfg : Config{};
  }
  SecretsManagerClient Sm() {
    auto c = SecretsManagerClient::New(Load());
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return std::move(c).value();
  }
  CloudAws aws;
  testutil::CloudTempDir home;
  testutil::ScopedEnv env;
};

TEST_F(AwsClientTest, SecretsManagerRoundTrip) {
  aws.PutSecretString("plain", "string value", "eu-west-1");
  // The length is given because the data starts with a zero byte, which would end a plain literal
  // at once.
  aws.PutSecretBinary("bin", std::string("\x00\xff\x01", 3), "eu-west-1");
  SecretsManagerClient sm = Sm();

  auto s = sm.GetSecretValue("plain");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s->secret_string, "string value");
  EXPECT_FALSE(s->secret_binary);
  EXPECT_EQ(s->arn, CloudAws::SecretArn("eu-west-1", "plain"));
  // The same call accepts a full ARN in place of a name, and the binary value comes back as raw
  // bytes, not as base64.
  auto b = sm.GetSecretValue(CloudAws::SecretArn("eu-west-1", "bin"));
  ASSERT_TRUE(b.ok()) << b.error().Text();
  EXPECT_EQ(b->secret_binary, std::string("\x00\xff\x01", 3));

  auto created = sm.CreateSecret("new", "payload", "alias/mine");
  ASSERT_TRUE(created.ok()) << created.error().Text();
  EXPECT_EQ(created->arn, CloudAws::SecretArn("eu-west-1", "new"));
  EXPECT_EQ(aws.Secret("new")->secret_binary, "payload");
  EXPECT_EQ(aws.Secret("new")->kms_key_id, "alias/mine");

  // Creating an existing name must fail and not overwrite it. The service's code stays readable
  // through IsErrorCode, so callers need not search the message text.
  auto again = sm.CreateSecret("new", "other", "");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(IsErrorCode(again.error(), "ResourceExistsException"));
  auto* se = again.error().As<ServiceError>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->status(), 400);
  EXPECT_EQ(again.error().Text(),
            "Secrets Manager CreateSecret: ResourceExistsException: The operation failed because the secret already "
            "exists. (status 400, request id req-0001)");

  // The empty key id replaces "alias/mine" in the fake's record, so an update does not carry the
  // earlier key over.
  auto updated = sm.UpdateSecret("new", "v2", "");
  ASSERT_TRUE(updated.ok()) << updated.error().Text();
  EXPECT_EQ(aws.Secret("new")->secret_binary, "v2");
  EXPECT_EQ(aws.Secret("new")->kms_key_id, "");

  auto missing = sm.GetSecretValue("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsErrorCode(missing.error(), "ResourceNotFoundException"));

  // What went over the wire: the operation in X-Amz-Target, signed for the
  // configured region and the service's signing name, with an idempotency token.
  auto calls = aws.Calls();
  // The calls in order are: get "plain", get "bin", create, the refused create, update, get
  // "nope". The indexes below depend on this order, and the refused create counts because it was
  // properly signed.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].target, "secretsmanager.GetSecretValue");
  EXPECT_EQ(calls[0].region, "eu-west-1");
  EXPECT_EQ(calls[0].service, "secretsmanager");
  EXPECT_EQ(nlohmann::json::parse(calls[0].body), nlohmann::json({{"SecretId", "plain"}}));
  auto create = nlohmann::json::parse(calls[2].body);
  EXPECT_EQ(calls[2].target, "secretsmanager.CreateSecret");
  EXPECT_EQ(create["Name"], "new");
  // JSON cannot carry raw bytes, so the value travels as base64; this is "payload" encoded.
  EXPECT_EQ(create["SecretBinary"], "cGF5bG9hZA==");
  EXPECT_EQ(create["KmsKeyId"], "alias/mine");
  // 36 characters is the length of a UUID in text form.
  EXPECT_EQ(create["ClientRequestToken"].get<std::string>().size(), 36u);
  // An empty key id is left out of the request and not sent as an empty string.
  EXPECT_FALSE(nlohmann::json::parse(calls[3].body).contains("KmsKeyId"));
  EXPECT_EQ(nlohmann::json::parse(calls[4].body)["SecretId"], "new");
}

TEST_F(AwsClientTest, ParameterStore) {
  aws.PutParameter("app/db", "secret-pw");
  auto ssm = SsmClient::New(Load());
  ASSERT_TRUE(ssm.ok()) << ssm.error().Text();
  auto p = ssm->GetParameter("app/db", true);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  // The result is an optional inside a Result, so success and the presence of a parameter are
  // checked separately.
  ASSERT_TRUE(p->has_value());
  EXPECT_EQ((*p)->value, "secret-pw");
  EXPECT_EQ((*p)->version, 3);
  auto calls = aws.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "AmazonSSM.GetParameter");
  EXPECT_EQ(calls[0].service, "ssm");
  EXPECT_EQ(nlohmann::json::parse(calls[0].body), nlohmann::json({{"Name", "app/db"}, {"WithDecryption", true}}));

  auto missing = ssm->GetParameter("other", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsErrorCode(missing.error(), "ParameterNotFound"));
}

TEST_F(AwsClientTest, PerServiceEndpointAndSessionToken) {
  aws.PutParameter("p", "v");
  aws.RequireSessionToken("sess-token");
  // The general endpoint leads to a port where nothing listens, so the read can only succeed if
  // the SSM setting takes precedence.
  env.Set("AWS_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(testutil::ClosedPort()));
  env.Set("AWS_ENDPOINT_URL_SSM", aws.Url());
  env.Set("AWS_SESSION_TOKEN", "sess-token");
  auto ssm = SsmClient::New(Load());
  ASSERT_TRUE(ssm.ok());
  auto p = ssm->GetParameter("p", true);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(aws.Calls().at(0).session_token, "sess-token");
}

TEST_F(AwsClientTest, WrongSecretKeyIsRefusedByTheSignatureCheck) {
  aws.PutParameter("p", "v");
  env.Set("AWS_SECRET_ACCESS_KEY", "not-the-secret");
  auto ssm = SsmClient::New(Load());
  ASSERT_TRUE(ssm.ok());
  auto p = ssm->GetParameter("p", true);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(IsErrorCode(p.error(), "InvalidSignatureException")) << p.error().Text();
  // The fake records a call only after its signature checks out, so a refused one leaves no entry.
  EXPECT_TRUE(aws.Calls().empty());
}

TEST_F(AwsClientTest, TransportFailuresAndTimeouts) {
  aws.PutParameter("p", "v");
  Config cfg = Load();
  // 300 milliseconds against a stall of 5 seconds makes the timeout certain without slowing the
  // test. The error must keep its kind, so that callers can tell a timeout from other transport
  // failures.
  cfg.http.timeout = std::chrono::milliseconds(300);
  aws.server().Stall(std::chrono::seconds(5));
  auto slow = SsmClient::New(cfg)->GetParameter("p", true);
  ASSERT_FALSE(slow.ok());
  auto* re = slow.error().As<httpx::RequestError>();
  ASSERT_NE(re, nullptr) << slow.error().Text();
  EXPECT_EQ(re->kind(), httpx::RequestError::Kind::kTimeout);
  // The stall is lifted again so that it cannot affect the requests that follow.
  aws.server().Stall(std::chrono::milliseconds(0));

  cfg.endpoints.global = "http://127.0.0.1:" + std::to_string(testutil::ClosedPort());
  auto refused = SsmClient::New(cfg)->GetParameter("p", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text().rfind("SSM GetParameter: ", 0), 0u) << refused.error().Text();

  // Without any credentials the request is never sent.
  env.Unset("AWS_ACCESS_KEY_ID");
  // With the key id gone, the lookup would go on to the instance metadata service; turning that
  // off keeps the test off the network. Loading and building still succeed, so the lack of
  // credentials shows only when a call is made.
  env.Set("AWS_EC2_METADATA_DISABLED", "true");
  auto nokeys = SsmClient::New(Load())->GetParameter("p", true);
  ASSERT_FALSE(nokeys.ok());
  EXPECT_EQ(nokeys.error().Text().rfind("no AWS credentials found", 0), 0u);
}

TEST_F(AwsClientTest, NamesThatAreNotUtf8AreRefusedBeforeSending) {
  auto sm = Sm();
  // The byte 0xFF cannot occur in UTF-8, and JSON text must be UTF-8, so this name has no valid
  // request body.
  auto r = sm.GetSecretValue(std::string("bad\xff", 4));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("UTF-8"), std::string::npos);
  EXPECT_EQ(aws.server().RequestCount(), 0u);
}

TEST_F(AwsClientTest, ClientForArnWorksInTheArnsRegion) {
  aws.PutParameter("app/db", "secret-pw");
  // The default region is eu-west-1.
  auto target = NewClientForArn<SsmClient>("arn:aws:ssm:us-east-2:123456789012:parameter/app/db", Load());
  ASSERT_TRUE(target.ok()) << target.error().Text();
  EXPECT_EQ(target->arn.resource, "parameter/app/db");
  auto p = target->client.GetParameter("app/db", true);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(aws.Calls().at(0).region, "us-east-2");

  EXPECT_EQ(NewClientForArn<SsmClient>("app/db", Load()).error().Text(), "arn: invalid prefix");
  // An ARN without a region does not fall back to eu-west-1, although the loaded configuration has
  // it.
  EXPECT_EQ(NewClientForArn<SecretsManagerClient>("arn:aws:secretsmanager::1:secret:s", Load()).error().Text(),
            "no AWS region configured");
  EXPECT_EQ(NewClientForArn<SecretsManagerClient>("arn:aws:secretsmanager:eu/west:1:secret:s", Load()).error().Text(),
            "invalid AWS region \"eu/west\"");
}

TEST_F(AwsClientTest, NoRegionNoClient) {
  env.Unset("AWS_REGION");
  // Loading without a region is accepted; the error comes from building the client, before any
  // request.
  auto sm = SecretsManagerClient::New(Load());
  ASSERT_FALSE(sm.ok());
  EXPECT_EQ(sm.error().Text(), "no AWS region configured");
}

}  // namespace
}  // namespace vault::internal::aws
