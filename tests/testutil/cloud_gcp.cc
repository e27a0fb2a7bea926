/*
 * Plays Google's token endpoint, metadata server, Secret Manager, Cloud KMS and Cloud Storage on
 * one HTTP server, with all state in memory. Serve takes the lock and routes by path to Token, Kms
 * or Storage, answering metadata and secret requests itself. Token and the metadata route append
 * to tokens_, and Authorized later accepts exactly the tokens in that list, so a client has to
 * obtain a token before it can use a protected route. Setters prepare the state, and the recording
 * getters show a test what the client sent.
 */
#include "testutil/cloud_gcp.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "testutil/tls.h"
#include "utils/base64/base64.h"
#include "utils/openssl/openssl.h"

namespace testutil {

namespace {

using nlohmann::json;

// AuthorizedUserJson hands these three values out and Token compares them in the refresh grant, so
// both must use the same constants.
constexpr const char* kRefreshToken = "test-refresh-token";
constexpr const char* kClientId = "test-client";
constexpr const char* kClientSecret = "test-client-secret";

// In forms and queries a '+' means a space, in paths it is literal: "a+b%2Fc" gives "a b/c" with
// the flag and "a+b/c" without. Incomplete escapes are copied unchanged.
std::string PercentDecode(const std::string& s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Keeps empty pieces, so a path with a leading slash yields an empty first element: "/token" gives
// "" and "token". This is why the routes below count their segments from index 1.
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

// Splits before decoding, so an encoded "%26" or "%3D" stays inside its value. A piece without '='
// is dropped, and the last of several equal names wins. Storage uses it for query strings as well.
std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> out;
  for (const std::string& kv : Split(body, '&')) {
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    out[PercentDecode(kv.substr(0, eq), true)] = PercentDecode(kv.substr(eq + 1), true);
  }
  return out;
}

Reply JsonReply(int status, const json& body) {
  return Reply{status, {{"Content-Type", "application/json; charset=UTF-8"}}, body.dump()};
}

// Wraps the error in the nested object of the Google APIs. Token does not use it, because OAuth
// errors are flat, with "error" as a plain string.
Reply ApiErr(int status, const std::string& st, const std::string& message) {
  return JsonReply(status, {{"error", {{"code", status}, {"message", message}, {"status", st}}}});
}

bool VerifyRs256(const std::string& public_pem, const std::string& input, const std::string& sig) {
  openssl::Ptr<EVP_PKEY> key = openssl::ReadPublicKey(public_pem);
  if (!key) return false;
  openssl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  // The input is the signed text itself; hashing happens inside the call. EVP_DigestVerify can
  // return 0 or a negative value on failure, so only a comparison with 1 is right.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

// AES-256-GCM in both directions, with the sealed form laid out as a 12-byte nonce, the ciphertext
// and a 16-byte tag. Five bytes of plaintext become 33, and opening takes 33 - 28 = 5 bytes as the
// body. The key must be 32 bytes long. A failed authentication returns nothing.
std::optional<std::string> Gcm(bool encrypt, const std::string& key, const std::string& in, const std::string& aad) {
  std::string nonce(12, '\0');
  std::string body = in;
  std::string tag(16, '\0');
  if (encrypt) {
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12);
  } else {
    // 28 is nonce plus tag, the size of a sealed empty plaintext. Anything shorter would make the
    // subtraction below wrap around.
    if (in.size() < 28) return std::nullopt;
    nonce = in.substr(0, 12);
    tag = in.substr(in.size() - 16);
    body = in.substr(12, in.size() - 28);
  }
  openssl::Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  std::string out(body.size() + 16, '\0');
  int len = 0;
  int fin = 0;
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, n, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                             static_cast<int>(aad.size())) == 1 &&
            EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                             reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) == 1;
  // When decrypting, the expected tag must be set before the final call, which compares it; when
  // encrypting, the tag exists only after that call.
  if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  if (!ok) return std::nullopt;
  // GCM adds no padding, so the output is as long as the body and the spare 16 bytes are cut off.
  out.resize(body.size());
  return encrypt ? nonce + out + tag : out;
}

