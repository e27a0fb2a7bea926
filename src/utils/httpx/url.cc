/*
 * Translates between URL text and its parts, and escapes or masks text bound for URLs and logs.
 * Parsing and building leave the structure to a libcurl URL handle, but both put the host through
 * the same check here, so text libcurl accepts can still be refused. LoadCurl has to succeed
 * before anything goes through Curl(), the deleters and UrlError included. ParseHostPort, the
 * escaping functions and Redact work on plain text and need no libcurl.
 */
#include "utils/httpx/url.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "utils/httpx/curl_api.h"
#include "utils/multierr/cut.h"

namespace httpx {

namespace {

using internal::Curl;

struct UrlDeleter {
  void operator()(CURLU* h) const { Curl().url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlStringDeleter {
  void operator()(char* p) const { Curl().free(p); }
};

// The part, or nothing when the URL does not carry it.
std::optional<std::string> GetPart(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (Curl().url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  // libcurl leaves freeing the text to the caller, so it is owned before the copy, which may
  // throw.
  std::unique_ptr<char, CurlStringDeleter> hold(out);
  return std::string(out);
}

// Text from outside, fit for an error message: cut to an excerpt, quoted,
// control bytes and bytes above 0x7e escaped, so it cannot break a log line.
std::string Quote(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // The cut comes before the escaping, so no escape is split, but the result can be longer than
  // the excerpt. The unsigned byte keeps values above 0x7f from turning negative in the range
  // checks and the index. A newline (0x0a) becomes "\x0a".
  for (unsigned char c : multierr::Excerpt(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// strchr also finds the NUL that ends its list, so a zero byte has to be excluded separately.
bool IsSubDelim(unsigned char c) { return std::strchr("!$&'()*+,;=", c) != nullptr && c != 0; }

bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only characters a path (or, with `query`, a query) may carry literally,
// and percent escapes with two hex digits.
bool IsEncodedComponent(std::string_view text, bool query) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2 and 0 + 2 >= 2 refuses it, while
      // "%41" passes.
      if (i + 2 >= text.size()) return false;
      if (!IsHex(static_cast<unsigned char>(text[i + 1])) || !IsHex(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
      i += 2;
      continue;
    }
    if (IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/') continue;
    // In a path "?" would begin the query; inside a query it is ordinary. "#" is refused in both,
    // as it would begin a fragment.
    if (query && c == '?') continue;
    return false;
  }
  return true;
}

// One trailing dot is dropped before the length limit applies. label counts the bytes since the
// last dot, so "a..b" fails at its second dot and "a.." at the final check. An IPv4 address passes
// as four labels of digits.
bool IsValidHostName(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (char ch : host) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

bool IsIPv6(std::string_view host) {
  // The longest text form is six groups of four hex digits and a dotted IPv4 address: 6 * 5 + 15 =
  // 45 bytes.
  if (host.empty() || host.size() > 45) return false;
  std::string s(host);
  unsigned char buf[16];
  return inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  // Five digits reach at most 99999, so v cannot overflow before the range check. Leading zeros
  // count towards the five: "00080" is port 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

multierr::Error UrlError(CURLUcode rc) { return multierr::New(std::string("invalid URL: ") + Curl().url_strerror(rc)); }

}  // namespace

bool IsValidHost(std::string_view host) {
  // Neither a name nor an IPv4 address can hold a colon, so one colon decides which check applies.
  if (host.find(':') != std::string_view::npos) return IsIPv6(host);
  return IsValidHostName(host);
}

multierr::Result<Url> ParseUrl(std::string_view text) {
  // libcurl receives a C string, which would end at the first NUL and drop the rest unnoticed.
  if (text.find('\0') != std::string_view::npos) return multierr::New("invalid URL: NUL byte");
  if (auto err = internal::LoadCurl()) return err;
  UrlHandle h(Curl().url());
  if (!h) return multierr::New("invalid URL: out of memory");
  std::string copy(text);
  CURLUcode rc = Curl().url_set(h.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return UrlError(rc);
  Url url;
  url.scheme = GetPart(h.get(), CURLUPART_SCHEME).value_or("");
  // Url has no field for a zone id, so accepting one would silently lose it.
  if (GetPart(h.get(), CURLUPART_ZONEID)) return multierr::New("invalid URL: zone ids are not supported");
  std::string host = GetPart(h.get(), CURLUPART_HOST).value_or("");
  // libcurl returns an IPv6 host in its brackets; Url and IsValidHost take it bare.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return multierr::New("invalid URL: missing host");
  if (!IsValidHost(host)) return multierr::New("invalid URL: bad host name");
  url.host = host;
  if (auto port = GetPart(h.get(), CURLUPART_PORT)) {
    auto p = ParsePort(*port);
    if (!p) return multierr::New("invalid URL: bad port number");
    url.port = p;
  }
  // User and password are decoded here and encoded again by BuildUrl. Path and query stay encoded,
  // since decoding "%2F" would turn data into a separator.
  url.user = GetPart(h.get(), CURLUPART_USER, CURLU_URLDECODE).value_or("");
  url.password = GetPart(h.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
  url.path = GetPart(h.get(), CURLUPART_PATH).value_or("/");
  if (url.path.empty()) url.path = "/";
  url.query = GetPart(h.get(), CURLUPART_QUERY).value_or("");
  return url;
}

multierr::Result<std::string> BuildUrl(const Url& url) {
  if (url.scheme.empty()) return multierr::New("invalid URL: missing scheme");
  for (size_t i = 0; i < url.scheme.size(); ++i) {
    char c = url.scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return multierr::New("invalid URL: bad scheme " + Quote(url.scheme));
  }
  if (!IsValidHost(url.host)) return multierr::New("invalid URL: bad host " + Quote(url.host));
  if (url.port && *url.port == 0) return multierr::New("invalid URL: bad port number");
  std::string path = url.path.empty() ? "/" : url.path;
  // path holds at least "/" by now, so front() has a byte to read.
  if (path.front() != '/' || !IsEncodedComponent(path, false)) {
    return multierr::New("invalid URL: bad path " + Quote(path));
  }
  if (!IsEncodedComponent(url.query, true)) {
    return multierr::New("invalid URL: bad query " + Quote(url.query));
  }

  if (auto err = internal::LoadCurl()) return err;
  UrlHandle h(Curl().url());
  if (!h) return multierr::New("invalid URL: out of memory");
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  std::string port = url.port ? std::to_string(*url.port) : std::string();
  struct Part {
    CURLUPart part;
    const std::string* value;
    unsigned flags;
  };
  // User and password are raw text, so libcurl encodes them: an "@" in a password must not end the
  // user part early. Path and query arrive encoded, and encoding them again would change their
  // escapes.
  const Part parts[] = {
      {CURLUPART_SCHEME, &url.scheme, CURLU_NON_SUPPORT_SCHEME},
      {CURLUPART_HOST, &host, 0},
      {CURLUPART_PORT, &port, 0},
      {CURLUPART_USER, &url.user, CURLU_URLENCODE},
      {CURLUPART_PASSWORD, &url.password, CURLU_URLENCODE},
      {CURLUPART_PATH, &path, 0},
      {CURLUPART_QUERY, &url.query, 0},
  };
  for (const Part& p : parts) {
    // An empty part stays unset, so an empty query adds no "?" and a missing port no ":".
    if (p.value->empty()) continue;
    if (p.value->find('\0') != std::string::npos) return multierr::New("invalid URL: NUL byte");
    CURLUcode rc = Curl().url_set(h.get(), p.part, p.value->c_str(), p.flags);
    if (rc != CURLUE_OK) return UrlError(rc);
  }
  auto text = GetPart(h.get(), CURLUPART_URL, CURLU_NON_SUPPORT_SCHEME);
  if (!text) return multierr::New("invalid URL: cannot assemble");
  return *text;
}

std::string HostPort::String() const {
  // The brackets keep the colons of the address apart from the one before the port.
  std::string out = ipv6 ? "[" + host + "]" : host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

multierr::Result<HostPort> ParseHostPort(std::string_view text) {
  auto fail = [&](const char* why) { return multierr::New("invalid host " + Quote(text) + ": " + why); };
  if (text.empty()) return fail("empty");
  HostPort hp;
  // Either branch leaves this empty or starting with the ":" before the port. For "[::1]:8080"
  // close is 4, inner is "::1" and rest is ":8080".
  std::string_view rest;
  if (text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return fail("missing \"]\"");
    std::string_view inner = text.substr(1, close - 1);
    if (!IsIPv6(inner)) return fail("not an IPv6 address");
    hp.host = std::string(inner);
    hp.ipv6 = true;
    rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return fail("unexpected text after the address");
  } else {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      return fail("an IPv6 address must be written in brackets");
    }
    std::string_view name = text.substr(0, colon);
    if (!IsValidHostName(name)) return fail("not a host name or IPv4 address");
    hp.host = std::string(name);
    if (colon != std::string_view::npos) rest = text.substr(colon);
  }
  if (!rest.empty()) {
    // A colon with nothing after it, as in "host:", gives an empty text here, which ParsePort
    // refuses.
    auto port = ParsePort(rest.substr(1));
    if (!port) return fail("bad port number");
    hp.port = port;
  }
  return hp;
}

namespace {

// Must count exactly what AppendEscaped writes, because callers reserve this size: "a b" gives 1 +
// 3 + 1 = 5, for "a%20b".
size_t EscapedSize(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += IsUnreserved(c) ? 1 : 3;
  return n;
}

void AppendEscaped(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(EscapedSize(text));
  AppendEscaped(&out, text);
  return out;
}

std::string EscapePathSegment(std::string_view segment) {
  // Dots are unreserved, so Escape alone would leave these two names as they are.
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return Escape(segment);
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  // The views borrow from fields, which outlives the call, so no name or value is copied.
  std::vector<std::pair<std::string_view, std::string_view>> views(fields.begin(), fields.end());
  return FormEncode(views);
}

std::string FormEncode(std::span<const std::pair<std::string_view, std::string_view>> fields) {
  // One "&" goes between neighbours; with no fields, size() - 1 would wrap around. The pairs a=b
  // and c="d e" need 1 + 3 + 7 = 11 bytes, the length of "a=b&c=d%20e".
  size_t size = fields.empty() ? 0 : fields.size() - 1;
  for (const auto& [name, value] : fields) size += EscapedSize(name) + 1 + EscapedSize(value);
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back('&');
    AppendEscaped(&out, fields[i].first);
    out.push_back('=');
    AppendEscaped(&out, fields[i].second);
  }
  return out;
}

std::string Redact(std::string_view text) {
  size_t start = 0;
  size_t sep = text.find("://");
  if (sep != std::string_view::npos) start = sep + 3;
  // The search for "@" stops where the authority ends, so one in the path is not taken for the end
  // of a password.
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view authority = text.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start));
  out += "xxxxx";
  out += text.substr(start + at);
  return out;
}

}  // namespace httpx
