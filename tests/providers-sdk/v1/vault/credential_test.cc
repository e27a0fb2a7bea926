/*
 * Exercises the step that normalises a credential before use, the decoding of a stored vault
 * secret into a credential, the getters' handling of null, and the redacted text form. The table
 * test builds input and expectation with the same helper, runs PreProcess and compares whole
 * messages, then runs it again to look for further changes. The decoding tests feed one secret per
 * encoding through Credential and expect the result to be normalised already, with its id taken
 * from the vault key. Several tests plant recognisable values and then check that they do not turn
 * up in error or redacted text.
 */
#include "providers-sdk/v1/vault/credential.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers-sdk/v1/vault/json.h"
#include "testutil/env.h"

namespace vault {

namespace v1 = ::vindlux::providers::v1;

namespace {

using google::protobuf::util::MessageDifferencer;

// Holds just the fields that PreProcess reads or writes. The defaults let a table row name only
// what matters to it, and a field left out of an expectation is still compared, as empty.
struct Fields {
  v1::CredentialType type = v1::undefined;
  std::string secret = "";
  std::string password = "";
  std::string private_key = "";
  std::string env = "";
};

// The id, user and key path are the same for input and expectation, so the whole-message
// comparison also fails if PreProcess touches one of them.
v1::Credential Make(const Fields& f) {
  v1::Credential c;
  c.set_secret_id("id-1");
  c.set_user("admin");
  c.set_private_key_path("/keys/a");
  c.set_type(f.type);
  c.set_secret(f.secret);
  c.set_password(f.password);
  c.set_private_key(f.private_key);
  c.set_env(f.env);
  return c;
}

class PreProcessTest : public ::testing::Test {
 protected:
  // One variable is set and the other removed, so the env cases give the same result whatever the
  // test process inherited.
  void SetUp() override {
    env_.Set("VX_TEST_CRED", "from-env");
    env_.Unset("VX_TEST_UNSET");
  }
  testutil::ScopedEnv env_;
};

TEST_F(PreProcessTest, Table) {
  struct Case {
    std::string name;
    Fields in;
    Fields want;
  };
  // PreProcess works in order: a private key moves into secret, then a password does if the type
  // allows it, then type env is resolved. In "env overwrites a key", KEY first lands in secret and
  // is then replaced by "from-env". In "env not set" the expected secret is empty, so the stale
  // value must be cleared and not kept.
  const std::vector<Case> cases = {
      {"password moves into secret", {.password = "pw"}, {.type = v1::password, .secret = "pw"}},
      {"typed password",
       {.type = v1::password, .secret = "old", .password = "pw"},
       {.type = v1::password, .secret = "pw"}},
      {"private key moves into secret", {.private_key = "KEY"}, {.type = v1::private_key, .secret = "KEY"}},
      {"private key keeps another type",
       {.type = v1::ssh_agent, .private_key = "KEY"},
       {.type = v1::ssh_agent, .secret = "KEY"}},
      // Step 1 empties private_key, step 2 then overwrites the key.
      {"password wins over key for type password",
       {.type = v1::password, .password = "pw", .private_key = "KEY"},
       {.type = v1::password, .secret = "pw"}},
      // Step 1 sets the type to private_key, so step 2 skips the password.
      {"key wins for undefined",
       {.password = "pw", .private_key = "KEY"},
       {.type = v1::private_key, .secret = "KEY", .password = "pw"}},
      {"env with blanks",
       {.type = v1::env, .env = "  VX_TEST_CRED\t"},
       {.type = v1::password, .secret = "from-env", .env = "  VX_TEST_CRED\t"}},
      {"env not set",
       {.type = v1::env, .secret = "stale", .env = "VX_TEST_UNSET"},
       {.type = v1::password, .env = "VX_TEST_UNSET"}},
      {"env overwrites a key",
       {.type = v1::env, .private_key = "KEY", .env = "VX_TEST_CRED"},
       {.type = v1::password, .secret = "from-env", .env = "VX_TEST_CRED"}},
      {"bearer keeps its password", {.type = v1::bearer, .password = "tok"}, {.type = v1::bearer, .password = "tok"}},
      {"already normalised", {.type = v1::password, .secret = "s"}, {.type = v1::password, .secret = "s"}},
      {"nothing at all", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v1::Credential cred = Make(c.in);
    PreProcess(&cred);
    v1::Credential want = Make(c.want);
    EXPECT_TRUE(MessageDifferencer::Equals(cred, want))
        << "got " << RedactedString(cred) << " secret=" << cred.secret() << " password=" << cred.password();

    // For these rows a second run must be a no-op, because a credential may already be normalised
    // when it arrives here.
    v1::Credential again = cred;
    PreProcess(&again);
    EXPECT_TRUE(MessageDifferencer::Equals(again, cred)) << "second run changed it";
  }
  // Null must be accepted; this passes simply by not crashing.
  PreProcess(nullptr);
}

// The one combination here that is not stable after one run. The type is still env when the
// password step looks at it, so "pw" stays put and secret becomes "from-env" with type password.
// On the second run the type is password, so "pw" moves over and replaces "from-env".
TEST_F(PreProcessTest, EnvWithPasswordNeedsTwoRuns) {
  v1::Credential cred = Make({.type = v1::env, .password = "pw", .env = "VX_TEST_CRED"});
  PreProcess(&cred);
  EXPECT_EQ(cred.type(), v1::password);
  EXPECT_EQ(cred.secret(), "from-env");
  EXPECT_EQ(cred.password(), "pw");
  PreProcess(&cred);
  EXPECT_EQ(cred.secret(), "pw");
  EXPECT_EQ(cred.password(), "");
  EXPECT_EQ(cred.env(), "VX_TEST_CRED");
}

// The key is fixed so that tests can tell an id taken from the vault key from one found inside the
// data.
v1::Secret MakeSecret(v1::SecretEncoding encoding, std::string data) {
  v1::Secret s;
  s.set_key("vault-key");
  s.set_data(std::move(data));
  s.set_encoding(encoding);
  return s;
}

TEST(SecretCredential, ByEncoding) {
  // The explicit length 3 keeps the zero byte and the "w" behind it; a plain literal would end at
  // "p". Binary data goes into secret unchanged, and the type stays undefined.
  auto binary = Credential(MakeSecret(v1::encoding_binary, std::string("p\0w", 3)));
  ASSERT_TRUE(binary.ok());
  EXPECT_EQ(binary->secret_id(), "vault-key");
  EXPECT_EQ(binary->secret(), std::string("p\0w", 3));
  EXPECT_EQ(binary->type(), v1::undefined);
  EXPECT_EQ(binary->user(), "");

  auto json = Credential(MakeSecret(
      v1::encoding_json, "{\"secret_id\":\"ignored\",\"type\":\"password\",\"user\":\"admin\",\"password\":\"pw\"}"));
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->secret_id(), "vault-key");  // the key wins over the data
  EXPECT_EQ(json->user(), "admin");
  EXPECT_EQ(json->secret(), "pw");
  EXPECT_EQ(json->password(), "");
  EXPECT_EQ(json->type(), v1::password);

  // The stored message carries no id and no type. The id has to come from the vault key, and
  // private_key as type shows that PreProcess ran after parsing.
  v1::Credential stored;
  stored.set_user("root");
  stored.set_private_key("KEY");
  auto proto = Credential(MakeSecret(v1::encoding_proto, stored.SerializeAsString()));
  ASSERT_TRUE(proto.ok());
  EXPECT_EQ(proto->user(), "root");
  EXPECT_EQ(proto->secret(), "KEY");
  EXPECT_EQ(proto->private_key(), "");
  EXPECT_EQ(proto->type(), v1::private_key);
  EXPECT_EQ(proto->secret_id(), "vault-key");
}

TEST(SecretCredential, Failures) {
  struct Case {
    v1::SecretEncoding encoding;
    std::string data;
    std::string error;  // whole text, or the prefix when ending in ": "
  };
  const std::vector<Case> cases = {
      {v1::encoding_undefined, "x", "unknown secret format: unknown secret encoding"},
      {static_cast<v1::SecretEncoding>(7), "x", "unknown secret format: unknown secret encoding"},
      {v1::encoding_json, "password=hunter2", "unknown secret format: "},
      {v1::encoding_json, "{\"password\":7}", "unknown secret format: "},
      {v1::encoding_proto, "\xff\xff\xff hunter2", "unknown secret format: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto got = Credential(MakeSecret(c.encoding, c.data));
    ASSERT_FALSE(got.ok());
    std::string text = got.error().Text();
    // A parser's own wording follows the prefix in these cases, so only the prefix is compared,
    // plus the fact that some detail comes after it.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.error)) << text;
      EXPECT_GT(text.size(), c.error.size());
    } else {
      EXPECT_EQ(text, c.error);
    }
    // Holds for every row, but matters for those whose data contains "hunter2": a failed parse
    // must not quote its input.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  }
}

TEST(CredentialGetters, NullReadsAsEmpty) {
  const v1::Credential* none = nullptr;
  EXPECT_EQ(GetSecret(none), "");
  EXPECT_EQ(GetUser(none), "");
  EXPECT_EQ(GetType(none), v1::undefined);
  EXPECT_EQ(GetEnv(none), "");
  // GetKey is overloaded for Secret and SecretID, so a bare nullptr would be ambiguous; the casts
  // choose the overload.
  EXPECT_EQ(GetKey(static_cast<const v1::Secret*>(nullptr)), "");
  EXPECT_EQ(GetEncoding(nullptr), v1::encoding_undefined);
  EXPECT_EQ(GetKey(static_cast<const v1::SecretID*>(nullptr)), "");

  v1::Credential c = Make({.type = v1::password, .secret = "s3cret"});
  EXPECT_EQ(GetSecret(&c), "s3cret");
  EXPECT_EQ(GetUser(&c), "admin");
}

TEST(RedactedString, HidesSecretsOnly) {
  v1::Credential c = Make({.type = v1::password,
                           .secret = "s3cret",
                           .password = "hunter2",
                           .private_key = "-----BEGIN KEY",
                           .env = "HOME"});
  std::string text = RedactedString(c);
  EXPECT_EQ(text,
            "secret_id: \"id-1\" type: password user: \"admin\" secret: <redacted> password: <redacted> "
            "private_key: <redacted> private_key_path: \"/keys/a\" env: \"HOME\"");
  // Unset fields are left out altogether, so an empty message gives empty text and not a row of
  // redacted marks.
  EXPECT_EQ(RedactedString(v1::Credential()), "");

  v1::Secret s = MakeSecret(v1::encoding_json, "{\"password\":\"hunter2\"}");
  EXPECT_EQ(RedactedString(s), "key: \"vault-key\" data: <redacted> encoding: encoding_json");

  // Option values are hidden according to their key, and "Token" is caught despite its capital
  // letter. The entries are inserted as path, password, Token but printed in byte order, where
  // capitals come first, which keeps the text stable.
  v1::VaultConfiguration cfg;
  cfg.set_name("files");
  cfg.set_type(v1::EncryptedFile);
  (*cfg.mutable_options())["path"] = "/tmp/v";
  (*cfg.mutable_options())["password"] = "hunter2";
  (*cfg.mutable_options())["Token"] = "t0k";
  EXPECT_EQ(RedactedString(cfg),
            "name: \"files\" type: EncryptedFile options { key: \"Token\" value: <redacted> } "
            "options { key: \"password\" value: <redacted> } options { key: \"path\" value: \"/tmp/v\" }");
}

}  // namespace
}  // namespace vault
