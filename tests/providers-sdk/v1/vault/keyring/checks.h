// What every keyring kind must do, checked the same way for each.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "providers-sdk/v1/vault/keyring/process.h"
#include "providers-sdk/v1/vault/vault.h"

namespace vault::keyring::testing {

inline std::shared_ptr<vindlux::providers::v1::Secret> MakeSecret(
    const std::string& key, const std::string& data, const std::string& label = "",
    vindlux::providers::v1::SecretEncoding encoding = vindlux::providers::v1::encoding_undefined) {
  auto s = std::make_shared<vindlux::providers::v1::Secret>();
  s->set_key(key);
  s->set_data(data);
  s->set_label(label);
  s->set_encoding(encoding);
  return s;
}

inline vindlux::providers::v1::SecretID Id(const std::string& key) {
  vindlux::providers::v1::SecretID id;
  id.set_key(key);
  return id;
}

inline std::string UniqueName(const std::string& prefix) {
  std::random_device rd;
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

// What one of the user's own tools (pass, keyctl, secret-tool) prints; the
// run must succeed.
inline std::string RunTool(const std::vector<std::string>& argv, const std::string& input = "") {
  auto r = RunProcess(argv, input, std::chrono::seconds(60));
  const bool ran = r.ok() && r->exit_code == 0;
  EXPECT_TRUE(ran) << argv[0] << " " << argv[1] << ": " << (r.ok() ? r->err : r.error().Text());
  return ran ? r->out : std::string();
}

// Whether a kind keeps an item's label; one whose store has no place for it
// reads the key back as the label.
enum class Label { kKept, kIsTheKey };

// Stores and reads back through one vault: label kept (or the key), encoding
// set to JSON, a second Set replaces the first, binary data survives, a key
// never stored is not found.
inline void ExpectRoundTrips(vault::Vault& v, const std::string& key, Label label = Label::kKept) {
  auto want_label = [&](const std::string& given) { return label == Label::kKept ? given : key; };
  auto id = v.Set({}, MakeSecret(key, R"({"user":"alice","password":"s3cret"})", "Alice's login"));
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(id->key(), key);
  auto got = v.Get({}, &*id);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ((*got)->key(), key);
  EXPECT_EQ((*got)->label(), want_label("Alice's login"));
  EXPECT_EQ((*got)->data(), R"({"user":"alice","password":"s3cret"})");
  EXPECT_EQ((*got)->encoding(), vindlux::providers::v1::encoding_json);

  const std::string binary("\0\x01\xff\xfe{}\n", 7);
  ASSERT_TRUE(v.Set({}, MakeSecret(key, binary, "second", vindlux::providers::v1::encoding_json)).ok());
  got = v.Get({}, &*id);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ((*got)->data(), binary);
  EXPECT_EQ((*got)->label(), want_label("second"));

  auto missing = Id(key + "-never-stored");
  EXPECT_TRUE(v.Get({}, &missing).error().Is(ErrNotFound()));
}

}  // namespace vault::keyring::testing
