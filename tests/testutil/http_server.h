// A loopback HTTP/1.1 server for tests, plain or with TLS: listens on
// 127.0.0.1 on a port of the system's choosing, records every request as it
// arrived on the wire, counts accepted connections and answers with the
// handlers a test installs. Stands in for the PAN-OS device, the vault
// services and HTTP proxies. Connections are kept alive between requests,
// as a real server does, so a test can check that a client reuses them.
//
// It is our own small server rather than cpp-httplib's: that one decodes
// percent escapes inside header values and drops headers with an empty
// value, which hides exactly what these tests have to see.
//
//   testutil::HttpServer server(testutil::HttpServer::kTls);
//   ASSERT_TRUE(server.ok()) << server.error().Text();
//   server.Handle("POST", "/api", [](const testutil::RecordedRequest& r) {
//     return testutil::Reply{200, {{"Content-Type", "application/xml"}}, "<response/>"};
//   });
//   ... client.Do({"POST", server.Url("/api")}) with ca_pem = server.cert().cert_pem
//   EXPECT_EQ(server.ConnectionCount(), 1u);
//
// As an HTTP proxy for plain-http targets it needs no handler of its own:
// the proxy receives the absolute URL on the request line, which shows in
// RecordedRequest::target, and the fallback handler answers it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testutil/tls.h"
#include "utils/multierr/error.h"

namespace testutil {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  // As the request line had it: the path and query, or an absolute URL when
  // the client took this server for a proxy.
  std::string target;
  // The target without its query, percent escapes decoded.
  std::string path;
  std::string version;  // "HTTP/1.1"
  // Names and values as sent (values without surrounding blanks), in order.
  HeaderList headers;
  // The body, de-chunked when it came in chunks.
  std::string body;
  std::string remote_addr;
  int remote_port = 0;

  // The first value of header `name` (case-insensitive).
  std::optional<std::string> Header(std::string_view name) const;
  size_t HeaderCount(std::string_view name) const;
};

struct Reply {
  int status = 200;
  // Sent as given, followed by "Content-Length" (and "Connection: close"
  // when the connection ends); "Connection: close" among them closes the
  // connection after this answer.
  HeaderList headers;
  std::string body;
  // Faults of a broken peer. Set: the status line, the headers and only
  // this many bytes of the body go out, then the connection is reset.
  std::optional<size_t> reset_after = std::nullopt;
  // The body goes out as it is, with no status line and no headers, and
  // the connection is closed after it.
  bool raw = false;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class HttpServer {
 public:
  struct Options {
    bool tls = false;
    // The certificate of a TLS server; by default a fresh self-signed one
    // for localhost, 127.0.0.1 and ::1.
    std::optional<Certificate> cert;
    // How long an idle kept-alive connection stays open.
    std::chrono::seconds keep_alive_timeout{2};
  };

  enum Mode { kPlain, kTls };

  HttpServer();
  explicit HttpServer(Mode mode);
  explicit HttpServer(Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Whether the server is listening; error() says why not.
  bool ok() const { return error_.ok(); }
  const multierr::Error& error() const { return error_; }

  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string HostPort() const;
  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string Url(std::string_view path = "/") const;
  // The TLS certificate (empty for a plain server); trust cert_pem to reach it.
  const Certificate& cert() const { return cert_; }

  // Answers requests for exactly `path` (without query); an empty `method`
  // matches any method. A later handler for the same method and path
  // replaces the earlier one.
  void Handle(std::string method, std::string path, Handler handler);
  // Answers every request no handler takes; by default 404 "not found".
  // A handler that throws gets a 500 answer.
  void SetFallback(Handler handler);

  // Every request from now on waits this long after it has been recorded
  // and before its handler runs; Stop ends the wait. Zero turns it off.
  void Stall(std::chrono::milliseconds delay);

  // While on, TLS connections are closed as soon as the client's first
  // bytes (its hello) arrive, before the server says anything.
  void CloseDuringHandshake(bool on);

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // TCP connections accepted so far (also those that never got to a request,
  // such as a failed TLS handshake).
  size_t ConnectionCount() const;

  // Stops listening and waits for the connections' threads. The destructor
  // calls it.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  multierr::Error error_;
  int port_ = 0;
  bool tls_ = false;
  Certificate cert_;
};

// A loopback port that refuses every connection, for tests of refused
// connections: a socket stays bound to it, never listening, for the life of
// the process, so no server of a test running meanwhile can take it over.
int ClosedPort();

}  // namespace testutil
