/*
 * Exercises the inventory functions: credential preprocessing and validation, key file lookup,
 * YAML output, bulk changes to assets and vault creation. PreProcess moves inline credentials into
 * a map in the spec, leaves references by secret_id in the connections and loads key files into
 * the stored entries. Validate then judges the references, which is why several tests run the two
 * in that order. The YAML tests write an inventory and read it back with other parsers, so they
 * check meaning as well as layout. Key file tests share a fixture that changes the working
 * directory, because relative key paths can depend on it.
 */
#include "providers-sdk/v1/inventory/inventory.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "providers-sdk/v1/vault/keyring/process.h"
#include "testutil/cloud_env.h"
#include "testutil/env.h"
#include "utils/ksuid/ksuid.h"
#include "utils/quote/quote.h"

namespace inventory {

namespace v1 = ::vindlux::providers::v1;

namespace {

// Adds assets and connections until both indexes exist, so a test can name a position directly:
// asset 1, connection 1 on a one-asset inventory creates a second asset with two connections. The
// returned credential is owned by the inventory.
v1::Credential* AddCredential(v1::Inventory* inv, int asset, int connection) {
  auto* spec = inv->mutable_spec();
  while (spec->assets_size() <= asset) spec->add_assets();
  auto* a = spec->mutable_assets(asset);
  while (a->connections_size() <= connection) a->add_connections();
  return a->mutable_connections(connection)->add_credentials();
}

TEST(InventoryPreProcess, InlineCredentialsMoveIntoTheSpec) {
  v1::Inventory inv;
  // The type is left unset on purpose: the stored entry must get the type password from the field
  // that was filled.
  auto* first = AddCredential(&inv, 0, 0);
  first->set_user("admin");
  first->set_password("pw");
  first->set_env("SOME_VAR");
  auto* second = AddCredential(&inv, 0, 0);
  second->set_type(v1::private_key);
  second->set_private_key("KEY");

  // The returned error converts to true when something failed, so ASSERT_FALSE means success.
  ASSERT_FALSE(PreProcess(&inv));

  const auto& creds = inv.spec().assets(0).connections(0).credentials();
  ASSERT_EQ(creds.size(), 2);
  std::set<std::string> ids;
  for (const auto& ref : creds) {
    // What remains in the connection is a generated id in ksuid form. User, type and secret fields
    // are cleared, so no secret is left beside the reference; env is kept, as checked below for
    // the first credential.
    EXPECT_EQ(ref.secret_id().size(), ksuid::kStringLength);
    EXPECT_TRUE(ksuid::Parse(ref.secret_id()).ok()) << ref.secret_id();
    EXPECT_EQ(ref.type(), v1::undefined);
    EXPECT_TRUE(ref.user().empty());
    EXPECT_TRUE(ref.secret().empty());
    EXPECT_TRUE(ref.password().empty());
    EXPECT_TRUE(ref.private_key().empty());
    // Collected in a set, so two credentials that were given the same id would show up as one
    // entry.
    ids.insert(ref.secret_id());
  }
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(creds[0].env(), "SOME_VAR");

  const auto& stored = inv.spec().credentials();
  ASSERT_EQ(stored.size(), 2u);
  // An entry repeats its map key as its own secret_id. The password has moved to the general
  // secret field, with the type telling what it is; the private key below is treated the same way.
  const auto& pw = stored.at(creds[0].secret_id());
  EXPECT_EQ(pw.secret_id(), creds[0].secret_id());
  EXPECT_EQ(pw.user(), "admin");
  EXPECT_EQ(pw.type(), v1::password);
  EXPECT_EQ(pw.secret(), "pw");
  const auto& key = stored.at(creds[1].secret_id());
  EXPECT_EQ(key.type(), v1::private_key);
  EXPECT_EQ(key.secret(), "KEY");

  EXPECT_FALSE(Validate(inv));
  // A second run finds only references.
  ASSERT_FALSE(PreProcess(&inv));
  EXPECT_EQ(inv.spec().credentials().size(), 2u);
  EXPECT_EQ(inv.spec().assets(0).connections(0).credentials(0).secret_id(), creds[0].secret_id());
}

TEST(InventoryPreProcess, ReferencesLoseInlineSecretsAndKeysWin) {
  v1::Inventory inv;
  // A credential that already has a secret_id counts as a reference. Its type and user stay,
  // password and secret are dropped, and nothing is added to the map, which still has one entry at
  // the end.
  auto* ref = AddCredential(&inv, 0, 0);
  ref->set_secret_id("vault-key");
  ref->set_type(v1::password);
  ref->set_user("u");
  ref->set_password("pw");
  ref->set_secret("s");
  v1::Credential stored;
  // The entry's own id disagrees with the map key "K" it is stored under; PreProcess makes the key
  // win.
  stored.set_secret_id("other");
  stored.set_password("pw2");
  (*inv.mutable_spec()->mutable_credentials())["K"] = stored;

  ASSERT_FALSE(PreProcess(&inv));
  const auto& c = inv.spec().assets(0).connections(0).credentials(0);
  EXPECT_EQ(c.secret_id(), "vault-key");
  EXPECT_EQ(c.type(), v1::password);
  EXPECT_EQ(c.user(), "u");
  EXPECT_TRUE(c.password().empty());
  EXPECT_TRUE(c.secret().empty());
  ASSERT_EQ(inv.spec().credentials().size(), 1u);
  EXPECT_EQ(inv.spec().credentials().at("K").secret_id(), "K");
  EXPECT_EQ(inv.spec().credentials().at("K").secret(), "pw2");

  // PreProcess kept the type password on the reference, and Validate refuses a reference that
  // states a type.
  auto err = Validate(inv);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "credential reference has a wrong type defined");
}

TEST(InventoryValidate, ChecksEveryConnectionCredential) {
  EXPECT_FALSE(Validate(v1::Inventory()));
  v1::Inventory inv;
  // A connection without credentials has nothing to check and is valid, as is an inventory without
  // a spec.
  inv.mutable_spec()->add_assets()->add_connections();
  EXPECT_FALSE(Validate(inv));
  auto* good = AddCredential(&inv, 0, 0);
  good->set_secret_id("a");
  good->set_user("users are not examined");
  EXPECT_FALSE(Validate(inv));
  // The bad credential sits in the second connection of the second asset, so a check that stopped
  // at the first asset or connection would miss it.
  AddCredential(&inv, 1, 1)->set_user("x");
  auto err = Validate(inv);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "credential is missing the secret_id");
}

