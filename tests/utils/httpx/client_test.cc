/*
 * Drives httpx::Client against HTTP and TLS servers run inside the test, and judges it by the
 * response or error it returns and by the requests and connections the server counted. The fixture
 * first clears proxy and certificate variables, so that the machine's settings do not decide a
 * result. Several tests pair a failing request with a server count to show how far it got: refused
 * before connecting, stopped in the handshake, or sent and left unanswered. The trust store tests
 * also look at the internal cache that clients share.
 */
#include "utils/httpx/client.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include "testutil/env.h"
#include "testutil/http_server.h"
#include "utils/httpx/curl_api.h"
#include "utils/httpx/trust_store.h"

namespace httpx {
namespace {

using testutil::HttpServer;
using testutil::RecordedRequest;
using testutil::Reply;

RequestError::Kind KindOf(const multierr::Error& err) {
  auto* e = err.As<RequestError>();
  EXPECT_NE(e, nullptr) << err.Text();
  // EXPECT_NE lets the test go on, so an error of another type yields kOther here instead of a
  // null dereference, and the caller's comparison fails too.
  return e ? e->kind() : RequestError::Kind::kOther;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT ends SetUp on failure, and GoogleTest then skips the test body, so no client is used
    // without the global setup.
    ASSERT_TRUE(GlobalInit().ok());
    env.ClearProxies();
    env.Unset("SSL_CERT_FILE");
    env.Unset("SSL_CERT_DIR");
  }
  testutil::ScopedEnv env;
};

TEST_F(ClientTest, SendsExactlyTheGivenHeadersAndBody) {
  HttpServer server;
  ASSERT_TRUE(server.ok()) << server.error().Text();
  server.Handle("POST", "/submit", [](const RecordedRequest&) {
    return Reply{201, {{"Content-Type", "application/json"}, {"X-Answer", "42"}}, "{\"ok\":true}"};
  });
  Client client;
  // The repeated X-Token must arrive twice rather than be merged or overwritten. The body is built
  // with its length because it contains a zero byte.
  auto res = client.Do({"POST",
                        server.Url("/submit?a=1"),
                        {{"X-Empty", ""}, {"X-Token", "t0k"}, {"X-Token", "second"}},
                        std::string("bin\0ary", 7)});
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "{\"ok\":true}");
  // Sent as X-Answer and asked for in lower case: header lookup ignores case.
  EXPECT_EQ(res->Header("x-answer"), "42");
  EXPECT_EQ(res->Header("Content-Type"), "application/json");

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const RecordedRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/submit?a=1");
  EXPECT_EQ(r.body, std::string("bin\0ary", 7));
  // X-Empty, two X-Token lines, Host and Content-Length make up the five headers expected below.
  EXPECT_EQ(r.Header("X-Empty"), "");
  EXPECT_EQ(r.HeaderCount("X-Token"), 2u);
  EXPECT_EQ(r.Header("Host"), server.HostPort());
  EXPECT_EQ(r.Header("Content-Length"), "7");
  // Nothing of libcurl's own: no Accept, no Expect, no form content type.
  EXPECT_EQ(r.headers.size(), 5u);
  for (const char* absent : {"Accept", "Expect", "Content-Type", "User-Agent"}) {
    EXPECT_EQ(r.HeaderCount(absent), 0u) << absent;
  }
}

TEST_F(ClientTest, MethodsAndStatusCodesAreResponses) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  // DELETE gets a 404 to show that an error status is still a response: res.ok() is true and the
  // caller reads the status.
  server.SetFallback([](const RecordedRequest& r) { return Reply{r.method == "DELETE" ? 404 : 200, {}, "body"}; });
  Client client;
  // A PUT without a body still announces length 0, while GET, HEAD, DELETE and OPTIONS send no
  // Content-Length. HEAD returns no body although the handler supplies one.
  struct Case {
    const char* method;
    const char* body;
    int status;
    const char* length;  // Content-Length the server saw; nullptr: none
    const char* answer;
  } cases[] = {
      {"GET", "", 200, nullptr, "body"}, {"HEAD", "", 200, nullptr, ""},       {"PUT", "", 200, "0", "body"},
      {"PATCH", "x", 200, "1", "body"},  {"DELETE", "", 404, nullptr, "body"}, {"OPTIONS", "", 200, nullptr, "body"},
  };
  for (const Case& c : cases) {
    auto res = client.Do({c.method, server.Url("/m"), {}, c.body});
    ASSERT_TRUE(res.ok()) << c.method << ": " << res.error().Text();
    EXPECT_EQ(res->status, c.status) << c.method;
    EXPECT_EQ(res->body, c.answer) << c.method;
    auto r = server.Requests().back();
    EXPECT_EQ(r.method, c.method);
    // The null pointer is turned into nullopt by hand, since building a std::string from null is
    // undefined.
    EXPECT_EQ(r.Header("Content-Length"), c.length ? std::optional<std::string>(c.length) : std::nullopt) << c.method;
  }
}

