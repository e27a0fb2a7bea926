#include "providers-sdk/v1/vault/keyring/keyring.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <keyutils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "providers-sdk/v1/vault/keyring/backend.h"
#include "providers-sdk/v1/vault/keyring/checks.h"
#include "providers-sdk/v1/vault/keyring/jwe.h"
#include "providers-sdk/v1/vault/keyring/process.h"
#include "providers-sdk/v1/vault/keyring/temp_dir.h"
#include "testutil/env.h"
#include "utils/base64/base64.h"

namespace vault::keyring {

namespace v1 = ::vindlux::providers::v1;

namespace {

namespace fs = std::filesystem;
using namespace vault::keyring::testing;
using namespace std::chrono_literals;

// Every path below `root`, relative to it.
std::set<std::string> Listing(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(KeyringNames, EveryNameBecomesOneDistinctSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"db", "db"},
      {"db_pass-1", "db_pass-1"},
      {"", "%"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"a/b", "a%2Fb"},
      {"../../etc/passwd", "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
      {"%", "%25"},
      {"%2E", "%252E"},
      {std::string("a\0b", 3), "a%00b"},
      {"\xc3\xbc", "%C3%BC"},
  };
  std::set<std::string> seen;
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(EncodeName(name), want);
    EXPECT_TRUE(seen.insert(EncodeName(name)).second) << want;
  }
}

// What pass and the kernel keyring keep: the secret itself, so whatever
// data is written must read back unchanged, also data that looks like the
// JSON form that they kept before.
TEST(KeyringSecretForm, EveryDataReadsBackAsWritten) {
  const std::string wrapper = EncodeItem(Item{"k", "Label", "inner"});
  const std::vector<std::string> data = {"",
                                         "pass word",
                                         "{}",
                                         R"({"key":"k","label":"l","data":"%%"})",
                                         wrapper,
                                         " " + wrapper,
                                         std::string("\0\xff{", 3),
                                         EncodeItem(Item{"k", "", ""})};
  for (const auto& d : data) {
    for (bool empty_allowed : {true, false}) {
      std::string stored = EncodeSecret(Item{"k", "Label", d}, empty_allowed);
      EXPECT_FALSE(stored.empty() && !empty_allowed);
      Item read = DecodeSecret(stored, "k");
      EXPECT_EQ(read.data, d);
      EXPECT_EQ(read.key, "k");
      // Only what is kept in the JSON form keeps its label.
      EXPECT_EQ(read.label, stored == d ? "k" : "Label") << d;
    }
  }
  // The JSON form read under another name: the entry was moved.
  Item moved = DecodeSecret(wrapper, "elsewhere");
  EXPECT_EQ(moved.data, "inner");
  EXPECT_EQ(moved.label, "Label");
}

TEST(KeyringProcess, RunsWithoutAShell) {
  // Shell syntax in an argument stays text.
  auto r = RunProcess({"printf", "%s", "a b; echo $HOME `id` | x"}, "", 10s);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "a b; echo $HOME `id` | x");

  r = RunProcess({"cat"}, std::string(1 << 20, 'x'), 10s);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->out.size(), size_t{1} << 20);

  r = RunProcess({"sh", "-c", "echo oops >&2; exit 3"}, "", 10s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->err, "oops\n");

  // A program that reads nothing: the input it leaves costs no SIGPIPE.
  r = RunProcess({"true"}, std::string(4 << 20, 'x'), 10s);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->exit_code, 0);

  EXPECT_FALSE(RunProcess({"no-such-program-vx"}, "", 10s).ok());
}

TEST(KeyringProcess, TimeOutKillsTheProgram) {
  auto start = std::chrono::steady_clock::now();
  auto r = RunProcess({"sleep", "30"}, "", 200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("did not finish in time"), std::string::npos);
  // Also one that closes its output and keeps running.
  r = RunProcess({"sh", "-c", "exec >&- 2>&-; sleep 30"}, "", 200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

class EncryptedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_ / "vault/nested";
    vault_ = NewEncryptedFile("svc", dir_, "correct horse");
  }

  Settings FileSettings(const std::string& password) const {
    Settings s;
    s.service_name = "svc";
    s.allowed_backends = {"file"};
    s.file_dir = dir_;
    s.file_password_func = [password](const std::string&) -> multierr::Result<std::string> { return password; };
    return s;
  }

  TempDir tmp_;
  std::string dir_;
  std::shared_ptr<Vault> vault_;
};