// A stored credential with a key file, in a fresh directory that is also
// the working directory for the test.
class InventoryKeyFile : public ::testing::Test {
 protected:
  // The old directory must be read before the change, or TearDown would have nothing to go back
  // to.
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // The working directory belongs to the whole process, so later tests would otherwise start in
  // this one's. GoogleTest calls TearDown before members are destroyed, so the directory is left
  // before dir_ goes away.
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  // Puts the entry straight into the spec's map, so no inline credential has to be moved first.
  // Tests read the outcome through the returned pointer, which relies on PreProcess changing the
  // entry in place.
  v1::Credential* Stored(v1::Inventory* inv, const std::string& path, v1::CredentialType type = v1::undefined) {
    auto& c = (*inv->mutable_spec()->mutable_credentials())["k"];
    c.set_private_key_path(path);
    c.set_type(type);
    return &c;
  }

  testutil::CloudTempDir dir_;
  std::filesystem::path old_cwd_;
};

TEST_F(InventoryKeyFile, RelativePathsFollowTheSourceFile) {
  const std::string root = std::filesystem::canonical(dir_.path()).string();
  // Two files with the same name but different contents show which directory a relative path was
  // resolved against.
  dir_.Write("inv/key.pem", "INV-KEY");
  dir_.Write("key.pem", "CWD-KEY");
  // The directory of the source file is the base for relative keys; "prod.yml" has the directory
  // "." and so means the working directory, as does a missing label. An absolute key path ignores
  // the source file. In "./sub/../key.pem" the directory sub does not exist, so the path must be
  // shortened as text before the file is opened.
  struct Case {
    std::optional<std::string> source_file;
    std::string key_path;
    std::string want;
  } cases[] = {
      {root + "/inv/prod.yml", "key.pem", "INV-KEY"},
      {root + "/inv/prod.yml", "./sub/../key.pem", "INV-KEY"},
      {"prod.yml", "key.pem", "CWD-KEY"},
      {std::nullopt, "key.pem", "CWD-KEY"},
      {std::nullopt, "inv//key.pem", "INV-KEY"},
      {"/nowhere/prod.yml", root + "/inv/key.pem", "INV-KEY"},
  };
  for (const auto& c : cases) {
    v1::Inventory inv;
    // The label is set just for cases that have one, which keeps "no label" apart from an empty
    // label.
    if (c.source_file) (*inv.mutable_metadata()->mutable_labels())[std::string(kSourceFileLabel)] = *c.source_file;
    auto* cred = Stored(&inv, c.key_path);
    auto err = PreProcess(&inv);
    ASSERT_FALSE(err) << c.key_path << ": " << err.Text();
    EXPECT_EQ(cred->secret(), c.want) << c.key_path;
    EXPECT_EQ(cred->type(), v1::private_key);
    // The path stays as it was written; the resolved form is not stored.
    EXPECT_EQ(cred->private_key_path(), c.key_path);
  }
}