TEST_F(ClientTest, RequestsOfOneClientShareOneTlsConnection) {
  HttpServer server(HttpServer::kTls);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  server.SetFallback([](const RecordedRequest&) { return Reply{200, {}, "<response status=\"success\"/>"}; });
  Options opts;
  opts.ca_pem = server.cert().cert_pem;
  Client client(opts);
  // The requests run one after another, so each can take over the connection the last one left
  // idle; parallel ones could need more than one.
  for (int i = 0; i < 4; ++i) {
    auto res = client.Do({"POST", server.Url("/api"), {}, "type=op"});
    ASSERT_TRUE(res.ok()) << res.error().Text();
  }
  EXPECT_EQ(server.RequestCount(), 4u);
  EXPECT_EQ(server.ConnectionCount(), 1u);

  // A second client has connections of its own.
  Client other(opts);
  ASSERT_TRUE(other.Do({"GET", server.Url("/")}).ok());
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST_F(ClientTest, VerifiesCertificatesUnlessTurnedOff) {
  HttpServer server(HttpServer::kTls);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  server.SetFallback([](const RecordedRequest&) { return Reply{200, {}, "ok"}; });

  // The system trust store does not know the test certificate.
  Client strict;
  auto res = strict.Do({"GET", server.Url("/")});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(KindOf(res.error()), RequestError::Kind::kTls) << res.error().Text();
  EXPECT_NE(res.error().Text().find(server.Url("/")), std::string::npos) << res.error().Text();
  // One connection but no request: the client reached the server and gave up in the handshake,
  // before any HTTP was sent.
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(server.ConnectionCount(), 1u);

  // Trusted, but under a name the certificate does not carry.
  Options by_name;
  by_name.ca_pem = server.cert().cert_pem;
  Client wrong_name(by_name);
  // Trusting the certificate does not replace the check of the host name. Only failure is asserted
  // here, not its kind.
  auto other_host = wrong_name.Do({"GET", "https://127.0.0.2:" + std::to_string(server.port())});
  EXPECT_FALSE(other_host.ok());

  Options off;
  off.verify_tls = false;
  Client lax(off);
  auto ok = lax.Do({"GET", server.Url("/")});
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->body, "ok");

  std::string path = ::testing::TempDir() + "/httpx-ca.pem";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a client reads it.
  std::ofstream(path) << server.cert().cert_pem;
  Options file;
  file.ca_file = path;
  Client anchored(file);
  auto via_file = anchored.Do({"GET", server.Url("/")});
  EXPECT_TRUE(via_file.ok()) << via_file.error().Text();
  std::remove(path.c_str());
}

// The OpenSSL name of a certificate in a hashed directory: the hash of its
// subject, ".0".
std::string HashedName(const std::string& cert_pem) {
  // The BIO reads straight from cert_pem without copying it, so the string must outlive the parse.
  // The certificate does not depend on the BIO, which can be freed at once.
  BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // An empty name signals PEM that cannot be parsed; the caller asserts against it.
  if (cert == nullptr) return "";
  char name[16];
  // Eight hex digits, ".0" and the terminator take 11 of the 16 bytes. The suffix numbers
  // certificates that share a hash, and this directory holds just one.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  return name;
}

