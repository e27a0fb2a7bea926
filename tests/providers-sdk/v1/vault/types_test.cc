/*
 * Runs tables of inputs through the text and JSON conversions of three vault enums. String and
 * Value turn a number into text, NewVaultType turns text back into a number, and MarshalJSON and
 * UnmarshalJSON do the same for JSON. The three enums follow different rules for case, spaces and
 * error wording, so each reader has a test of its own. Those tests share RunReadCases, to which
 * they hand a table and a start value.
 */
#include "providers-sdk/v1/vault/types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vault {

namespace v1 = ::vindlux::providers::v1;

namespace {

// String falls back to decimal digits, sign included, for a number without a name, so it gives
// text even where MarshalJSON fails.
TEST(VaultEnumText, NamesAndUnnamedNumbers) {
  EXPECT_EQ(String(v1::private_key), "private_key");
  EXPECT_EQ(String(v1::env), "env");
  EXPECT_EQ(String(static_cast<v1::CredentialType>(11)), "11");
  EXPECT_EQ(String(v1::encoding_json), "encoding_json");
  EXPECT_EQ(String(static_cast<v1::SecretEncoding>(-3)), "-3");
  EXPECT_EQ(String(v1::KeyRing), "KeyRing");
  EXPECT_EQ(String(static_cast<v1::VaultType>(12)), "12");

  // The text form is its own table; 12 has none, while String gives digits.
  auto twelve = static_cast<v1::VaultType>(12);
  EXPECT_EQ(Value(twelve), "");
  EXPECT_EQ(Value(&twelve), "");
  // The pointer overload reads null as having no text, the same answer as for a number outside the
  // table.
  EXPECT_EQ(Value(nullptr), "");
  EXPECT_EQ(Value(static_cast<v1::VaultType>(-1)), "");
}

TEST(VaultEnumText, VaultTypeTableReadsBothForms) {
  // The row index is the enum number, so rows must stay in numeric order: row 4 is checked as type
  // 4, written "hashicorp-vault" and named "HashiCorp".
  const std::vector<std::pair<std::string, std::string>> table = {
      {"none", "None"},
      {"keyring", "KeyRing"},
      {"linux-kernel-keyring", "LinuxKernelKeyring"},
      {"encrypted-file", "EncryptedFile"},
      {"hashicorp-vault", "HashiCorp"},
      {"gcp-secret-manager", "GCPSecretsManager"},
      {"aws-secrets-manager", "AWSSecretsManager"},
      {"aws-parameter-store", "AWSParameterStore"},
      {"gcp-berglas", "GCPBerglas"},
      {"memory", "Memory"},
  };
  for (size_t i = 0; i < table.size(); ++i) {
    auto type = static_cast<v1::VaultType>(i);
    SCOPED_TRACE(table[i].first);
    EXPECT_EQ(Value(type), table[i].first);
    EXPECT_EQ(String(type), table[i].second);
    auto from_text = NewVaultType(table[i].first);
    ASSERT_TRUE(from_text.ok());
    EXPECT_EQ(*from_text, type);
    auto from_name = NewVaultType(table[i].second);
    ASSERT_TRUE(from_name.ok());
    EXPECT_EQ(*from_name, type);
  }
}

// Two lookups accept different spellings. Text forms match after trimming and lower-casing, so "
// Hashicorp-Vault " gives 4. Schema names must match exactly: "LinuxKernelKeyring " with its blank
// is no name, and trimmed and lower-cased it is no text form either, as that one has dashes.
TEST(VaultEnumText, NewVaultTypeEdges) {
  struct Case {
    std::string text;
    int want;  // -1: fails
  };
  const std::vector<Case> cases = {
      {" Hashicorp-Vault ", 4},
      {"\tMEMORY\n", 9},
      {"HashiCorp", 4},             // exact schema name
      {"hashicorp", -1},            // neither a text form nor exact
      {"gcp-secrets-manager", -1},  // the text form is singular
      {"LinuxKernelKeyring ", -1},  // schema names are not trimmed
      {"hashiCorp", -1},            // nor case-folded
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    auto got = NewVaultType(c.text);
    if (c.want < 0) {
      ASSERT_FALSE(got.ok());
      // The error repeats the input as given, before trimming or lower-casing, so outer blanks
      // stay visible in it.
      EXPECT_EQ(got.error().Text(), "unknown type value: " + c.text);
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(VaultEnumJSON, Writers) {
  // VaultType is written in its dashed text form, while the other two enums are written by their
  // schema names.
  EXPECT_EQ(*MarshalJSON(v1::HashiCorp), "\"hashicorp-vault\"");
  EXPECT_EQ(*MarshalJSON(v1::None), "\"none\"");
  EXPECT_EQ(*MarshalJSON(v1::private_key), "\"private_key\"");
  EXPECT_EQ(*MarshalJSON(v1::undefined), "\"undefined\"");
  EXPECT_EQ(*MarshalJSON(v1::encoding_binary), "\"encoding_binary\"");

  // Writing a number without a name is an error for all three enums, so a writer never emits bare
  // digits in these cases.
  auto ct = MarshalJSON(static_cast<v1::CredentialType>(99));
  ASSERT_FALSE(ct.ok());
  EXPECT_EQ(ct.error().Text(), "could not marshal CredentialType");
  EXPECT_FALSE(MarshalJSON(static_cast<v1::VaultType>(42)).ok());
  EXPECT_FALSE(MarshalJSON(static_cast<v1::SecretEncoding>(4)).ok());
}

// Each reader: start from a sentinel, read, compare the value or the error.
// A failed read leaves the sentinel.
template <class T>
struct ReadCase {
  std::string json;
  int want;           // expected value on success
  std::string error;  // non-empty: the read fails with this text
};

template <class T>
void RunReadCases(const std::vector<ReadCase<T>>& cases, T sentinel) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh copy for each case keeps one result from leaking into the next.
    T value = sentinel;
    multierr::Error err = UnmarshalJSON(&value, c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(err.ok()) << err.Text();
      EXPECT_EQ(value, c.want);
    } else {
      ASSERT_FALSE(err.ok());
      // An error of "*" asks only that the read fails and leaves the wording open.
      if (c.error != "*") {
        EXPECT_EQ(err.Text(), c.error);
      }
      EXPECT_EQ(value, sentinel);
    }
  }
}

TEST(VaultEnumJSON, VaultTypeReader) {
  // Numbers need no name but must fit 32 signed bits: -2147483648 is the lowest accepted, and
  // 2147483648 is one past the highest. A null is a successful read that stores 0 over the start
  // value. In failing rows the 0 is a filler that is not compared.
  RunReadCases<v1::VaultType>(
      {
          {"42", 42, ""},  // any number in range, taken unchanged
          {"null", 0, ""},
          {"\"keyring\"", 1, ""},
          {"\" Linux-Kernel-Keyring \"", 2, ""},
          {"\"GCPBerglas\"", 8, ""},
          {"-2147483648", -2147483648, ""},
          {"\"hashicorp\"", 0, "unknown type value: hashicorp"},  // NewVaultType's error, no quotes
          {"2147483648", 0, "*"},
          {"1.5", 0, "*"},
          {"true", 0, "*"},
          {"{}", 0, "*"},
          {"nope", 0, "*"},
      },
      v1::Memory);

  // 42 reads but has no text form to write.
  v1::VaultType t = v1::None;
  ASSERT_TRUE(UnmarshalJSON(&t, "42").ok());
  EXPECT_FALSE(MarshalJSON(t).ok());
}

TEST(VaultEnumJSON, CredentialTypeReader) {
  // Strings are trimmed but keep their case, and errors quote the raw JSON, quotes included,
  // unlike VaultType's. 4294967296 is 2 to the power 32, which would turn into 0 if cut to 32
  // bits, so its error shows that the range is checked first.
  RunReadCases<v1::CredentialType>(
      {
          {"\"  password \"", 1, ""},
          {"\"private_key\"", 2, ""},
          {"7", 7, ""},
          {"99", 99, ""},
          {"null", 0, ""},
          {"\"Password\"", 0, "unknown type value: \"Password\""},  // case is kept
          {"\"\"", 0, "unknown type value: \"\""},
          {"[1]", 0, "unknown type value: [1]"},
          {"true", 0, "unknown type value: true"},
          {"4294967296", 0, "unknown type value: 4294967296"},
          {"2.0", 0, "unknown type value: 2.0"},
      },
      v1::bearer);
}

TEST(VaultEnumJSON, SecretEncodingReader) {
  // This reader trims, ignores case and takes a name with or without its "encoding_" prefix, so
  // "JSON" and "ENCODING_JSON" both give 1.
  RunReadCases<v1::SecretEncoding>(
      {
          {"\"JSON\"", 1, ""},
          {"\" Binary \"", 3, ""},
          {"\"proto\"", 2, ""},
          {"3", 3, ""},
          {"null", 0, ""},
          // What the writer produces reads back.
          {"\"encoding_binary\"", 3, ""},
          {"\"ENCODING_JSON\"", 1, ""},
          {"\"\"", 0, "unknown type value: \"\""},  // "encoding_" alone is no name
          {"\"encoding_\"", 0, "unknown type value: \"encoding_\""},
          {"\"text\"", 0, "unknown type value: \"text\""},
          {"{\"a\":1}", 0, "unknown type value: {\"a\":1}"},
      },
      v1::encoding_proto);

  for (int n = 0; n <= 3; ++n) {
    auto e = static_cast<v1::SecretEncoding>(n);
    auto written = MarshalJSON(e);
    ASSERT_TRUE(written.ok());
    // 9 lies outside the loop's 0 to 3, so a read that reported success without storing anything
    // would fail the comparison.
    v1::SecretEncoding back = static_cast<v1::SecretEncoding>(9);
    ASSERT_TRUE(UnmarshalJSON(&back, *written).ok()) << *written;
    EXPECT_EQ(back, e);
  }
}

}  // namespace
}  // namespace vault
