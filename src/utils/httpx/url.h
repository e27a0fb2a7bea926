// URLs taken apart and put together with libcurl's URL API, so that text
// from outside (a host name, a key, a form field) can fill one part of a URL
// but never change its structure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/multierr/error.h"

namespace httpx {

// An absolute URL by its parts.
struct Url {
  std::string scheme;    // lower case
  std::string user;      // decoded; empty when absent
  std::string password;  // decoded; empty when absent
  std::string host;      // a name, an IPv4 address or a bare IPv6 address (no brackets)
  std::optional<uint16_t> port;
  std::string path = "/";  // percent-encoded, begins with "/"
  std::string query;       // percent-encoded, without the "?"; empty when absent
};

// Parses an absolute URL (scheme, "://", host). Any scheme is taken apart;
// callers check the one they accept. Spaces and control characters are
// refused.
multierr::Result<Url> ParseUrl(std::string_view text);

// The URL text of `url`. Every part is checked first: the scheme's
// characters, the host (name, IPv4 or IPv6 address), the port (1-65535) and
// that path and query hold only characters a URL may carry literally, with
// well-formed percent escapes. User and password are percent-encoded here.
multierr::Result<std::string> BuildUrl(const Url& url);

// A host name, IPv4 address or bracketed IPv6 address, each with an
// optional ":port" (1-65535). Nothing else: no scheme, user, path, query or
// spaces.
struct HostPort {
  std::string host;  // without brackets
  std::optional<uint16_t> port;
  bool ipv6 = false;
  // "host", "host:port", "[v6]" or "[v6]:port".
  std::string String() const;
};
multierr::Result<HostPort> ParseHostPort(std::string_view text);

// True for a host name (labels of letters, digits, "-" and "_" joined by
// dots), an IPv4 address or a bare IPv6 address.
bool IsValidHost(std::string_view host);

// Percent-encodes every byte except the unreserved characters of RFC 3986
// (letters, digits, "-", ".", "_", "~").
std::string Escape(std::string_view text);

// Escape, and also "." and ".." (which a server would read as path steps)
// become "%2E" and "%2E%2E": the result is always one plain path segment.
std::string EscapePathSegment(std::string_view segment);

// An application/x-www-form-urlencoded body: name=value pairs joined by "&",
// each name and value passed through Escape. The body is made in one
// allocation of its final size and nothing else holds a copy of a value,
// so a caller that wipes the body leaves no copy of a secret behind.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);
std::string FormEncode(std::span<const std::pair<std::string_view, std::string_view>> fields);

// The URL text with any user name and password replaced by "xxxxx"; works
// on text that does not parse as a URL too, so it is safe to log.
std::string Redact(std::string_view text);

}  // namespace httpx
