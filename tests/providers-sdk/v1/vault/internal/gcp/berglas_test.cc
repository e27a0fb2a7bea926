/*
 * Checks that secrets are stored and read in the berglas format, with the content in a Cloud
 * Storage object and its data key encrypted by Cloud KMS. Create, Update and Read run against the
 * fixture's gcp object, which keeps the objects and records KMS calls and upload queries. The
 * tests look at the stored object and these records as well as at the results, since the format
 * and the write preconditions do not show in what the client returns.
 */
#include "providers-sdk/v1/vault/internal/gcp/berglas.h"

#include "gcp_fixture.h"
#include "utils/base64/base64.h"

namespace vault::internal::gcp {
namespace {

using testutil::CloudGcp;

class BerglasTest : public GcpTest {
 protected:
  // Uses EXPECT because gtest's fatal asserts need a function returning void. The client is moved
  // out of the result.
  BerglasClient Client() {
    auto c = BerglasClient::New();
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return std::move(c).value();
  }
};

TEST_F(BerglasTest, CreateReadUpdate) {
  BerglasClient b = Client();
  auto created = b.Create("secrets-bucket", "api/key", CloudGcp::kKmsKey, kSealedSecret);
  ASSERT_TRUE(created.ok()) << created.error().Text();

  // The stored object: the envelope format and the key in its metadata.
  auto obj = gcp.GetObject("secrets-bucket", "api/key");
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->metadata.at(kBerglasKmsKeyMetadata), CloudGcp::kKmsKey);
  EXPECT_EQ(obj->cache_control, kBerglasCacheControl);
  EXPECT_EQ(obj->content_type, kBerglasContentType);
  // The content is two base64 parts joined by a colon, a character that base64 never uses, so the
  // first colon is the divider. The sealed part is 28 bytes longer than the plaintext: a secret of
  // 6 bytes takes 34.
  size_t colon = obj->data.find(':');
  ASSERT_NE(colon, std::string::npos);
  auto sealed = base64::Decode(obj->data.substr(colon + 1));
  ASSERT_TRUE(base64::Decode(obj->data.substr(0, colon)) && sealed);
  EXPECT_EQ(sealed->size(), 12u + kSealedSecret.size() + 16u);
  // The object's name goes along with each KMS call, for decrypting as for encrypting; this is
  // what ties the data key to its object.
  EXPECT_EQ(gcp.KmsCalls().back(), std::make_pair(std::string("encrypt"), std::string("api/key")));
  ExpectSealed("secrets-bucket", "api/key", kSealedSecret);

  auto read = b.Read("secrets-bucket", "api/key");
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ(*read, kSealedSecret);
  EXPECT_EQ(gcp.KmsCalls().back(), std::make_pair(std::string("decrypt"), std::string("api/key")));

  // The key name is left empty, which an update of an existing secret allows. The final false
  // means that a missing secret is not created.
  BerglasUpdateRequest up{"secrets-bucket", "api/key", "", "second", 0, 0, false};
  auto updated = b.Update(up);
  ASSERT_TRUE(updated.ok()) << updated.error().Text();
  EXPECT_GT(updated->generation, created->generation);
  // With both generations given as 0, Update takes the preconditions from the object it has just
  // read, so the upload succeeds only if nobody has written in between.
  EXPECT_EQ(gcp.UploadQueries().back(), "uploadType=multipart&ifGenerationMatch=" +
                                            std::to_string(created->generation) + "&ifMetagenerationMatch=1");
  EXPECT_EQ(*b.Read("secrets-bucket", "api/key"), "second");
  // A generation asked for by number is the one read (the fake keeps only the current one).
  EXPECT_FALSE(b.Read("secrets-bucket", "api/key", created->generation).ok());
}

TEST_F(BerglasTest, ConflictsAndMissingSecrets) {
  BerglasClient b = Client();
  ASSERT_TRUE(b.Create("secrets-bucket", "s", CloudGcp::kKmsKey, "v").ok());
  auto dup = b.Create("secrets-bucket", "s", CloudGcp::kKmsKey, "v");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().Text(), "secret already exists");

