/*
 * Reads object metadata and content from Cloud Storage and uploads objects in a single multipart
 * request. The factory chooses between an emulator address from the environment, used without
 * tokens, and the public service with given or default credentials; that choice becomes the base
 * URL of each request. Names are validated before a URL is built, so a bad one fails without
 * traffic. Metadata and upload answers go through the same lenient reader, which leaves missing or
 * mistyped fields at their defaults.
 */
#include "providers-sdk/v1/vault/internal/gcp/storage.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "providers-sdk/v1/vault/internal/gcp/crypto.h"
#include "utils/httpx/url.h"

namespace vault::internal::gcp {

namespace {

using nlohmann::json;

// A missing key and a value of another type both give an empty string, so callers cannot tell
// these cases from text that is really empty.
std::string Text(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The JSON API writes 64-bit numbers as strings.
int64_t Int(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (!it->is_string()) return 0;
  const std::string& s = it->get_ref<const std::string&>();
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string must be a number that fits: "42" gives 42, while "42x" stops early and an
  // overflowing value sets ec, so both give 0.
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// An answer that is not an object gives default attributes instead of an error, so a generation of
// 0 can mean that none was reported.
ObjectAttrs AttrsOf(const json& doc) {
  ObjectAttrs a;
  if (!doc.is_object()) return a;
  a.bucket = Text(doc, "bucket");
  a.name = Text(doc, "name");
  a.generation = Int(doc, "generation");
  a.metageneration = Int(doc, "metageneration");
  a.content_type = Text(doc, "contentType");
  a.cache_control = Text(doc, "cacheControl");
  if (auto it = doc.find("metadata"); it != doc.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      if (v.is_string()) a.metadata[k] = v.get<std::string>();
    }
  }
  return a;
}

multierr::Result<std::string> EmulatorBase(std::string host) {
  if (host.find("://") == std::string::npos) host = "http://" + host;
  auto url = httpx::ParseUrl(host);
  if (!url.ok() || (url->scheme != "http" && url->scheme != "https") || !url->query.empty() || !url->user.empty() ||
      !url->password.empty()) {
    return multierr::New("STORAGE_EMULATOR_HOST is not a host, host:port or http URL");
  }
  auto built = httpx::BuildUrl(*url);
  if (!built.ok()) return multierr::Wrap(built.error(), "STORAGE_EMULATOR_HOST");
  // Request paths start with a slash, so trailing ones are removed to avoid a double slash.
  std::string out = *built;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

bool IsValidBucketName(std::string_view b) {
  if (b.size() < 3 || b.size() > 222) return false;
  // Takes unsigned char because the cctype functions are undefined for negative values. Uppercase
  // letters fail this test. The length check above makes front() and back() valid.
  auto alnum = [](unsigned char c) { return std::islower(c) || std::isdigit(c); };
  if (!alnum(static_cast<unsigned char>(b.front())) || !alnum(static_cast<unsigned char>(b.back()))) return false;
  for (unsigned char c : b) {
    if (!alnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// The limit counts bytes, not characters, so a two-byte UTF-8 letter counts twice. Slashes are
// allowed and belong to the name.
bool IsValidObjectName(std::string_view o) {
  if (o.empty() || o.size() > 1024 || o == "." || o == "..") return false;
  return o.find('\r') == std::string_view::npos && o.find('\n') == std::string_view::npos;
}

multierr::Result<StorageClient> StorageClient::New(std::shared_ptr<TokenSource> tokens) {
  // The emulator wins even when the caller passes tokens, which are then ignored. A variable set
  // to an empty string counts as unset.
  if (const char* emu = std::getenv("STORAGE_EMULATOR_HOST"); emu != nullptr && *emu != '\0') {
    auto base = EmulatorBase(emu);
    if (!base.ok()) return base.error();
    return StorageClient(*base, nullptr);
  }
  // Credentials are looked up only here, so neither an emulator nor a caller with its own tokens
  // needs default ones.
  if (tokens == nullptr) {
    auto found = FindDefaultCredentials();
    if (!found.ok()) return found.error();
    tokens = *found;
  }
  return StorageClient(BaseUrl(Api::kStorage), std::move(tokens));
}

StorageClient::StorageClient(std::string base_url, std::shared_ptr<TokenSource> tokens)
    : base_url_(std::move(base_url)), api_("Cloud Storage", std::move(tokens)) {}

// The object name is escaped as one segment: the slash in "a/b" is part of the name and must not
// split the path.
multierr::Result<std::string> StorageClient::ObjectUrl(std::string_view bucket, std::string_view object) const {
  if (!IsValidBucketName(bucket)) return multierr::New("Cloud Storage: invalid bucket name");
  if (!IsValidObjectName(object)) return multierr::New("Cloud Storage: invalid object name");
  return base_url_ + "/storage/v1/b/" + httpx::EscapePathSegment(bucket) + "/o/" + httpx::EscapePathSegment(object);
}

multierr::Result<ObjectAttrs> StorageClient::GetObjectAttrs(std::string_view bucket, std::string_view object) const {
  auto url = ObjectUrl(bucket, object);
  if (!url.ok()) return url.error();
  auto doc = api_.Json({"GET", *url});
  if (!doc.ok()) return doc.error();
  return AttrsOf(*doc);
}

multierr::Result<std::string> StorageClient::ReadObject(std::string_view bucket, std::string_view object,
                                                        int64_t generation) const {
  auto url = ObjectUrl(bucket, object);
  if (!url.ok()) return url.error();
  // Without alt=media the service answers with the object's metadata instead of its content.
  std::string full = *url + "?alt=media";
  if (generation != 0) full += "&generation=" + std::to_string(generation);
  // Uses Send and not Json because the body is arbitrary bytes. The status therefore has to be
  // checked here, or an error page would be returned as content.
  auto res = api_.Send({"GET", full});
  if (!res.ok()) return res.error();
  if (res->status != 200) return api_.ErrorOf(*res);
  return std::move(res->body);
}

multierr::Result<ObjectAttrs> StorageClient::InsertObject(std::string_view bucket, std::string_view object,
                                                          std::string_view data, const WriteOptions& options) const {
  // ObjectUrl does not fit here, since an upload has another path and carries the object name in
  // its metadata part. The name checks are therefore repeated.
  if (!IsValidBucketName(bucket)) return multierr::New("Cloud Storage: invalid bucket name");
  if (!IsValidObjectName(object)) return multierr::New("Cloud Storage: invalid object name");
  json meta = {{"name", std::string(object)}};
  if (!options.content_type.empty()) meta["contentType"] = options.content_type;
  if (!options.cache_control.empty()) meta["cacheControl"] = options.cache_control;
  if (!options.metadata.empty()) meta["metadata"] = options.metadata;
  auto meta_text = DumpJson(meta);
  if (!meta_text.ok()) return multierr::Wrap(meta_text.error(), "Cloud Storage");

  // A boundary that occurs in neither part.
  std::string boundary;
  // 16 random bytes become 32 hex digits, which with the prefix makes 38 characters, within MIME's
  // limit of 70. Both parts are searched because a boundary inside one would end it early; a hit
  // just draws again.
  for (;;) {
    auto rnd = RandomBytes(16);
    if (!rnd.ok()) return rnd.error();
    static constexpr char kDigits[] = "0123456789abcdef";
    boundary = "vault-";
    for (unsigned char c : *rnd) {
      // High half first: byte 0xa7 gives "a" and then "7". The unsigned type keeps the index from
      // going negative.
      boundary += kDigits[c >> 4];
      boundary += kDigits[c & 15];
    }
    if (data.find(boundary) == std::string_view::npos && meta_text->find(boundary) == std::string::npos) break;
  }
  // Metadata comes first, then the content, in the order the service expects. The line break
  // before each delimiter belongs to the delimiter, so the stored data gains no extra bytes.
  std::string body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + *meta_text +
                     "\r\n--" + boundary + "\r\nContent-Type: " +
                     (options.content_type.empty() ? std::string("application/octet-stream") : options.content_type) +
                     "\r\n\r\n";
  body.append(data);
  body += "\r\n--" + boundary + "--\r\n";

  std::string url = base_url_ + "/upload/storage/v1/b/" + httpx::EscapePathSegment(bucket) + "/o?uploadType=multipart";
  // Tests for presence, not for a nonzero value: 0 is sent and means that the object must not
  // exist yet. In ReadObject, by contrast, 0 means no particular generation.
  if (options.if_generation_match) url += "&ifGenerationMatch=" + std::to_string(*options.if_generation_match);
  if (options.if_metageneration_match) {
    url += "&ifMetagenerationMatch=" + std::to_string(*options.if_metageneration_match);
  }
  auto doc = api_.Json({"POST", url, {{"Content-Type", "multipart/related; boundary=" + boundary}}, std::move(body)});
  if (!doc.ok()) return doc.error();
  return AttrsOf(*doc);
}

}  // namespace vault::internal::gcp
