/*
 * Checks the client for a KV version 2 secret store against a local HTTP server that replays
 * prepared answers. A read maps the key to a path below /v1/secret/data/, sends the token as a
 * header and returns the inner data map as JSON text. The tests cover how answers turn into data,
 * into a conversion error or into "not found", and how keys are escaped so that they stay below
 * that path. The last ones check which calls stay off the network and what may appear in the log.
 */
#include "providers-sdk/v1/vault/hashivault/hashivault.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "testutil/env.h"
#include "testutil/http_server.h"

namespace vault::hashivault {

namespace v1 = ::vindlux::providers::v1;

namespace {

using namespace std::chrono_literals;

v1::SecretID Id(const std::string& key) {
  v1::SecretID id;
  id.set_key(key);
  return id;
}

std::string Lower(std::string s) {
  // The cast matters because tolower has undefined behaviour for negative values, which a plain
  // char can hold for bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A KV version 2 read answer around `data` (the text of the secret's map).
testutil::Reply KvAnswer(const std::string& data) {
  // The secret's map sits two levels down, in data.data, next to its metadata. The argument is
  // pasted in as raw JSON, so tests can also pass null, a number or a list.
  return {200,
          {{"Content-Type", "application/json"}},
          R"({"request_id":"5e1a","lease_id":"","renewable":false,"lease_duration":0,"data":{"data":)" + data +
              R"(,"metadata":{"created_time":"2024-01-01T00:00:00Z","version":3}},"wrap_info":null,"warnings":null})"};
}

class HashiVault : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy settings from the environment could otherwise divert requests meant for the local
    // server.
    env_.ClearProxies();
    ASSERT_TRUE(server_.ok()) << server_.error().Text();
  }

  // The timeout is 10 seconds here, shorter than the 60 seconds of a default APIConfig, so a
  // hanging test fails sooner.
  std::shared_ptr<Vault> Make(const std::string& token, std::chrono::milliseconds timeout = 10s) {
    return std::make_shared<Vault>(APIConfig{server_.Url(""), timeout}, token);
  }

  // Serves `reply` for the key "app/db" and reads it.
  multierr::Result<std::shared_ptr<v1::Secret>> ReadWith(const testutil::Reply& reply) {
    // The reply is captured by value, so the handler does not depend on the caller's object. Loops
    // call this repeatedly for the same route and rely on the newest handler being used.
    server_.Handle("GET", "/v1/secret/data/app/db", [reply](const testutil::RecordedRequest&) { return reply; });
    auto id = Id("app/db");
    return Make("s.token")->Get({}, &id);
  }

  testutil::ScopedEnv env_;
  testutil::HttpServer server_;
};

TEST_F(HashiVault, ReadsTheDataMapAsCompactSortedJson) {
  auto got = ReadWith(KvAnswer(R"({"user": "alice", "host": "db.local", "password": "p\"w"})"));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ((*got)->key(), "app/db");
  // The input order is user, host, password with blanks between; the output is sorted by key
  // without blanks, and the escaped quote survives the round trip.
  EXPECT_EQ((*got)->data(), R"({"host":"db.local","password":"p\"w","user":"alice"})");
  EXPECT_EQ((*got)->encoding(), v1::encoding_json);
  EXPECT_EQ((*got)->label(), "");

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/secret/data/app/db");
  // Counting the headers as well as reading the value catches a token that is sent twice.
  EXPECT_EQ(requests[0].HeaderCount("X-Vault-Token"), 1u);
  EXPECT_EQ(requests[0].Header("X-Vault-Token"), "s.token");
}

TEST_F(HashiVault, SendsNoTokenHeaderWithoutAToken) {
  server_.Handle("GET", "/v1/secret/data/k", [](const testutil::RecordedRequest&) { return KvAnswer("{}"); });
  auto id = Id("k");
  auto got = Make("")->Get({}, &id);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // An empty map is still a map and gives "{}", unlike the missing or null maps in the next test,
  // which give empty text.
  EXPECT_EQ((*got)->data(), "{}");
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].HeaderCount("X-Vault-Token"), 0u);
}

// A successful answer without a map is not an error, whichever level is absent: the inner data,
// the outer data, or the whole body. The encoding is still JSON although the text is empty.
TEST_F(HashiVault, AnswersWithoutDataGiveEmptyData) {
  const std::vector<testutil::Reply> replies = {
      KvAnswer("null"),
      {200, {}, R"({"data":null})"},
      {200, {}, R"({"data":{"metadata":{"version":1}}})"},
      {200, {}, R"({"warnings":["none"]})"},
      {200, {}, "null"},
      {200, {}, ""},
      {204, {}, ""},
  };
  for (const auto& reply : replies) {
    auto got = ReadWith(reply);
    ASSERT_TRUE(got.ok()) << reply.body << ": " << got.error().Text();
    EXPECT_EQ((*got)->data(), "") << reply.body;
    EXPECT_EQ((*got)->encoding(), v1::encoding_json);
    EXPECT_EQ((*got)->key(), "app/db");
  }
}