TEST_F(EncryptedFile, StoresReadsBackAndOverwrites) {
  ExpectRoundTrips(*vault_, "db");
  // One file per key, nothing left over from the atomic writes.
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"db"});
  EXPECT_EQ(Mode(tmp_ / "vault"), 0700u);
  EXPECT_EQ(Mode(dir_), 0700u);
  EXPECT_EQ(Mode(dir_ + "/db"), 0600u);

  // The file is a compact JWE with the documented algorithms, and holds no
  // plaintext.
  std::string token = ReadFile(dir_ + "/db");
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 4);
  auto header = base64::Decode(token.substr(0, token.find('.')), base64::Alphabet::kUrl, false);
  ASSERT_TRUE(header.has_value());
  auto h = nlohmann::json::parse(*header);
  EXPECT_EQ(h["alg"], "PBES2-HS256+A128KW");
  EXPECT_EQ(h["enc"], "A256GCM");
  EXPECT_GE(h["p2c"].get<int>(), 600000);
  EXPECT_EQ(token.find("second"), std::string::npos);
}

TEST_F(EncryptedFile, WrongPasswordFails) {
  ASSERT_TRUE(vault_->Set({}, MakeSecret("db", "{}")).ok());
  auto id = Id("db");
  auto wrong = NewEncryptedFile("svc", dir_, "wrong horse");
  EXPECT_TRUE(wrong->Get({}, &id).error().Is(ErrNotFound()));

  // The cause, which the vault logs at debug level.
  auto backend = OpenFile(FileSettings("wrong horse"));
  ASSERT_TRUE(backend.ok());
  auto item = (*backend)->Get("db");
  ASSERT_FALSE(item.ok());
  EXPECT_NE(item.error().Text().find("wrong password or damaged file"), std::string::npos) << item.error().Text();
}

TEST_F(EncryptedFile, DamagedOrMovedFilesAreRefused) {
  ASSERT_TRUE(vault_->Set({}, MakeSecret("a", "{\"x\":\"1\"}")).ok());
  const std::string good = ReadFile(dir_ + "/a");
  auto backend = OpenFile(FileSettings("correct horse"));
  ASSERT_TRUE(backend.ok());

  // A file copied under another key's name does not pass for that key.
  fs::copy_file(dir_ + "/a", dir_ + "/b");
  auto moved = (*backend)->Get("b");
  ASSERT_FALSE(moved.ok());
  EXPECT_NE(moved.error().Text().find("another key"), std::string::npos) << moved.error().Text();

  std::string flipped = good;
  size_t ct = good.find('.', good.find('.', good.find('.') + 1) + 1) + 1;
  flipped[ct] = flipped[ct] == 'A' ? 'B' : 'A';
  const std::vector<std::string> bad = {flipped, "", "a.b.c.d", "....", good.substr(0, good.size() / 2), "\xff\xfe"};
  for (const auto& content : bad) {
    std::ofstream(dir_ + "/a", std::ios::binary | std::ios::trunc) << content;
    auto got = (*backend)->Get("a");
    EXPECT_FALSE(got.ok()) << content;
  }
}

TEST_F(EncryptedFile, HostileKeysStayInside) {
  const std::vector<std::string> keys = {"../outside", "../../etc/passwd", "/abs/path", ".",   "..",  "a/b",
                                         "",           ".hidden",          "%2E%2E",    "-rf", "x\ny"};
  for (const auto& key : keys) {
    auto id = vault_->Set({}, MakeSecret(key, "{\"k\":\"" + base64::StdEncoding(key) + "\"}"));
    ASSERT_TRUE(id.ok()) << key << ": " << id.error().Text();
  }
  for (const auto& key : keys) {
    auto id = Id(key);
    auto got = vault_->Get({}, &id);
    ASSERT_TRUE(got.ok()) << key;
    EXPECT_EQ((*got)->data(), "{\"k\":\"" + base64::StdEncoding(key) + "\"}");
  }
  // Every key is one plain file right in the directory, and nothing was
  // written anywhere else.
  auto listing = Listing(dir_);
  EXPECT_EQ(listing.size(), keys.size());
  for (const auto& name : listing) {
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/" + name)) << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_NE(name[0], '.') << name;
  }
  EXPECT_EQ(Listing(tmp_.path()).size(), keys.size() + 2);  // + "vault" and "vault/nested"
}

