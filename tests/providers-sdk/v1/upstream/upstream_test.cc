#include "providers-sdk/v1/upstream/upstream.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "kettix-rpc/plugins/authentication/cert/cert.h"
#include "logger/logger.h"
#include "testutil/env.h"
#include "testutil/http_server.h"
#include "testutil/jwt.h"
#include "testutil/tls.h"
#include "utils/kettix/kettix.h"

namespace upstream {
namespace {

using testutil::HttpServer;
using testutil::RecordedRequest;
using testutil::Reply;

class Capture final : public logger::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu);
    return lines;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

std::string Hex(const std::string& bytes) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string{k[c >> 4], k[c & 15]};
  return out;
}

std::string Sha256Hex(const std::string& body) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(body.data(), body.size(), d, &n, EVP_sha256(), nullptr);
  return Hex(std::string(reinterpret_cast<char*>(d), 32));
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class UpstreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.ClearProxies();
    capture = std::make_shared<Capture>();
    logger::InstallConsole(capture, colors::Profile::kNoColor);
    logger::SetGlobalLevel(logger::Level::kDebug);
    logger::SetExitHookForTesting([](int code) { FAIL() << "process would end with " << code; });
    auto k = testutil::GenerateKey(testutil::KeyType::kEcP384);
    ASSERT_TRUE(k.ok()) << k.error().Text();
    key = *k;
    cfg.set_asset_zem("//assets/fw-1");
    cfg.set_space_zem("//spaces/s1");
    cfg.set_api_endpoint("https://api.example");
    cfg.mutable_creds()->set_zem("//agents/a1");
    cfg.mutable_creds()->set_private_key(key.private_pem);
  }
  void TearDown() override {
    logger::SetExitHookForTesting(nullptr);
    logger::SetGlobalLevel(logger::Level::kWarn);
  }

  testutil::ScopedEnv env;
  std::shared_ptr<Capture> capture;
  testutil::TestKey key;
  UpstreamConfig cfg;
};

