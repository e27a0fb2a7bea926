/*
 * Checks how AWS settings are gathered and then turned into an endpoint and credentials.
 * LoadDefaultConfig merges environment variables with the shared config and credentials files into
 * a Config, without a request to instance metadata. ResolveEndpoint and ResolveCredentials then
 * work from that Config, and the metadata service is asked only when the credentials are resolved.
 * The tests write files under a temporary home, set variables and load again after a change,
 * because a Config is a snapshot. ParseSharedFile is also tested directly on text.
 */
#include "providers-sdk/v1/vault/internal/aws/config.h"

#include <gtest/gtest.h>

#include "testutil/cloud_env.h"
#include "testutil/http_server.h"

namespace vault::internal::aws {
namespace {

using testutil::RecordedRequest;
using testutil::Reply;

// Gives each test its own home directory and AWS environment. Members are destroyed in reverse
// order, so env goes before home, and the directory outlives the variables that point into it.
class AwsConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with an
    // empty home path.
    ASSERT_FALSE(home.path().empty());
    testutil::IsolateAwsEnv(env, home.path());
  }
  // Loads the configuration as the environment stands at the call; tests that change a variable
  // call it again. A failed load is recorded as a test failure and gives an empty Config, so the
  // caller's later checks still run instead of reading a missing value.
  Config Load() {
    auto cfg = LoadDefaultConfig();
    EXPECT_TRUE(cfg.ok()) << cfg.error().Text();
    return cfg.ok() ? *cfg : Config{};
  }
  testutil::CloudTempDir home;
  testutil::ScopedEnv env;
};

TEST_F(AwsConfigTest, NothingConfiguredLoadsWithoutRegionOrKeys) {
  Config cfg = Load();
  EXPECT_EQ(cfg.region, "");
  // The profile name is filled in even when no file or variable names one.
  EXPECT_EQ(cfg.profile, "default");
  EXPECT_FALSE(cfg.credentials.has_value());
  EXPECT_FALSE(cfg.imds.disabled);
}

TEST_F(AwsConfigTest, EnvironmentComesBeforeTheSharedFiles) {
  home.Write(".aws/config", "[default]\nregion = eu-west-1\n");
  home.Write(".aws/credentials", "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = filesecret\n");
  Config files = Load();
  EXPECT_EQ(files.region, "eu-west-1");
  // Fatal, because the next lines dereference the optional.
  ASSERT_TRUE(files.credentials);
  EXPECT_EQ(files.credentials->access_key_id, "FILEKEY");
  EXPECT_EQ(files.credentials->source, "shared credentials file");

  // Either region variable beats the file, and AWS_REGION beats AWS_DEFAULT_REGION: with eu-west-1
  // in the file, us-west-2 in the default variable and ap-south-1 in AWS_REGION, the last load
  // gives ap-south-1.
  env.Set("AWS_DEFAULT_REGION", "us-west-2");
  EXPECT_EQ(Load().region, "us-west-2");
  env.Set("AWS_REGION", "ap-south-1");
  env.Set("AWS_ACCESS_KEY_ID", "ENVKEY");
  // An id without its secret is no credential; the files still count.
  EXPECT_EQ(Load().credentials->access_key_id, "FILEKEY");
  env.Set("AWS_SECRET_ACCESS_KEY", "envsecret");
  env.Set("AWS_SESSION_TOKEN", "envtoken");
  Config cfg = Load();
  EXPECT_EQ(cfg.region, "ap-south-1");
  EXPECT_EQ(cfg.credentials->access_key_id, "ENVKEY");
  EXPECT_EQ(cfg.credentials->secret_access_key, "envsecret");
  EXPECT_EQ(cfg.credentials->session_token, "envtoken");
  EXPECT_EQ(cfg.credentials->source, "environment");
}