TEST_F(InventoryKeyFile, HomeRelativePath) {
  testutil::ScopedEnv env;
  // HOME points at the test directory, so "~/.ssh/id" resolves to the file written on the next
  // line.
  env.Set("HOME", dir_.path());
  dir_.Write(".ssh/id", "HOME-KEY");
  v1::Inventory inv;
  auto* cred = Stored(&inv, "~/.ssh/id", v1::password);
  ASSERT_FALSE(PreProcess(&inv));
  EXPECT_EQ(cred->secret(), "HOME-KEY");
  // A type that was set stays.
  EXPECT_EQ(cred->type(), v1::password);
}

TEST_F(InventoryKeyFile, FileBytesReplaceTheNormalisedSecret) {
  dir_.Write("key.pem", "FILE");
  v1::Inventory inv;
  auto* cred = Stored(&inv, "key.pem");
  // The password is first turned into the secret "pw" with type password. The file's content then
  // replaces the secret, but the type is already set and stays.
  cred->set_password("pw");
  ASSERT_FALSE(PreProcess(&inv));
  EXPECT_EQ(cred->secret(), "FILE");
  EXPECT_EQ(cred->type(), v1::password);
}

TEST_F(InventoryKeyFile, UnreadableFilesNameThePathOnly) {
  // The canonical form has symbolic links resolved, as a path built from the working directory
  // does; otherwise the expected error texts could differ on systems where the temporary directory
  // is a link.
  const std::string root = std::filesystem::canonical(dir_.path()).string();
  std::filesystem::create_directory(root + "/adir");
  // Without a source file the message has the absolute path, while "prod.yml" gives the base "."
  // and so a bare "missing.pem". "/inv/prod.yml" with "../x/missing.pem" becomes "/x/missing.pem".
  // A directory cannot be read as a key, and "~" without a slash is an ordinary file name rather
  // than the home directory.
  struct Case {
    std::optional<std::string> source_file;
    std::string key_path;
    std::string resolved;
  } cases[] = {
      {std::nullopt, "missing.pem", root + "/missing.pem"},
      {"prod.yml", "missing.pem", "missing.pem"},
      {"/inv/prod.yml", "../x/missing.pem", "/x/missing.pem"},
      {std::nullopt, "adir", root + "/adir"},
      {std::nullopt, "~", root + "/~"},
  };
  for (const auto& c : cases) {
    v1::Inventory inv;
    if (c.source_file) (*inv.mutable_metadata()->mutable_labels())[std::string(kSourceFileLabel)] = *c.source_file;
    Stored(&inv, c.key_path);
    auto err = PreProcess(&inv);
    ASSERT_TRUE(err) << c.key_path;
    // The whole text is compared: it has the resolved path and no system error message.
    EXPECT_EQ(err.Text(), "cannot read credential: " + c.resolved);
  }
}

TEST(InventoryPaths, LexicalOperations) {
  // The dir column may hold an uncleaned path, because the loop cleans it before comparing: for
  // "a/../.." it holds "a/..", which becomes ".". A trailing slash makes the last element empty,
  // so the directory of "a//b/./c/" is "a/b/c" and not "a/b".
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
  } cases[] = {
      {"", ".", "."},
      {"a", "a", "."},
      {"/", "/", "/"},
      {"/a/b", "/a/b", "/a"},
      {"a//b/./c/", "a/b/c", "a/b/c"},
      {"../a/..", "..", "../a"},
      {"/../a", "/a", "/"},
      {"a/../..", "..", "a/.."},
      {"/inv/prod.yml", "/inv/prod.yml", "/inv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(internal::DirPath(c.in), internal::CleanPath(c.dir)) << c.in;
  }
  EXPECT_EQ(internal::JoinPath(".", "key.pem"), "key.pem");
  EXPECT_EQ(internal::JoinPath("/home/u", ".ssh/id"), "/home/u/.ssh/id");
  // The joined path is cleaned as well. "/a/../../b" cannot climb above the root, so the second
  // ".." has no effect and "/b" remains. Joining two empty parts gives an empty text, although
  // cleaning an empty path gives ".".
  EXPECT_EQ(internal::JoinPath("/a", "../../b"), "/b");
  EXPECT_EQ(internal::JoinPath("", ""), "");
}

