/*
 * Sends small pieces of data to Cloud KMS for encryption or decryption and returns the resulting
 * bytes. The factory looks up default credentials and builds a client on them. Both public
 * operations run through one shared call, which checks the key name, posts base64 inside JSON and
 * decodes one field of the answer; they differ only in the verb and in the fields sent and read. A
 * malformed key name fails before any request.
 */
#include "providers-sdk/v1/vault/internal/gcp/kms.h"

#include <array>
#include <vector>

#include "utils/base64/base64.h"
#include "utils/httpx/url.h"

namespace vault::internal::gcp {

// Splits at every slash and keeps empty parts, so a complete name gives exactly 8: collection
// names at even positions, ids at odd ones. A trailing slash makes a ninth part and a key version
// suffix makes ten, and both are refused.
multierr::Result<std::string> CryptoKeyPath(std::string_view key_name) {
  static constexpr std::array<std::string_view, 4> kCollections = {"projects", "locations", "keyRings", "cryptoKeys"};
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = key_name.find('/', start);
    parts.push_back(key_name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  auto bad = [] {
    return multierr::New("invalid Cloud KMS key name: want projects/*/locations/*/keyRings/*/cryptoKeys/*");
  };
  if (parts.size() != 2 * kCollections.size()) return bad();
  std::string path;
  for (size_t i = 0; i < kCollections.size(); ++i) {
    if (parts[2 * i] != kCollections[i] || parts[2 * i + 1].empty()) return bad();
    if (!path.empty()) path += "/";
    // Only the ids are escaped; the collection names are known literals at this point.
    path += std::string(kCollections[i]) + "/" + httpx::EscapePathSegment(parts[2 * i + 1]);
  }
  return path;
}

multierr::Result<KmsClient> KmsClient::New() {
  auto tokens = FindDefaultCredentials();
  if (!tokens.ok()) return tokens.error();
  return KmsClient(*tokens);
}

KmsClient::KmsClient(std::shared_ptr<TokenSource> tokens) : api_("Cloud KMS", std::move(tokens)) {}

multierr::Result<std::string> KmsClient::Call(std::string_view key_name, std::string_view op, const char* in_field,
                                              std::string_view in, std::string_view aad, const char* out_field) const {
  auto path = CryptoKeyPath(key_name);
  if (!path.ok()) return path.error();
  nlohmann::json body = {{in_field, base64::StdEncoding(in)}};
  // The field is left out when there is no additional data. What was given for encryption has to
  // be given again for decryption.
  if (!aad.empty()) body["additionalAuthenticatedData"] = base64::StdEncoding(aad);
  // The verb follows the escaped path after a colon, as in ".../cryptoKeys/k:encrypt".
  auto doc = api_.Json({"POST",
                        BaseUrl(Api::kCloudKms) + "/v1/" + *path + ":" + std::string(op),
                        {{"Content-Type", "application/json"}},
                        body.dump()});
  if (!doc.ok()) return doc.error();
  // get_ref throws on a value that is not a string, so the shape is checked first. The error names
  // the missing field and does not quote the answer.
  if (!doc->is_object() || !doc->contains(out_field) || !(*doc)[out_field].is_string()) {
    return multierr::New("Cloud KMS " + std::string(op) + ": answer without " + out_field);
  }
  auto out = base64::Decode((*doc)[out_field].get_ref<const std::string&>());
  if (!out) return multierr::New("Cloud KMS " + std::string(op) + ": " + out_field + " is not valid base64");
  return std::move(*out);
}

multierr::Result<std::string> KmsClient::Encrypt(std::string_view key_name, std::string_view plaintext,
                                                 std::string_view aad) const {
  return Call(key_name, "encrypt", "plaintext", plaintext, aad, "ciphertext");
}

multierr::Result<std::string> KmsClient::Decrypt(std::string_view key_name, std::string_view ciphertext,
                                                 std::string_view aad) const {
  return Call(key_name, "decrypt", "ciphertext", ciphertext, aad, "plaintext");
}

}  // namespace vault::internal::gcp