  // Makes the fake change the object after Update has read it and before its upload arrives. The
  // precondition then fails, and the other writer's content must stay, even though this update may
  // create secrets.
  gcp.ConcurrentWriteBeforeNextUpload();
  auto raced = b.Update({"secrets-bucket", "s", CloudGcp::kKmsKey, "mine", 0, 0, true});
  ASSERT_FALSE(raced.ok());
  EXPECT_EQ(raced.error().Text(), "secret modified between read and write");
  EXPECT_EQ(gcp.GetObject("secrets-bucket", "s")->data, "written by someone else");

  auto missing = b.Read("secrets-bucket", "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "secret does not exist");
  auto no_create = b.Update({"secrets-bucket", "none", CloudGcp::kKmsKey, "x", 0, 0, false});
  EXPECT_EQ(no_create.error().Text(), "secret does not exist");
  auto created = b.Update({"secrets-bucket", "none", CloudGcp::kKmsKey, "x", 0, 0, true});
  ASSERT_TRUE(created.ok()) << created.error().Text();
  // Generation 0 matches only when no object exists, so a secret created meanwhile by someone else
  // would not be overwritten.
  EXPECT_EQ(gcp.UploadQueries().back(), "uploadType=multipart&ifGenerationMatch=0");
  EXPECT_EQ(*b.Read("secrets-bucket", "none"), "x");
}

TEST_F(BerglasTest, ContentIsBoundToItsObjectAndChecked) {
  BerglasClient b = Client();
  ASSERT_TRUE(b.Create("secrets-bucket", "original", CloudGcp::kKmsKey, "value").ok());
  auto obj = *gcp.GetObject("secrets-bucket", "original");
  obj.generation = 0;
  // The same content and metadata under another name: Read now sends "copy" to KMS, while the data
  // key was encrypted for "original", so KMS refuses it.
  gcp.PutObject("secrets-bucket", "copy", obj);
  auto copied = b.Read("secrets-bucket", "copy");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().Text().rfind("failed to decrypt data key: Cloud KMS: status 400", 0), 0u)
      << copied.error().Text();

  // Each row breaks one stage of Read. The first also has content that is not valid base64, yet
  // the missing key is what gets reported, so the metadata is checked first. The last has
  // well-formed content, so that the key name is what fails.
  struct Case {
    const char* name;
    std::string data;
    std::map<std::string, std::string> metadata;
    const char* error;
  } cases[] = {
      {"no key", "a:b", {}, "secret has no berglas KMS key"},
      {"no colon", "abc", {{kBerglasKmsKeyMetadata, CloudGcp::kKmsKey}}, "invalid berglas secret content"},
      {"two colons", "YQ==:YQ==:YQ==", {{kBerglasKmsKeyMetadata, CloudGcp::kKmsKey}}, "invalid berglas secret content"},
      {"bad base64", "!!:YQ==", {{kBerglasKmsKeyMetadata, CloudGcp::kKmsKey}}, "invalid berglas secret content"},
      {"bad key name",
       "YQ==:YQ==",
       {{kBerglasKmsKeyMetadata, "../../evil"}},
       "failed to decrypt data key: invalid Cloud KMS key name"},
  };
  for (const auto& c : cases) {
    gcp.PutObject("secrets-bucket", c.name, {c.data, 0, 1, "", "", c.metadata});
    auto r = b.Read("secrets-bucket", c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    // Compares the start of the text only, so details may follow the message.
    EXPECT_EQ(r.error().Text().rfind(c.error, 0), 0u) << c.name << ": " << r.error().Text();
  }
}

TEST_F(BerglasTest, NeedsCredentialsForKmsEvenWithTheEmulator) {
  env.Unset("GOOGLE_APPLICATION_CREDENTIALS");
  // New() itself looks for the credentials, so the failure comes before any secret is asked for.
  auto b = BerglasClient::New();
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().Text().rfind("could not find default credentials", 0), 0u);
}

}  // namespace
}  // namespace vault::internal::gcp
