/*
 * Answers signed AWS JSON requests from maps held in memory, after recomputing the signature from
 * the request's own method, target, headers and body. The constructor hooks Serve into the HTTP
 * server. Serve passes a POST to "/" through Verify, records it as a Call, then picks the
 * operation by the X-Amz-Target it carried. The public setters and getters work on the same state
 * as Serve, under mu_, so a test can seed values before a request and read back afterwards what
 * the client sent or stored.
 */
#include "testutil/cloud_aws.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "utils/base64/base64.h"
#include "utils/openssl/digest.h"

namespace testutil {

namespace {

using nlohmann::json;

std::string Lower(std::string s) {
  // The cast matters because std::tolower is undefined for negative values, which a plain char
  // above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Gives lowercase hex, two digits a byte (0xAF becomes "af"). Verify compares the signature as
// text, so a client sending uppercase hex would be refused.
std::string HexOf(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

using openssl::HmacSha256;
using openssl::Sha256;

// Percent-encodes every byte outside the unreserved set, with uppercase hex digits, as the
// canonical request needs. With keep_slash false, "a b/c" becomes "a%20b%2Fc"; with it true, the
// slash stays, which is what a path wants.
std::string Encode(const std::string& s, bool keep_slash) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += d[c >> 4];
      out += d[c & 15];
    }
  }
  return out;
}

// Undoes percent-encoding only: a '+' stays a '+', and an incomplete or non-hex escape such as
// "%2" or "%zz" is copied through unchanged.
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Always returns at least one element and keeps empty ones: "" gives one empty string and "a,b,"
// gives three pieces. Verify relies on this when it counts the parts of the scope.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// Trims the value and shrinks inner runs of blanks to one space. A blank is only noted, and
// written once another character follows, so leading and trailing ones vanish: "  a \t b " becomes
// "a b".
std::string Collapse(const std::string& v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

Reply Error(int status, const std::string& type, const std::string& message) {
  return Reply{status,
               {{"Content-Type", "application/x-amz-json-1.1"}, {"x-amzn-RequestId", "req-0001"}},
               json{{"__type", type}, {"message", message}}.dump()};
}

Reply Ok(const json& body) {
  return Reply{200, {{"Content-Type", "application/x-amz-json-1.1"}, {"x-amzn-RequestId", "req-0002"}}, body.dump()};
}

// The signature check: returns an error reply, or nothing when the request
// is signed correctly, filling `call`.
std::optional<Reply> Verify(const RecordedRequest& r, const std::string& session_token, CloudAws::Call* call) {
  auto auth = r.Header("Authorization");
  auto amz_date = r.Header("X-Amz-Date");
  if (!auth || !amz_date) return Error(400, "MissingAuthenticationTokenException", "request is not signed");
  const std::string prefix = "AWS4-HMAC-SHA256 ";
  if (auth->rfind(prefix, 0) != 0) return Error(400, "IncompleteSignatureException", "bad algorithm");
  std::map<std::string, std::string> parts;
  for (const std::string& p : Split(auth->substr(prefix.size()), ',')) {
    std::string t = p;
    // The parts may be separated by a comma and spaces. A part of spaces alone is erased entirely
    // and then fails the test for '='.
    t.erase(0, t.find_first_not_of(' '));
    size_t eq = t.find('=');
    if (eq == std::string::npos) return Error(400, "IncompleteSignatureException", "bad authorization part");
    parts[t.substr(0, eq)] = t.substr(eq + 1);
  }
  // The credential reads key/date/region/service/aws4_request. If it is missing, operator[] yields
  // an empty string, which splits into one piece and is refused here, so the indexing below stays
  // in range.
  std::vector<std::string> scope = Split(parts["Credential"], '/');
  if (scope.size() != 5 || scope[4] != "aws4_request") {
    return Error(400, "IncompleteSignatureException", "bad credential scope");
  }
  if (scope[0] != CloudAws::kAccessKeyId) return Error(400, "UnrecognizedClientException", "unknown access key");
  // A timestamp such as 20250102T030405Z has 16 characters, and its first eight must equal the
  // date in the scope, because that date goes into the signing key.
  if (amz_date->size() != 16 || amz_date->substr(0, 8) != scope[1]) {
    return Error(400, "IncompleteSignatureException", "date of scope and X-Amz-Date differ");
  }
  std::tm tm{};
  if (strptime(amz_date->c_str(), "%Y%m%dT%H%M%SZ", &tm) == nullptr) {
    return Error(400, "IncompleteSignatureException", "bad X-Amz-Date");
  }
  // timegm reads the fields as UTC; mktime would shift them by the machine's time zone and break
  // the freshness check. A difference of exactly five minutes still passes.
  auto signed_at = std::chrono::system_clock::from_time_t(timegm(&tm));
  if (std::chrono::abs(std::chrono::system_clock::now() - signed_at) > std::chrono::minutes(5)) {
    return Error(400, "InvalidSignatureException", "signature expired or not yet valid");
  }

  std::vector<std::string> names = Split(parts["SignedHeaders"], ';');
  // A header outside SignedHeaders could change without affecting the signature, so the ones that
  // decide how a request is handled must be listed.
  for (const char* needed : {"host", "x-amz-date", "x-amz-target", "content-type"}) {
    if (std::find(names.begin(), names.end(), needed) == names.end()) {
      return Error(400, "InvalidSignatureException", std::string(needed) + " is not signed");
    }
  }
  if (!session_token.empty()) {
    // A missing header is an empty optional and so differs from the expected token. With no token
    // required, this block is skipped and whatever token came is still recorded in the call.
    if (r.Header("X-Amz-Security-Token") != session_token ||
        std::find(names.begin(), names.end(), "x-amz-security-token") == names.end()) {
      return Error(400, "UnrecognizedClientException", "security token missing or not signed");
    }
  }
  std::string header_block;
  // Follows the order of SignedHeaders, not the order of arrival, and expects lowercase names
  // there. Repeated headers are joined by commas: two X-A headers with values 1 and 2 give
  // "x-a:1,2".
  for (const std::string& n : names) {
    std::string joined;
    bool any = false;
    for (const auto& [hn, hv] : r.headers) {
      if (Lower(hn) != n) continue;
      if (any) joined += ",";
      joined += Collapse(hv);
      any = true;
    }
    if (!any) return Error(400, "InvalidSignatureException", "signed header " + n + " missing");
    header_block += n + ":" + joined + "\n";
  }

  std::string path = r.target.substr(0, r.target.find('?'));
  std::string query = r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1);
  std::vector<std::pair<std::string, std::string>> params;
  if (!query.empty()) {
    for (const std::string& p : Split(query, '&')) {
      size_t eq = p.find('=');
      // Decoding and encoding again brings different spellings to one form, and sorting comes
      // after that because the order is defined on the encoded text. "b=2&a=x%2fy" ends up as
      // "a=x%2Fy&b=2".
      params.emplace_back(Encode(Decode(p.substr(0, eq)), false),
                          eq == std::string::npos ? "" : Encode(Decode(p.substr(eq + 1)), false));
    }
  }
  std::sort(params.begin(), params.end());
  std::string canonical_query;
  for (const auto& [k, v] : params) canonical_query += (canonical_query.empty() ? "" : "&") + k + "=" + v;

  // The path is encoded as it arrived, so an existing "%20" becomes "%2520". Each header line
  // already ends in a newline, so the extra one after the block makes the required blank line.
  std::string canonical = r.method + "\n" + Encode(path, true) + "\n" + canonical_query + "\n" + header_block + "\n" +
                          parts["SignedHeaders"] + "\n" + HexOf(Sha256(r.body));
  std::string scope_text = scope[1] + "/" + scope[2] + "/" + scope[3] + "/aws4_request";
  std::string to_sign = "AWS4-HMAC-SHA256\n" + *amz_date + "\n" + scope_text + "\n" + HexOf(Sha256(canonical));
  // The key is derived in a chain: secret, date, region, service, then the fixed ending. The
  // intermediate values are raw bytes; turning one into hex would change the result.
  std::string key = HmacSha256(std::string("AWS4") + CloudAws::kSecretAccessKey, scope[1]);
  key = HmacSha256(HmacSha256(key, scope[2]), scope[3]);
  key = HmacSha256(key, "aws4_request");
  if (HexOf(HmacSha256(key, to_sign)) != parts["Signature"]) {
    return Error(403, "InvalidSignatureException",
                 "The request signature we calculated does not match the signature you provided.");
  }
  // The call is filled only after the signature has matched, so a refused request leaves it
  // untouched.
  call->region = scope[2];
  call->service = scope[3];
  call->target = r.Header("X-Amz-Target").value_or("");
  call->body = r.body;
  call->session_token = r.Header("X-Amz-Security-Token").value_or("");
  return std::nullopt;
}

}  // namespace