TEST_F(EncryptedFile, EmptyPasswordOrDirectoryIsRefused) {
  auto open = NewEncryptedFile("svc", dir_, "");
  auto set = open->Set({}, MakeSecret("db", "{}"));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().Text(), "the password of the encrypted files cannot be empty");
  auto id = Id("db");
  auto get = open->Get({}, &id);
  ASSERT_FALSE(get.ok());
  EXPECT_FALSE(get.error().Is(ErrNotFound()));
  EXPECT_EQ(get.error().Text(), "the password of the encrypted files cannot be empty");
  EXPECT_FALSE(fs::exists(dir_));

  auto nodir = NewEncryptedFile("svc", "", "pw");
  EXPECT_EQ(nodir->Set({}, MakeSecret("db", "{}")).error().Text(), "no directory is set for the encrypted files");

  // The desktop variant's file fallback is not allowed and so never asked.
  EXPECT_EQ(New("svc")->settings().file_password_func("prompt").error().Text(), "file-fallback is not supported");
}

TEST_F(EncryptedFile, EncodingIsCheckedAfterOpening) {
  auto set = vault_->Set({}, MakeSecret("db", "{}", "", v1::encoding_binary));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().Text(), "only json encoding is supported");
  EXPECT_EQ(vault_->Set({}, MakeSecret("db", "{}", "", v1::encoding_proto)).error().Text(),
            "only json encoding is supported");
  EXPECT_TRUE(vault_->Set({}, MakeSecret("db", "{}", "", v1::encoding_json)).ok());

  // A keyring that cannot be opened fails with its own error first.
  auto closed = NewEncryptedFile("svc", dir_, "");
  EXPECT_EQ(closed->Set({}, MakeSecret("db", "{}", "", v1::encoding_binary)).error().Text(),
            "the password of the encrypted files cannot be empty");
  EXPECT_EQ(vault_->Get({}, nullptr).error().Text(), "id cannot be nil");
  EXPECT_FALSE(vault_->Set({}, nullptr).ok());
}

TEST_F(EncryptedFile, InteroperatesWithAnotherJweImplementation) {
  const std::string python = "/usr/bin/python3";
  const std::string script = std::string(VX_KEYRING_TEST_DIR) + "/jwe_check.py";
  auto probe = RunProcess({python, "-c", "import cryptography"}, "", 30s);
  if (!probe.ok() || probe->exit_code != 0) GTEST_SKIP() << "python3-cryptography is not installed";

  ASSERT_TRUE(vault_->Set({}, MakeSecret("ours", "{\"a\":\"b\"}", "label")).ok());
  auto plain = RunProcess({python, script, "decrypt", dir_ + "/ours"}, "correct horse\n", 60s);
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  ASSERT_EQ(plain->exit_code, 0) << plain->err;
  auto item = nlohmann::json::parse(plain->out);
  EXPECT_EQ(item["key"], "ours");
  EXPECT_EQ(item["label"], "label");
  EXPECT_EQ(item["data"], base64::StdEncoding("{\"a\":\"b\"}"));

  Item theirs{"theirs", "made elsewhere", "{\"c\":\"d\"}"};
  auto made = RunProcess({python, script, "encrypt", dir_ + "/" + EncodeName("theirs")},
                         "correct horse\n" + EncodeItem(theirs), 60s);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  ASSERT_EQ(made->exit_code, 0) << made->err;
  auto id = Id("theirs");
  auto got = vault_->Get({}, &id);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ((*got)->data(), "{\"c\":\"d\"}");
  EXPECT_EQ((*got)->label(), "made elsewhere");
}

