// The environment every test of the Google Cloud layer runs in: isolated
// home, the loopback services, a service-account key file in
// GOOGLE_APPLICATION_CREDENTIALS, the storage emulator setting and the
// test base addresses of Secret Manager and Cloud KMS.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "providers-sdk/v1/vault/internal/gcp/api.h"
#include "providers-sdk/v1/vault/internal/gcp/berglas.h"
#include "providers-sdk/v1/vault/internal/gcp/kms.h"
#include "testutil/cloud_env.h"
#include "testutil/cloud_gcp.h"
#include "utils/base64/base64.h"
#include "utils/httpx/client.h"

namespace vault::internal::gcp {

// A secret that no ciphertext holds by chance, nor its base64 form: 48
// random bytes (a multiple of three, so its base64 has no padding), NUL and
// bytes above 0x7f among them.
inline const std::string kSealedSecret(
    "\xff\x4e\x59\xa6\x0d\xfb\x3b\xcc\xf7\x22\x18\x12\x19\xfd\x93\x54\x9b\xf5\x96\x7b\x52\xb5\x5b\xc1"
    "\x82\xa1\x00\xe9\x1e\xc8\x5f\x1f\x5e\xcb\xde\xd4\xa4\x64\x57\x3a\x08\xd0\xac\x7e\xa3\xbd\x63\xbd",
    48);

class GcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(httpx::GlobalInit().ok());
    ASSERT_TRUE(gcp.ok());
    ASSERT_FALSE(home.path().empty());
    testutil::IsolateGcpEnv(env, home.path());
    env.Set("GOOGLE_APPLICATION_CREDENTIALS", home.Write("sa.json", gcp.ServiceAccountJson()));
    env.Set("STORAGE_EMULATOR_HOST", gcp.HostPort());
    SetBaseUrlForTesting(Api::kSecretManager, gcp.Url());
    SetBaseUrlForTesting(Api::kCloudKms, gcp.Url());
  }
  void TearDown() override {
    SetBaseUrlForTesting(Api::kSecretManager, "");
    SetBaseUrlForTesting(Api::kCloudKms, "");
    SetBaseUrlForTesting(Api::kStorage, "");
  }
  // The stored object `bucket`/`object` holds `plaintext` sealed only:
  // neither the bytes nor their base64 show, and the KMS key it names opens
  // it back to them.
  void ExpectSealed(const std::string& bucket, const std::string& object, const std::string& plaintext) {
    auto obj = gcp.GetObject(bucket, object);
    ASSERT_TRUE(obj) << bucket << "/" << object;
    EXPECT_EQ(obj->data.find(plaintext), std::string::npos);
    EXPECT_EQ(obj->data.find(base64::StdEncoding(plaintext)), std::string::npos);
    auto kms = KmsClient::New();
    ASSERT_TRUE(kms.ok()) << kms.error().Text();
    auto opened = BerglasOpen(*kms, obj->metadata[kBerglasKmsKeyMetadata], object, obj->data);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    EXPECT_EQ(*opened, plaintext);
  }

  testutil::CloudGcp gcp;
  testutil::CloudTempDir home;
  testutil::ScopedEnv env;
};

}  // namespace vault::internal::gcp