TEST_F(ClientTest, TrustsTheStoreTheEnvironmentNames) {
  HttpServer server(HttpServer::kTls);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  server.SetFallback([](const RecordedRequest&) { return Reply{200, {}, "ok"}; });
  // Only its certificate is used, as an anchor that does not vouch for the first server.
  HttpServer stranger(HttpServer::kTls);
  ASSERT_TRUE(stranger.ok()) << stranger.error().Text();

  // The process id keeps test runs in parallel apart, and remove_all clears what an earlier run
  // with the same id may have left.
  std::string dir = ::testing::TempDir() + "/httpx-env-store-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/hashed");
  std::string bundle = dir + "/bundle.pem";
  std::ofstream(bundle) << server.cert().cert_pem;

  // SSL_CERT_FILE: read when the client is made.
  env.Set("SSL_CERT_FILE", bundle);
  Client from_file;
  // Unset before the first request, so success below proves that the client took the value when it
  // was made. The client made afterwards gets no such trust and fails.
  env.Unset("SSL_CERT_FILE");
  auto res = from_file.Do({"GET", server.Url("/")});
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->body, "ok");
  Client after_unset;
  EXPECT_FALSE(after_unset.Do({"GET", server.Url("/")}).ok());

  // SSL_CERT_DIR: a directory of certificates named by their subject hash.
  std::string name = HashedName(server.cert().cert_pem);
  ASSERT_FALSE(name.empty());
  // OpenSSL finds a certificate in such a directory by its file name, so under another name it
  // would not be found.
  std::ofstream(dir + "/hashed/" + name) << server.cert().cert_pem;
  env.Set("SSL_CERT_DIR", dir + "/hashed");
  Client from_dir;
  auto via_dir = from_dir.Do({"GET", server.Url("/")});
  EXPECT_TRUE(via_dir.ok()) << via_dir.error().Text();

  // Anchors the caller gives win over the environment.
  env.Unset("SSL_CERT_DIR");
  // This bundle alone would make the request succeed. The refusal below therefore shows that the
  // caller's anchors replace the environment's and are not added to them.
  env.Set("SSL_CERT_FILE", bundle);
  Options own;
  own.ca_pem = stranger.cert().cert_pem;
  Client anchored(own);
  auto refused = anchored.Do({"GET", server.Url("/")});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(KindOf(refused.error()), RequestError::Kind::kTls) << refused.error().Text();
  std::filesystem::remove_all(dir);
}