TEST(Jwe, RefusesTokensItDoesNotImplement) {
  auto token = jwe::Encrypt("hello", "pw", jwe::kMinIterations);
  ASSERT_TRUE(token.ok());
  auto plain = jwe::Decrypt(*token, "pw");
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  EXPECT_EQ(*plain, "hello");
  EXPECT_FALSE(jwe::Decrypt(*token, "px").ok());
  EXPECT_FALSE(jwe::Encrypt("hello", "").ok());

  const std::string rest = token->substr(token->find('.'));
  auto with_header = [&](const std::string& header) { return base64::RawUrlEncoding(header) + rest; };
  const std::vector<std::pair<std::string, std::string>> cases = {
      // A huge count would stall the reader for minutes.
      {R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":2000000000,"p2s":"c2FsdHNhbHQ"})", "bad iteration count"},
      {R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":1,"p2s":"c2FsdHNhbHQ"})", "bad iteration count"},
      {R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":1.5e4,"p2s":"c2FsdHNhbHQ"})", "bad iteration count"},
      {R"({"alg":"dir","enc":"A256GCM"})", "unsupported key algorithm"},
      {R"({"alg":"PBES2-HS256+A128KW","enc":"A128CBC-HS256","p2c":2000,"p2s":"c2FsdHNhbHQ"})",
       "unsupported content encryption"},
      {R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":2000,"p2s":"c2FsdHNhbHQ","zip":"DEF"})",
       "unsupported header parameter"},
      {R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":2000,"p2s":"c2E"})", "bad salt"},
      {R"([1,2])", "bad header"},
      {R"({"alg":)", "bad header"},
  };
  for (const auto& [header, want] : cases) {
    auto got = jwe::Decrypt(with_header(header), "pw");
    ASSERT_FALSE(got.ok()) << header;
    EXPECT_NE(got.error().Text().find(want), std::string::npos) << header << ": " << got.error().Text();
  }
  EXPECT_FALSE(jwe::Decrypt(*token + ".x", "pw").ok());
  EXPECT_FALSE(jwe::Decrypt(token->substr(0, token->rfind('.')), "pw").ok());
}

// The kernel keyring of a fresh session (the inherited one in a sandbox may
// refuse reads). The new session keyring is empty: unlike a login session
// it does not link the user keyring, which the vault must cope with.
class KernelKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (keyctl_join_session_keyring(nullptr) < 0) GTEST_SKIP() << "keyctl refused: " << std::strerror(errno);
    service_ = UniqueName("vx-keyring-test");
    vault_ = NewLinuxKernelKeyring(service_);
  }
  void TearDown() override {
    if (service_.empty()) return;
    long ring = keyctl_search(KEY_SPEC_USER_KEYRING, "keyring", service_.c_str(), 0);
    if (ring >= 0) keyctl_unlink(static_cast<key_serial_t>(ring), KEY_SPEC_USER_KEYRING);
  }

  std::string service_;
  std::shared_ptr<Vault> vault_;
};

TEST_F(KernelKeyring, StoresReadsBackAndOverwrites) {
  auto id = Id("db");
  // No keyring for the service yet.
  EXPECT_TRUE(vault_->Get({}, &id).error().Is(ErrNotFound()));
  ExpectRoundTrips(*vault_, "db", Label::kIsTheKey);

  // The item is a "user" key in the service's keyring below the user keyring.
  long ring = keyctl_search(KEY_SPEC_USER_KEYRING, "keyring", service_.c_str(), 0);
  ASSERT_GE(ring, 0);
  EXPECT_GE(keyctl_search(static_cast<key_serial_t>(ring), "user", "db", 0), 0);

  // Another service does not see the item.
  auto stranger = NewLinuxKernelKeyring(service_ + "-other");
  EXPECT_TRUE(stranger->Get({}, &id).error().Is(ErrNotFound()));
}