TEST_F(AwsConfigTest, NamedProfileFromBothFiles) {
  // The config file heads a named profile "[profile dev]", while the credentials file uses plain
  // "[dev]". The CRLF endings check that no "\r" is left on the section name or the region value.
  std::string config = home.Write("elsewhere/config",
                                  "# comment\n[default]\nregion = us-east-1\n\n"
                                  "[profile dev]\r\nregion = eu-north-1\r\n"
                                  "aws_access_key_id = CONFIGKEY\naws_secret_access_key = configsecret\n");
  // Both files hold keys for dev, and the credentials file wins: CREDKEY, not CONFIGKEY. The
  // secret ends in "=", so a line may be split only at its first "=". The "[profile dev]" section
  // here must not count, or IGNORED would replace CREDKEY.
  std::string creds = home.Write("elsewhere/creds",
                                 "; comment\n[dev]\naws_access_key_id = CREDKEY\n"
                                 "aws_secret_access_key = cred/secret+=\naws_session_token = tok\n"
                                 "[profile dev]\naws_access_key_id = IGNORED\n");
  env.Set("AWS_CONFIG_FILE", config);
  env.Set("AWS_SHARED_CREDENTIALS_FILE", creds);
  env.Set("AWS_PROFILE", "dev");
  Config cfg = Load();
  EXPECT_EQ(cfg.profile, "dev");
  EXPECT_EQ(cfg.region, "eu-north-1");
  ASSERT_TRUE(cfg.credentials);
  EXPECT_EQ(cfg.credentials->access_key_id, "CREDKEY");
  EXPECT_EQ(cfg.credentials->secret_access_key, "cred/secret+=");
  EXPECT_EQ(cfg.credentials->session_token, "tok");
}

// Each row has one fault that must fail the load itself, not a later resolve. The error is matched
// as a substring, so the text around it may change freely.
TEST_F(AwsConfigTest, LoadErrors) {
  struct Case {
    const char* name;
    const char* config;
    const char* profile;  // AWS_PROFILE, or nullptr
    const char* env;      // a variable set to "x", or nullptr
    const char* error;    // part of the error text
  } cases[] = {
      {"missing profile", "[default]\nregion = us-east-1\n", "prod", nullptr,
       "failed to get shared config profile, prod"},
      {"partial keys", "[default]\naws_access_key_id = K\n", nullptr, nullptr, "partial credentials"},
      {"role", "[default]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = x\n", nullptr, nullptr,
       "credentials by role_arn are not supported"},
      {"process", "[default]\ncredential_process = /bin/echo\n", nullptr, nullptr,
       "credentials by credential_process are not supported"},
      {"web identity", "", nullptr, "AWS_WEB_IDENTITY_TOKEN_FILE",
       "credentials by AWS_WEB_IDENTITY_TOKEN_FILE are not supported"},
      {"syntax", "region = x\n", nullptr, nullptr, "line 1: setting outside of any section"},
      {"no equals", "[default]\njust words\n", nullptr, nullptr, "line 2: expected name = value"},
      {"missing services", "[default]\nservices = local\n", nullptr, nullptr, "services section local not found"},
  };
  for (const auto& c : cases) {
    // Made afresh for each row, because the rows rely on the previous one's variables being gone:
    // were AWS_PROFILE still "prod" in the second row, the load would complain about a missing
    // profile instead of partial credentials.
    testutil::ScopedEnv local;
    local.Set("AWS_CONFIG_FILE", home.Write("cfg-" + std::string(c.name), c.config));
    if (c.profile) local.Set("AWS_PROFILE", c.profile);
    if (c.env) local.Set(c.env, "x");
    auto cfg = LoadDefaultConfig();
    ASSERT_FALSE(cfg.ok()) << c.name;
    EXPECT_NE(cfg.error().Text().find(c.error), std::string::npos) << c.name << ": " << cfg.error().Text();
  }
  // The environment's keys make the profile's unsupported sources irrelevant.
  env.Set("AWS_CONFIG_FILE", home.Write("role", "[default]\nrole_arn = arn:aws:iam::1:role/r\n"));
  // Both halves are needed here: an id alone counts as no credential, and the role_arn profile
  // would be looked at again.
  env.Set("AWS_ACCESS_KEY_ID", "K");
  env.Set("AWS_SECRET_ACCESS_KEY", "S");
  EXPECT_TRUE(LoadDefaultConfig().ok());
}

TEST_F(AwsConfigTest, UnreadableFileFailsButAMissingOneDoesNot) {
  env.Set("AWS_CONFIG_FILE", home.path() + "/does-not-exist");
  EXPECT_TRUE(LoadDefaultConfig().ok());
  // The path exists but cannot be read as a file, which is reported, whereas a path that does not
  // exist counts as an empty configuration.
  env.Set("AWS_CONFIG_FILE", home.path());  // a directory
  auto cfg = LoadDefaultConfig();
  ASSERT_FALSE(cfg.ok());
  EXPECT_NE(cfg.error().Text().find("shared config file"), std::string::npos) << cfg.error().Text();
}

