// The environment every test of the Google Cloud layer runs in: isolated
// home, the loopback services, a service-account key file in
// GOOGLE_APPLICATION_CREDENTIALS, the storage emulator setting and the
// test base addresses of Secret Manager and Cloud KMS.
#pragma once

#include <gtest/gtest.h>

#include "providers-sdk/v1/vault/internal/gcp/api.h"
#include "testutil/cloud_env.h"
#include "testutil/cloud_gcp.h"
#include "utils/httpx/client.h"

namespace vault::internal::gcp {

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
  testutil::CloudGcp gcp;
  testutil::CloudTempDir home;
  testutil::ScopedEnv env;
};

}  // namespace vault::internal::gcp
