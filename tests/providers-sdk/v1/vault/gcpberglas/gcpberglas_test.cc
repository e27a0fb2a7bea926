/*
 * Runs the Berglas vault against a fake Google Cloud: secrets are written as sealed objects in a
 * storage bucket and read back through the key that Set returns. Each test builds its vault from a
 * configuration, as a caller would, and then inspects both the result and what reached the fake
 * service. Writing needs a KMS key and a bucket name in the options, while reading takes the
 * bucket from the secret key.
 */
#include "providers-sdk/v1/vault/gcpberglas/gcpberglas.h"

#include "providers-sdk/v1/vault/config/config.h"
#include "providers-sdk/v1/vault/internal/gcp/berglas.h"
#include "providers-sdk/v1/vault/internal/gcp/gcp_fixture.h"

namespace vault::gcpberglas {

namespace v1 = ::vindlux::providers::v1;

namespace {

using testutil::CloudGcp;

class GcpBerglasVaultTest : public vault::internal::gcp::GcpTest {
 protected:
  // Goes through config::New, so the mapping from the configured type to this vault is covered
  // too. The project id is set last and overrides one passed in by a test.
  std::shared_ptr<vault::Vault> Build(std::map<std::string, std::string> options) {
    v1::VaultConfiguration cfg;
    cfg.set_type(v1::GCPBerglas);
    options["project-id"] = "my-project";
    for (auto& [k, val] : options) (*cfg.mutable_options())[k] = val;
    auto v = config::New(&cfg);
    EXPECT_TRUE(v.ok()) << v.error().Text();
    return v.ok() ? *v : nullptr;
  }
  std::shared_ptr<vault::Vault> Writer() {
    return Build({{"kms-key-id", CloudGcp::kKmsKey}, {"bucket-name", "vault-bucket"}});
  }
  static multierr::Result<std::shared_ptr<v1::Secret>> Get(vault::Vault& v, const std::string& key) {
    v1::SecretID id;
    id.set_key(key);
    return v.Get({}, &id);
  }
  static std::shared_ptr<v1::Secret> Secret(const std::string& key, const std::string& data) {
    auto s = std::make_shared<v1::Secret>();
    s->set_key(key);
    s->set_data(data);
    return s;
  }
};

// Set answers with "storage/", the bucket and the name, and that exact string must work as the key
// for Get.
TEST_F(GcpBerglasVaultTest, SetThenGetAndReplace) {
  auto v = Writer();
  auto id = v->Set({}, Secret("db", vault::internal::gcp::kSealedSecret));
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(id->key(), "storage/vault-bucket/db");
  auto obj = gcp.GetObject("vault-bucket", "db");
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->metadata.at(vault::internal::gcp::kBerglasKmsKeyMetadata), CloudGcp::kKmsKey);
  ExpectSealed("vault-bucket", "db", vault::internal::gcp::kSealedSecret);

  auto s = Get(*v, id->key());
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ((*s)->key(), "storage/vault-bucket/db");
  EXPECT_EQ((*s)->data(), vault::internal::gcp::kSealedSecret);
  EXPECT_EQ((*s)->encoding(), v1::encoding_binary);

  // An existing secret is replaced, under the generation it had.
  int64_t generation = obj->generation;
  // The generation was saved from the first object beforehand, since the upload must be
  // conditional on the state before this write, not after it.
  ASSERT_TRUE(v->Set({}, Secret("db", "new")).ok());
  EXPECT_EQ(gcp.UploadQueries().back(),
            "uploadType=multipart&ifGenerationMatch=" + std::to_string(generation) + "&ifMetagenerationMatch=1");
  // The first part of the key is not looked at; a reader needs no bucket setting.
  auto reader = Build({});
  auto replaced = Get(*reader, "anything/vault-bucket/db");
  ASSERT_TRUE(replaced.ok()) << replaced.error().Text();
  EXPECT_EQ((*replaced)->data(), "new");
}

TEST_F(GcpBerglasVaultTest, GetFailures) {
  auto v = Build({});
  // A key needs exactly three parts; these have two, four, one and none.
  for (const char* bad : {"vault-bucket/db", "a/vault-bucket/db/x", "db", ""}) {
    EXPECT_EQ(Get(*v, bad).error().Text(), "invalid berglas key provided") << bad;
  }
  EXPECT_TRUE(Get(*v, "storage/vault-bucket/absent").error().Is(ErrNotFound()));
  // A bucket name that is not one is refused before anything is sent.
  size_t before = gcp.server().RequestCount();
  // Here ".." stands in the bucket position. The unchanged request count shows that it was stopped
  // locally, although the error looks like an ordinary miss.
  EXPECT_TRUE(Get(*v, "storage/../db").error().Is(ErrNotFound()));
  EXPECT_EQ(gcp.server().RequestCount(), before);

  // The vault was built while credentials were present, so this failure shows that they are looked
  // up during Get. About needs none and still answers.
  env.Unset("GOOGLE_APPLICATION_CREDENTIALS");
  auto nocreds = Get(*v, "storage/vault-bucket/db");
  EXPECT_EQ(nocreds.error().Text().rfind("failed to setup gcp berglas client: could not find default", 0), 0u)
      << nocreds.error().Text();
  EXPECT_EQ(v->About({}, v1::Empty())->name(), "GCP Berglas: my-project");
}

TEST_F(GcpBerglasVaultTest, SetFailures) {
  auto v = Writer();
  ASSERT_TRUE(v->Set({}, Secret("db", "one")).ok());
  // Another write slips in between the lookup and the upload, so the generation condition no
  // longer matches and Set must report it, not overwrite the other value.
  gcp.ConcurrentWriteBeforeNextUpload();
  auto raced = v->Set({}, Secret("db", "two"));
  ASSERT_FALSE(raced.ok());
  EXPECT_EQ(raced.error().Text(), "secret modified between read and write");

  auto bad_key = Build({{"kms-key-id", "not/a/key"}, {"bucket-name", "vault-bucket"}});
  auto r = bad_key->Set({}, Secret("other", "x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("failed to encrypt data key: invalid Cloud KMS key name", 0), 0u)
      << r.error().Text();
  // Encrypting comes before uploading, so a bad key name must leave no object behind.
  EXPECT_FALSE(gcp.GetObject("vault-bucket", "other"));

  // Each writer lacks one of the two options. Building it still succeeds, and the gap is reported
  // only by Set.
  EXPECT_EQ(Build({{"kms-key-id", CloudGcp::kKmsKey}})->Set({}, Secret("x", "y")).error().Text(),
            "cannot create vault secret without a storage type");
  EXPECT_EQ(Build({{"bucket-name", "b"}})->Set({}, Secret("x", "y")).error().Text(), "specified KMS key id is empty");
}

}  // namespace
}  // namespace vault::gcpberglas