TEST_F(KernelKeyring, SharesItemsWithTheKeyctlProgram) {
  if (FindOnPath("keyctl").empty()) GTEST_SKIP() << "keyctl is not installed";
  // The program runs in our session keyring; through it, it possesses the
  // user keyring and the keys below it, as in a login session.
  ASSERT_EQ(keyctl_link(KEY_SPEC_USER_KEYRING, KEY_SPEC_SESSION_KEYRING), 0) << std::strerror(errno);
  // What the user stored with keyctl is the secret.
  std::string ring = RunTool({"keyctl", "newring", service_, "@u"});
  ASSERT_FALSE(ring.empty());
  ring.pop_back();  // the serial's newline
  RunTool({"keyctl", "padd", "user", "theirs", ring}, "pass word\n");
  auto id = Id("theirs");
  auto got = vault_->Get({}, &id);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ((*got)->data(), "pass word\n");
  EXPECT_EQ((*got)->label(), "theirs");

  // What we store, keyctl prints as it is.
  ASSERT_TRUE(vault_->Set({}, MakeSecret("ours", R"({"user":"bob"})", "Bob")).ok());
  std::string key = RunTool({"keyctl", "search", ring, "user", "ours"});
  ASSERT_FALSE(key.empty());
  key.pop_back();
  EXPECT_EQ(RunTool({"keyctl", "pipe", key}), R"({"user":"bob"})");

  // A key in the JSON form that we wrote before reads as it did, label
  // included.
  const std::string old = EncodeItem(Item{"old", "Old label", std::string("\0bin", 4)});
  ASSERT_GE(add_key("user", "old", old.data(), old.size(), static_cast<key_serial_t>(std::stol(ring))), 0);
  id = Id("old");
  got = vault_->Get({}, &id);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ((*got)->data(), std::string("\0bin", 4));
  EXPECT_EQ((*got)->label(), "Old label");

  // Data that looks like that form, and empty data, which the kernel cannot
  // hold as a payload, still read back exactly.
  for (const std::string& data : {old, std::string()}) {
    ASSERT_TRUE(vault_->Set({}, MakeSecret("tricky", data)).ok()) << data;
    id = Id("tricky");
    got = vault_->Get({}, &id);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ((*got)->data(), data);
  }
}

TEST_F(KernelKeyring, RefusesWhatTheKernelCannotHold) {
  EXPECT_FALSE(vault_->Set({}, MakeSecret("", "{}")).ok());
  auto big = vault_->Set({}, MakeSecret("big", std::string(40000, 'x')));
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().Text().find("too large"), std::string::npos);
}

TEST_F(KernelKeyring, KeysWithANulByteAreRefused) {
  // The kernel takes C strings: "a\0b" would be stored as "a".
  ASSERT_TRUE(vault_->Set({}, MakeSecret("a", "first")).ok());
  const std::string nul("a\0b", 3);
  auto set = vault_->Set({}, MakeSecret(nul, "second"));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().Text(), "key holds a NUL byte, which the kernel keyring cannot take");
  auto id = Id(nul);
  EXPECT_TRUE(vault_->Get({}, &id).error().Is(ErrNotFound()));
  id = Id("a");
  auto got = vault_->Get({}, &id);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ((*got)->data(), "first");

  // Nor may the service name reach another service's keyring.
  auto other = NewLinuxKernelKeyring(service_ + std::string("\0x", 2));
  set = other->Set({}, MakeSecret("a", "third"));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().Text(), "service name holds a NUL byte, which the kernel keyring cannot take");
  got = vault_->Get({}, &id);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ((*got)->data(), "first");
}