TEST(InventoryYAML, MinimalDocuments) {
  v1::Inventory inv;
  auto asset = std::make_unique<v1::Asset>();
  asset->set_name("a");
  AddAssets(&inv, {});
  std::vector<std::unique_ptr<v1::Asset>> assets;
  assets.push_back(std::move(asset));
  AddAssets(&inv, std::move(assets));
  auto yaml = ToYAML(inv);
  ASSERT_TRUE(yaml.ok()) << yaml.error().Text();
  // Fields that were not set are left out instead of being written with empty values.
  EXPECT_EQ(*yaml, "spec:\n  assets:\n    - name: a\n");

  // PreProcess leaves an empty metadata message in the inventory. A message that is present but
  // empty is written as "{}", hence the extra first line.
  ASSERT_FALSE(PreProcess(&inv));
  yaml = ToYAML(inv);
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ(*yaml, "metadata: {}\nspec:\n  assets:\n    - name: a\n");
  EXPECT_EQ(*ToYAML(v1::Inventory()), "{}\n");
}

TEST(InventoryYAML, KeysSortedAndTextsKeepTheirType) {
  v1::Inventory inv;
  auto* asset = inv.mutable_spec()->add_assets();
  // A name made of digits has to be quoted, or a reader would return a number.
  asset->set_name("123");
  asset->set_state(v1::STATE_RUNNING);
  auto& labels = *asset->mutable_labels();
  // Most values here would be read as a number, bool, null or date if written plainly, or contain
  // characters with a meaning in YAML. The key "007" tests the same for a key.
  const std::map<std::string, std::string> texts = {
      {"int", "123"},         {"bool", "true"},  {"yes", "yes"},           {"null", "null"},
      {"tilde", "~"},         {"float", "1.5"},  {"exp", "1e3"},           {"hex", "0x1F"},
      {"date", "2001-12-14"}, {"empty", ""},     {"plain", "hello world"}, {"version", "10.1.3-h1"},
      {"colon", "a: b"},      {"multi", "a\nb"}, {"quote", "\"q\""},       {"007", "x"},
  };
  for (const auto& [k, v] : texts) labels[k] = v;
  auto* conn = asset->add_connections();
  conn->set_port(22);
  conn->set_insecure(true);
  auto yaml = ToYAML(inv);
  ASSERT_TRUE(yaml.ok()) << yaml.error().Text();

  YAML::Node doc = YAML::Load(*yaml);
  YAML::Node a = doc["spec"]["assets"][0];
  // Texts read back as texts (quoted, tag "!"), numbers and bools as such.
  EXPECT_EQ(a["name"].Tag(), "!");
  EXPECT_EQ(a["name"].as<std::string>(), "123");
  EXPECT_EQ(a["state"].Tag(), "?");
  // Enums are written as their number, without quotes, so STATE_RUNNING reads back as 3.
  EXPECT_EQ(a["state"].as<int>(), 3);
  EXPECT_EQ(a["connections"][0]["port"].as<int>(), 22);
  EXPECT_EQ(a["connections"][0]["insecure"].as<bool>(), true);
  for (const auto& [k, v] : texts) {
    ASSERT_TRUE(a["labels"][k]) << k;
    EXPECT_EQ(a["labels"][k].as<std::string>(), v) << k;
    // Ties the writer to the rule function: a text that needs quotes must have them. The reverse
    // is not demanded here, so the check after the loop pins one text that must stay plain.
    if (internal::YAMLNeedsQuotes(v)) {
      EXPECT_EQ(a["labels"][k].Tag(), "!") << k;
    }
  }
  EXPECT_EQ(a["labels"]["plain"].Tag(), "?");
  // Mapping keys in ascending order.
  std::vector<std::string> keys;
  // yaml-cpp walks a mapping in document order, so the collected keys show the order in which they
  // were written.
  for (const auto& entry : a) keys.push_back(entry.first.as<std::string>());
  EXPECT_EQ(keys, (std::vector<std::string>{"connections", "labels", "name", "state"}));
  std::vector<std::string> label_keys;
  for (const auto& entry : a["labels"]) label_keys.push_back(entry.first.as<std::string>());
  EXPECT_TRUE(std::is_sorted(label_keys.begin(), label_keys.end()));
  EXPECT_EQ(label_keys.size(), texts.size());
}