// Values must be strings, and one that is not fails the whole read, even beside a good one such as
// "alice". The message prints the value in a Go-like form: null as <nil>, a list as [1 x []], a
// map as map[a:1 b:2] with sorted keys. These errors are kept apart from "not found" because the
// secret does exist.
TEST_F(HashiVault, DataThatIsNotTextFails) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"user":"alice","port":5432})", "unable to convert data value 5432 to string"},
      {R"({"on":true})", "unable to convert data value true to string"},
      {R"({"none":null})", "unable to convert data value <nil> to string"},
      {R"({"list":[1,"x",[]]})", "unable to convert data value [1 x []] to string"},
      {R"({"map":{"b":2,"a":"1"}})", "unable to convert data value map[a:1 b:2] to string"},
      {R"("text")", "unable to convert data field to expected format"},
      {R"([1,2])", "unable to convert data field to expected format"},
      {R"(42)", "unable to convert data field to expected format"},
  };
  for (const auto& [data, want] : cases) {
    auto got = ReadWith(KvAnswer(data));
    ASSERT_FALSE(got.ok()) << data;
    EXPECT_EQ(got.error().Text(), want);
    EXPECT_FALSE(got.error().Is(ErrNotFound()));
  }
}

// Refusals, server errors, redirects and unreadable bodies are all reported as "not found". A
// caller therefore cannot tell a denied read from an absent key by this check alone.
TEST_F(HashiVault, FailedReadsAreNotFound) {
  const std::vector<testutil::Reply> replies = {
      {404, {}, R"({"errors":[]})"},
      // A deleted version still answers with its metadata.
      {404, {}, R"({"data":{"data":null,"metadata":{"deletion_time":"2024-01-01T00:00:00Z"}}})"},
      {403, {}, R"({"errors":["permission denied"]})"},
      {500, {}, R"({"errors":["internal error"]})"},
      {503, {}, R"({"errors":["Vault is sealed"]})"},
      {307, {{"Location", "http://127.0.0.1:1/v1/secret/data/app/db"}}, ""},
      {200, {}, "not json"},
      {200, {}, R"({"data":"flat"})"},
      {200, {}, "[1,2]"},
  };
  for (const auto& reply : replies) {
    auto got = ReadWith(reply);
    ASSERT_FALSE(got.ok()) << reply.status << " " << reply.body;
    EXPECT_TRUE(got.error().Is(ErrNotFound())) << reply.status << " " << reply.body << ": " << got.error().Text();
  }

  // Nothing listens on this port, so the connection itself fails, and that counts as "not found"
  // too.
  auto unreachable =
      std::make_shared<Vault>(APIConfig{"http://127.0.0.1:" + std::to_string(testutil::ClosedPort())}, "s.token");
  auto id = Id("app/db");
  EXPECT_TRUE(unreachable->Get({}, &id).error().Is(ErrNotFound()));
}

TEST_F(HashiVault, StalledServerTimesOut) {
  // The server stalls for 30 seconds and the client gives up after 300 milliseconds. The 10 second
  // limit below leaves room for a slow machine yet still proves that the client did not wait for
  // the server.
  server_.Stall(30s);
  auto start = std::chrono::steady_clock::now();
  auto id = Id("app/db");
  auto got = Make("s.token", 300ms)->Get({}, &id);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(ErrNotFound()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(APIConfig{}.timeout, 60s);
}

TEST_F(HashiVault, KeysNeverLeaveTheMount) {
  // The fallback answers whatever path arrives, so a wrongly built path shows up in the comparison
  // of targets and not as a failed read.
  server_.SetFallback([](const testutil::RecordedRequest&) { return KvAnswer(R"({"k":"v"})"); });
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../sys/raw/core", "/v1/secret/data/%2E%2E/%2E%2E/sys/raw/core"},
      {"a/./b", "/v1/secret/data/a/%2E/b"},
      {"..", "/v1/secret/data/%2E%2E"},
      {"team/db/", "/v1/secret/data/team/db/"},
      {"a b?c#d%e", "/v1/secret/data/a%20b%3Fc%23d%25e"},
      {"\xc3\xbc", "/v1/secret/data/%C3%BC"},
  };
  auto v = Make("s.token");
  // Segments made of dots are escaped so that they are not resolved as steps up the path; "..",
  // for example, is sent as %2E%2E. Slashes stay as separators, including a trailing one, and
  // other special characters are escaped byte by byte. The returned key is the unescaped original.
  for (const auto& [key, target] : cases) {
    auto id = Id(key);
    auto got = v->Get({}, &id);
    ASSERT_TRUE(got.ok()) << key << ": " << got.error().Text();
    EXPECT_EQ((*got)->key(), key);
    // Percent escapes may come in either case.
    EXPECT_EQ(Lower(server_.Requests().back().target), Lower(target)) << key;
  }
}