// A throw-away gpg key and a password store in a temporary folder.
class PassStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindOnPath("pass").empty() || FindOnPath("gpg").empty()) GTEST_SKIP() << "pass or gpg is not installed";
    ASSERT_TRUE(tmp_.ok());
    gnupg_ = tmp_ / "gnupg";
    store_ = tmp_ / "store";
    ASSERT_EQ(mkdir(gnupg_.c_str(), 0700), 0);
    env_.Set("GNUPGHOME", gnupg_);
    env_.Set("PASSWORD_STORE_DIR", store_);
    env_.Unset("PASSWORD_STORE_GPG_OPTS");
    auto gen = RunProcess({"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                           "vault test <vault-test@example.invalid>", "default", "default", "never"},
                          "", 120s);
    ASSERT_TRUE(gen.ok()) << gen.error().Text();
    ASSERT_EQ(gen->exit_code, 0) << gen->err;
    auto init = RunProcess({"pass", "init", "vault-test@example.invalid"}, "", 60s);
    ASSERT_TRUE(init.ok()) << init.error().Text();
    ASSERT_EQ(init->exit_code, 0) << init->err;
    service_ = "svc";
  }
  void TearDown() override {
    if (!gnupg_.empty()) (void)RunProcess({"gpgconf", "--kill", "gpg-agent"}, "", 30s);
  }

  std::shared_ptr<Vault> PassVault() {
    Settings s;
    s.service_name = service_;
    s.allowed_backends = {"pass"};
    return std::make_shared<Vault>(std::move(s));
  }

  TempDir tmp_;
  testutil::ScopedEnv env_;
  std::string gnupg_, store_, service_;
};

TEST_F(PassStore, StoresReadsBackAndOverwrites) {
  auto v = PassVault();
  ExpectRoundTrips(*v, "db", Label::kIsTheKey);
  const std::string entry = store_ + "/svc/db.gpg";
  ASSERT_TRUE(fs::is_regular_file(entry));
  // The entry holds the secret alone, not the label, and only encrypted.
  ASSERT_TRUE(v->Set({}, MakeSecret("db", "s3cret-value", "Alice's login")).ok());
  EXPECT_EQ(RunTool({"pass", "show", "svc/db"}), "s3cret-value\n");
  EXPECT_EQ(ReadFile(entry).find("s3cret-value"), std::string::npos);
}

TEST_F(PassStore, SharesEntriesWithThePassProgram) {
  auto v = PassVault();
  auto get = [&](const std::string& key) {
    auto id = Id(key);
    auto got = v->Get({}, &id);
    EXPECT_TRUE(got.ok()) << key << ": " << got.error().Text();
    return got.ok() ? *got : std::make_shared<v1::Secret>();
  };

  // What the user inserted is the secret, without the newline that ends
  // the entry; "/" in a key is a folder.
  RunTool({"pass", "insert", "--echo", "svc/db"}, "pass word\n");
  EXPECT_EQ(get("db")->data(), "pass word");
  EXPECT_EQ(get("db")->label(), "db");
  RunTool({"pass", "insert", "--multiline", "svc/app/db"}, "line 1\nline 2\n");
  EXPECT_EQ(get("app/db")->data(), "line 1\nline 2");

  // What we store, pass shows as it shows every entry: the secret and a
  // newline. Trailing newlines of our own survive.
  ASSERT_TRUE(v->Set({}, MakeSecret("app/web", "s3cret", "Web")).ok());
  EXPECT_TRUE(fs::is_regular_file(store_ + "/svc/app/web.gpg"));
  EXPECT_EQ(RunTool({"pass", "show", "svc/app/web"}), "s3cret\n");
  ASSERT_TRUE(v->Set({}, MakeSecret("app/web", "two\n\n")).ok());
  EXPECT_EQ(RunTool({"pass", "show", "svc/app/web"}), "two\n\n\n");
  EXPECT_EQ(get("app/web")->data(), "two\n\n");

  // Entries in the JSON form that we wrote before read as they did, label
  // included, nested keys from where they were written then.
  RunTool({"pass", "insert", "--multiline", "svc/old"}, EncodeItem(Item{"old", "Old label", std::string("\0bin", 4)}));
  EXPECT_EQ(get("old")->data(), std::string("\0bin", 4));
  EXPECT_EQ(get("old")->label(), "Old label");
  RunTool({"pass", "insert", "--multiline", "svc/a%2Fb"}, EncodeItem(Item{"a/b", "Nested", "{}"}));
  EXPECT_EQ(get("a/b")->data(), "{}");
  EXPECT_EQ(get("a/b")->label(), "Nested");

  // Data that looks like that form reads back as it was given.
  const std::string lookalike = EncodeItem(Item{"x", "y", "z"});
  ASSERT_TRUE(v->Set({}, MakeSecret("lookalike", lookalike)).ok());
  EXPECT_EQ(get("lookalike")->data(), lookalike);
}