// The trust the client's connections share, once its files have settled.
std::optional<internal::TrustKey> SettledKey(const internal::TrustSettings& settings) {
  // KeyOf can return nothing for a while after a file was written. Up to 40 tries 100 ms apart
  // wait about four seconds, then nullopt tells the caller that no key came.
  for (int i = 0; i < 40; ++i) {
    if (auto key = internal::KeyOf(settings)) return key;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

TEST_F(ClientTest, ClientsWithTheSameTrustShareOneStoreUntilItChanges) {
  ASSERT_TRUE(internal::LoadCurl().ok());
  // A store can pass between the program and libcurl only if both use the same copy of OpenSSL, so
  // the rest of the test depends on this.
  ASSERT_TRUE(internal::CurlSharesOpenssl()) << "libcurl runs on another OpenSSL than the program";
  HttpServer server(HttpServer::kTls);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  server.SetFallback([](const RecordedRequest&) { return Reply{200, {}, "ok"}; });
  HttpServer stranger(HttpServer::kTls);
  ASSERT_TRUE(stranger.ok()) << stranger.error().Text();
  stranger.SetFallback([](const RecordedRequest&) { return Reply{200, {}, "stranger"}; });

  // Both bundles of one size, blank lines after the certificate.
  size_t size = std::max(server.cert().cert_pem.size(), stranger.cert().cert_pem.size()) + 8;
  // size is at least 8 more than the longer certificate, so the subtraction cannot wrap. Lengths
  // of 600 and 604 would give 612, with 12 and 8 newlines added.
  auto padded = [size](std::string pem) { return pem + std::string(size - pem.size(), '\n'); };
  std::string bundle = ::testing::TempDir() + "/httpx-shared-" + std::to_string(::getpid()) + ".pem";
  std::ofstream(bundle) << padded(server.cert().cert_pem);
  internal::TrustSettings settings;
  settings.ca_file = bundle;
  // Waits until the file has a key before the first connection, so that the store built for that
  // connection can be looked up under it.
  std::optional<internal::TrustKey> key = SettledKey(settings);
  ASSERT_TRUE(key);

  Options opts;
  opts.ca_file = bundle;
  Client first(opts);
  ASSERT_TRUE(first.Do({"GET", server.Url("/")}).ok());
  std::shared_ptr<X509_STORE> store = internal::FindStore(*key);
  ASSERT_NE(store, nullptr) << "the store built for the first connection is kept";

  // Other clients with the same settings use it, and it still verifies.
  Client second(opts);
  auto res = second.Do({"GET", server.Url("/")});
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->body, "ok");
  // Sharing a store does not mean sharing connections: each of the two clients opened its own.
  EXPECT_EQ(server.ConnectionCount(), 2u);
  auto refused = second.Do({"GET", stranger.Url("/")});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(KindOf(refused.error()), RequestError::Kind::kTls) << refused.error().Text();
  // The same pointer after a refused handshake: a failure neither drops nor replaces the shared
  // store.
  EXPECT_EQ(internal::FindStore(*key), store);

  // Other settings are other stores: anchors as text, no verification.
  Options pem;
  pem.ca_pem = stranger.cert().cert_pem;
  // The second round has a new client with the same anchor text, which must trust and refuse
  // exactly as the first did.
  for (int i = 0; i < 2; ++i) {
    Client by_pem(pem);
    auto trusted = by_pem.Do({"GET", stranger.Url("/")});
    ASSERT_TRUE(trusted.ok()) << trusted.error().Text();
    EXPECT_FALSE(by_pem.Do({"GET", server.Url("/")}).ok());
  }
  Options off;
  off.verify_tls = false;
  // Names the same bundle as the verifying clients, so the setting for verification has to count
  // when stores are told apart. The stranger is accepted although the bundle does not list it.
  off.ca_file = bundle;
  Client lax(off);
  auto unverified = lax.Do({"GET", stranger.Url("/")});
  ASSERT_TRUE(unverified.ok()) << unverified.error().Text();
  EXPECT_EQ(unverified->body, "stranger");

  // The file rewritten in place, to the same size: the next connection of
  // every client reads it again.
  std::ofstream(bundle, std::ios::in | std::ios::out) << padded(stranger.cert().cert_pem);
  // Opening for both reading and writing does not truncate the file. With the size unchanged as
  // well, a comparison of sizes alone would miss the new content.
  ASSERT_EQ(std::filesystem::file_size(bundle), size);
  Client third(opts);
  // No wait comes before this request, so the old store must already be out of use while the file
  // is still freshly written.
  EXPECT_FALSE(third.Do({"GET", server.Url("/")}).ok());
  // This client has not talked to the stranger before, so it needs a new connection, and that one
  // must use the rewritten file.
  auto now_trusted = first.Do({"GET", stranger.Url("/")});
  ASSERT_TRUE(now_trusted.ok()) << now_trusted.error().Text();
  std::optional<internal::TrustKey> changed = SettledKey(settings);
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed, *key);
  Client fourth(opts);
  auto after = fourth.Do({"GET", stranger.Url("/")});
  ASSERT_TRUE(after.ok()) << after.error().Text();
  EXPECT_NE(internal::FindStore(*changed), nullptr);
  // The local variable store still keeps the old object alive, so null here means that the lookup
  // has let go of it, not merely that it was destroyed.
  EXPECT_EQ(internal::FindStore(*key), nullptr) << "the store of the old file is dropped";
  EXPECT_FALSE(Client(opts).Do({"GET", server.Url("/")}).ok());
  std::remove(bundle.c_str());
}

// The libraries mapped from files, as /proc/self/maps names them.
std::string MappedFiles() {
  std::ifstream maps("/proc/self/maps");
  std::string all, line;
  while (std::getline(maps, line)) {
    // The path follows the other columns of a line, after a space. Anonymous memory and entries
    // such as [heap] have no slash there and are skipped; the text kept begins with the slash.
    size_t slash = line.find(" /");
    if (slash != std::string::npos) all += line.substr(slash + 1) + "\n";
  }
  return all;
}