// From strongest to weakest: the service's own variable, the global variable, the service's entry
// in the services section, the profile's endpoint_url, and last the address built from the region.
// Each source has its own port, 1001 to 1004, so the result shows which one won.
TEST_F(AwsConfigTest, EndpointPrecedence) {
  home.Write(".aws/config",
             "[default]\nregion = eu-west-1\nendpoint_url = http://127.0.0.1:1001\nservices = local\n"
             "[services local]\nssm =\n  endpoint_url = http://127.0.0.1:1002/\n");
  {
    Config cfg = Load();
    EXPECT_EQ(*ResolveEndpoint(cfg, kSsm), "http://127.0.0.1:1002");
    EXPECT_EQ(*ResolveEndpoint(cfg, kSecretsManager), "http://127.0.0.1:1001");
  }
  env.Set("AWS_ENDPOINT_URL", "http://127.0.0.1:1003");
  {
    Config cfg = Load();
    // The global variable beats even the service-specific entry of the file, so the environment as
    // a whole comes before the files.
    EXPECT_EQ(*ResolveEndpoint(cfg, kSsm), "http://127.0.0.1:1003");
  }
  env.Set("AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:1004");
  {
    Config cfg = Load();
    EXPECT_EQ(*ResolveEndpoint(cfg, kSsm), "http://127.0.0.1:1004");
    EXPECT_EQ(*ResolveEndpoint(cfg, kSecretsManager), "http://127.0.0.1:1003");
  }
  // Turns off the overrides of the files and of the environment alike, though both variables are
  // still set. The region is still read from the file.
  env.Set("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true");
  {
    Config cfg = Load();
    EXPECT_EQ(*ResolveEndpoint(cfg, kSsm), "https://ssm.eu-west-1.amazonaws.com");
    // The host is built from the region at the time of the call, so changing the loaded Config is
    // enough. Regions in China use the amazonaws.com.cn suffix.
    cfg.region = "cn-north-1";
    EXPECT_EQ(*ResolveEndpoint(cfg, kSecretsManager), "https://secretsmanager.cn-north-1.amazonaws.com.cn");
  }
}

TEST_F(AwsConfigTest, RegionMustBeAHostLabel) {
  Config cfg;
  // The region becomes part of the host name, so a dot, slash, blank, "#" or leading hyphen must
  // be refused: "us-east-1/x" would end the host early and move the rest into the path.
  for (const char* bad : {"", "us-east-1.evil.example", "us-east-1/x", "us east", "-us", "us-east-1#"}) {
    cfg.region = bad;
    EXPECT_FALSE(ResolveEndpoint(cfg, kSecretsManager).ok()) << bad;
  }
  // Also with an endpoint override: the region is signed into every request.
  cfg.endpoints.global = "http://127.0.0.1:1";
  cfg.region = "a.b";
  EXPECT_FALSE(ResolveEndpoint(cfg, kSecretsManager).ok());
  // The region stays valid from here on, so the failures in the loop below can only come from the
  // endpoint: a scheme other than http or https, user info, a query, or no URL at all.
  cfg.region = "us-gov-west-1";
  EXPECT_TRUE(ResolveEndpoint(cfg, kSecretsManager).ok());
  for (const char* bad : {"ftp://127.0.0.1", "http://user:pw@127.0.0.1", "http://127.0.0.1/?q=1", "not a url"}) {
    cfg.endpoints.global = bad;
    EXPECT_FALSE(ResolveEndpoint(cfg, kSecretsManager).ok()) << bad;
  }
}

