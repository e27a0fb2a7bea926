#include "testutil/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "utils/openssl/openssl.h"

namespace testutil {

namespace {

constexpr size_t kMaxHead = 64 * 1024;

// Sizes are compared first because the views need not end in a NUL, and strncasecmp alone would
// accept a mere prefix.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%2F" into 2 * 16 + 15 = 47, a slash. An escape that is cut short or not hexadecimal is
// copied as it stands, and so is a plus sign.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// The certificate goes in before the key, so that OpenSSL rejects a key that does not match it.
// The context holds its own references, which lets both pointers free theirs on return.
bool UsePem(SSL_CTX* ctx, const Certificate& cert) {
  openssl::Ptr<X509> x = openssl::ReadCertificate(cert.cert_pem);
  openssl::Ptr<EVP_PKEY> k = openssl::ReadPrivateKey(cert.key_pem);
  return x && k && SSL_CTX_use_certificate(ctx, x.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, k.get()) == 1;
}

// One accepted connection, plain or TLS.
class Conn {
 public:
  // Takes over `ssl`.
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Waits up to `ms` for bytes to read; false on time-out or error.
  bool WaitReadable(int ms) {
    // Bytes OpenSSL has already decrypted no longer show on the socket, so poll alone could time
    // out with data at hand. The same goes for bytes left in buf_ by an earlier read.
    if (ssl_ && SSL_pending(ssl_.get()) > 0) return true;
    if (!buf_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  // Appends what arrives to buf_; false at end or on error.
  bool Fill() {
    char tmp[16384];
    ssize_t n;
    if (ssl_) {
      int r = SSL_read(ssl_.get(), tmp, sizeof tmp);
      n = r > 0 ? r : -1;
    } else {
      n = recv(fd_, tmp, sizeof tmp, 0);
    }
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  // The bytes up to and including `delim`, or nothing when the connection
  // ends first or more than `limit` bytes come without it.
  std::optional<std::string> ReadUntil(std::string_view delim, size_t limit) {
    for (;;) {
      // The search comes before the limit check, so a delimiter already in the buffer is accepted
      // even past the limit. Whatever follows it stays in buf_ for the next read, such as the
      // start of a body or a pipelined request.
      size_t at = buf_.find(delim);
      if (at != std::string::npos) {
        std::string out = buf_.substr(0, at + delim.size());
        buf_.erase(0, at + delim.size());
        return out;
      }
      if (buf_.size() > limit || !Fill()) return std::nullopt;
    }
  }

  std::optional<std::string> ReadExactly(size_t n) {
    while (buf_.size() < n) {
      if (!Fill()) return std::nullopt;
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

  // Loops because send may take only part of the data. SSL_write has no counterpart to
  // MSG_NOSIGNAL, which is why the constructor also ignores SIGPIPE for the whole process.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl_) {
        int r = SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
        n = r > 0 ? r : -1;
      } else {
        n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  openssl::Ptr<SSL> ssl_;
  std::string buf_;
};

}  // namespace

// Gives the first match in order of arrival; HeaderCount tells whether a field was sent more than
// once.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return std::nullopt;
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& h : headers) n += EqualFold(h.first, name) ? 1 : 0;
  return n;
}

// The state the threads share. Members from mu down to close_during_handshake are guarded by mu,
// while the connection count is atomic and read without it.
struct HttpServer::Impl {
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  openssl::Ptr<SSL_CTX> ctx;
  std::chrono::seconds keep_alive{2};
  std::thread acceptor;
  std::atomic<size_t> connections{0};

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::set<int> live;
  std::vector<std::thread> workers;
  std::vector<RecordedRequest> requests;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  Handler fallback = [](const RecordedRequest&) { return Reply{404, {}, "not found"}; };
  std::chrono::milliseconds stall{0};
  bool close_during_handshake = false;

  // Runs after Stop has joined the threads, so none still polls these descriptors; -1 marks one
  // that was never opened.
  ~Impl() {
    for (int fd : {listen_fd, wake[0], wake[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  void Accept() {
    for (;;) {
      pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The byte Stop writes is never read, so the pipe stays readable and the wake-up cannot be
      // missed, even if it comes before poll starts.
      if (p[1].revents != 0) return;
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted on accept, so connections whose handshake fails or that never send a request are
      // included.
      connections.fetch_add(1);
      std::lock_guard<std::mutex> lock(mu);
      // Checked under the lock Stop holds while it sets the flag. A socket is thus either in live,
      // where Stop shuts it down, or closed here; no thread can be left blocked in a read.
      if (stopping) {
        close(fd);
        return;
      }
      live.insert(fd);
      workers.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    SSL* ssl = nullptr;
    bool ok = true;
    bool reset = false;
    if (ctx) {
      bool drop;
      {
        std::lock_guard<std::mutex> lock(mu);
        drop = close_during_handshake;
      }
      if (drop) {
        // The client's hello arrives, and the connection ends under it.
        // Read in full, so that the close is an orderly one.
        pollfd p{fd, POLLIN, 0};
        char hello[4096];
        if (poll(&p, 1, 5000) > 0) {
          while (recv(fd, hello, sizeof hello, MSG_DONTWAIT) > 0) {
          }
        }
        ok = false;
      } else {
        ssl = SSL_new(ctx.get());
        // SSL_set_fd does not make the SSL object the owner of the socket, so fd is still open
        // after Conn has freed ssl and is closed at the end of Serve.
        ok = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
        ERR_clear_error();
      }
    }
    {
      Conn conn(fd, ssl);
      while (ok && conn.WaitReadable(static_cast<int>(keep_alive.count() * 1000))) {
        if (!ServeOne(conn, &reset)) break;
      }
      // Sends the TLS close notice only after a completed handshake, and not before a reset, which
      // should look abrupt to the client.
      if (ssl && ok && !reset) SSL_shutdown(ssl);
      ERR_clear_error();
    }
    std::lock_guard<std::mutex> lock(mu);
    // Leaves live before the close and under the same lock. Otherwise the system could reuse the
    // number and Stop would shut down an unrelated descriptor.
    live.erase(fd);
    if (reset) {
      // Closing with a zero linger sends a reset in place of the orderly end.
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(fd);
  }

  // Reads one request and answers it; false when the connection is to end
  // (with *reset set when it is to end with a reset).
  bool ServeOne(Conn& conn, bool* reset) {
    auto head = conn.ReadUntil("\r\n\r\n", kMaxHead);
    if (!head) return false;
    RecordedRequest r;
    std::string_view rest(*head);
    size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol + 2);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.rfind(' ');
    // The target is what lies between the first and last space. "GET /a" has just one, so both
    // positions are equal and the answer is 400.
    if (sp1 == std::string_view::npos || sp2 == sp1) {
      conn.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return false;
    }
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    r.version = std::string(line.substr(sp2 + 1));
    // Routes are looked up by this decoded path without the query: "/a%20b?x=1" gives "/a b",
    // while target keeps the text as sent.
    r.path = PercentDecode(std::string_view(r.target).substr(0, r.target.find('?')));
    while (!rest.empty()) {
      eol = rest.find("\r\n");
      std::string_view h = rest.substr(0, eol);
      rest.remove_prefix(eol + 2);
      if (h.empty()) break;
      // A line that starts with a blank continues the previous field and is joined to its value
      // with one space.
      if ((h.front() == ' ' || h.front() == '\t') && !r.headers.empty()) {
        r.headers.back().second += " " + std::string(Trim(h));
        continue;
      }
      size_t colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(Trim(h.substr(colon + 1))));
    }

    if (auto expect = r.Header("Expect"); expect && EqualFold(*expect, "100-continue")) {
      if (!conn.Write("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }
    // Chunked encoding is tested first, so a Content-Length sent beside it is ignored.
    if (auto te = r.Header("Transfer-Encoding"); te && EqualFold(*te, "chunked")) {
      for (;;) {
        auto size_line = conn.ReadUntil("\r\n", 1024);
        if (!size_line) return false;
        // Parsing stops at the first character that is not hexadecimal, so a chunk extension after
        // the size is skipped.
        size_t size = std::strtoul(size_line->c_str(), nullptr, 16);
        if (size == 0) {
          // Trailer fields, then the empty line.
          for (;;) {
            auto t = conn.ReadUntil("\r\n", kMaxHead);
            if (!t) return false;
            if (*t == "\r\n") break;
          }
          break;
        }
        // The two extra bytes are the line end after the data: for size 5, seven bytes are read
        // and five kept.
        auto chunk = conn.ReadExactly(size + 2);
        if (!chunk) return false;
        r.body += chunk->substr(0, size);
      }
    } else if (auto len = r.Header("Content-Length")) {
      auto body = conn.ReadExactly(std::strtoul(len->c_str(), nullptr, 10));
      if (!body) return false;
      r.body = *body;
    }

    Handler handler;
    std::chrono::milliseconds delay;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Recorded before the stall and the handler, so a test can see a request that is still
      // waiting for its answer.
      requests.push_back(r);
      delay = stall;
      // An exact method wins, then a route with an empty method, which matches any, then the
      // fallback.
      auto it = routes.find({r.method, r.path});
      if (it == routes.end()) it = routes.find({"", r.path});
      handler = it != routes.end() ? it->second : fallback;
    }
    if (delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mu);
      // A true result means Stop was called, and the connection ends unanswered; a full delay
      // returns false and goes on to the handler.
      if (cv.wait_for(lock, delay, [this] { return stopping; })) return false;
    }

    Reply reply;
    try {
      // Runs on a copy and without mu held, so a handler may itself call Handle or Requests
      // without deadlock. Handlers for different connections can run at once and must guard their
      // own state.
      reply = handler(r);
    } catch (...) {
      reply = Reply{500, {}, "handler threw"};
    }
    if (reply.raw) {
      conn.Write(reply.body);
      return false;
    }
    bool close_after = r.version == "HTTP/1.0";
    if (auto c = r.Header("Connection"); c && EqualFold(*c, "close")) close_after = true;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) {
      // The length is always worked out from the body below; a handler's own value would give a
      // second, perhaps conflicting field.
      if (EqualFold(name, "Content-Length")) continue;
      if (EqualFold(name, "Connection") && EqualFold(value, "close")) close_after = true;
      out += name + ": " + value + "\r\n";
    }
    bool no_body = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
    if (!no_body) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    if (reply.reset_after) {
      // The head still announces the whole body. With 10 bytes and reset_after 4, the client reads
      // Content-Length 10, is sent 4 bytes and then gets the reset. A larger reset_after is cut to
      // the body's size.
      conn.Write(out + reply.body.substr(0, std::min(*reply.reset_after, reply.body.size())));
      *reset = true;
      return false;
    }
    // A HEAD reply keeps the Content-Length of the body it leaves out.
    if (!no_body && r.method != "HEAD") out += reply.body;
    if (!conn.Write(out)) return false;
    return !close_after;
  }
};

namespace {
HttpServer::Options OptionsFor(HttpServer::Mode mode) {
  HttpServer::Options o;
  o.tls = mode == HttpServer::kTls;
  return o;
}
}  // namespace

HttpServer::HttpServer() : HttpServer(Options{}) {}

HttpServer::HttpServer(Mode mode) : HttpServer(OptionsFor(mode)) {}

// On failure it sets error_ and returns before the acceptor starts, which makes Stop and the
// destructor do nothing.
HttpServer::HttpServer(Options options) : impl_(std::make_unique<Impl>()), tls_(options.tls) {
  // A peer that hangs up while we write must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  impl_->keep_alive = options.keep_alive_timeout;
  if (tls_) {
    if (options.cert) {
      cert_ = *options.cert;
    } else {
      auto made = MakeSelfSignedCertificate();
      if (!made.ok()) {
        error_ = made.error();
        return;
      }
      cert_ = *made;
    }
    impl_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!impl_->ctx || !UsePem(impl_->ctx.get(), cert_)) {
      error_ = multierr::New("could not set up TLS for the test server");
      return;
    }
  }

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so bind picks a free one and getsockname reads back which. Servers
  // in parallel tests therefore do not collide.
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe2(impl_->wake, O_CLOEXEC) != 0) {
    if (fd >= 0) close(fd);
    error_ = multierr::New("could not listen on 127.0.0.1");
    return;
  }
  impl_->listen_fd = fd;
  port_ = ntohs(addr.sin_port);
  // Clients can connect from here on, even before the thread runs, since the listening socket
  // already queues them.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->Accept(); });
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Stop() {
  // Also makes a second call harmless, as the acceptor is no longer joinable after the first.
  if (!impl_->acceptor.joinable()) return;
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
    // Wakes every connection thread blocked in a read.
    for (int fd : impl_->live) shutdown(fd, SHUT_RDWR);
  }
  impl_->cv.notify_all();
  char b = 1;
  (void)!write(impl_->wake[1], &b, 1);
  // Joined before the workers are collected, because only the acceptor adds to that list.
  impl_->acceptor.join();
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  // Joined without the lock, since each worker takes mu once more at its end to leave live.
  for (auto& t : workers) t.join();
}

std::string HttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HttpServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https://" : "http://") + HostPort() + std::string(path);
}

// Registering the same method and path again replaces the handler; requests that already copied
// the old one finish with it. The path must be given decoded and without a query.
void HttpServer::Handle(std::string method, std::string path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::SetFallback(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

// Applies to requests read after the call; one already waiting keeps its old delay.
void HttpServer::Stall(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->stall = delay;
}

// Has an effect only on a TLS server, for connections whose thread has not yet read the flag.
void HttpServer::CloseDuringHandshake(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->close_during_handshake = on;
}

// Returns a copy, so the caller can walk it while connection threads add more.
std::vector<RecordedRequest> HttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

size_t HttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests.size();
}

size_t HttpServer::ConnectionCount() const { return impl_->connections.load(); }

int ClosedPort() {
  // Bound without SO_REUSEADDR and never closed: nothing else can bind the
  // port, and a connection to it gets a reset.
  static const int port = [] {
    // The socket is bound but never put into listening state. The static initialiser runs once, so
    // every call in the process gives the same port.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(fd);
      return 1;
    }
    return static_cast<int>(ntohs(addr.sin_port));
  }();
  return port;
}

}  // namespace testutil