// Texts that YAML readers resolve, fold, refuse or strip when written
// plainly, each as a label key and value, a name and a platform id; the
// document must read back to the same texts in PyYAML (pure Python and
// libyaml) and in yaml-cpp.
TEST(InventoryYAML, EveryReaderReadsTheTextsBack) {
  using namespace std::string_literals;
  // The s suffix keeps the text behind the zero byte, which a plain literal would lose. "\xC2\x9B"
  // and "1m" are separate literals because the hex escape would otherwise swallow the digit. YAML
  // limits simple keys to 1024 characters: 1100 letters exceed that at once, while 1020 letters
  // with three line breaks are 1023 characters but 1026 once each break is written as a
  // two-character escape.
  const std::vector<std::string> texts = {
      // Line breaks and characters YAML refuses or reads as breaks.
      "\r",
      "a\rb",
      "a\r\nb",
      "a\n",
      "\n",
      "a\n\nb",
      "a\nb",
      "\xC2\x85",
      "a\xC2\x85z",
      "a\xE2\x80\xA8z",
      "\xE2\x80\xA9",
      "\x7F",
      "a\x7Fz",
      "\xEF\xBF\xBE",
      "a\xEF\xBF\xBF",
      "\xEF\xBB\xBFz",
      // Other controls, blanks and tabs.
      "a\0b"s,
      "\x01",
      "\x1B[31mred",
      "\a\b\f\v",
      "\xC2\x80",
      "\xC2\x9B"
      "1m",
      "\t",
      "a\tb",
      "\ta",
      "a\t",
      " ",
      " a",
      "a ",
      "a  b",
      "\xC2\xA0",
      "a\xC2\xA0",
      // Indicators.
      "-",
      "- a",
      "-a",
      "--- a",
      "...",
      "?",
      "? a",
      "?a",
      ":",
      ":a",
      "a:",
      "a: b",
      "a:b",
      "#",
      "#a",
      "a #b",
      "a#b",
      "&a",
      "*a",
      "!a",
      "!!str",
      "|",
      ">",
      "'",
      "\"",
      "'a'",
      "%a",
      "@a",
      "`a",
      "[a]",
      "{a}",
      ",a",
      "a,b",
      "a\\b",
      "\\",
      // What readers resolve: numbers, bools, null, dates, merge keys.
      "123",
      "-1",
      "1.5",
      "1e3",
      "0x1F",
      "0o17",
      "017",
      "1_000",
      "1:20",
      ".inf",
      ".NaN",
      "true",
      "yes",
      "No",
      "on",
      "y",
      "null",
      "~",
      "",
      "2001-12-14",
      "2001-12-14 21:59:43.10 -5",
      "<<",
      "=",
      // Unicode beyond ASCII, texts that are not UTF-8, long texts.
      "\xC3\xA9t\xC3\xA9",
      "\xE6\x97\xA5\xE6\x9C\xAC",
      "\xF0\x9F\x98\x80",
      "\xFF",
      "a\xC3",
      std::string(1100, 'k'),
      std::string(1020, 'k') + "\n\n\n",
      "plain text",
  };
  // Texts that are not UTF-8 have their bad bytes replaced in the JSON form.
  const std::map<std::string, std::string> replaced = {{"\xFF", "\xEF\xBF\xBD"}, {"a\xC3", "a\xEF\xBF\xBD"}};
  // Gives the text a reader should return: "a\xC3" is expected as "a" with the Unicode replacement
  // character, and texts without an entry in the map come back unchanged.
  auto want_of = [&](const std::string& text) {
    auto it = replaced.find(text);
    return it == replaced.end() ? text : it->second;
  };

  v1::Inventory inv;
  // One asset for each text keeps the label keys from colliding and lets index i of the assets be
  // compared with texts[i] below.
  for (const auto& text : texts) {
    auto* asset = inv.mutable_spec()->add_assets();
    asset->set_name(text);
    asset->add_platform_ids(text);
    (*asset->mutable_labels())[text] = text;
  }
  // A long key in front of a mapping.
  const std::string long_key(1100, 'c');
  (*inv.mutable_spec()->mutable_credentials())[long_key].set_user("u");
  auto yaml = ToYAML(inv);
  ASSERT_TRUE(yaml.ok()) << yaml.error().Text();

  // Runs a Python script on the document, with a limit of 60 seconds. Its output is a JSON object
  // with one entry for each reader, either of which may report something other than a document.
  auto read = vault::keyring::RunProcess({"/usr/bin/python3", std::string(VX_INVENTORY_TEST_DIR) + "/yaml_read.py"},
                                         *yaml, std::chrono::seconds(60));
  ASSERT_TRUE(read.ok()) << read.error().Text();
  ASSERT_EQ(read->exit_code, 0) << read->err;
  const auto readers = nlohmann::json::parse(read->out);

  // A missing reader yields null here instead of an exception; contains() is then false and the
  // assertion prints what came back.
  for (const char* reader : {"python", "libyaml"}) {
    const auto read_back = readers.value(reader, nlohmann::json());
    ASSERT_TRUE(read_back.contains("doc")) << reader << ": " << read_back.dump();
    const auto assets = read_back["doc"]["spec"]["assets"];
    // The sizes must agree before the loop indexes both lists with the same i.
    ASSERT_EQ(assets.size(), texts.size()) << reader;
    EXPECT_EQ(read_back["doc"]["spec"]["credentials"], nlohmann::json::object({{long_key, {{"user", "u"}}}})) << reader;
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string want = want_of(texts[i]);
      const auto& asset = assets[i];
      // An empty name is an empty field, which the JSON form leaves out.
      EXPECT_EQ(asset.value("name", nlohmann::json()), want.empty() ? nlohmann::json() : nlohmann::json(want))
          << reader << " " << quote::Text(texts[i]);
      EXPECT_EQ(asset.value("platform_ids", nlohmann::json()), nlohmann::json::array({want}))
          << reader << " " << quote::Text(texts[i]);
      EXPECT_EQ(asset.value("labels", nlohmann::json()), nlohmann::json::object({{want, want}}))
          << reader << " " << quote::Text(texts[i]);
    }
  }
  YAML::Node ours;
  // YAML::Load throws on a document it cannot parse; the macro turns that into a test failure. The
  // node is declared outside because it is used after the macro.
  ASSERT_NO_THROW(ours = YAML::Load(*yaml));
  EXPECT_EQ(ours["spec"]["credentials"][long_key]["user"].as<std::string>(""), "u");
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string want = want_of(texts[i]);
    YAML::Node asset = ours["spec"]["assets"][i];
    // The fallback covers the empty text, whose name field is left out of the document: a missing
    // name then reads as "" and equals the expected value.
    EXPECT_EQ(asset["name"].as<std::string>(""), want) << "yaml-cpp " << quote::Text(texts[i]);
    EXPECT_EQ(asset["platform_ids"][0].as<std::string>(), want) << "yaml-cpp " << quote::Text(texts[i]);
    ASSERT_EQ(asset["labels"].size(), 1u);
    // The single label is visited instead of looked up, so the key is compared as text too.
    for (const auto& entry : asset["labels"]) {
      EXPECT_EQ(entry.first.as<std::string>(), want) << "yaml-cpp " << quote::Text(texts[i]);
      EXPECT_EQ(entry.second.as<std::string>(), want) << "yaml-cpp " << quote::Text(texts[i]);
    }
  }
}

