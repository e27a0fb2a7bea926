/*
 * Reads secrets from a fake Secret Manager through a vault built from its configuration. The tests
 * look at the returned secret and at the request path, since the key is rewritten before it is
 * sent, and they separate keys that cannot be found from failures to set up the client.
 */
#include "providers-sdk/v1/vault/gcpsecretmanager/gcpsecretmanager.h"

#include "providers-sdk/v1/vault/config/config.h"
#include "providers-sdk/v1/vault/internal/gcp/gcp_fixture.h"

namespace vault::gcpsecretmanager {

namespace v1 = ::vindlux::providers::v1;

namespace {

class GcpSecretManagerVaultTest : public vault::internal::gcp::GcpTest {
 protected:
  std::shared_ptr<vault::Vault> Build(const std::string& project) {
    v1::VaultConfiguration cfg;
    cfg.set_type(v1::GCPSecretsManager);
    (*cfg.mutable_options())["project-id"] = project;
    auto v = config::New(&cfg);
    EXPECT_TRUE(v.ok()) << v.error().Text();
    return v.ok() ? *v : nullptr;
  }
  static multierr::Result<std::shared_ptr<v1::Secret>> Get(vault::Vault& v, const std::string& key) {
    v1::SecretID id;
    id.set_key(key);
    return v.Get({}, &id);
  }
};

// Both "/" and "." become "-" in the request, so "app/db.conf" is looked up as "app-db-conf". The
// returned secret keeps the key as the caller wrote it, and its encoding stays undefined even
// though the data is JSON.
TEST_F(GcpSecretManagerVaultTest, GetReadsTheLatestVersion) {
  gcp.PutSecret("my-project", "app-db-conf", "{\"password\":\"pw\"}");
  auto v = Build("my-project");
  auto s = Get(*v, "app/db.conf");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ((*s)->key(), "app/db.conf");
  EXPECT_EQ((*s)->data(), "{\"password\":\"pw\"}");
  EXPECT_EQ((*s)->encoding(), v1::encoding_undefined);
  EXPECT_EQ(gcp.server().Requests().back().target,
            "/v1/projects/my-project/secrets/app-db-conf/versions/latest:access");
}

TEST_F(GcpSecretManagerVaultTest, Failures) {
  // The blank in the project id is deliberate: it must be escaped as %20 in the path below, while
  // About shows it unescaped.
  auto v = Build("my project");
  EXPECT_EQ(Get(*v, "/app/db").error().Text(), "leading / are not allowed");
  EXPECT_EQ(gcp.server().RequestCount(), 0u);

  auto missing = Get(*v, "absent");
  EXPECT_TRUE(missing.error().Is(ErrNotFound()));
  // The project id from the configuration stays one path segment.
  EXPECT_EQ(gcp.server().Requests().back().target, "/v1/projects/my%20project/secrets/absent/versions/latest:access");
  // A key the service would refuse is not sent, and is "not found" all the same.
  size_t before = gcp.server().RequestCount();
  // The blank and the question mark are not covered by the rewriting of "/" and ".", so this key
  // is stopped locally.
  EXPECT_TRUE(Get(*v, "a b?").error().Is(ErrNotFound()));
  EXPECT_EQ(gcp.server().RequestCount(), before);

  env.Unset("GOOGLE_APPLICATION_CREDENTIALS");
  auto nocreds = Get(*v, "absent");
  ASSERT_FALSE(nocreds.ok());
  EXPECT_EQ(nocreds.error().Text().rfind("failed to setup gcp secret manager client: could not find default", 0), 0u)
      << nocreds.error().Text();
  // A setup failure must not look like a missing secret, or a caller could take broken credentials
  // for an absent key.
  EXPECT_FALSE(nocreds.error().Is(ErrNotFound()));

  EXPECT_EQ(v->About({}, v1::Empty())->name(), "GCP Secret Manager: my project");
  EXPECT_EQ(v->Set({}, std::make_shared<v1::Secret>()).error().Text(), "not implemented");
}

}  // namespace
}  // namespace vault::gcpsecretmanager
