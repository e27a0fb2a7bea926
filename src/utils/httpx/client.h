// The HTTP client every outgoing request of the program goes through (the
// upstream client, the PAN-OS device, the vault services). It is the one
// place that decides TLS verification, proxies, time-outs, redirects and the
// largest response accepted.
//
// Example:
//
//   multierr::Result<httpx::Response> PostForm(const std::string& url, const std::string& form) {
//     httpx::Options opts;
//     opts.timeout = std::chrono::seconds(10);
//     httpx::Client client(opts);
//     return client.Do({"POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}}, form});
//   }
//
// A client keeps its connections open between requests: requests made one
// after the other through the same client object share one connection (one
// TLS handshake) while the server keeps it open. Do may be called from
// several threads at once; each concurrent request then has a connection of
// its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/multierr/error.h"

namespace httpx {

// Ignores SIGPIPE (when it is not handled already), so a peer that hangs up
// gives a write error rather than ending the process. The program's start
// calls it before any thread runs; later calls (every Client makes one) do
// nothing. libcurl itself is loaded and set up by the first request or URL
// that needs it; a failure there is that call's error.
multierr::Error GlobalInit();

// Header fields in order; names keep their spelling, duplicates are kept.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of the header `name` (matched without regard to case).
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name);

struct Request {
  Request() = default;
  Request(std::string method, std::string url, Headers headers = {}, std::string body = {})
      : method(std::move(method)), url(std::move(url)), headers(std::move(headers)), body(std::move(body)) {}

  std::string method = "GET";
  // An absolute http or https URL; build it with BuildUrl when any part of
  // it comes from outside.
  std::string url;
  // Sent as given. libcurl adds only "Host" and, with a body, the length;
  // it sends no "Accept", "Expect" or default "Content-Type" of its own. A
  // header with an empty value is sent with an empty value.
  Headers headers;
  std::string body;
};

struct Response {
  int status = 0;
  Headers headers;  // of the final response
  std::string body;
  std::optional<std::string> Header(std::string_view name) const { return FindHeader(headers, name); }
};

struct Options {
  // Until the connection is up, TLS handshake included; zero: libcurl's
  // default (300 s).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The whole request, from connect to the last byte of the answer; zero: none.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Checks the server's certificate chain and host name. Turn it off only
  // for a connection whose user asked for that.
  bool verify_tls = true;
  // Trust anchors (PEM) in place of the system bundle file: a file, or the
  // PEM text itself. Empty: the system trust store, where the standard
  // variables SSL_CERT_FILE (a PEM bundle) and SSL_CERT_DIR (a hashed
  // certificate directory) replace the default file and directory when set
  // (read when the client is made).
  std::string ca_file;
  std::string ca_pem;
  // No value: the standard proxy variables of the environment (http_proxy,
  // https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, no_proxy, NO_PROXY, as
  // libcurl reads them). A URL: every request goes through that proxy and
  // the environment is ignored. The empty text: no proxy at all, whatever
  // the environment says.
  std::optional<std::string> proxy;
  // Redirects are answers like any other unless this is set.
  bool follow_redirects = false;
  long max_redirects = 10;
  // Refuse plain http (and redirects to it).
  bool https_only = false;
  // Answers (header and body together) larger than this are refused.
  size_t max_response_bytes = size_t{16} << 20;
  // TCP keep-alive probes on idle connections; zero: off.
  std::chrono::seconds tcp_keepalive{30};
  // An idle connection older than this is not used again; zero: libcurl's default.
  std::chrono::seconds max_idle{30};
  // Idle connections kept open per client.
  size_t max_idle_connections = 100;
  // How long to wait for "100 Continue" when a request asks for it.
  std::chrono::milliseconds expect_continue_timeout{std::chrono::seconds(1)};
};

// Why a request did not produce a response. Its text names the method, the
// URL (without user, password or query) and libcurl's own words.
class RequestError final : public multierr::ErrorImpl {
 public:
  enum class Kind {
    kInvalidRequest,  // bad method, URL or header; nothing was sent
    kConnect,         // name resolution or TCP connect failed
    kTimeout,         // a time-out ran out
    kTls,             // TLS handshake or certificate check failed
    kTooLarge,        // the answer exceeded max_response_bytes
    kOther,
  };
  RequestError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  std::string Text() const override { return text_; }

 private:
  Kind kind_;
  std::string text_;
};

class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole answer. Any HTTP status is a
  // response; only a failure to get one is an error (a RequestError).
  multierr::Result<Response> Do(const Request& request);

  const Options& options() const { return options_; }

 private:
  struct Pool;
  Options options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace httpx