TEST_F(ClientTest, LoadsNoLibraryOfTheProtocolsItNeverSpeaks) {
  ASSERT_TRUE(internal::LoadCurl().ok());
  std::span<const internal::EmbeddedFile> stand_ins = internal::ProtocolStandIns();
  ASSERT_FALSE(stand_ins.empty()) << "libcurl names no LDAP or RTMP library";
  std::string files = MappedFiles();
  for (const internal::EmbeddedFile& f : stand_ins) {
    std::string stem(f.name);
    // Cuts the version off, so that any version of the library is noticed: "libldap.so.2" has
    // ".so" at 7 and becomes "libldap.so". The slash put before it in the search ties the match to
    // the start of a file name.
    stem = stem.substr(0, stem.find(".so") + 3);
    EXPECT_EQ(files.find("/" + stem), std::string::npos) << stem << " is loaded:\n" << files;
  }
  // gnutls comes with them only.
  EXPECT_EQ(files.find("/libgnutls.so"), std::string::npos) << files;
  // Guards the checks above: if the map could not be read, files would be empty and every absence
  // would pass.
  EXPECT_NE(files.find("/libcurl.so"), std::string::npos) << files;

  // Their functions are never reached, not through a redirect either.
  HttpServer server;
  ASSERT_TRUE(server.ok());
  for (const char* to : {"ldap://127.0.0.1/dc=x", "rtmp://127.0.0.1/x"}) {
    server.Handle("GET", "/from", [to](const RecordedRequest&) { return Reply{302, {{"Location", to}}, ""}; });
    Options follow;
    follow.follow_redirects = true;
    // Even with redirects on, a Location of such a scheme must end in an error, as must asking for
    // the address directly.
    auto res = Client(follow).Do({"GET", server.Url("/from")});
    EXPECT_FALSE(res.ok()) << to;
    EXPECT_FALSE(Client().Do({"GET", to}).ok()) << to;
  }
}

TEST_F(ClientTest, TimeOutsAndRefusedConnections) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  // The stall is far longer than the client's 300 ms, so only the timeout can end the request.
  server.Stall(std::chrono::seconds(20));
  Options opts;
  opts.timeout = std::chrono::milliseconds(300);
  Client client(opts);
  auto res = client.Do({"POST", server.Url("/api"), {}, "x"});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(KindOf(res.error()), RequestError::Kind::kTimeout) << res.error().Text();
  // The request did arrive, so the time ran out while waiting for the answer and not while
  // connecting.
  EXPECT_EQ(server.RequestCount(), 1u);
  server.Stop();

  Client refused;
  auto closed = refused.Do({"GET", "http://127.0.0.1:" + std::to_string(testutil::ClosedPort())});
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(KindOf(closed.error()), RequestError::Kind::kConnect) << closed.error().Text();
}

TEST_F(ClientTest, RefusesAnswersAboveTheCap) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  server.Handle("GET", "/big", [](const RecordedRequest&) { return Reply{200, {}, std::string(200000, 'x')}; });
  server.Handle("GET", "/small", [](const RecordedRequest&) { return Reply{200, {}, std::string(1000, 'x')}; });
  Options opts;
  // 64 * 1024 is 65536, the number the error must quote; the two bodies of 200000 and 1000 bytes
  // lie well on either side.
  opts.max_response_bytes = 64 * 1024;
  Client client(opts);
  auto big = client.Do({"GET", server.Url("/big")});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(KindOf(big.error()), RequestError::Kind::kTooLarge);
  EXPECT_NE(big.error().Text().find("response larger than 65536 bytes"), std::string::npos) << big.error().Text();
  // The same client is used again, to show that an aborted answer does not spoil later requests.
  auto small = client.Do({"GET", server.Url("/small")});
  ASSERT_TRUE(small.ok()) << small.error().Text();
  EXPECT_EQ(small->body.size(), 1000u);
}

TEST_F(ClientTest, RedirectsAreNotFollowedByDefault) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  server.Handle("GET", "/from", [&server](const RecordedRequest&) {
    return Reply{302, {{"Location", server.Url("/to")}}, ""};
  });
  server.Handle("GET", "/to", [](const RecordedRequest&) { return Reply{200, {}, "arrived"}; });
  Client plain;
  auto res = plain.Do({"GET", server.Url("/from")});
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 302);
  // A count of one shows that /to was not requested: the 302 itself is the result.
  EXPECT_EQ(server.RequestCount(), 1u);

  Options follow;
  follow.follow_redirects = true;
  Client following(follow);
  auto followed = following.Do({"GET", server.Url("/from")});
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
}

