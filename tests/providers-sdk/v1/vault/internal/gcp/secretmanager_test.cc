/*
 * Checks reading secret versions from Secret Manager through the fixture's loopback service. One
 * test follows a good read and a missing secret, the other tries names that could alter the
 * request path. Both look at the recorded requests as well as the results.
 */
#include "providers-sdk/v1/vault/internal/gcp/secretmanager.h"

#include "gcp_fixture.h"

namespace vault::internal::gcp {
namespace {

TEST_F(GcpTest, SecretManagerAccessesTheVersionWithAToken) {
  // The explicit length 4 keeps the NUL and the `x` after it; a plain C string would end at `pw`,
  // and a cut payload would go unnoticed.
  gcp.PutSecret("my-project", "app-db-conf", std::string("pw\0x", 4));
  auto sm = SecretManagerClient::New();
  ASSERT_TRUE(sm.ok()) << sm.error().Text();
  auto data = sm->AccessSecretVersion("my-project", "app-db-conf", "latest");
  ASSERT_TRUE(data.ok()) << data.error().Text();
  EXPECT_EQ(*data, std::string("pw\0x", 4));
  auto reqs = gcp.server().Requests();
  ASSERT_EQ(reqs.size(), 2u);  // token, then the access
  EXPECT_EQ(reqs[1].target, "/v1/projects/my-project/secrets/app-db-conf/versions/latest:access");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer ya29.test-1");

  auto missing = sm->AccessSecretVersion("my-project", "nope", "latest");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(ApiStatus(missing.error()), 404);
  EXPECT_EQ(missing.error().Text(),
            "Secret Manager: status 404 NOT_FOUND: Secret [projects/my-project/secrets/nope] not found.");
}

TEST_F(GcpTest, SecretManagerNamesCannotChangeThePath) {
  auto sm = SecretManagerClient::New();
  ASSERT_TRUE(sm.ok());
  // A project id with path characters stays one segment.
  auto r = sm->AccessSecretVersion("p/../x?y", "s", "latest");
  // The read fails, but its request did go out, and the path it asked for is what the next checks
  // look at.
  EXPECT_FALSE(r.ok());
  auto reqs = gcp.server().Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().target, "/v1/projects/p%2F..%2Fx%3Fy/secrets/s/versions/latest:access");
  // Taken after the request above, so that an unchanged count shows the bad secret ids were
  // refused before anything was sent. Project ids are escaped, secret ids are not.
  size_t before = gcp.server().RequestCount();
  for (const char* bad : {"", "a/b", "a.b", "a b", "..", "a%2F"}) {
    auto res = sm->AccessSecretVersion("p", bad, "latest");
    ASSERT_FALSE(res.ok()) << bad;
    EXPECT_EQ(res.error().Text(), "Secret Manager: invalid secret id") << bad;
  }
  EXPECT_EQ(gcp.server().RequestCount(), before);
  EXPECT_EQ(SecretVersionName("p", "s", "latest"), "projects/p/secrets/s/versions/latest");
}

}  // namespace
}  // namespace vault::internal::gcp