json ObjectJson(const std::string& bucket, const std::string& name, const CloudGcp::Object& o) {
  // The 64-bit numbers and the size go out as strings, as in the Cloud Storage JSON API, and empty
  // optional fields are left out instead of being sent as "".
  json j = {{"kind", "storage#object"},
            {"bucket", bucket},
            {"name", name},
            {"generation", std::to_string(o.generation)},
            {"metageneration", std::to_string(o.metageneration)},
            {"size", std::to_string(o.data.size())}};
  if (!o.content_type.empty()) j["contentType"] = o.content_type;
  if (!o.cache_control.empty()) j["cacheControl"] = o.cache_control;
  if (!o.metadata.empty()) j["metadata"] = o.metadata;
  return j;
}

// Absent and zero are different answers: no ifGenerationMatch means no condition, while
// ifGenerationMatch=0 demands that the object does not exist yet.
std::optional<int64_t> QueryInt(const std::map<std::string, std::string>& q, const std::string& name) {
  auto it = q.find(name);
  if (it == q.end()) return std::nullopt;
  return std::stoll(it->second);
}

}  // namespace

CloudGcp::CloudGcp() {
  // The private half goes into ServiceAccountJson and the public half checks assertions in Token,
  // so an assertion signed with another instance's key is refused.
  auto key = GenerateKey(KeyType::kRsa2048);
  if (key.ok()) {
    private_pem_ = key->private_pem;
    public_pem_ = key->public_pem;
  }
  // 32 bytes for AES-256. The key is random for each instance, so ciphertext from one CloudGcp
  // cannot be opened by another.
  kms_secret_.resize(32);
  RAND_bytes(reinterpret_cast<unsigned char*>(kms_secret_.data()), 32);
  server_.SetFallback([this](const RecordedRequest& r) { return Serve(r); });
}

// token_uri points back at this server, and Token requires the same URL as the audience of the
// assertion, so the two have to change together.
std::string CloudGcp::ServiceAccountJson() const {
  return json{{"type", "service_account"},         {"project_id", "test-project"}, {"private_key_id", kKeyId},
              {"private_key", private_pem_},       {"client_email", kClientEmail}, {"client_id", "1234567890"},
              {"token_uri", server_.Url("/token")}}
      .dump();
}

std::string CloudGcp::AuthorizedUserJson() const {
  return json{{"type", "authorized_user"},
              {"client_id", kClientId},
              {"client_secret", kClientSecret},
              {"refresh_token", kRefreshToken},
              {"token_uri", server_.Url("/token")}}
      .dump();
}

// When off, metadata requests fall through to the ordinary routes, where one without a token gets
// a 401.
void CloudGcp::ServeMetadata(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  metadata_ = on;
}

void CloudGcp::RequireStorageAuth(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  storage_auth_ = on;
}

// The data is raw bytes, encoded as base64 only in the reply. Each project and secret pair holds
// one value, and a second call replaces it.
void CloudGcp::PutSecret(const std::string& project, const std::string& secret, const std::string& data) {
  std::lock_guard<std::mutex> lock(mu_);
  secrets_[{project, secret}] = data;
}

void CloudGcp::PutObject(const std::string& bucket, const std::string& name, Object object) {
  std::lock_guard<std::mutex> lock(mu_);
  // Generation 0 asks for the next number from the shared counter; another value is stored as
  // given and does not move the counter.
  if (object.generation == 0) object.generation = next_generation_++;
  objects_[{bucket, name}] = std::move(object);
}

