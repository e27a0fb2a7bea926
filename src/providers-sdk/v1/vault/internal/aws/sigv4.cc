/*
 * Computes the signature of an HTTP request and writes it into the request's headers. SignRequest
 * drives the rest: it sets the headers to be covered, reduces method, path, query, headers and
 * body hash to one canonical text, hashes that into a string to sign, and signs it with a key
 * derived from secret, date, region and service. The order matters: the signed headers must be in
 * place before the canonical text is built, and Authorization can only follow the signature. The
 * functions share no changing state and hand strings to each other.
 */
#include "providers-sdk/v1/vault/internal/aws/sigv4.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include "utils/httpx/url.h"
#include "utils/openssl/digest.h"

namespace vault::internal::aws {

namespace {

// Stands both in the string to sign and at the start of the Authorization header; the two must
// agree.
constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A run of blanks is only remembered, and written as one space when another character follows.
// Leading and trailing blanks therefore vanish: "  a   b " becomes "a b".
std::string NormalizeValue(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (IsBlank(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; "+" stays "+" (a query built by us never uses it
// for a blank). A broken escape is kept as it stands.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Two more characters must follow, so a "%" or "%4" at the end is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, the code of "/". The loop's own ++i then steps over the
        // third character of the escape.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Compares without regard to case and removes repeated headers too, so exactly one is left once
// SignRequest adds its own.
void RemoveHeader(httpx::Headers& headers, std::string_view name) {
  std::string lower = ToLower(name);
  headers.erase(
      std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return ToLower(h.first) == lower; }),
      headers.end());
}

// Headers that proxies and libraries may add or change on the way.
bool Unsigned(std::string_view lower_name) {
  // Expects a name already in lower case. A header listed here is still sent but not covered by
  // the signature, so a change to it on the way does no harm.
  return lower_name == "authorization" || lower_name == "user-agent" || lower_name == "expect" ||
         lower_name == "x-amzn-trace-id" || lower_name == "transfer-encoding" || lower_name == "connection";
}

}  // namespace

SigningTime FormatSigningTime(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // Uses UTC, as the "Z" in the format states; local time would give a wrong stamp.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  SigningTime st;
  st.amz_date = buf;
  // The first eight characters are the day. Cutting them from the full stamp keeps the date in the
  // scope equal to the one in X-Amz-Date.
  st.date = st.amz_date.substr(0, 8);
  return st;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string UriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so a character of several UTF-8 bytes gives several escapes: C3 A9 becomes
  // "%C3%A9". "%" is encoded as well, which makes a second pass visible.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

CanonicalHeaders Canonicalize(const httpx::Headers& headers) {
  // The map sorts by lower-cased name, as the signature requires. Repeated headers keep their
  // order in the request: "X-A: 1" and "x-a: 2" become "x-a:1,2".
  std::map<std::string, std::string> merged;
  for (const auto& [name, value] : headers) {
    std::string lower = ToLower(name);
    std::string v = NormalizeValue(value);
    auto [it, fresh] = merged.emplace(lower, v);
    if (!fresh) it->second += "," + v;
  }
  CanonicalHeaders out;
  for (const auto& [name, value] : merged) {
    out.block += name + ":" + value + "\n";
    if (!out.signed_headers.empty()) out.signed_headers += ";";
    out.signed_headers += name;
  }
  return out;
}

std::string CanonicalUri(std::string_view escaped_path) {
  // The services outside S3 sign the path as they resolve it: runs of "/"
  // are one, "." segments go, and ".." takes the segment before it with it
  // (never above the root). A trailing "/" stays when a segment is left.
  std::vector<std::string_view> segments;
  size_t start = 0;
  for (;;) {
    size_t slash = escaped_path.find('/', start);
    std::string_view segment =
        escaped_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "/a//b/../c/" leaves the segments "a" and "c" and gives "/a/c/"; "/a/.." leaves none and
    // gives "/".
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string path = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) path += "/";
    path.append(segments[i]);
  }
  // back() is reached only when a segment exists, so the path is not empty here.
  if (!segments.empty() && escaped_path.back() == '/') path += "/";
  // Encodes the escapes already present once more: "%20" becomes "%2520".
  return UriEncode(path, true);
}

std::string CanonicalQuery(std::string_view raw_query) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t start = 0;
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&', start);
    std::string_view part =
        raw_query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      std::string name = PercentDecode(part.substr(0, eq));
      // A parameter without "=" gets an empty value and is written as "name=".
      std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(part.substr(eq + 1));
      params.emplace_back(UriEncode(name, false), UriEncode(value, false));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // Sorted after encoding, by name and then by value. "b=2&a=x%20y&c" comes out as
  // "a=x%20y&b=2&c=".
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += "&";
    out += name + "=" + value;
  }
  return out;
}

std::string CanonicalRequest(std::string_view method, std::string_view canonical_uri, std::string_view canonical_query,
                             const CanonicalHeaders& headers, std::string_view payload_hash_hex) {
  std::string out;
  out.append(method).append("\n");
  out.append(canonical_uri).append("\n");
  out.append(canonical_query).append("\n");
  // The block already ends in a newline, so this one makes the empty line that separates the
  // headers from their list of names.
  out.append(headers.block).append("\n");
  out.append(headers.signed_headers).append("\n");
  out.append(payload_hash_hex);
  return out;
}

std::string CredentialScope(std::string_view date, std::string_view region, std::string_view service) {
  std::string out(date);
  out.append("/").append(region).append("/").append(service).append("/aws4_request");
  return out;
}

std::string StringToSign(std::string_view amz_date, std::string_view scope, std::string_view canonical_request) {
  std::string out(kAlgorithm);
  out.append("\n").append(amz_date).append("\n").append(scope).append("\n");
  out.append(Hex(openssl::Sha256(canonical_request)));
  return out;
}

std::string DeriveSigningKey(std::string_view secret_access_key, std::string_view date, std::string_view region,
                             std::string_view service) {
  // Each step's raw digest, not its hex form, is the key of the next. The result holds for one
  // day, region and service only.
  std::string k = openssl::HmacSha256("AWS4" + std::string(secret_access_key), date);
  k = openssl::HmacSha256(k, region);
  k = openssl::HmacSha256(k, service);
  return openssl::HmacSha256(k, "aws4_request");
}

multierr::Error SignRequest(httpx::Request& request, const Credentials& creds, std::string_view region,
                            std::string_view service, std::chrono::system_clock::time_point when) {
  // The failing returns all come before the first header is touched, so a failed call leaves the
  // request unchanged.
  if (!creds.HasKeys()) return multierr::New("cannot sign request: no AWS access key");
  auto url = httpx::ParseUrl(request.url);
  if (!url.ok()) return multierr::Wrap(url.error(), "cannot sign request");

  // A ":" in the host marks an IPv6 address, which needs brackets so that a port can be told
  // apart.
  std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
  bool default_port =
      !url->port || (url->scheme == "https" && *url->port == 443) || (url->scheme == "http" && *url->port == 80);
  // Only an unusual port is named: https with 443 gives the bare host, http with 4566 gives
  // "localhost:4566".
  if (!default_port) host += ":" + std::to_string(*url->port);

  SigningTime st = FormatSigningTime(when);
  // Removing earlier values lets a request be signed again, for instance before a retry. An old
  // session token goes even when the new keys have none.
  for (const char* name : {"Host", "X-Amz-Date", "X-Amz-Security-Token", "Authorization"}) {
    RemoveHeader(request.headers, name);
  }
  request.headers.emplace_back("Host", host);
  request.headers.emplace_back("X-Amz-Date", st.amz_date);
  if (!creds.session_token.empty()) request.headers.emplace_back("X-Amz-Security-Token", creds.session_token);

  httpx::Headers to_sign;
  for (const auto& h : request.headers) {
    if (!Unsigned(ToLower(h.first))) to_sign.push_back(h);
  }
  CanonicalHeaders ch = Canonicalize(to_sign);
  // Covers method, path, query and body, so none of them may change after signing.
  std::string canonical = CanonicalRequest(request.method, CanonicalUri(url->path), CanonicalQuery(url->query), ch,
                                           Hex(openssl::Sha256(request.body)));
  std::string scope = CredentialScope(st.date, region, service);
  std::string signature = Hex(openssl::HmacSha256(DeriveSigningKey(creds.secret_access_key, st.date, region, service),
                                                  StringToSign(st.amz_date, scope, canonical)));
  request.headers.emplace_back("Authorization", std::string(kAlgorithm) + " Credential=" + creds.access_key_id + "/" +
                                                    scope + ", SignedHeaders=" + ch.signed_headers +
                                                    ", Signature=" + signature);
  return {};
}

}  // namespace vault::internal::aws
