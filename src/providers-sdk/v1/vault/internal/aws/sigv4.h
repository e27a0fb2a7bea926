// AWS Signature Version 4 for requests to regional services (not S3: the
// path is normalised and its segments encoded a second time, the payload is
// always hashed).
//
// Example:
//
//   multierr::Result<httpx::Request> SignedForSsm(const vault::internal::aws::Credentials& creds, std::string body) {
//     httpx::Request req{"POST", "https://ssm.eu-west-1.amazonaws.com/", {}, std::move(body)};
//     auto now = std::chrono::system_clock::now();
//     if (auto err = vault::internal::aws::SignRequest(req, creds, "eu-west-1", "ssm", now)) return err;
//     return req;
//   }
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/httpx/client.h"
#include "utils/multierr/error.h"

namespace vault::internal::aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty for long-term keys
  // Where the keys came from ("environment", "shared credentials file",
  // "instance metadata"), for messages; never the keys themselves.
  std::string source;

  bool HasKeys() const { return !access_key_id.empty() && !secret_access_key.empty(); }
};

// "20150830T123600Z" and "20150830" of a UTC instant.
struct SigningTime {
  std::string amz_date;
  std::string date;
};
SigningTime FormatSigningTime(std::chrono::system_clock::time_point when);

// Lower-case hex of bytes, as the signature writes its digests.
std::string Hex(std::string_view bytes);

// RFC 3986 percent-encoding as SigV4 wants it: everything but letters,
// digits, "-", ".", "_" and "~" is encoded with upper-case hex; "/" stays
// when `keep_slash`.
std::string UriEncode(std::string_view text, bool keep_slash);

// The pieces of a signature, kept apart so that they can be checked one by
// one (and reused by servers in tests).
struct CanonicalHeaders {
  std::string block;           // "name:value\n" lines in name order
  std::string signed_headers;  // "name;name;..."
};
// Header names lower-cased, values trimmed with inner runs of blanks made
// one, repeated headers joined by ",".
CanonicalHeaders Canonicalize(const httpx::Headers& headers);
// The path as sent (already percent-encoded once) with repeated "/"
// collapsed and "." and ".." segments resolved, then encoded again; "/" for
// an empty path. The request itself is sent with its path unchanged.
std::string CanonicalUri(std::string_view escaped_path);
// Query parameters decoded, encoded the SigV4 way and sorted.
std::string CanonicalQuery(std::string_view raw_query);
std::string CanonicalRequest(std::string_view method, std::string_view canonical_uri, std::string_view canonical_query,
                             const CanonicalHeaders& headers, std::string_view payload_hash_hex);
std::string CredentialScope(std::string_view date, std::string_view region, std::string_view service);
std::string StringToSign(std::string_view amz_date, std::string_view scope, std::string_view canonical_request);
std::string DeriveSigningKey(std::string_view secret_access_key, std::string_view date, std::string_view region,
                             std::string_view service);

// Signs `request` in place for `region` and `service` at `when`: sets
// "Host" (as the URL names it), "X-Amz-Date", "X-Amz-Security-Token" (with
// a session token) and "Authorization", replacing earlier values of these.
// Every other header of the request is signed as it stands. Fails for a URL
// that does not parse and for credentials without keys.
multierr::Error SignRequest(httpx::Request& request, const Credentials& creds, std::string_view region,
                            std::string_view service, std::chrono::system_clock::time_point when);

}  // namespace vault::internal::aws
