/*
 * Checks how Google credentials are found and turned into access tokens. FindDefaultCredentials
 * looks at the file named by GOOGLE_APPLICATION_CREDENTIALS, then the well-known file in the home
 * directory, then the metadata server; CredentialsFromJson parses the text of a credentials file.
 * Either gives an object whose AccessToken() asks for a token on first use. The fixture's gcp
 * object plays the token endpoint and the metadata server and records what it issued, so tests can
 * count requests as well as check results.
 */
#include "providers-sdk/v1/vault/internal/gcp/auth.h"

#include <nlohmann/json.hpp>

#include "gcp_fixture.h"
#include "testutil/tls.h"

namespace vault::internal::gcp {
namespace {

using nlohmann::json;

// Takes the document by value, so the caller's copy stays intact and each row below differs from a
// valid key file in one field only.
std::string Patched(json doc, const char* key, const std::string& value) {
  doc[key] = value;
  return doc.dump();
}

TEST_F(GcpTest, ServiceAccountAssertionIsExchangedAndTheTokenKept) {
  auto creds = FindDefaultCredentials();
  ASSERT_TRUE(creds.ok()) << creds.error().Text();
  EXPECT_EQ((*creds)->Kind(), std::string("service account ") + testutil::CloudGcp::kClientEmail);
  EXPECT_EQ(gcp.TokensIssued(), 0u);  // nothing fetched until needed
  auto t1 = (*creds)->AccessToken();
  ASSERT_TRUE(t1.ok()) << t1.error().Text();
  auto t2 = (*creds)->AccessToken();
  ASSERT_TRUE(t2.ok());
  // Equal tokens alone could come from two requests; the count of one below shows that the second
  // call was served from the kept token.
  EXPECT_EQ(*t1, *t2);
  EXPECT_EQ(gcp.TokensIssued(), 1u);
  auto claims = json::parse(gcp.AssertionClaims().at(0));
  EXPECT_EQ(claims["scope"], kCloudPlatformScope);
  // The assertion is valid for one hour from its issue time.
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 3600);
}

TEST_F(GcpTest, AuthorizedUserFromTheWellKnownFile) {
  // The variable has to go first, because a file it names takes precedence over the one under the
  // home directory.
  env.Unset("GOOGLE_APPLICATION_CREDENTIALS");
  home.Write(".config/gcloud/application_default_credentials.json", gcp.AuthorizedUserJson());
  auto creds = FindDefaultCredentials();
  ASSERT_TRUE(creds.ok()) << creds.error().Text();
  EXPECT_EQ((*creds)->Kind(), "authorized user");
  auto token = (*creds)->AccessToken();
  ASSERT_TRUE(token.ok()) << token.error().Text();
  EXPECT_EQ(gcp.TokensIssued(), 1u);
}

TEST_F(GcpTest, MetadataServerIsTheLastSource) {
  env.Unset("GOOGLE_APPLICATION_CREDENTIALS");
  // The closed port of the isolated environment: no credentials at all.
  auto none = FindDefaultCredentials();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text().rfind("could not find default credentials", 0), 0u) << none.error().Text();

  // A server that does not answer as a metadata server is not one.
  env.Set("GCE_METADATA_HOST", gcp.HostPort());
  EXPECT_FALSE(FindDefaultCredentials().ok());

  gcp.ServeMetadata(true);
  auto creds = FindDefaultCredentials();
  ASSERT_TRUE(creds.ok()) << creds.error().Text();
  EXPECT_EQ((*creds)->Kind(), "metadata server");
  auto token = (*creds)->AccessToken();
  ASSERT_TRUE(token.ok()) << token.error().Text();
  // The prefix shows that the token came from the metadata server and not from the token endpoint.
  EXPECT_EQ(token->rfind("ya29.metadata-", 0), 0u);

  // A value with a path in it is no host and gives no credentials, although metadata is still
  // served at the former address.
  env.Set("GCE_METADATA_HOST", "evil/path");
  EXPECT_FALSE(FindDefaultCredentials().ok());
}

TEST_F(GcpTest, BadCredentialFiles) {
  auto ec = testutil::GenerateKey(testutil::KeyType::kEcP256);
  ASSERT_TRUE(ec.ok());
  json sa = json::parse(gcp.ServiceAccountJson());
  // text is a std::string because several rows are built at run time; error is matched as a
  // substring. The rows go from text that does not parse, through missing or unknown types, to
  // fields that are missing or unusable. The EC key is well formed but cannot be used, since
  // service account assertions are signed with RSA.
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"not json", "{", "credentials file is not valid JSON"},
      {"array", "[]", "credentials file is not a JSON object"},
      {"no type", "{}", "credentials file has no type"},
      {"other type", R"({"type":"external_account"})", "unsupported credentials type \"external_account\""},
      {"no key", json{{"type", "service_account"}, {"client_email", "a@b"}}.dump(),
       "service account credentials need client_email and private_key"},
      {"ec key", Patched(sa, "private_key", ec->private_pem), "private key is not an RSA key"},
      {"token uri", Patched(sa, "token_uri", "file:///etc/passwd"), "token_uri is not an http"},
      {"user", json{{"type", "authorized_user"}, {"client_id", "x"}}.dump(), "authorized user credentials need"},
  };
  for (auto& c : cases) {
    auto creds = CredentialsFromJson(c.text, kCloudPlatformScope);
    ASSERT_FALSE(creds.ok()) << c.name;
    EXPECT_NE(creds.error().Text().find(c.error), std::string::npos) << c.name << ": " << creds.error().Text();
    // The key never shows in the error.
    EXPECT_EQ(creds.error().Text().find("PRIVATE KEY"), std::string::npos) << c.name;
  }
  // A variable that names a missing file is an error of its own: the search does not move on to
  // the next source. The message starts with the variable's name to show which setting is at
  // fault.
  env.Set("GOOGLE_APPLICATION_CREDENTIALS", home.path() + "/missing.json");
  auto missing = FindDefaultCredentials();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text().rfind("GOOGLE_APPLICATION_CREDENTIALS: cannot read credentials file", 0), 0u)
      << missing.error().Text();
}

TEST_F(GcpTest, RefusedAssertionIsAnError) {
  // A key file whose key the token endpoint does not know.
  auto other = testutil::GenerateKey(testutil::KeyType::kRsa2048);
  ASSERT_TRUE(other.ok());
  json sa = json::parse(gcp.ServiceAccountJson());
  sa["private_key"] = other->private_pem;
  // Parsing succeeds because the key is a sound RSA key; only the token endpoint can tell that it
  // does not belong to the account, so the failure appears at AccessToken().
  auto creds = CredentialsFromJson(sa.dump(), kCloudPlatformScope);
  ASSERT_TRUE(creds.ok()) << creds.error().Text();
  auto token = (*creds)->AccessToken();
  ASSERT_FALSE(token.ok());
  // The text joins the kind of credentials, the HTTP status, and the error code and description
  // from the endpoint's reply.
  EXPECT_EQ(token.error().Text(),
            "service account token: token request answered 400: invalid_grant: Invalid JWT Signature.");
}

}  // namespace
}  // namespace vault::internal::gcp
