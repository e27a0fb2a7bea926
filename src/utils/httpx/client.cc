#include "utils/httpx/client.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "utils/httpx/curl_api.h"
#include "utils/httpx/trust_store.h"
#include "utils/httpx/url.h"
#include "utils/sigpipe/sigpipe.h"
#include "utils/syncx/mutex.h"

namespace httpx {

namespace {

using internal::Curl;

using Kind = RequestError::Kind;

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsFieldValue(std::string_view s) {
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

multierr::Error Fail(Kind kind, std::string text) {
  return multierr::Error(std::make_shared<RequestError>(kind, std::move(text)));
}

Kind KindOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::kTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Kind::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
      return Kind::kTls;
    case CURLE_FILESIZE_EXCEEDED:
      return Kind::kTooLarge;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Kind::kInvalidRequest;
    default:
      return Kind::kOther;
  }
}

// What one transfer collects; the callbacks see it through their user pointer.
struct Transfer {
  Response* response;
  size_t limit;
  size_t total = 0;
  bool too_large = false;

  bool Count(size_t n) {
    total += n;
    if (total > limit) too_large = true;
    return !too_large;
  }
};

size_t OnHeader(char* data, size_t size, size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nitems;
  if (!t->Count(n)) return 0;
  std::string_view line(data, n);
  Headers& headers = t->response->headers;
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new response begins (after "100 Continue", a proxy's tunnel answer
    // or a redirect): only the last one's fields are kept.
    headers.clear();
    return n;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!headers.empty()) {
      std::string_view more = Trim(line);
      if (!more.empty()) {
        headers.back().second += ' ';
        headers.back().second += more;
      }
    }
    return n;
  }
  line = Trim(line);
  if (line.empty()) return n;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  return n;
}

size_t OnBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (!t->Count(n)) return 0;
  t->response->body.append(data, n);
  return n;
}

struct HeaderList {
  curl_slist* head = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { Curl().slist_free_all(head); }
};

// The URL as errors show it: scheme, host, port and path; never a user,
// password or query.
std::string ShownUrl(const Url& url) {
  std::string out = url.scheme + "://";
  out += url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  out += url.path;
  return out;
}

// The request's header fields as libcurl takes them, and the empty fields
// that keep libcurl's own defaults out; errors begin with `prefix`.
multierr::Error BuildHeaderList(const Headers& headers, const std::string& prefix, HeaderList& list) {
  auto add = [&list](const std::string& line) {
    curl_slist* next = Curl().slist_append(list.head, line.c_str());
    if (next == nullptr) return false;
    list.head = next;
    return true;
  };
  bool has_accept = false, has_expect = false, has_type = false;
  for (const auto& [name, value] : headers) {
    if (!IsToken(name)) return Fail(Kind::kInvalidRequest, prefix + "invalid header name");
    if (!IsFieldValue(value)) {
      return Fail(Kind::kInvalidRequest, prefix + "invalid value of header \"" + name + "\"");
    }
    has_accept = has_accept || EqualFold(name, "Accept");
    has_expect = has_expect || EqualFold(name, "Expect");
    has_type = has_type || EqualFold(name, "Content-Type");
    // libcurl drops "Name:" with nothing after it; "Name;" sends the field
    // with an empty value.
    std::string v(Trim(value));
    if (!add(v.empty() ? name + ";" : name + ": " + v)) return Fail(Kind::kOther, prefix + "out of memory");
  }
  // libcurl's own defaults would add fields the caller did not ask for.
  if (!has_accept && !add("Accept:")) return Fail(Kind::kOther, prefix + "out of memory");
  if (!has_expect && !add("Expect:")) return Fail(Kind::kOther, prefix + "out of memory");
  if (!has_type && !add("Content-Type:")) return Fail(Kind::kOther, prefix + "out of memory");
  return {};
}

// Where a request's TLS connections get their trust anchors: the store
// kept for its client's settings, or libcurl's reading of them (kept for
// the next connections when `keep` is set).
struct TrustUse {
  std::shared_ptr<const internal::TrustKey> keep;
  std::shared_ptr<X509_STORE> store;
};