std::optional<CloudGcp::Object> CloudGcp::GetObject(const std::string& bucket, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = objects_.find({bucket, name});
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

void CloudGcp::ConcurrentWriteBeforeNextUpload() {
  std::lock_guard<std::mutex> lock(mu_);
  // Works once: the next upload that parses correctly uses it up.
  concurrent_write_ = true;
}

size_t CloudGcp::TokensIssued() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Counts tokens from the metadata route as well as from the token endpoint.
  return tokens_.size();
}

std::vector<std::string> CloudGcp::AssertionClaims() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Holds the decoded JSON text of the accepted assertions only; refused ones are not recorded.
  return claims_;
}

std::vector<std::pair<std::string, std::string>> CloudGcp::KmsCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kms_calls_;
}

std::vector<std::string> CloudGcp::UploadQueries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return upload_queries_;
}

// Reads tokens_ without locking, so it must be called with mu_ held, as it is under Serve. Tokens
// do not expire here, whatever lifetime the reply announced.
bool CloudGcp::Authorized(const RecordedRequest& r) const {
  auto auth = r.Header("Authorization");
  if (!auth || auth->rfind("Bearer ", 0) != 0) return false;
  std::string token = auth->substr(7);
  return std::find(tokens_.begin(), tokens_.end(), token) != tokens_.end();
}

// Runs under the lock taken by Serve. It accepts either a signed service account assertion or the
// fixed refresh token, and both paths end in the same token reply.
Reply CloudGcp::Token(const RecordedRequest& r) {
  if (r.Header("Content-Type") != "application/x-www-form-urlencoded") {
    return JsonReply(400, {{"error", "invalid_request"}, {"error_description", "bad content type"}});
  }
  auto form = ParseForm(r.body);
  if (form["grant_type"] == "urn:ietf:params:oauth:grant-type:jwt-bearer") {
    std::vector<std::string> parts = Split(form["assertion"], '.');
    if (parts.size() != 3) return JsonReply(400, {{"error", "invalid_grant"}, {"error_description", "not a JWT"}});
    auto header = base64::Decode(parts[0], base64::Alphabet::kUrl, false);
    auto claims = base64::Decode(parts[1], base64::Alphabet::kUrl, false);
    auto sig = base64::Decode(parts[2], base64::Alphabet::kUrl, false);
    // The signature covers the first two parts in their encoded form, so they are joined as
    // received and not rebuilt from the decoded JSON.
    if (!header || !claims || !sig || !VerifyRs256(public_pem_, parts[0] + "." + parts[1], *sig)) {
      return JsonReply(400, {{"error", "invalid_grant"}, {"error_description", "Invalid JWT Signature."}});
    }
    // With exceptions off, bad JSON becomes a discarded value that fails is_object() below. That
    // test must come before value(), which throws on anything but an object.
    json h = json::parse(*header, nullptr, false);
    json c = json::parse(*claims, nullptr, false);
    int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // An assertion must expire after now, but may be issued up to 60 seconds ahead to allow for
    // clock skew. At now = 1000, iat 1060 passes and 1061 fails, and exp 1000 already counts as
    // expired.
    if (!h.is_object() || h.value("alg", "") != "RS256" || h.value("kid", "") != kKeyId || !c.is_object() ||
        c.value("iss", "") != kClientEmail || c.value("aud", "") != server_.Url("/token") ||
        c.value("scope", "").empty() || c.value("exp", int64_t{0}) <= now || c.value("iat", int64_t{0}) > now + 60) {
      return JsonReply(400, {{"error", "invalid_grant"}, {"error_description", "Invalid JWT claims."}});
    }
    claims_.push_back(*claims);
  } else if (form["grant_type"] == "refresh_token") {
    if (form["client_id"] != kClientId || form["client_secret"] != kClientSecret ||
        form["refresh_token"] != kRefreshToken) {
      return JsonReply(400, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}});
    }
  } else {
    return JsonReply(400, {{"error", "unsupported_grant_type"}});
  }
  // The number comes from the list shared with the metadata route, so it is never reused: test-1
  // may be followed by metadata-2.
  std::string token = "ya29.test-" + std::to_string(tokens_.size() + 1);
  tokens_.push_back(token);
  return JsonReply(200, {{"access_token", token}, {"expires_in", 3599}, {"token_type", "Bearer"}});
}