TEST(InventoryYAML, WhichTextsNeedQuotes) {
  // There are two reasons for quotes. Words, numbers, dates and "<<" would be resolved to
  // something else, including older forms such as "yes", "017" and "1:20". The others would be
  // cut, altered or refused as syntax: a leading indicator, a colon before a blank or at the end,
  // a blank before "#", blanks at either edge, and control characters.
  for (const char* t : {"",
                        "~",
                        "null",
                        "NULL",
                        "true",
                        "False",
                        "yes",
                        "No",
                        "on",
                        "OFF",
                        "y",
                        "N",
                        "0",
                        "-1",
                        "+12",
                        "1_000",
                        "0b101",
                        "0o17",
                        "0x1f",
                        "017",
                        "1.5",
                        ".5",
                        "-.5",
                        "1.",
                        "1e3",
                        "1.5E-3",
                        ".inf",
                        "-.Inf",
                        ".NaN",
                        "1:20",
                        "190:20:30.15",
                        "2001-12-14",
                        "2001-12-14t21:59:43.10-05:00",
                        "<<",
                        "=",
                        "-",
                        "- a",
                        ": a",
                        "a:",
                        "a: b",
                        "a #b",
                        "#a",
                        "[a",
                        "!a",
                        " a",
                        "a ",
                        "a\tb",
                        "a\rb",
                        "a\x7f"}) {
    EXPECT_TRUE(internal::YAMLNeedsQuotes(t)) << t;
  }
  // Near misses of the list above, which must stay plain: "-a" against "- a", "a:b" against "a:
  // b", "a#b" against "a #b", "1e" against "1e3" and "inf" against ".inf". Quoting them would do
  // no harm to readers but would change the output.
  for (const char* t :
       {"a",  "yes please", "1.2.3",   "10.1.3-h1", "0x", "v1", "1e",  "nil", "none", "inf",   ".in",
        "e3", "12ab",       "2001-12", "-a",        "?a", ":a", "a:b", "a#b", "a  b", "//x/1", "\xC3\xA9t\xC3\xA9"}) {
    EXPECT_FALSE(internal::YAMLNeedsQuotes(t)) << t;
  }
}