// What the client's options say for every request: TLS, proxy, time-outs,
// connections and the size of the answer.
void SetClientOptions(CURL* h, const Options& options, const internal::TrustSettings& trust, const TrustUse& use) {
  const char* protocols = options.https_only ? "https" : "http,https";
  Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  Curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  Curl().easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  Curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  Curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  Curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, trust.verify ? 1L : 0L);
  Curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, trust.verify ? 2L : 0L);
  if (use.store) {
    // The anchors are in the kept store already: libcurl reads none.
    Curl().easy_setopt(h, CURLOPT_CAINFO, nullptr);
    Curl().easy_setopt(h, CURLOPT_CAPATH, nullptr);
    Curl().easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, internal::UseStore);
    Curl().easy_setopt(h, CURLOPT_SSL_CTX_DATA, use.store.get());
  } else {
    if (!trust.ca_file.empty()) Curl().easy_setopt(h, CURLOPT_CAINFO, trust.ca_file.c_str());
    if (!trust.ca_dir.empty()) Curl().easy_setopt(h, CURLOPT_CAPATH, trust.ca_dir.c_str());
    if (!trust.ca_pem.empty()) {
      curl_blob blob{const_cast<char*>(trust.ca_pem.data()), trust.ca_pem.size(), CURL_BLOB_COPY};
      Curl().easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (use.keep) {
      Curl().easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, internal::KeepStore);
      Curl().easy_setopt(h, CURLOPT_SSL_CTX_DATA, use.keep.get());
    }
  }
  if (options.proxy) {
    Curl().easy_setopt(h, CURLOPT_PROXY, options.proxy->c_str());
    // The explicit choice holds for every host: no_proxy does not apply.
    Curl().easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  if (options.tcp_keepalive.count() > 0) {
    Curl().easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    Curl().easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.tcp_keepalive.count()));
    Curl().easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.tcp_keepalive.count()));
  }
  if (options.max_idle.count() > 0) {
    Curl().easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options.max_idle.count()));
  }
  Curl().easy_setopt(h, CURLOPT_MAXCONNECTS, static_cast<long>(options.max_idle_connections));
  Curl().easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(options.expect_continue_timeout.count()));
  Curl().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_response_bytes));
}

// The method and, where it has one, the body.
void SetMethod(CURL* h, const Request& request) {
  const std::string& method = request.method;
  if (method == "HEAD") {
    Curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && request.body.empty()) {
    Curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    bool with_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (with_body) {
      Curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      Curl().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (method != "POST") Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// Whether a request may go through a proxy that speaks TLS: the client's
// own, or one the environment names for https (libcurl reads the same
// variables).
bool MayUseTlsProxy(const Options& options) {
  auto tls = [](std::string_view url) { return url.size() >= 8 && strncasecmp(url.data(), "https://", 8) == 0; };
  if (options.proxy) return tls(*options.proxy);
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (const char* v = std::getenv(name); v != nullptr && tls(v)) return true;
  }
  return false;
}

}  // namespace

multierr::Error GlobalInit() {
  // Requests run with CURLOPT_NOSIGNAL (libcurl must not touch signal
  // handlers while other threads run), so a peer that hangs up while TLS
  // writes would raise SIGPIPE and end the process. A write error is what
  // we want instead.
  sigpipe::Ignore();
  return multierr::Error();
}

std::optional<std::string> FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return std::nullopt;
}

// Idle easy handles. Each keeps its own connection cache, so a handle taken
// again reuses the connections its earlier requests left open; the most
// recently returned handle is taken first, which keeps one caller's
// requests on one connection.
struct Client::Pool {
  syncx::Mutex mu;
  std::vector<CURL*> idle GUARDED_BY(mu);
  // What the client trusts, the environment's store (SSL_CERT_FILE,
  // SSL_CERT_DIR) included; whether its connections may share the
  // process's stores.
  internal::TrustSettings trust;
  bool share_trust = false;
  // The trust of the client's requests so far: they keep one way of
  // getting their store while its key holds, since libcurl reuses a
  // connection only for a request whose settings match its own.
  std::shared_ptr<const internal::TrustKey> trust_key GUARDED_BY(mu);
  std::shared_ptr<X509_STORE> trust_store GUARDED_BY(mu);