CloudAws::CloudAws() {
  server_.SetFallback([this](const RecordedRequest& r) { return Serve(r); });
}

void CloudAws::RequireSessionToken(std::string token) {
  std::lock_guard<std::mutex> lock(mu_);
  session_token_ = std::move(token);
}

// The suffix is fixed, so a test can work out the ARN beforehand: app/db in us-east-1 ends in
// ":secret:app/db-AbCdEf".
std::string CloudAws::SecretArn(const std::string& region, const std::string& name) {
  return "arn:aws:secretsmanager:" + region + ":" + kAccount + ":secret:" + name + "-AbCdEf";
}

void CloudAws::PutSecretString(const std::string& name, const std::string& value, const std::string& region) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the whole entry and sets the version count back to 1. The map key is the name alone,
  // so the same name in another region overwrites this one.
  secrets_[name] = StoredSecret{name, SecretArn(region, name), value, std::nullopt, "", 1};
}

void CloudAws::PutSecretBinary(const std::string& name, const std::string& value, const std::string& region) {
  std::lock_guard<std::mutex> lock(mu_);
  // The value is raw bytes; Serve applies base64 when it answers GetSecretValue.
  secrets_[name] = StoredSecret{name, SecretArn(region, name), std::nullopt, value, "", 1};
}