TEST_F(ClientTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  Client client;
  Options tls_only;
  tls_only.https_only = true;
  Client https(tls_only);
  // Each row breaks one rule: an unsupported scheme, no URL at all, a method with a space, a
  // missing method, a line break that would start another header, a header name with a space, and
  // plain http where only https is allowed.
  struct Case {
    Client* client;
    Request request;
  } cases[] = {
      {&client, {"GET", "ftp://127.0.0.1/x"}},
      {&client, {"GET", "not a url"}},
      {&client, {"GE T", server.Url("/")}},
      {&client, {"", server.Url("/")}},
      {&client, {"GET", server.Url("/"), {{"X-A", "v\r\nX-Injected: 1"}}}},
      {&client, {"GET", server.Url("/"), {{"Bad Name", "v"}}}},
      {&https, {"GET", server.Url("/")}},
  };
  for (const Case& c : cases) {
    auto res = c.client->Do(c.request);
    ASSERT_FALSE(res.ok()) << c.request.method << " " << c.request.url;
    EXPECT_EQ(KindOf(res.error()), RequestError::Kind::kInvalidRequest) << res.error().Text();
  }
  // Taken after all the cases, so none of them may have opened even a connection.
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(ClientTest, ProxyFromOptionsElseFromTheEnvironment) {
  HttpServer configured, environment;
  ASSERT_TRUE(configured.ok() && environment.ok());
  for (HttpServer* p : {&configured, &environment}) {
    p->SetFallback([](const RecordedRequest&) { return Reply{200, {}, "via proxy"}; });
  }
  // Nothing listens at the target: only a proxy can answer.
  std::string target = "http://127.0.0.1:" + std::to_string(testutil::ClosedPort()) + "/path?q=1";
  env.Set("http_proxy", environment.Url(""));
  // "*" exempts every host from proxies named by the environment. The explicit proxy below is used
  // all the same, so the exemption does not reach the option.
  env.Set("NO_PROXY", "*");
  env.Set("no_proxy", "*");

  Options opts;
  opts.proxy = configured.Url("");
  Client explicit_proxy(opts);
  auto res = explicit_proxy.Do({"GET", target});
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->body, "via proxy");
  ASSERT_EQ(configured.RequestCount(), 1u);
  // A plain http request through a proxy carries the whole URL as its target, which the recorded
  // request must show.
  EXPECT_EQ(configured.Requests()[0].target, target);
  EXPECT_EQ(environment.RequestCount(), 0u);

  // With the exemption gone, a client without a proxy option falls back to http_proxy, which is
  // still set.
  env.Unset("NO_PROXY");
  env.Unset("no_proxy");
  Client from_env;
  res = from_env.Do({"GET", target});
  ASSERT_TRUE(res.ok()) << res.error().Text();
  ASSERT_EQ(environment.RequestCount(), 1u);
  EXPECT_EQ(environment.Requests()[0].target, target);

  Options none;
  none.proxy = "";
  Client direct(none);
  res = direct.Do({"GET", target});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(KindOf(res.error()), RequestError::Kind::kConnect);
  // Still one: the last request went straight to the closed port and not through the proxy in the
  // environment.
  EXPECT_EQ(environment.RequestCount(), 1u);
}

TEST_F(ClientTest, ServesSeveralThreadsAtOnce) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  server.SetFallback([](const RecordedRequest& r) { return Reply{200, {}, r.body}; });
  // The delay keeps each request open long enough for the eight to overlap.
  server.Stall(std::chrono::milliseconds(100));
  Client client;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock and nothing is
  // reallocated under them.
  std::vector<std::string> answers(8);
  for (size_t i = 0; i < answers.size(); ++i) {
    // i is captured by value because the loop changes it while the threads run; the other names
    // are shared by reference and outlive the joins.
    threads.emplace_back([&, i] {
      auto res = client.Do({"POST", server.Url("/echo"), {}, std::to_string(i)});
      // A failed request leaves its error text in the slot, so the comparison below prints the
      // cause. Each answer must be the number its own thread sent, which would expose mixed-up
      // responses.
      answers[i] = res.ok() ? res->body : res.error().Text();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], std::to_string(i));
}

}  // namespace
}  // namespace httpx
