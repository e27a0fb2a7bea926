#include "providers-sdk/v1/vault/config/config.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/awsparameterstore/awsparameterstore.h"
#include "providers-sdk/v1/vault/awssecretsmanager/awssecretsmanager.h"
#include "providers-sdk/v1/vault/gcpberglas/gcpberglas.h"
#include "providers-sdk/v1/vault/gcpsecretmanager/gcpsecretmanager.h"
#include "providers-sdk/v1/vault/hashivault/hashivault.h"
#include "providers-sdk/v1/vault/inmemory/inmemory.h"
#include "providers-sdk/v1/vault/keyring/keyring.h"
#include "testutil/cloud_env.h"

namespace vault::config {

namespace v1 = ::vindlux::providers::v1;

namespace {

v1::VaultConfiguration Config(const std::string& name, int type, std::map<std::string, std::string> options = {}) {
  v1::VaultConfiguration cfg;
  cfg.set_name(name);
  cfg.set_type(static_cast<v1::VaultType>(type));
  for (auto& [k, v] : options) (*cfg.mutable_options())[k] = v;
  return cfg;
}

std::shared_ptr<Vault> Build(const v1::VaultConfiguration& cfg) {
  auto v = New(&cfg);
  EXPECT_TRUE(v.ok()) << v.error().Text();
  return v.ok() ? *v : nullptr;
}

// Keeps the vault alive: the factory's result is a temporary here.
template <class T>
std::shared_ptr<T> As(const std::shared_ptr<Vault>& v) {
  auto t = std::dynamic_pointer_cast<T>(v);
  EXPECT_NE(t, nullptr);
  return t;
}

class Capture final : public logger::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(VaultFactory, RefusesNullAndUnknownTypes) {
  auto none = New(nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "vault configuration cannot be empty");

  auto cfg = Config("prod", 0);
  EXPECT_EQ(New(&cfg).error().Text(), "could not connect to vault: prod (None)");
  cfg = Config("prod", 42);
  EXPECT_EQ(New(&cfg).error().Text(), "could not connect to vault: prod (42)");
  cfg = Config("", -1);
  EXPECT_EQ(New(&cfg).error().Text(), "could not connect to vault:  (-1)");
}

TEST(VaultFactory, EveryBackendWithItsAboutName) {
  const std::vector<std::pair<v1::VaultConfiguration, std::string>> cases = {
      {Config("svc", v1::KeyRing), "Keyring Vault: svc"},
      {Config("svc", v1::LinuxKernelKeyring), "Keyring Vault: svc"},
      {Config("svc", v1::EncryptedFile), "Keyring Vault: svc"},
      {Config("x", v1::HashiCorp, {{"url", "http://127.0.0.1:1"}}), "Hashicorp Vault"},
      {Config("x", v1::GCPSecretsManager, {{"project-id", "proj"}}), "GCP Secret Manager: proj"},
      {Config("x", v1::AWSSecretsManager), "AWS Secrets Manager"},
      {Config("x", v1::AWSParameterStore), "AWS Parameter Store"},
      {Config("x", v1::GCPBerglas, {{"project-id", "proj"}}), "GCP Berglas: proj"},
      {Config("x", v1::Memory), "In-Memory Vault"},
  };
  for (const auto& [cfg, name] : cases) {
    SCOPED_TRACE(cfg.ShortDebugString());
    auto v = Build(cfg);
    ASSERT_NE(v, nullptr);
    auto info = v->About({}, {});
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->name(), name);
  }
}

TEST(VaultFactory, KeyringVariants) {
  auto desktop = As<keyring::Vault>(Build(Config("svc", v1::KeyRing, {{"path", "/ignored"}})));
  ASSERT_NE(desktop, nullptr);
  const auto& d = desktop->settings();
  EXPECT_EQ(d.service_name, "svc");
  EXPECT_EQ(d.allowed_backends, (std::vector<std::string>{"wincred", "keychain", "secret-service", "kwallet", "pass"}));
  EXPECT_EQ(d.file_dir, "~/.zorbel/");
  ASSERT_TRUE(d.file_password_func);
  EXPECT_EQ(d.file_password_func("password:").error().Text(), "file-fallback is not supported");
  EXPECT_EQ(d.keyctl_scope, "");

  auto kernel = As<keyring::Vault>(Build(Config("svc", v1::LinuxKernelKeyring)));
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(kernel->settings().allowed_backends, std::vector<std::string>{"keyctl"});
  EXPECT_EQ(kernel->settings().keyctl_scope, "user");
  EXPECT_EQ(kernel->settings().file_dir, "");
  EXPECT_FALSE(kernel->settings().file_password_func);

  auto files = As<keyring::Vault>(Build(Config("svc", v1::EncryptedFile, {{"path", "/tmp/v"}, {"password", "pw"}})));
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->settings().allowed_backends, std::vector<std::string>{"file"});
  EXPECT_EQ(files->settings().file_dir, "/tmp/v");
  EXPECT_EQ(*files->settings().file_password_func("any prompt"), "pw");

  auto bare = As<keyring::Vault>(Build(Config("svc", v1::EncryptedFile)));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->settings().file_dir, "");
  EXPECT_EQ(*bare->settings().file_password_func(""), "");
}