void CloudAws::PutParameter(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  parameters_[name] = value;
}

std::optional<CloudAws::StoredSecret> CloudAws::Secret(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = secrets_.find(name);
  if (it == secrets_.end()) return std::nullopt;
  // Returns a copy, so the caller can go on using it after the lock is released and later requests
  // change the map.
  return it->second;
}

std::vector<CloudAws::Call> CloudAws::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

Reply CloudAws::Serve(const RecordedRequest& r) {
  // Held for the whole request, so each operation sees and changes the maps as one step. The
  // public accessors take the same non-recursive mutex and must not be called from here.
  std::lock_guard<std::mutex> lock(mu_);
  if (r.method != "POST" || r.target != "/") return Error(404, "UnknownOperationException", "no such route");
  Call call;
  if (auto bad = Verify(r, session_token_, &call)) return *bad;
  if (r.Header("Content-Type") != "application/x-amz-json-1.1") {
    return Error(400, "SerializationException", "wrong content type");
  }
  // Recorded after the signature and content type pass but before the body is parsed, so Calls()
  // also lists requests that fail later, such as those with an unknown target.
  calls_.push_back(call);
  json in;
  try {
    in = json::parse(r.body);
  } catch (const json::exception&) {
    return Error(400, "SerializationException", "body is not JSON");
  }
  // A field that is missing or not a string reads as "", and so does every field when the body is
  // JSON but not an object.
  auto text = [&](const char* key) {
    return in.contains(key) && in[key].is_string() ? in[key].get<std::string>() : "";
  };
  // Accepts a name or a full ARN, hence the scan instead of a lookup by key. The pointer refers
  // into the map and is good only while mu_ is held.
  auto find_secret = [&](const std::string& id) -> StoredSecret* {
    for (auto& [name, s] : secrets_) {
      if (name == id || s.arn == id) return &s;
    }
    return nullptr;
  };

  const std::string& target = call.target;
  if (target == "secretsmanager.GetSecretValue") {
    // Only the current value is stored, so a request for a particular version is refused.
    if (in.contains("VersionId") || in.contains("VersionStage")) return Error(400, "InvalidParameterException", "x");
    StoredSecret* s = find_secret(text("SecretId"));
    if (s == nullptr) {
      return Error(400, "ResourceNotFoundException", "Secrets Manager can't find the specified secret.");
    }
    json out{{"ARN", s->arn}, {"Name", s->name}, {"VersionId", "v" + std::to_string(s->versions)}};
    if (s->secret_string) out["SecretString"] = *s->secret_string;
    if (s->secret_binary) out["SecretBinary"] = base64::StdEncoding(*s->secret_binary);
    return Ok(out);
  }
  if (target == "secretsmanager.CreateSecret" || target == "secretsmanager.UpdateSecret") {
    bool create = target == "secretsmanager.CreateSecret";
    // The token must have exactly 36 characters; a missing one reads as "" and fails too.
    if (text("ClientRequestToken").size() != 36) return Error(400, "InvalidParameterException", "bad token");
    auto binary = base64::Decode(text("SecretBinary"));
    if (!binary) return Error(400, "SerializationException", "SecretBinary is not base64");
    StoredSecret* s = find_secret(create ? text("Name") : text("SecretId"));
    if (create) {
      if (s != nullptr) {
        return Error(400, "ResourceExistsException", "The operation failed because the secret already exists.");
      }
      std::string name = text("Name");
      // All checks come before this insertion, so a refused create leaves no empty entry behind.
      // The new entry starts at version 0 and the increment below makes it 1.
      s = &secrets_[name];
      s->name = name;
      s->arn = SecretArn(call.region, name);
    } else if (s == nullptr) {
      return Error(400, "ResourceNotFoundException", "Secrets Manager can't find the specified secret.");
    }
    // A write through the API leaves only the binary value, even if the secret was seeded as a
    // string, so GetSecretValue then returns SecretBinary alone.
    s->secret_string.reset();
    s->secret_binary = *binary;
    s->kms_key_id = text("KmsKeyId");
    s->versions++;
    return Ok({{"ARN", s->arn}, {"Name", s->name}, {"VersionId", text("ClientRequestToken")}});
  }
  if (target == "AmazonSSM.GetParameter") {
    auto it = parameters_.find(text("Name"));
    if (it == parameters_.end()) return Error(400, "ParameterNotFound", "");
    // Only the JSON boolean true counts. Otherwise the reply carries a fixed placeholder, so a
    // client that leaves the flag out gets a visibly different value.
    bool decrypt = in.contains("WithDecryption") && in["WithDecryption"] == true;
    return Ok({{"Parameter",
                {{"Name", it->first},
                 {"Type", "SecureString"},
                 {"Value", decrypt ? it->second : "AQICAHencrypted"},
                 {"Version", 3},
                 {"ARN", "arn:aws:ssm:" + call.region + ":" + kAccount + ":parameter/" + it->first}}}});
  }
  return Error(400, "UnknownOperationException", "unknown target " + target);
}

}  // namespace testutil