// Names read as pass users write them, both ways: dots, "@" and blanks
// stay, in the service's folder as in the key.
TEST_F(PassStore, NamesAreThoseThatPassUsersWrite) {
  service_ = "my.svc";
  auto v = PassVault();
  for (const std::string key : {"db.example.com", "alice@host", "my key", "app/db.example.org", "x+y=z,~"}) {
    RunTool({"pass", "insert", "--multiline", "my.svc/" + key}, "theirs " + key + "\n");
    auto id = Id(key);
    auto got = v->Get({}, &id);
    ASSERT_TRUE(got.ok()) << key << ": " << got.error().Text();
    EXPECT_EQ((*got)->data(), "theirs " + key);

    ASSERT_TRUE(v->Set({}, MakeSecret(key, "ours " + key)).ok()) << key;
    EXPECT_EQ(RunTool({"pass", "show", "my.svc/" + key}), "ours " + key + "\n");
  }
  EXPECT_EQ(Listing(store_ + "/my.svc"), (std::set<std::string>{"db.example.com.gpg", "alice@host.gpg", "my key.gpg",
                                                                "app", "app/db.example.org.gpg", "x+y=z,~.gpg"}));
}

// Entries that earlier versions wrote under escaped names still read, and
// move to the plain name when the item is written again.
TEST_F(PassStore, EscapedNamesOfEarlierVersionsMoveToThePlainName) {
  auto v = PassVault();
  auto data = [&](const std::string& key) {
    auto id = Id(key);
    auto got = v->Get({}, &id);
    EXPECT_TRUE(got.ok()) << key << ": " << got.error().Text();
    return got.ok() ? (*got)->data() : std::string();
  };
  // key -> the entry an earlier version wrote it to
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"db.example.com", "svc/db%2Eexample%2Ecom"},  // each part escaped
      {"app/my key", "svc/app/my%20key"},
      {"a/b.c", "svc/a%2Fb%2Ec"},  // the whole key as one segment
      {"x//y", "svc/x%2F%2Fy"},    // which no longer can be written
  };
  for (const auto& [key, old] : cases) {
    RunTool({"pass", "insert", "--multiline", old}, "old " + key + "\n");
    EXPECT_EQ(data(key), "old " + key);
  }
  ASSERT_TRUE(fs::is_regular_file(store_ + "/svc/db%2Eexample%2Ecom.gpg"));
  for (const auto& [key, old] : {cases[0], cases[1], cases[2]}) {
    ASSERT_TRUE(v->Set({}, MakeSecret(key, "new " + key)).ok()) << key;
    EXPECT_EQ(data(key), "new " + key);
    EXPECT_EQ(RunTool({"pass", "show", "svc/" + key}), "new " + key + "\n");
    EXPECT_FALSE(fs::exists(store_ + "/" + old + ".gpg")) << old;
  }
  EXPECT_FALSE(v->Set({}, MakeSecret("x//y", "new")).ok());
  EXPECT_EQ(data("x//y"), "old x//y");
  EXPECT_EQ(Listing(store_ + "/svc"),
            (std::set<std::string>{"db.example.com.gpg", "app", "app/my key.gpg", "a", "a/b.c.gpg", "x%2F%2Fy.gpg"}));

  // Where the plain name holds an entry, an old one is not read.
  RunTool({"pass", "insert", "--multiline", "svc/db%2Eexample%2Ecom"}, "stale\n");
  EXPECT_EQ(data("db.example.com"), "new db.example.com");
}