Reply CloudGcp::Serve(const RecordedRequest& r) {
  // Token, Kms, Storage and Authorized all rely on this lock and must not take it again, since the
  // mutex is not recursive.
  std::lock_guard<std::mutex> lock(mu_);
  std::string path = r.target.substr(0, r.target.find('?'));
  std::string query = r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1);
  // Comes before the authorization check because a client asking for its first token has none to
  // show.
  if (r.method == "POST" && path == "/token") return Token(r);

  if (metadata_ && r.Header("Metadata-Flavor") == "Google") {
    // Client libraries probe the root path to find out whether a metadata server is there, and
    // look for the flavor header in the reply.
    if (r.method == "GET" && path == "/") return Reply{200, {{"Metadata-Flavor", "Google"}}, ""};
    if (r.method == "GET" && path == "/computeMetadata/v1/instance/service-accounts/default/token") {
      std::string token = "ya29.metadata-" + std::to_string(tokens_.size() + 1);
      tokens_.push_back(token);
      return Reply{200,
                   {{"Metadata-Flavor", "Google"}, {"Content-Type", "application/json"}},
                   json{{"access_token", token}, {"expires_in", 3599}, {"token_type", "Bearer"}}.dump()};
    }
  }

  std::vector<std::string> segs;
  // Splitting before decoding keeps an encoded slash inside its segment:
  // "/storage/v1/b/bkt/o/a%2Fb" gives seven segments, the last being "a/b".
  for (const std::string& s : Split(path, '/')) segs.push_back(PercentDecode(s, false));
  // Storage goes before the general check because it has its own switch for whether a token is
  // needed.
  if (segs.size() >= 3 && (segs[1] == "storage" || segs[1] == "upload")) return Storage(r, segs, query);
  if (!Authorized(r)) return ApiErr(401, "UNAUTHENTICATED", "Request had invalid authentication credentials.");

  constexpr const char* kAccess = ":access";
  // For "/v1/projects/p/secrets/s/versions/latest:access" there are eight segments, counting the
  // empty first one. The last must be longer than the 7 characters of ":access", so the version is
  // not empty.
  if (r.method == "GET" && segs.size() == 8 && segs[1] == "v1" && segs[2] == "projects" && segs[4] == "secrets" &&
      segs[6] == "versions" && segs[7].size() > 7 && segs[7].substr(segs[7].size() - 7) == kAccess) {
    std::string version = segs[7].substr(0, segs[7].size() - 7);
    auto it = secrets_.find({segs[3], segs[5]});
    // Only the alias "latest" is served; asking for version 1 by number gives a 404, although the
    // reply below names it.
    if (it == secrets_.end() || version != "latest") {
      return ApiErr(404, "NOT_FOUND", "Secret [projects/" + segs[3] + "/secrets/" + segs[5] + "] not found.");
    }
    return JsonReply(200, {{"name", "projects/" + segs[3] + "/secrets/" + segs[5] + "/versions/1"},
                           {"payload", {{"data", base64::StdEncoding(it->second)}}}});
  }
  if (r.method == "POST" && segs.size() == 10 && segs[1] == "v1") return Kms(r, segs);
  return ApiErr(404, "NOT_FOUND", "no such route");
}