TEST_F(UpstreamTest, EveryRequestCarriesItsSignedTokenAndHeaders) {
  HttpServer server;
  ASSERT_TRUE(server.ok()) << server.error().Text();
  server.SetFallback([](const RecordedRequest&) { return Reply{200, {}, "pong"}; });
  vindlux::Context ctx = vindlux::Context().WithFeatures(vindlux::Features(std::string("\x01\x02\x03")));
  auto client = InitClient(cfg, ctx);
  ASSERT_TRUE(client.ok()) << client.error().Text();
  ASSERT_EQ((*client)->Plugins().size(), 3u);
  EXPECT_EQ((*client)->Plugins()[0]->GetName(), "Kettix Guard Signer Plugin");
  EXPECT_EQ((*client)->Plugins()[1]->GetName(), "Request Scope Plugin");
  EXPECT_EQ((*client)->Plugins()[2]->GetName(), "Custom Header Plugin");
  EXPECT_EQ((*client)->Config().asset_zem(), "//assets/fw-1");

  std::string body("\x0a\x03\x00\xffz", 5);
  int64_t before = Now();
  auto res = (*client)->Do({"POST", server.Url("/v1/ping"), {{"Content-Type", "application/protobuf"}}, body});
  auto empty = (*client)->Do({"POST", server.Url("/v1/ping"), {{"Authorization", "Bearer forged"}}, ""});
  int64_t after = Now();
  ASSERT_TRUE(res.ok()) << res.error().Text();
  ASSERT_TRUE(empty.ok()) << empty.error().Text();
  EXPECT_EQ(res->body, "pong");

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  const RecordedRequest& r = reqs[0];
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.headers.size(), 7u);
  EXPECT_EQ(r.Header("Host"), server.HostPort());
  EXPECT_EQ(r.Header("Content-Length"), "5");
  EXPECT_EQ(r.Header("Content-Type"), "application/protobuf");
  EXPECT_EQ(r.Header("User-Agent"), "PN/linux build/ vindlux/");
  EXPECT_EQ(r.Header("Zorbel-Features"), "AQID");
  auto request_id = r.Header("X-Request-Id");
  ASSERT_TRUE(request_id.has_value());
  EXPECT_EQ(request_id->size(), 36u);

  nlohmann::json iats;
  for (const RecordedRequest& q : reqs) {
    EXPECT_EQ(q.HeaderCount("Authorization"), 1u);
    auto auth = q.Header("Authorization").value_or("");
    ASSERT_EQ(auth.rfind("Bearer ", 0), 0u) << auth;
    auto jwt = testutil::VerifyES384(auth.substr(7), key.public_pem);
    ASSERT_TRUE(jwt.ok()) << jwt.error().Text();
    auto header = nlohmann::json::parse(jwt->header_json);
    EXPECT_EQ(header, nlohmann::json({{"alg", "ES384"}, {"kid", "//agents/a1"}, {"typ", "JWT"}}));
    auto claims = nlohmann::json::parse(jwt->claims_json);
    EXPECT_EQ(claims.size(), 6u) << jwt->claims_json;
    EXPECT_EQ(claims["iss"], "zorbel/ams");
    EXPECT_EQ(claims["sub"], "//agents/a1");
    int64_t iat = claims["iat"];
    EXPECT_GE(iat, before);
    EXPECT_LE(iat, after);
    EXPECT_EQ(claims["nbf"], iat);
    EXPECT_EQ(claims["exp"], iat + 60);
    // The hash of the bytes that arrived, not of what the caller meant.
    EXPECT_EQ(claims["chash"], Sha256Hex(q.body));
    // One id for every request of the client.
    EXPECT_EQ(q.Header("X-Request-Id"), request_id);
  }
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_NE(reqs[1].Header("Authorization"), "Bearer forged");
  EXPECT_NE(reqs[0].Header("Authorization"), reqs[1].Header("Authorization"));

  bool logged = false;
  for (const auto& line : capture->Lines()) {
    logged = logged ||
             (line.find("initialize client authentication") != std::string::npos &&
              line.find("kid=//agents/a1") != std::string::npos && line.find("issuer=zorbel/ams") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

TEST_F(UpstreamTest, FeatureHeaderIsPresentWithoutFeatures) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  auto client = InitClient(cfg, vindlux::Context());
  ASSERT_TRUE(client.ok()) << client.error().Text();
  ASSERT_TRUE((*client)->Do({"GET", server.Url("/")}).ok());
  auto r = server.Requests().at(0);
  EXPECT_EQ(r.HeaderCount("Zorbel-Features"), 1u);
  EXPECT_EQ(r.Header("Zorbel-Features"), "");
}

TEST_F(UpstreamTest, ConfiguredProxyWinsOverTheEnvironment) {
  HttpServer configured, environment;
  ASSERT_TRUE(configured.ok() && environment.ok());
  for (HttpServer* p : {&configured, &environment}) {
    p->SetFallback([](const RecordedRequest&) { return Reply{200, {}, "proxied"}; });
  }
  // Nothing listens at the target, so only a proxy can answer.
  std::string target = "http://127.0.0.1:" + std::to_string(testutil::ClosedPort()) + "/v1/ping";
  env.Set("http_proxy", environment.Url(""));
  env.Set("HTTPS_PROXY", environment.Url(""));

  cfg.set_api_proxy(configured.Url(""));
  auto with_proxy = InitClient(cfg, vindlux::Context());
  ASSERT_TRUE(with_proxy.ok()) << with_proxy.error().Text();
  auto res = (*with_proxy)->Do({"POST", target, {}, "abc"});
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->body, "proxied");
  ASSERT_EQ(configured.RequestCount(), 1u);
  EXPECT_EQ(environment.RequestCount(), 0u);
  RecordedRequest seen = configured.Requests()[0];
  EXPECT_EQ(seen.target, target);
  EXPECT_EQ(seen.body, "abc");
  EXPECT_TRUE(seen.Header("Authorization").has_value());

  cfg.clear_api_proxy();
  auto from_env = InitClient(cfg, vindlux::Context());
  ASSERT_TRUE(from_env.ok()) << from_env.error().Text();
  res = (*from_env)->Do({"POST", target, {}, "abc"});
  ASSERT_TRUE(res.ok()) << res.error().Text();
  ASSERT_EQ(environment.RequestCount(), 1u);
  EXPECT_EQ(environment.Requests()[0].target, target);
  EXPECT_EQ(configured.RequestCount(), 1u);
}

TEST_F(UpstreamTest, BadCredentialsFailTheClient) {
  auto pem = [](testutil::KeyType t, testutil::KeyFormat f) {
    auto k = testutil::GenerateKey(t, f);
    return k.ok() ? k->private_pem : std::string();
  };
  const std::string prefix = "could not initialize client authentication: ";
  struct Case {
    std::string name;
    std::optional<std::string> key;  // nothing: no credentials at all
    std::string error;
  } cases[] = {
      {"no creds", std::nullopt, "agent credentials must be set"},
      {"empty key", "", "cannot load retrieved key: AuthKey must be a valid .p8 PEM file"},
      {"not PEM", "MIG2AgEAMBAGByqGSM49", "cannot load retrieved key: AuthKey must be a valid .p8 PEM file"},
      {"SEC 1", pem(testutil::KeyType::kEcP384, testutil::KeyFormat::kTraditional),
       "cannot load retrieved key: failed to parse private key: not an unencrypted PKCS#8 private key"},
      {"RSA", pem(testutil::KeyType::kRsa2048, testutil::KeyFormat::kPkcs8),
       "cannot load retrieved key: AuthKey must be of type ecdsa.PrivateKey"},
      {"P-256", pem(testutil::KeyType::kEcP256, testutil::KeyFormat::kPkcs8),
       "cannot load retrieved key: AuthKey must be an ECDSA key on curve P-384"},
  };
  for (const Case& c : cases) {
    UpstreamConfig bad = cfg;
    if (c.key) {
      bad.mutable_creds()->set_private_key(*c.key);
    } else {
      bad.clear_creds();
    }
    // Checked before the proxy: a bad address does not hide a bad key.
    bad.set_api_proxy("not a url");
    auto client = InitClient(bad, vindlux::Context());
    ASSERT_FALSE(client.ok()) << c.name;
    EXPECT_EQ(client.error().Text(), prefix + c.error) << c.name;
  }
  // An incognito configuration still builds: the provider is the one that
  // skips it.
  cfg.set_incognito(true);
  EXPECT_TRUE(InitClient(cfg, vindlux::Context()).ok());
}