// Resolving takes three requests in order: a PUT for a token, a GET for the role name and a GET
// for that role's keys. The second half repeats this against a service that issues no tokens.
TEST_F(AwsConfigTest, InstanceMetadataIsTheLastLink) {
  testutil::HttpServer imds;
  ASSERT_TRUE(imds.ok());
  imds.Handle("PUT", "/latest/api/token", [](const RecordedRequest& r) {
    return r.Header("X-aws-ec2-metadata-token-ttl-seconds") ? Reply{200, {}, "imds-token"} : Reply{400, {}, ""};
  });
  // Wraps a reply so that it is given only to requests carrying the issued token. The reply is
  // captured by value because the handler outlives this call's parameter.
  auto with_token = [](Reply ok) {
    return [ok](const RecordedRequest& r) {
      return r.Header("X-aws-ec2-metadata-token") == "imds-token" ? ok : Reply{401, {}, ""};
    };
  };
  // The role name comes with a newline that must be trimmed and a blank that must be escaped,
  // hence "web%20role" in the third request below.
  imds.Handle("GET", "/latest/meta-data/iam/security-credentials/", with_token({200, {}, "web role\n"}));
  imds.Handle("GET", "/latest/meta-data/iam/security-credentials/web role",
              with_token({200,
                          {},
                          R"({"Code":"Success","AccessKeyId":"ASIAIMDS","SecretAccessKey":"imdssecret",)"
                          R"("Token":"imdssession","Expiration":"2099-01-01T00:00:00Z"})"}));
  env.Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.Url(""));
  Config cfg = Load();
  EXPECT_EQ(imds.RequestCount(), 0u);  // loading asks nothing
  auto creds = ResolveCredentials(cfg);
  ASSERT_TRUE(creds.ok()) << creds.error().Text();
  EXPECT_EQ(creds->access_key_id, "ASIAIMDS");
  EXPECT_EQ(creds->secret_access_key, "imdssecret");
  EXPECT_EQ(creds->session_token, "imdssession");
  auto reqs = imds.Requests();
  // Fatal, since reqs[2] is read next.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].target, "/latest/meta-data/iam/security-credentials/web%20role");

  // A service without session tokens (IMDSv1).
  imds.Handle("PUT", "/latest/api/token", [](const RecordedRequest&) { return Reply{404, {}, ""}; });
  // Refuses any request with a token header, so after the 404 the client must leave the header out
  // rather than send it empty.
  imds.Handle("GET", "/latest/meta-data/iam/security-credentials/", [](const RecordedRequest& r) {
    return r.Header("X-aws-ec2-metadata-token") ? Reply{400, {}, ""} : Reply{200, {}, "v1role"};
  });
  imds.Handle("GET", "/latest/meta-data/iam/security-credentials/v1role", [](const RecordedRequest&) {
    return Reply{200, {}, R"({"AccessKeyId":"V1","SecretAccessKey":"s"})"};
  });
  // The same cfg now gives V1, not ASIAIMDS: resolving asks the service again and keeps nothing in
  // the Config. Neither Code nor Token is in this reply, so both are optional.
  auto v1 = ResolveCredentials(cfg);
  ASSERT_TRUE(v1.ok()) << v1.error().Text();
  EXPECT_EQ(v1->access_key_id, "V1");
}

TEST_F(AwsConfigTest, NoCredentialsAnywhere) {
  // rfind(prefix, 0) == 0 tests that the text starts with the prefix. The error names the last
  // source tried.
  auto closed = ResolveCredentials(Load());
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().Text().rfind("no AWS credentials found: instance metadata", 0), 0u) << closed.error().Text();

  // The value is compared without regard to case; "false" further down turns the lookup on again.
  env.Set("AWS_EC2_METADATA_DISABLED", "TRUE");
  auto disabled = ResolveCredentials(Load());
  ASSERT_FALSE(disabled.ok());
  EXPECT_NE(disabled.error().Text().find("disabled"), std::string::npos);

  testutil::HttpServer imds;
  ASSERT_TRUE(imds.ok());
  // Every path answers 200 with this body, so the status alone cannot show the failure; the
  // reported Code has to reach the error text.
  imds.SetFallback([](const RecordedRequest&) { return Reply{200, {}, "{\"Code\":\"Failure\"}"}; });
  env.Set("AWS_EC2_METADATA_DISABLED", "false");
  env.Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.Url(""));
  auto failing = ResolveCredentials(Load());
  ASSERT_FALSE(failing.ok());
  EXPECT_NE(failing.error().Text().find("Failure"), std::string::npos) << failing.error().Text();
}

TEST(SharedFileTest, SubPropertiesAndSections) {
  // Indented lines below a name with an empty value become "name.key" entries, whether indented by
  // blanks or a tab. The unindented "plain" ends the group and so gets no "ssm." prefix.
  auto f = ParseSharedFile(
      "[services s]\nsecrets_manager =\n  endpoint_url = http://x\n  region = r\n"
      "ssm = \n\tendpoint_url=http://y\nplain = 1\n",
      "f");
  ASSERT_TRUE(f.ok()) << f.error().Text();
  const Section& s = f->sections.at("services s");
  EXPECT_EQ(s.at("secrets_manager.endpoint_url"), "http://x");
  EXPECT_EQ(s.at("secrets_manager.region"), "r");
  EXPECT_EQ(s.at("ssm.endpoint_url"), "http://y");
  EXPECT_EQ(s.at("plain"), "1");
  // Lines are counted from 1 and the second argument names the source. The exact match also
  // ensures that the text of the faulty line, which may be a secret, is not repeated.
  auto bad = ParseSharedFile("[default]\naws_secret_access_key\n", "creds");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "creds: line 2: expected name = value");
}

}  // namespace
}  // namespace vault::internal::aws