TEST(VaultFactory, RemoteBackendSettings) {
  auto hashi =
      As<hashivault::Vault>(Build(Config("x", v1::HashiCorp, {{"url", "http://127.0.0.1:1"}, {"token", "t"}})));
  ASSERT_NE(hashi, nullptr);
  EXPECT_EQ(hashi->Config().address, "http://127.0.0.1:1");
  EXPECT_TRUE(hashi->HasToken());
  EXPECT_EQ(hashi->Set({}, std::make_shared<v1::Secret>()).error().Text(), "not implemented");

  auto gcp = As<gcpsecretmanager::Vault>(Build(Config("x", v1::GCPSecretsManager, {{"project-id", "p"}})));
  ASSERT_NE(gcp, nullptr);
  EXPECT_EQ(gcp->ProjectID(), "p");
  EXPECT_EQ(gcp->Set({}, std::make_shared<v1::Secret>()).error().Text(), "not implemented");

  auto sm = As<awssecretsmanager::Vault>(Build(Config("x", v1::AWSSecretsManager)));
  ASSERT_NE(sm, nullptr);
  EXPECT_EQ(sm->KmsKeyID(), "");
  auto ps = As<awsparameterstore::Vault>(Build(Config("x", v1::AWSParameterStore)));
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->Set({}, std::make_shared<v1::Secret>()).error().Text(), "not implemented");
}

TEST(VaultFactory, BerglasOptions) {
  // The last case reaches the client set-up: keep the credentials search on loopback.
  testutil::CloudTempDir home;
  testutil::ScopedEnv env;
  testutil::IsolateGcpEnv(env, home.path());
  struct Case {
    std::map<std::string, std::string> options;
    std::string storage, kms, bucket;
    std::string set_error;  // empty: the settings pass Set's checks
  };
  const std::vector<Case> cases = {
      {{{"project-id", "p"}}, "", "", "", "specified KMS key id is empty"},
      {{{"project-id", "p"}, {"kms-key-id", "k"}}, "", "k", "", "cannot create vault secret without a storage type"},
      {{{"project-id", "p"}, {"bucket-name", "b"}}, "storage", "", "b", "specified KMS key id is empty"},
      {{{"project-id", "p"}, {"kms-key-id", "k"}, {"bucket-name", "b"}}, "storage", "k", "b", ""},
  };
  for (const auto& c : cases) {
    auto v = Build(Config("x", v1::GCPBerglas, c.options));
    auto berglas = As<gcpberglas::Vault>(v);
    ASSERT_NE(berglas, nullptr);
    EXPECT_EQ(berglas->ProjectID(), "p");
    EXPECT_EQ(berglas->StorageType(), c.storage);
    EXPECT_EQ(berglas->KmsKeyID(), c.kms);
    EXPECT_EQ(berglas->Bucket(), c.bucket);
    auto set = v->Set({}, std::make_shared<v1::Secret>());
    ASSERT_FALSE(set.ok());
    if (!c.set_error.empty()) {
      EXPECT_EQ(set.error().Text(), c.set_error);
    }
  }
}

TEST(VaultFactory, StoresAreContactedOnlyOnUse) {
  // An unreachable server builds; its first read is "not found".
  auto hashi = Build(Config("x", v1::HashiCorp, {{"url", "http://127.0.0.1:1"}}));
  ASSERT_NE(hashi, nullptr);
  v1::SecretID id;
  id.set_key("app/db");
  EXPECT_TRUE(hashi->Get({}, &id).error().Is(ErrNotFound()));

  auto keyring = Build(Config("x", v1::KeyRing));
  EXPECT_EQ(keyring->Get({}, nullptr).error().Text(), "id cannot be nil");
}

TEST(VaultFactory, MemoryVaultsAreIndependent) {
  auto cfg = Config("m", v1::Memory);
  auto a = Build(cfg);
  auto b = Build(cfg);
  auto secret = std::make_shared<v1::Secret>();
  secret->set_key("k");
  ASSERT_TRUE(a->Set({}, secret).ok());
  v1::SecretID id;
  id.set_key("k");
  EXPECT_TRUE(a->Get({}, &id).ok());
  EXPECT_TRUE(b->Get({}, &id).error().Is(ErrNotFound()));
}

TEST(VaultFactory, LogsWithoutSecrets) {
  auto capture = std::make_shared<Capture>();
  logger::InstallConsole(capture, colors::Profile::kNoColor);
  logger::SetGlobalLevel(logger::Level::kTrace);

  auto cfg = Config("corp", v1::HashiCorp, {{"url", "https://alice:hunter2@127.0.0.1:8200"}, {"token", "s.t0ken"}});
  ASSERT_NE(Build(cfg), nullptr);
  auto files = Config("files", v1::EncryptedFile, {{"password", "hunter2"}});
  ASSERT_NE(Build(files), nullptr);
  logger::SetGlobalLevel(logger::Level::kWarn);

  std::lock_guard lock(capture->mu);
  std::string all;
  for (const auto& line : capture->lines) all += line;
  EXPECT_NE(all.find("initialize new vault"), std::string::npos) << all;
  EXPECT_NE(all.find("vault-name=corp"), std::string::npos) << all;
  EXPECT_NE(all.find("vault-type=HashiCorp"), std::string::npos) << all;
  EXPECT_NE(all.find("Using HashiCorp Vault at"), std::string::npos) << all;
  EXPECT_NE(all.find("token-sec=true"), std::string::npos) << all;
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  EXPECT_EQ(all.find("t0ken"), std::string::npos) << all;
}

}  // namespace
}  // namespace vault::config