TEST_F(UpstreamTest, BadProxyAddressFailsTheConnectNotTheProcess) {
  struct Case {
    std::string proxy;
    std::string shown;  // the address as the log line shows it
  } cases[] = {
      {"not a url", "not a url"},
      {"proxy.example:3128", "proxy.example:3128"},
      {"ftp://proxy.example:21", "ftp://proxy.example:21"},
      {"http://user:s3cret@pro xy:8080", "http://xxxxx@pro xy:8080"},
      {"http://user:s3cret@proxy:99999", "http://xxxxx@proxy:99999"},
      {"http://", "http://"},
      {"http://pro\nxy/", "http://pro\nxy/"},
  };
  for (const Case& c : cases) {
    capture->lines.clear();
    cfg.set_api_proxy(c.proxy);
    auto client = InitClient(cfg, vindlux::Context());
    ASSERT_FALSE(client.ok()) << c.proxy;
    EXPECT_EQ(client.error().Text().rfind("could not parse proxy URL: ", 0), 0u) << client.error().Text();
    EXPECT_EQ(client.error().Text().find("s3cret"), std::string::npos);
    std::string logged;
    for (const auto& line : capture->Lines()) {
      if (line.find("could not parse proxy URL") != std::string::npos) logged = line;
    }
    ASSERT_FALSE(logged.empty()) << c.proxy;
    EXPECT_EQ(logged.rfind("x could not parse proxy URL", 0), 0u) << logged;
    EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("user"), std::string::npos) << logged;
  }
  for (const char* good : {"http://127.0.0.1:3128", "https://proxy.example", "socks5h://u:p@127.0.0.1:1080"}) {
    cfg.set_api_proxy(good);
    auto client = InitClient(cfg, vindlux::Context());
    ASSERT_TRUE(client.ok()) << good << ": " << client.error().Text();
    EXPECT_EQ((*client)->HttpClient()->options().proxy, good);
  }
}

TEST_F(UpstreamTest, RequestIsNotSentWhenSigningFails) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  auto p256 = testutil::GenerateKey(testutil::KeyType::kEcP256);
  ASSERT_TRUE(p256.ok());
  BIO* bio = BIO_new_mem_buf(p256->private_pem.data(), static_cast<int>(p256->private_pem.size()));
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(raw, nullptr);
  kettix_rpc::plugins::authentication::cert::ClientConfig signer_cfg;
  signer_cfg.Subject = signer_cfg.Kid = "//agents/a1";
  signer_cfg.Issuer = kIssuer;
  signer_cfg.PrivateKey = kettix_rpc::plugins::kettixguard::crypto::PrivateKey(raw);
  std::vector<std::shared_ptr<const kettix_rpc::ClientPlugin>> plugins = {
      kettix_rpc::plugins::authentication::cert::NewKettixPlugin(signer_cfg)};
  for (auto& p : kettix::DefaultKettixPlugins("")) plugins.push_back(p);
  UpstreamClient client(cfg, plugins, std::make_shared<httpx::Client>());

  auto res = client.Do({"POST", server.Url("/v1/ping"), {}, "x"});
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().Text().find("could not generate bearer token"), std::string::npos) << res.error().Text();
  EXPECT_EQ(server.ConnectionCount(), 0u);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(UpstreamTest, HashFollowsTheCredentials) {
  UpstreamConfig same = cfg;
  same.set_api_proxy("http://elsewhere:1");
  same.set_incognito(true);
  EXPECT_EQ(Hash(cfg), Hash(same));

  UpstreamConfig other = cfg;
  other.mutable_creds()->set_scope_zem("//scopes/x");
  EXPECT_NE(Hash(cfg), Hash(other));

  UpstreamConfig none, empty;
  empty.mutable_creds();
  EXPECT_NE(Hash(none), Hash(empty));

  // Field boundaries count: "ab"+"" is not "a"+"b".
  UpstreamConfig a, b;
  a.mutable_creds()->set_zem("ab");
  b.mutable_creds()->set_zem("a");
  b.mutable_creds()->set_parent_zem("b");
  EXPECT_NE(Hash(a), Hash(b));
}

}  // namespace
}  // namespace upstream