TEST_F(PassStore, HostileKeysStayInTheStore) {
  auto v = PassVault();
  // Each reads back its own data: no two share an entry.
  const std::vector<std::string> keys = {
      "-n", "--help",       "x/-n",      "%2E%2E", "a.b/.c", "a\nb",    ".",
      "..", "../../escape", "a/../../b", "a/./b",  ".git",   ".gpg-id", std::string("n\0ul", 4)};
  for (const auto& key : keys) {
    ASSERT_TRUE(v->Set({}, MakeSecret(key, "{\"k\":\"" + base64::StdEncoding(key) + "\"}")).ok()) << key;
  }
  for (const auto& key : keys) {
    auto id = Id(key);
    auto got = v->Get({}, &id);
    ASSERT_TRUE(got.ok()) << key << ": " << got.error().Text();
    EXPECT_EQ((*got)->data(), "{\"k\":\"" + base64::StdEncoding(key) + "\"}") << key;
  }
  // Keys that pass would read as another path of folders.
  for (const std::string key : {"", "a//b", "/a", "a/"}) {
    auto set = v->Set({}, MakeSecret(key, "{}"));
    ASSERT_FALSE(set.ok()) << key;
    EXPECT_EQ(set.error().Text(), "pass cannot store a key with an empty part between its \"/\"");
  }
  EXPECT_EQ(Listing(store_ + "/svc"), (std::set<std::string>{"-n.gpg",
                                                             "--help.gpg",
                                                             "x",
                                                             "x/-n.gpg",
                                                             "%252E%252E.gpg",
                                                             "a.b",
                                                             "a.b/%2Ec.gpg",
                                                             "a\nb.gpg",
                                                             "%2E.gpg",
                                                             "%2E..gpg",
                                                             "%2E.",
                                                             "%2E./%2E.",
                                                             "%2E./%2E./escape.gpg",
                                                             "a",
                                                             "a/%2E.",
                                                             "a/%2E./%2E.",
                                                             "a/%2E./%2E./b.gpg",
                                                             "a/%2E",
                                                             "a/%2E/b.gpg",
                                                             "%2Egit.gpg",
                                                             "%2Egpg-id.gpg",
                                                             "n%00ul.gpg"}));
  EXPECT_EQ(Listing(tmp_.path()).count("escape.gpg"), 0u);

  // The service is one folder, whatever it holds.
  const std::vector<std::pair<std::string, std::string>> services = {
      {"a/b", "a%2Fb"}, {"..", "%2E."}, {".hidden", "%2Ehidden"}, {"", "%"}, {"50%", "50%25"}};
  for (const auto& [service, folder] : services) {
    service_ = service;
    ASSERT_TRUE(PassVault()->Set({}, MakeSecret("k", "{}")).ok()) << service;
    EXPECT_TRUE(fs::is_regular_file(store_ + "/" + folder + "/k.gpg")) << service;
  }
}

TEST_F(PassStore, DesktopKeyringFallsThroughToPass) {
  // No session bus: neither the Secret Service nor KDE Wallet can be used.
  env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp_ / "no-bus"));
  env_.Unset("DISPLAY");
  auto v = New(service_);
  ASSERT_TRUE(v->Set({}, MakeSecret("fallback", "{}")).ok());
  EXPECT_TRUE(fs::is_regular_file(store_ + "/svc/fallback.gpg"));
  auto id = Id("fallback");
  EXPECT_TRUE(v->Get({}, &id).ok());
}

TEST(DesktopKeyring, NothingAvailableSaysWhy) {
  TempDir tmp;
  testutil::ScopedEnv env;
  env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus"));
  env.Unset("DISPLAY");
  env.Set("PASSWORD_STORE_DIR", tmp / "no-store");
  auto v = New("svc");
  auto set = v->Set({}, MakeSecret("db", "{}", "", v1::encoding_binary));
  ASSERT_FALSE(set.ok());
  const std::string text = set.error().Text();
  EXPECT_EQ(text.rfind("no keyring available (wincred: not available on Linux; keychain: ", 0), 0) << text;
  for (const char* kind : {"secret-service: ", "kwallet: ", "pass: "}) {
    EXPECT_NE(text.find(kind), std::string::npos) << text;
  }
  auto id = Id("db");
  auto get = v->Get({}, &id);
  ASSERT_FALSE(get.ok());
  EXPECT_FALSE(get.error().Is(ErrNotFound()));
  EXPECT_EQ(get.error().Text(), text);
}

}  // namespace
}  // namespace vault::keyring