TEST(InventoryBulk, SettingsApplyToEveryAsset) {
  // Without a spec there are no assets to change, and the calls must not create a spec as a side
  // effect of looking for them.
  v1::Inventory empty;
  MarkConnectionsInsecure(&empty);
  ApplyLabels(&empty, {{"a", "b"}});
  ApplyCategory(&empty, v1::CATEGORY_CICD);
  EXPECT_FALSE(empty.has_spec());

  v1::Inventory inv;
  std::vector<std::unique_ptr<v1::Asset>> assets;
  assets.push_back(std::make_unique<v1::Asset>());
  // A null entry is skipped, so two of the three entries reach the inventory.
  assets.push_back(nullptr);
  assets.push_back(std::make_unique<v1::Asset>());
  // Taken before the list is moved. The inventory takes over the record, so this pointer remains
  // usable for the checks below.
  v1::Asset* first = assets[0].get();
  first->add_connections();
  first->add_connections();
  (*first->mutable_labels())["a"] = "old";
  (*first->mutable_labels())["keep"] = "k";
  assets[2]->add_connections();
  AddAssets(&inv, std::move(assets));
  ASSERT_EQ(inv.spec().assets_size(), 2);
  EXPECT_EQ(&inv.spec().assets(0), first);  // the record itself

  MarkConnectionsInsecure(&inv);
  // For the first asset "a" changes from "old" to "new", "b" is added and "keep" is untouched; the
  // other asset starts without labels and gets both.
  ApplyLabels(&inv, {{"a", "new"}, {"b", "2"}});
  ApplyCategory(&inv, v1::CATEGORY_CICD);
  for (const auto& asset : inv.spec().assets()) {
    for (const auto& c : asset.connections()) EXPECT_TRUE(c.insecure());
    EXPECT_EQ(asset.labels().at("a"), "new");
    EXPECT_EQ(asset.labels().at("b"), "2");
    EXPECT_EQ(asset.category(), v1::CATEGORY_CICD);
  }
  EXPECT_EQ(first->labels().at("keep"), "k");
}

TEST(InventoryVault, BuiltFromTheSpec) {
  auto none = GetVault(v1::Inventory());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "vault configuration cannot be empty");
  // A spec without a vault section gives the same error as no spec at all.
  v1::Inventory with_spec;
  with_spec.mutable_spec();
  EXPECT_EQ(GetVault(with_spec).error().Text(), "vault configuration cannot be empty");

  v1::Inventory inv;
  inv.mutable_spec()->mutable_vault()->set_type(v1::Memory);
  auto v = GetVault(inv);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  // The name the vault reports about itself shows that the configured type selected the in-memory
  // implementation.
  auto about = (*v)->About(vindlux::Context(), v1::Empty());
  ASSERT_TRUE(about.ok());
  EXPECT_EQ(about->name(), "In-Memory Vault");
}

}  // namespace
}  // namespace inventory
