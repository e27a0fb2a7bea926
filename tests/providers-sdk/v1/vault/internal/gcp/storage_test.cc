/*
 * Checks the Cloud Storage client against the loopback service, mostly in emulator mode, which the
 * fixture switches on through STORAGE_EMULATOR_HOST. The tests follow an object through create,
 * read and conditional update, try bad bucket and object names, and vary the emulator setting. The
 * last one turns the emulator off to see tokens sent, and counts them across a plain client and a
 * Berglas client.
 */
#include "providers-sdk/v1/vault/internal/gcp/storage.h"

#include "gcp_fixture.h"
#include "providers-sdk/v1/vault/internal/gcp/berglas.h"

namespace vault::internal::gcp {
namespace {

TEST_F(GcpTest, StorageThroughTheEmulatorWithPreconditions) {
  auto storage = StorageClient::New();
  ASSERT_TRUE(storage.ok()) << storage.error().Text();
  EXPECT_EQ(storage->base_url(), "http://" + gcp.HostPort());

  WriteOptions create;
  // Generation 0 as a precondition means that the object must not exist yet, so the same options
  // fail when they are used a second time below.
  create.if_generation_match = 0;
  create.content_type = "text/plain";
  create.metadata["k"] = "v";
  const std::string name = "dir/sub obj?#";
  // The content holds a line break followed by `--b`, which looks like the start of a multipart
  // boundary, and a NUL. It travels inside a multipart body and must come back byte for byte, all
  // 8 of them.
  auto written = storage->InsertObject("my-bucket", name, std::string("a\r\n--b\0c", 8), create);
  ASSERT_TRUE(written.ok()) << written.error().Text();
  EXPECT_EQ(written->name, name);
  EXPECT_GT(written->generation, 0);
  EXPECT_EQ(gcp.UploadQueries().at(0), "uploadType=multipart&ifGenerationMatch=0");

  auto attrs = storage->GetObjectAttrs("my-bucket", name);
  ASSERT_TRUE(attrs.ok()) << attrs.error().Text();
  EXPECT_EQ(attrs->generation, written->generation);
  EXPECT_EQ(attrs->metageneration, 1);
  EXPECT_EQ(attrs->metadata.at("k"), "v");
  EXPECT_EQ(attrs->content_type, "text/plain");
  auto reqs = gcp.server().Requests();
  // The slash in the name becomes %2F, so the whole name stays one path segment, and `?` and `#`
  // cannot start a query or fragment.
  EXPECT_EQ(reqs.back().target, "/storage/v1/b/my-bucket/o/dir%2Fsub%20obj%3F%23");
  EXPECT_EQ(reqs.back().HeaderCount("Authorization"), 0u);  // emulators take no credentials

  auto data = storage->ReadObject("my-bucket", name, attrs->generation);
  ASSERT_TRUE(data.ok()) << data.error().Text();
  EXPECT_EQ(*data, std::string("a\r\n--b\0c", 8));
  EXPECT_EQ(
      gcp.server().Requests().back().target,
      "/storage/v1/b/my-bucket/o/dir%2Fsub%20obj%3F%23?alt=media&generation=" + std::to_string(attrs->generation));

  // Creating again, or updating from a stale generation, fails with 412.
  auto again = storage->InsertObject("my-bucket", name, "x", create);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(ApiStatus(again.error()), 412);
  WriteOptions stale;
  // One below the current generation cannot match. Even if the current one were 1, the result 0
  // would demand a missing object and fail as well.
  stale.if_generation_match = attrs->generation - 1;
  EXPECT_EQ(ApiStatus(storage->InsertObject("my-bucket", name, "x", stale).error()), 412);
  WriteOptions current;
  current.if_generation_match = attrs->generation;
  current.if_metageneration_match = attrs->metageneration;
  auto updated = storage->InsertObject("my-bucket", name, "new", current);
  ASSERT_TRUE(updated.ok()) << updated.error().Text();
  EXPECT_GT(updated->generation, attrs->generation);

  auto missing = storage->GetObjectAttrs("my-bucket", "nope");
  EXPECT_EQ(ApiStatus(missing.error()), 404);
}

TEST_F(GcpTest, StorageNamesAreChecked) {
  auto storage = StorageClient::New();
  ASSERT_TRUE(storage.ok());
  for (const char* bad : {"", "ab", "Upper", "a/b", "-abc", "abc-", "a b c", "bucket?x"}) {
    auto r = storage->GetObjectAttrs(bad, "o");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Text(), "Cloud Storage: invalid bucket name") << bad;
  }
  // The last name is 1025 bytes long, one more than the 1024 that Cloud Storage allows.
  for (std::string bad :
       {std::string(), std::string("."), std::string(".."), std::string("a\nb"), std::string(1025, 'a')}) {
    EXPECT_FALSE(storage->ReadObject("bucket", bad, 0).ok());
    EXPECT_FALSE(storage->InsertObject("bucket", bad, "x", {}).ok());
  }
  // Bad names must be refused before any request, by reads and writes alike.
  EXPECT_EQ(gcp.server().RequestCount(), 0u);
  EXPECT_TRUE(IsValidBucketName("my_bucket.example-1"));
}

TEST_F(GcpTest, StorageEmulatorHostForms) {
  // The fixture sets the bare host and port; with a scheme and a final slash the base URL must
  // come out the same.
  env.Set("STORAGE_EMULATOR_HOST", "http://" + gcp.HostPort() + "/");
  auto s = StorageClient::New();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->base_url(), "http://" + gcp.HostPort());
  for (const char* bad : {"ftp://127.0.0.1", "127.0.0.1:1?x=y", "user:pw@127.0.0.1"}) {
    env.Set("STORAGE_EMULATOR_HOST", bad);
    EXPECT_FALSE(StorageClient::New().ok()) << bad;
  }
}

TEST_F(GcpTest, StorageWithoutEmulatorSendsTokens) {
  // The fixture has set the emulator host, so it must be unset before the client is made. The base
  // address then points the real-service mode at the loopback server, and TearDown clears it
  // again.
  env.Unset("STORAGE_EMULATOR_HOST");
  SetBaseUrlForTesting(Api::kStorage, gcp.Url());
  gcp.RequireStorageAuth(true);
  gcp.PutObject("bucket", "obj", {"content", 0, 1, "", "", {}});
  auto storage = StorageClient::New();
  ASSERT_TRUE(storage.ok()) << storage.error().Text();
  auto data = storage->ReadObject("bucket", "obj", 0);
  ASSERT_TRUE(data.ok()) << data.error().Text();
  EXPECT_EQ(*data, "content");

  // Berglas shares one token between Cloud Storage and Cloud KMS.
  auto berglas = BerglasClient::New();
  ASSERT_TRUE(berglas.ok()) << berglas.error().Text();
  ASSERT_TRUE(berglas->Create("bucket", "s", testutil::CloudGcp::kKmsKey, "v").ok());
  EXPECT_EQ(*berglas->Read("bucket", "s"), "v");
  EXPECT_EQ(gcp.TokensIssued(), 2u);  // one for the plain client above, one for Berglas
}

}  // namespace
}  // namespace vault::internal::gcp
