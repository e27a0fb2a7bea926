// The desktop keyrings against the real services, in the private session
// that run_desktop.sh sets up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "providers-sdk/v1/vault/keyring/checks.h"
#include "providers-sdk/v1/vault/keyring/keyring.h"
#include "providers-sdk/v1/vault/keyring/process.h"

namespace vault::keyring {
namespace {

using namespace vault::keyring::testing;
using namespace std::chrono_literals;

// Why the service named by `skip_var` cannot be tested here, or empty.
std::string WhyNot(const char* skip_var) {
  if (const char* why = std::getenv(skip_var)) return why;
  if (std::getenv("VX_DESKTOP_SESSION") == nullptr) return "not inside run_desktop.sh's session";
  return {};
}

std::shared_ptr<Vault> VaultOf(const std::string& service, std::vector<std::string> kinds) {
  Settings s;
  s.service_name = service;
  s.allowed_backends = std::move(kinds);
  return std::make_shared<Vault>(std::move(s));
}

// What secret-tool, a client that shares nothing with ours, finds under the
// item's attributes; empty when nothing.
std::string SecretToolLookup(const std::string& service, const std::string& key) {
  auto r = RunProcess({"secret-tool", "lookup", "service", service, "key", key}, "", 30s);
  if (!r.ok() || r->exit_code != 0) return {};
  return r->out;
}

TEST(SecretService, StoresReadsBackAndOverwrites) {
  if (auto why = WhyNot("VX_SECRET_SERVICE_SKIP"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string service = UniqueName("vx-secret-service");
  // The desktop variant: the Secret Service is the first kind available.
  auto v = New(service);
  ASSERT_TRUE(v->Set({}, MakeSecret("db", R"({"user":"bob"})", "Bob")).ok());
  if (!FindOnPath("secret-tool").empty()) {
    EXPECT_EQ(SecretToolLookup(service, "db"), R"({"user":"bob"})");
  }

  ExpectRoundTrips(*v, "db");
  // Items belong to their service.
  auto id = Id("db");
  EXPECT_TRUE(New(service + "-other")->Get({}, &id).error().Is(ErrNotFound()));
}

TEST(SecretService, KeysAreAttributesNotPaths) {
  if (auto why = WhyNot("VX_SECRET_SERVICE_SKIP"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  auto v = VaultOf(UniqueName("vx-secret-service"), {"secret-service"});
  for (const std::string key : {"../x", "a/b", "", "\xc3\xbc", "multi\nline"}) {
    ASSERT_TRUE(v->Set({}, MakeSecret(key, "{}", "label\n2")).ok()) << key;
    auto id = Id(key);
    auto got = v->Get({}, &id);
    ASSERT_TRUE(got.ok()) << key;
    EXPECT_EQ((*got)->label(), "label\n2");
  }
  // D-Bus carries UTF-8 without NUL bytes only: refused with an error that
  // says which, not an abort.
  const std::string bad = "\xff\xfe";
  auto set = v->Set({}, MakeSecret(bad, "{}"));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().Text(), "key is not valid UTF-8 text");
  auto id = Id(bad);
  EXPECT_TRUE(v->Get({}, &id).error().Is(ErrNotFound()));
  ASSERT_TRUE(v->Set({}, MakeSecret("a", "first")).ok());
  set = v->Set({}, MakeSecret(std::string("a\0b", 3), "second"));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().Text(), "key holds a NUL byte, which D-Bus cannot take");
  id = Id("a");
  auto got = v->Get({}, &id);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->data(), "first");
}

// Items that secret-tool, a client sharing nothing with ours, stores and
// finds under the attributes service and key alone.
TEST(SecretService, SharesItemsWithSecretTool) {
  if (auto why = WhyNot("VX_SECRET_SERVICE_SKIP"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (FindOnPath("secret-tool").empty()) GTEST_SKIP() << "secret-tool is not installed";
  const std::string service = UniqueName("vx-secret-tool");
  auto store = [&](const std::string& label, const std::string& secret, std::vector<std::string> more = {}) {
    std::vector<std::string> argv = {"secret-tool", "store", "--label=" + label, "service", service, "key", "k"};
    argv.insert(argv.end(), more.begin(), more.end());
    RunTool(argv, secret);
  };
  // How many items answer to the service and key.
  auto count = [&] {
    std::string out = RunTool({"secret-tool", "search", "--all", "service", service, "key", "k"});
    int n = out.starts_with("[") ? 1 : 0;
    for (size_t at = out.find("\n["); at != std::string::npos; at = out.find("\n[", at + 1)) ++n;
    return n;
  };
  auto v = VaultOf(service, {"secret-service"});
  auto id = Id("k");
  auto read = [&](const std::string& data, const std::string& label) {
    auto got = v->Get({}, &id);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ((*got)->data(), data);
    EXPECT_EQ((*got)->label(), label);
  };
  // Ours replaces their copy of the item.
  auto write = [&](const std::string& data) {
    ASSERT_TRUE(v->Set({}, MakeSecret("k", data, "Ours")).ok());
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(SecretToolLookup(service, "k"), data);
    read(data, "Ours");
  };

  // Each reads what the other stored last.
  store("Theirs", "pass word");
  read("pass word", "Theirs");
  write("ours");
  store("Theirs again", "newer");
  read("newer", "Theirs again");
  write("newest");

  // An item with one more attribute is another item: it stays, and ours is
  // the one that the key names.
  store("Alice's", "alice's", {"user", "alice"});
  ASSERT_TRUE(v->Set({}, MakeSecret("k", "final", "Ours")).ok());
  EXPECT_EQ(count(), 2);
  read("final", "Ours");
  EXPECT_EQ(RunTool({"secret-tool", "lookup", "service", service, "key", "k", "user", "alice"}), "alice's");
}

TEST(KWallet, StoresReadsBackAndOverwrites) {
  if (auto why = WhyNot("VX_KWALLET_SKIP"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  auto v = VaultOf(UniqueName("vx-kwallet"), {"kwallet"});
  ExpectRoundTrips(*v, "db");
  ExpectRoundTrips(*v, "../a/b");
  auto id = Id("db");
  EXPECT_TRUE(VaultOf(UniqueName("vx-kwallet"), {"kwallet"})->Get({}, &id).error().Is(ErrNotFound()));
  EXPECT_FALSE(v->Set({}, MakeSecret("\xff", "{}")).ok());
}

TEST(KWallet, TheOrderOfKindsDecides) {
  if (auto why = WhyNot("VX_KWALLET_SKIP"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (auto why = WhyNot("VX_SECRET_SERVICE_SKIP"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (FindOnPath("secret-tool").empty()) GTEST_SKIP() << "secret-tool is not installed";
  const std::string service = UniqueName("vx-order");
  ASSERT_TRUE(VaultOf(service, {"kwallet", "secret-service"})->Set({}, MakeSecret("k", "\"wallet\"")).ok());
  EXPECT_EQ(SecretToolLookup(service, "k"), "");
  ASSERT_TRUE(VaultOf(service, {"secret-service", "kwallet"})->Set({}, MakeSecret("k", "\"secrets\"")).ok());
  EXPECT_EQ(SecretToolLookup(service, "k"), "\"secrets\"");

  auto id = Id("k");
  auto from_wallet = VaultOf(service, {"kwallet"})->Get({}, &id);
  ASSERT_TRUE(from_wallet.ok());
  EXPECT_EQ((*from_wallet)->data(), "\"wallet\"");
}

}  // namespace
}  // namespace vault::keyring
