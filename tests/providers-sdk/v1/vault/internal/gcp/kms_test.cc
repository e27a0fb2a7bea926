/*
 * Checks how Cloud KMS key names become request paths and how a ciphertext is tied to its
 * authenticated data. The name test calls the path function alone, without the fixture. The other
 * runs a client against the fixture's loopback service, then reads back the KMS calls and HTTP
 * requests recorded there.
 */
#include "providers-sdk/v1/vault/internal/gcp/kms.h"

#include "gcp_fixture.h"

namespace vault::internal::gcp {
namespace {

TEST(KmsKeyNameTest, OnlyCryptoKeyNames) {
  auto ok = CryptoKeyPath("projects/p 1/locations/global/keyRings/r/cryptoKeys/k.1");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "projects/p%201/locations/global/keyRings/r/cryptoKeys/k.1");
  // The dots of a `..` segment are escaped so that it cannot be taken as a step up the path, while
  // `k.1` above keeps its dot.
  EXPECT_EQ(*CryptoKeyPath("projects/../locations/l/keyRings/r/cryptoKeys/k"),
            "projects/%2E%2E/locations/l/keyRings/r/cryptoKeys/k");
  // The last name splits at its slashes into eight parts, as a good name does, but each sits one
  // place off, so counting parts alone would let it through.
  for (const char* bad :
       {"", "k", "projects/p/locations/l/keyRings/r/cryptoKeys/",
        "projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/1",
        "projects/p/locations/l/keyrings/r/cryptoKeys/k", "/projects/p/locations/l/keyRings/r/cryptoKeys"}) {
    EXPECT_FALSE(CryptoKeyPath(bad).ok()) << bad;
  }
  // Characters that would end the path or start a query are escaped.
  EXPECT_EQ(*CryptoKeyPath("projects/p/locations/l/keyRings/r/cryptoKeys/k:encrypt?x"),
            "projects/p/locations/l/keyRings/r/cryptoKeys/k%3Aencrypt%3Fx");
}

TEST_F(GcpTest, KmsBindsCiphertextToTheAuthenticatedData) {
  auto kms = KmsClient::New();
  ASSERT_TRUE(kms.ok()) << kms.error().Text();
  auto c = kms->Encrypt(testutil::CloudGcp::kKmsKey, "data key", "object-name");
  ASSERT_TRUE(c.ok()) << c.error().Text();
  auto p = kms->Decrypt(testutil::CloudGcp::kKmsKey, *c, "object-name");
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(*p, "data key");
  auto wrong = kms->Decrypt(testutil::CloudGcp::kKmsKey, *c, "other-name");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(ApiStatus(wrong.error()), 400);
  auto calls = gcp.KmsCalls();
  // One encrypt, one good decrypt and the refused decrypt make three, so this must come before the
  // call with the unknown key.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], std::make_pair(std::string("encrypt"), std::string("object-name")));
  EXPECT_EQ(calls[2], std::make_pair(std::string("decrypt"), std::string("other-name")));
  auto reqs = gcp.server().Requests();
  EXPECT_EQ(reqs.back().target, "/v1/projects/p/locations/global/keyRings/ring/cryptoKeys/key:decrypt");

  auto unknown = kms->Encrypt("projects/p/locations/global/keyRings/ring/cryptoKeys/other", "x", "");
  EXPECT_EQ(ApiStatus(unknown.error()), 404);
}

}  // namespace
}  // namespace vault::internal::gcp