  ~Pool() {
    for (CURL* h : idle) Curl().easy_cleanup(h);
  }
  CURL* Take() {
    {
      syncx::MutexLock lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return Curl().easy_init();
  }
  TrustUse Trust() {
    if (!share_trust) return {};
    std::optional<internal::TrustKey> key = internal::KeyOf(trust);
    syncx::MutexLock lock(mu);
    if (!key) {
      trust_key = nullptr;
      trust_store = nullptr;
      return {};
    }
    if (!trust_key || *trust_key != *key) {
      trust_store = internal::FindStore(*key);
      trust_key = std::make_shared<const internal::TrustKey>(std::move(*key));
    }
    if (trust_store) return TrustUse{nullptr, trust_store};
    return TrustUse{trust_key, nullptr};
  }
  void Give(CURL* h, size_t keep) {
    // Drops every pointer into the finished request (buffers, header list).
    Curl().easy_reset(h);
    {
      syncx::MutexLock lock(mu);
      if (idle.size() < keep) {
        idle.push_back(h);
        return;
      }
    }
    Curl().easy_cleanup(h);
  }
};

Client::Client(Options options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  // A failure shows again, as an error, on the first request.
  (void)GlobalInit();
  internal::TrustSettings& trust = pool_->trust;
  trust.verify = options_.verify_tls;
  trust.ca_file = options_.ca_file;
  trust.ca_pem = options_.ca_pem;
  // OpenSSL's own default paths honour these variables, but libcurl always
  // sets its compiled-in bundle and directory, which hides them; passing
  // them on keeps the convention users expect of a TLS client.
  if (options_.ca_file.empty() && options_.ca_pem.empty()) {
    if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr) trust.ca_file = f;
    if (const char* d = std::getenv("SSL_CERT_DIR"); d != nullptr) trust.ca_dir = d;
  }
  // libcurl hands the connection to a proxy that speaks TLS to the same
  // callback, with anchors of its own: such a client's stores are its own.
  pool_->share_trust = !MayUseTlsProxy(options_);
}

Client::~Client() = default;

multierr::Result<Response> Client::Do(const Request& request) {
  if (auto err = GlobalInit()) return Fail(Kind::kOther, err.Text());
  if (auto err = internal::LoadCurl()) return Fail(Kind::kOther, err.Text());
  const std::string& method = request.method;
  if (!IsToken(method)) return Fail(Kind::kInvalidRequest, "invalid HTTP method");

  auto parsed = ParseUrl(request.url);
  if (!parsed.ok()) return Fail(Kind::kInvalidRequest, method + " request: " + parsed.error().Text());
  const Url& url = *parsed;
  const std::string prefix = method + " \"" + ShownUrl(url) + "\": ";
  bool https = url.scheme == "https";
  if (!https && (url.scheme != "http" || options_.https_only)) {
    return Fail(Kind::kInvalidRequest, prefix + "unsupported protocol scheme \"" + url.scheme + "\"");
  }

  HeaderList list;
  if (auto err = BuildHeaderList(request.headers, prefix, list)) return err;

  TrustUse trust = https && internal::CurlSharesOpenssl() ? pool_->Trust() : TrustUse{};
  CURL* h = pool_->Take();
  if (h == nullptr) return Fail(Kind::kOther, prefix + "could not create a libcurl handle");

  Response response;
  Transfer transfer{&response, options_.max_response_bytes};
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  Curl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
  Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  SetClientOptions(h, options_, pool_->trust, trust);
  Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  Curl().easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  Curl().easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  Curl().easy_setopt(h, CURLOPT_HTTPHEADER, list.head);
  SetMethod(h, request);

  CURLcode rc = Curl().easy_perform(h);
  long status = 0;
  Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string detail = errbuf[0] != '\0' ? std::string(Trim(errbuf)) : std::string(Curl().easy_strerror(rc));
  pool_->Give(h, options_.max_idle_connections);

  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return Fail(Kind::kTooLarge,
                prefix + "response larger than " + std::to_string(options_.max_response_bytes) + " bytes");
  }
  if (rc != CURLE_OK) return Fail(KindOf(rc), prefix + detail);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace httpx
