/*
 * Checks the JSON form of the vault messages in both directions, as text and as embedded JSON
 * values. Writing is compared with exact strings, because field order, left-out zero values and
 * enumeration names are part of the format. Reading is checked for loose key matching, for merging
 * into a message that already holds data, and for failures that leave the message as it was and
 * keep secret values out of the error text.
 */
#include "providers-sdk/v1/vault/json.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vault {

namespace v1 = ::vindlux::providers::v1;

namespace {

using google::protobuf::util::MessageDifferencer;

// Sets eight fields to values that are not zero, so a field lost on the way or changed by a failed
// read shows up in a comparison. The secret holds a NUL and 0xff, so it cannot pass as plain text.
v1::Credential FullCredential() {
  v1::Credential c;
  c.set_secret_id("s1");
  c.set_type(v1::password);
  c.set_user("admin");
  c.set_secret(std::string("\x00\x01\xff", 3));
  c.set_password("pw");
  c.set_private_key("k");
  c.set_private_key_path("/p");
  c.set_env("E");
  return c;
}

TEST(VaultMessageJSON, CredentialWrittenInFieldOrderAndReadBack) {
  v1::Credential c = FullCredential();
  auto text = MarshalJSON(c);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  // Bytes fields are written as base64: 00 01 ff splits into the 6-bit groups 0, 0, 7 and 63,
  // which gives `AAH/`, without padding because there are three bytes.
  EXPECT_EQ(*text,
            "{\"secret_id\":\"s1\",\"type\":\"password\",\"user\":\"admin\",\"secret\":\"AAH/\","
            "\"password\":\"pw\",\"private_key\":\"k\",\"private_key_path\":\"/p\",\"env\":\"E\"}");
  v1::Credential back;
  ASSERT_TRUE(UnmarshalJSON(*text, &back).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(back, c)) << back.ShortDebugString();
}

TEST(VaultMessageJSON, ZeroValuesAreLeftOut) {
  EXPECT_EQ(*MarshalJSON(v1::Credential()), "{}");
  EXPECT_EQ(*MarshalJSON(v1::Secret()), "{}");
  EXPECT_EQ(*MarshalJSON(v1::VaultConfiguration()), "{}");
  v1::Credential c;
  c.set_user("u");  // type undefined: no "type" key
  EXPECT_EQ(*MarshalJSON(c), "{\"user\":\"u\"}");
}

TEST(VaultMessageJSON, SecretRoundTripsWithEveryEncoding) {
  // Encoding 0 is the zero value, so it is left out of the text and must still compare equal after
  // reading.
  for (int n = 0; n <= 3; ++n) {
    v1::Secret s;
    s.set_key("k");
    s.set_label("l");
    s.set_data("{\"user\":\"x\"}");
    s.set_encoding(static_cast<v1::SecretEncoding>(n));
    auto text = MarshalJSON(s);
    ASSERT_TRUE(text.ok());
    v1::Secret back;
    ASSERT_TRUE(UnmarshalJSON(*text, &back).ok()) << *text;
    EXPECT_TRUE(MessageDifferencer::Equals(back, s)) << *text;
  }
  v1::Secret s;
  s.set_encoding(v1::encoding_binary);
  EXPECT_EQ(*MarshalJSON(s), "{\"encoding\":\"encoding_binary\"}");
}

TEST(VaultMessageJSON, VaultConfigurationOptionsInByteOrder) {
  v1::VaultConfiguration cfg;
  cfg.set_name("prod");
  cfg.set_type(v1::HashiCorp);
  (*cfg.mutable_options())["url"] = "http://127.0.0.1:8200";
  (*cfg.mutable_options())["Zeta"] = "z";
  (*cfg.mutable_options())["a"] = "";
  auto text = MarshalJSON(cfg);
  ASSERT_TRUE(text.ok());
  // Byte order puts `Zeta` first, since `Z` (0x5a) sorts before `a` (0x61). An option with an
  // empty value is kept, unlike an empty field of a message.
  EXPECT_EQ(*text,
            "{\"name\":\"prod\",\"type\":\"hashicorp-vault\",\"options\":{\"Zeta\":\"z\",\"a\":\"\","
            "\"url\":\"http://127.0.0.1:8200\"}}");
  v1::VaultConfiguration back;
  ASSERT_TRUE(UnmarshalJSON(*text, &back).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(back, cfg));

  // Schema names and numbers read too.
  ASSERT_TRUE(UnmarshalJSON("{\"type\":\"GCPBerglas\"}", &back).ok());
  EXPECT_EQ(back.type(), v1::GCPBerglas);
  // `back` is not reset between these reads; each one replaces the type left by the one before.
  ASSERT_TRUE(UnmarshalJSON("{\"type\":9}", &back).ok());
  EXPECT_EQ(back.type(), v1::Memory);
}

TEST(VaultMessageJSON, UnnamedEnumNumbersFailToWrite) {
  v1::Credential c;
  // The message can hold a number that the schema does not name. Writing it must fail instead of
  // putting out a value without a name.
  c.set_type(static_cast<v1::CredentialType>(42));
  auto text = MarshalJSON(c);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().Text(), "could not marshal CredentialType");

  v1::VaultConfiguration cfg;
  cfg.set_type(static_cast<v1::VaultType>(42));
  EXPECT_FALSE(MarshalJSON(cfg).ok());
}