// Expects ten segments, which Serve has checked, so the fixed indices are in range. The last one
// carries key and operation together: "k:encrypt" splits at its last colon into "k" and "encrypt".
Reply CloudGcp::Kms(const RecordedRequest& r, const std::vector<std::string>& segs) {
  std::string last = segs[9];
  size_t colon = last.rfind(':');
  if (colon == std::string::npos || segs[2] != "projects" || segs[4] != "locations" || segs[6] != "keyRings" ||
      segs[8] != "cryptoKeys") {
    return ApiErr(404, "NOT_FOUND", "no such route");
  }
  std::string op = last.substr(colon + 1);
  std::string key =
      "projects/" + segs[3] + "/locations/" + segs[5] + "/keyRings/" + segs[7] + "/cryptoKeys/" + last.substr(0, colon);
  if (key != kKmsKey) return ApiErr(404, "NOT_FOUND", "CryptoKey " + key + " not found.");
  json in = json::parse(r.body, nullptr, false);
  if (!in.is_object()) return ApiErr(400, "INVALID_ARGUMENT", "bad JSON");
  std::string aad;
  if (in.contains("additionalAuthenticatedData")) {
    auto d = base64::Decode(in["additionalAuthenticatedData"].get<std::string>());
    if (!d) return ApiErr(400, "INVALID_ARGUMENT", "bad base64");
    aad = *d;
  }
  // Recorded before the operation is looked at, so KmsCalls() also shows decryptions that fail.
  // The additional data is stored decoded, and is empty when the request had none.
  kms_calls_.emplace_back(op, aad);
  // Ties the ciphertext to both the key name and the caller's additional data: decrypting with
  // other data fails the tag check. The zero byte marks where the name ends, and needs this
  // constructor because a "\0" literal would append nothing.
  std::string bound = key + std::string(1, '\0') + aad;
  if (op == "encrypt") {
    auto p = base64::Decode(in.value("plaintext", ""));
    if (!p) return ApiErr(400, "INVALID_ARGUMENT", "bad base64");
    auto c = Gcm(true, kms_secret_, *p, bound);
    return JsonReply(200, {{"name", key + "/cryptoKeyVersions/1"}, {"ciphertext", base64::StdEncoding(*c)}});
  }
  if (op == "decrypt") {
    auto c = base64::Decode(in.value("ciphertext", ""));
    if (!c) return ApiErr(400, "INVALID_ARGUMENT", "bad base64");
    auto p = Gcm(false, kms_secret_, *c, bound);
    // Altered ciphertext, different additional data and input under 28 bytes all end in this one
    // reply.
    if (!p) return ApiErr(400, "INVALID_ARGUMENT", "Decryption failed: the ciphertext is invalid.");
    return JsonReply(200, {{"plaintext", base64::StdEncoding(*p)}});
  }
  return ApiErr(404, "NOT_FOUND", "no such route");
}

