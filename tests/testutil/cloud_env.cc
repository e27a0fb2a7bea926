/*
 * Gives a test its own directory on disk and rewrites the process environment through ScopedEnv,
 * so that cloud clients find neither the machine's credentials nor a live metadata service. A test
 * would typically pass the path of a CloudTempDir as the home directory.
 */
#include "testutil/cloud_env.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "testutil/http_server.h"

namespace testutil {

CloudTempDir::CloudTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vx-cloud-XXXXXX").string();
  // mkdtemp fills in the template in place. On failure path_ stays empty, which the destructor
  // takes as nothing to remove.
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

CloudTempDir::~CloudTempDir() {
  if (path_.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string CloudTempDir::Write(const std::string& name, const std::string& text) const {
  std::filesystem::path p = std::filesystem::path(path_) / name;
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return p.string();
}

void IsolateAwsEnv(ScopedEnv& env, const std::string& home) {
  env.ClearProxies();
  env.Set("HOME", home);
  for (const char* name :
       {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_REGION", "AWS_DEFAULT_REGION",
        "AWS_PROFILE", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_ENDPOINT_URL",
        "AWS_ENDPOINT_URL_SECRETS_MANAGER", "AWS_ENDPOINT_URL_SSM", "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS",
        "AWS_EC2_METADATA_DISABLED", "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_ROLE_ARN",
        "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "AWS_CONTAINER_CREDENTIALS_FULL_URI"}) {
    env.Unset(name);
  }
  // AWS_EC2_METADATA_DISABLED is cleared above, so a client may still try the metadata service;
  // this makes the attempt fail locally.
  env.Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:" + std::to_string(ClosedPort()));
}

void IsolateGcpEnv(ScopedEnv& env, const std::string& home) {
  env.ClearProxies();
  env.Set("HOME", home);
  for (const char* name : {"GOOGLE_APPLICATION_CREDENTIALS", "STORAGE_EMULATOR_HOST", "CLOUDSDK_CONFIG"}) {
    env.Unset(name);
  }
  env.Set("GCE_METADATA_HOST", "127.0.0.1:" + std::to_string(ClosedPort()));
}

}  // namespace testutil