TEST(VaultMessageJSON, KeyMatchingAndNull) {
  v1::Credential c;
  // Keys match whatever their case, but underscores count: `Secret_Id` sets secret_id, while
  // `PrivateKeyPath` matches nothing and is skipped like `extra`.
  ASSERT_TRUE(UnmarshalJSON("{\"USER\":\"u\",\"Secret_Id\":\"id\",\"PrivateKeyPath\":\"x\",\"extra\":[1,{}],"
                            "\"TYPE\":\"bearer\"}",
                            &c)
                  .ok());
  EXPECT_EQ(c.user(), "u");
  EXPECT_EQ(c.secret_id(), "id");
  EXPECT_EQ(c.type(), v1::bearer);
  EXPECT_EQ(c.private_key_path(), "");  // the JSON name of the schema is not a key here

  // Exact match first, then the case-insensitive one, in document order.
  ASSERT_TRUE(UnmarshalJSON("{\"user\":\"exact\",\"User\":\"later\"}", &c).ok());
  // Both keys set the same field, so the one later in the text wins, even over the exact spelling.
  EXPECT_EQ(c.user(), "later");

  // null keeps text, bytes and maps; it resets an enumeration.
  c = FullCredential();
  ASSERT_TRUE(UnmarshalJSON("{\"user\":null,\"secret\":null,\"type\":null}", &c).ok());
  EXPECT_EQ(c.user(), "admin");
  EXPECT_EQ(c.secret(), FullCredential().secret());
  EXPECT_EQ(c.type(), v1::undefined);

  v1::VaultConfiguration cfg;
  (*cfg.mutable_options())["a"] = "1";
  ASSERT_TRUE(UnmarshalJSON("{\"options\":null}", &cfg).ok());
  EXPECT_EQ(cfg.options().at("a"), "1");
  // Reading adds to the map already there: `a` from before plus `b` and `c` makes three. A null
  // entry still creates its key, with an empty value.
  ASSERT_TRUE(UnmarshalJSON("{\"options\":{\"b\":\"2\",\"c\":null}}", &cfg).ok());
  EXPECT_EQ(cfg.options().size(), 3u);
  EXPECT_EQ(cfg.options().at("c"), "");

  // A top-level null changes nothing.
  ASSERT_TRUE(UnmarshalJSON("null", &c).ok());
  EXPECT_EQ(c.user(), "admin");
}

TEST(VaultMessageJSON, FailuresLeaveTheMessageAndNeverQuoteData) {
  struct Case {
    std::string json;
    std::string error;  // empty: only check that it fails
  };
  // Three cases put a good `user` before the bad field, so a reader that stored fields as it went
  // would leave `x` behind. `Password` fails because enumeration values, unlike keys, must match
  // in case. The word `hunter2` stands for secret data that no error may repeat.
  const std::vector<Case> cases = {
      {"{\"user\":\"x\",\"secret\":\"not base64!\"}", "illegal base64 data in field secret"},
      {"{\"user\":\"x\",\"password\":5}", "cannot unmarshal number into field password of type string"},
      {"{\"user\":\"x\",\"type\":\"Password\"}", "unknown type value: \"Password\""},
      {"[\"hunter2\"]", "cannot unmarshal array into Credential"},
      {"{\"password\":\"hunter2\"", "unexpected end of JSON input"},
      {"{\"password\":hunter2}", ""},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    v1::Credential cred = FullCredential();
    multierr::Error err = UnmarshalJSON(c.json, &cred);
    ASSERT_FALSE(err.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(err.Text(), c.error);
    }
    EXPECT_EQ(err.Text().find("hunter2"), std::string::npos);
    // Compares the whole message, so a partly applied read fails here too.
    EXPECT_TRUE(MessageDifferencer::Equals(cred, FullCredential()));
  }

  v1::VaultConfiguration cfg;
  multierr::Error err = UnmarshalJSON("{\"options\":{\"token\":7}}", &cfg);
  EXPECT_EQ(err.Text(), "cannot unmarshal number into field options of type string");
  EXPECT_TRUE(cfg.options().empty());
  err = UnmarshalJSON("{\"type\":\"hashicorp\"}", &cfg);
  // The name must be complete, as in `hashicorp-vault`. Here the message shows the value bare,
  // while the credential type error above keeps its JSON quotes.
  EXPECT_EQ(err.Text(), "unknown type value: hashicorp");
}

TEST(VaultMessageJSON, DeeplyNestedEnumValueIsAnError) {
  // The brackets balance, so this is well-formed JSON nested 100000 levels deep. Code that
  // recursed once per level could run out of stack, and the error must shorten the value to
  // `[...]`.
  std::string deep = "{\"type\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  v1::Credential c;
  multierr::Error err = UnmarshalJSON(deep, &c);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "unknown type value: [...]");
}

TEST(VaultMessageJSON, EmbeddedForms) {
  auto value = ToJSON(FullCredential());
  ASSERT_TRUE(value.ok());
  EXPECT_EQ((*value)["user"], "admin");
  // The embedded value keeps field order too; an object with sorted keys would begin with `env`.
  EXPECT_EQ(value->begin().key(), "secret_id");
  v1::Credential back;
  ASSERT_TRUE(FromJSON(*value, &back).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(back, FullCredential()));

  v1::SecretID id;
  // Keys match without regard to case in the embedded form as well, so `Key` fills key.
  ASSERT_TRUE(FromJSON(nlohmann::ordered_json{{"Key", "abc"}}, &id).ok());
  EXPECT_EQ(id.key(), "abc");
  v1::VaultInfo info;
  info.set_name("In-Memory Vault");
  EXPECT_EQ(*MarshalJSON(info), "{\"name\":\"In-Memory Vault\"}");
}

}  // namespace
}  // namespace vault