Reply CloudGcp::Storage(const RecordedRequest& r, const std::vector<std::string>& segs, const std::string& query) {
  if (storage_auth_ && !Authorized(r)) return ApiErr(401, "UNAUTHENTICATED", "Invalid Credentials");
  auto q = ParseForm(query);
  auto not_found = [] { return ApiErr(404, "NOT_FOUND", "No such object."); };
  // GET /storage/v1/b/<bucket>/o/<object>[?alt=media[&generation=N]]
  if (r.method == "GET" && segs.size() == 7 && segs[1] == "storage" && segs[2] == "v1" && segs[3] == "b" &&
      segs[5] == "o") {
    auto it = objects_.find({segs[4], segs[6]});
    if (it == objects_.end()) return not_found();
    if (q["alt"] == "media") {
      auto gen = QueryInt(q, "generation");
      // Only the current generation is kept, so a read pinned to an older one is answered as not
      // found. This lets a test see what happens when the object changes between the metadata
      // request and the download.
      if (gen && *gen != it->second.generation) return not_found();
      return Reply{200, {{"Content-Type", it->second.content_type}}, it->second.data};
    }
    return JsonReply(200, ObjectJson(segs[4], segs[6], it->second));
  }
  // POST /upload/storage/v1/b/<bucket>/o?uploadType=multipart
  if (r.method == "POST" && segs.size() == 7 && segs[1] == "upload" && segs[2] == "storage" && segs[4] == "b" &&
      segs[6] == "o" && q["uploadType"] == "multipart") {
    // Stored undecoded and ahead of the checks, so UploadQueries() includes uploads refused with
    // 400 or 412.
    upload_queries_.push_back(query);
    std::string ct = r.Header("Content-Type").value_or("");
    const std::string marker = "multipart/related; boundary=";
    if (ct.rfind(marker, 0) != 0) return ApiErr(400, "INVALID_ARGUMENT", "not multipart/related");
    // Everything after the marker is taken as the boundary, so it has to be unquoted and the last
    // parameter of the header.
    std::string delim = "--" + ct.substr(marker.size());
    std::vector<std::string> parts;
    size_t pos = r.body.find(delim);
    while (pos != std::string::npos) {
      size_t start = pos + delim.size();
      // A delimiter followed directly by two dashes closes the body.
      if (r.body.compare(start, 2, "--") == 0) break;
      // The line break before a delimiter belongs to the delimiter, not to the data, so an object
      // ending in its own newline keeps it.
      size_t next = r.body.find("\r\n" + delim, start);
      if (next == std::string::npos) return ApiErr(400, "INVALID_ARGUMENT", "unterminated part");
      // Skips the two bytes of the line break after the delimiter. The part's own headers end at
      // the first blank line and are dropped; what follows is the content.
      std::string part = r.body.substr(start + 2, next - start - 2);
      size_t hdr_end = part.find("\r\n\r\n");
      if (hdr_end == std::string::npos) return ApiErr(400, "INVALID_ARGUMENT", "part without headers");
      parts.push_back(part.substr(hdr_end + 4));
      // Steps over the line break so that pos points at the delimiter itself again, as it did on
      // entry to the loop.
      pos = next + 2;
    }
    if (parts.size() != 2) return ApiErr(400, "INVALID_ARGUMENT", "want two parts");
    json meta = json::parse(parts[0], nullptr, false);
    if (!meta.is_object() || !meta.contains("name")) return ApiErr(400, "INVALID_ARGUMENT", "bad metadata");
    std::string name = meta["name"].get<std::string>();
    auto key = std::make_pair(segs[5], name);
    // Stands in for another writer getting in between the client's read and its upload. It has to
    // happen before the lookup and the conditions below, so that a generation the client read
    // earlier no longer matches. The flag is cleared first, which lets a retry succeed.
    if (concurrent_write_) {
      concurrent_write_ = false;
      Object& o = objects_[key];
      o.data = "written by someone else";
      o.generation = next_generation_++;
    }
    auto it = objects_.find(key);
    auto if_gen = QueryInt(q, "ifGenerationMatch");
    auto if_meta = QueryInt(q, "ifMetagenerationMatch");
    bool ok = true;
    // Zero means the object must not exist; another number must equal the stored generation. With
    // generation 7 stored, 7 passes while 0 and 6 lead to a 412.
    if (if_gen) ok = *if_gen == 0 ? it == objects_.end() : (it != objects_.end() && it->second.generation == *if_gen);
    if (ok && if_meta) ok = it != objects_.end() && it->second.metageneration == *if_meta;
    if (!ok) {
      return JsonReply(412, {{"error",
                              {{"code", 412},
                               {"message", "At least one of the pre-conditions you specified did not hold."},
                               {"errors", {{{"reason", "conditionNotMet"}}}}}}});
    }
    // An upload replaces the object completely: metadata and headers the request leaves out are
    // not carried over, and the metageneration starts again at 1.
    Object o;
    o.data = parts[1];
    o.generation = next_generation_++;
    o.metageneration = 1;
    o.content_type = meta.value("contentType", "");
    o.cache_control = meta.value("cacheControl", "");
    if (meta.contains("metadata")) o.metadata = meta["metadata"].get<std::map<std::string, std::string>>();
    objects_[key] = o;
    return JsonReply(200, ObjectJson(segs[5], name, o));
  }
  // Other storage methods and paths, deletion among them, end here with the same 404 as a missing
  // object.
  return not_found();
}

}  // namespace testutil