TEST_F(HashiVault, LeadingSlashIsRefusedAfterTheClientIsBuilt) {
  auto id = Id("/etc/x");
  EXPECT_EQ(Make("s.token")->Get({}, &id).error().Text(), "leading / are not allowed");
  EXPECT_EQ(server_.RequestCount(), 0u);

  // A client that cannot be built fails with its own error first.
  for (const std::string address : {"not a url", "ftp://127.0.0.1/"}) {
    // The id still has its leading slash, so getting a different error proves that the client is
    // built before the key is checked.
    auto bad = std::make_shared<Vault>(APIConfig{address}, "");
    auto got = bad->Get({}, &id);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().Text(), "leading / are not allowed") << address;
    EXPECT_FALSE(got.error().Is(ErrNotFound())) << address;
  }
  EXPECT_EQ(Make("")->Get({}, nullptr).error().Text(), "id cannot be nil");
}

TEST_F(HashiVault, AddressPathIsKeptInFront) {
  server_.Handle("GET", "/vault/v1/secret/data/k", [](const testutil::RecordedRequest&) { return KvAnswer("{}"); });
  // The base path ends in a slash and the expected route has a single one at the join, so the two
  // parts must not produce "//".
  auto v = std::make_shared<Vault>(APIConfig{server_.Url("/vault/")}, "");
  auto id = Id("k");
  auto got = v->Get({}, &id);
  ASSERT_TRUE(got.ok()) << got.error().Text();
}

TEST_F(HashiVault, AboutAndSetNeverContactTheServer) {
  auto v = Make("s.token");
  auto info = v->About({}, {});
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->name(), "Hashicorp Vault");
  EXPECT_EQ(v->Set({}, std::make_shared<v1::Secret>()).error().Text(), "not implemented");
  // Building the vault must not open a connection either, as the count covers everything since
  // construction.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Collects log output in one string. The lock guards it against lines written from other threads,
// so readers of the text have to take it too.
class Capture final : public logger::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu);
    all += line;
  }
  std::mutex mu;
  std::string all;
};

TEST_F(HashiVault, LogsTheKeyButNeverTheTokenOrTheSecret) {
  auto capture = std::make_shared<Capture>();
  logger::InstallConsole(capture, colors::Profile::kNoColor);
  // Trace is the most talkative level used here; a secret that only leaks in detailed logging
  // would be missed at a higher one.
  logger::SetGlobalLevel(logger::Level::kTrace);
  server_.Handle("GET", "/v1/secret/data/app/db",
                 [](const testutil::RecordedRequest&) { return KvAnswer(R"({"password":"hunter2"})"); });
  // This body is cut off, so decoding fails while "hunter3" is in hand. The error path must not
  // log the body it could not read.
  server_.Handle("GET", "/v1/secret/data/bad", [](const testutil::RecordedRequest&) {
    return testutil::Reply{200, {}, "{\"hunter3\""};
  });
  auto v = New(server_.Url(""), "s.t0ken");
  auto id = Id("app/db");
  ASSERT_TRUE(v->Get({}, &id).ok());
  auto bad = Id("bad");
  EXPECT_TRUE(v->Get({}, &bad).error().Is(ErrNotFound()));
  // The level is global to the process, so it is raised again before the checks, where a failure
  // could end the test.
  logger::SetGlobalLevel(logger::Level::kWarn);

  std::lock_guard lock(capture->mu);
  EXPECT_NE(capture->all.find("gather secret from hashicorp-vault"), std::string::npos) << capture->all;
  EXPECT_NE(capture->all.find("secret=app/db"), std::string::npos) << capture->all;
  // The log may say that a token is set, but not what it is. The zero in "t0ken" keeps the search
  // below from matching this field's name.
  EXPECT_NE(capture->all.find("token-sec=true"), std::string::npos) << capture->all;
  EXPECT_EQ(capture->all.find("t0ken"), std::string::npos) << capture->all;
  // The shared stem covers both "hunter2" from the good answer and "hunter3" from the broken one.
  EXPECT_EQ(capture->all.find("hunter"), std::string::npos) << capture->all;
}

}  // namespace
}  // namespace vault::hashivault
