/*
 * Stores secrets in Cloud Storage objects under envelope encryption and reads them back.
 * BerglasSeal encrypts locally with a new data key and has Cloud KMS wrap that key; BerglasOpen
 * reverses both steps. BerglasClient adds the storage side: the KMS key's name travels in the
 * object's metadata, where Read and Update look it up, and generation preconditions turn
 * concurrent writes into errors. Create and Update both seal before they write, so a KMS failure
 * leaves the stored object untouched.
 */
#include "providers-sdk/v1/vault/internal/gcp/berglas.h"

#include "providers-sdk/v1/vault/internal/gcp/crypto.h"
#include "utils/base64/base64.h"

namespace vault::internal::gcp {

namespace {

constexpr int kNotFound = 404;
constexpr int kPreconditionFailed = 412;

// Each write carries the key's name along with the content it sealed, because Read has no other
// way to learn which KMS key to ask.
WriteOptions BerglasWriteOptions(std::string_view key) {
  WriteOptions o;
  o.content_type = kBerglasContentType;
  o.cache_control = kBerglasCacheControl;
  o.metadata[kBerglasKmsKeyMetadata] = std::string(key);
  return o;
}

}  // namespace

multierr::Result<std::string> BerglasSeal(const KmsClient& kms, std::string_view key, std::string_view object,
                                          std::string_view plaintext) {
  auto dek = RandomBytes(kAesKeyBytes);
  if (!dek.ok()) return dek.error();
  auto sealed = AesGcmSeal(*dek, plaintext);
  if (!sealed.ok()) return sealed.error();
  // KMS receives just the data key, not the plaintext. The object name is bound in as
  // authenticated data, so BerglasOpen must pass the identical name.
  auto wrapped = kms.Encrypt(key, *dek, object);
  if (!wrapped.ok()) return multierr::Wrap(wrapped.error(), "failed to encrypt data key");
  // The colon is not in the base64 alphabet, so it separates the two parts without escaping.
  return base64::StdEncoding(*wrapped) + ":" + base64::StdEncoding(*sealed);
}

multierr::Result<std::string> BerglasOpen(const KmsClient& kms, std::string_view key, std::string_view object,
                                          std::string_view content) {
  size_t colon = content.find(':');
  // Exactly one colon is required: "YWJj:ZGVm" splits into two parts, while "YWJj" and
  // "YWJj:ZGVm:Z2hp" are refused before KMS is called.
  if (colon == std::string_view::npos || content.find(':', colon + 1) != std::string_view::npos) {
    return multierr::New("invalid berglas secret content");
  }
  auto wrapped = base64::Decode(content.substr(0, colon));
  auto sealed = base64::Decode(content.substr(colon + 1));
  if (!wrapped || !sealed) return multierr::New("invalid berglas secret content");
  auto dek = kms.Decrypt(key, *wrapped, object);
  if (!dek.ok()) return multierr::Wrap(dek.error(), "failed to decrypt data key");
  auto plain = AesGcmOpen(*dek, *sealed);
  if (!plain.ok()) return multierr::Wrap(plain.error(), "failed to decrypt secret");
  return plain;
}

multierr::Result<BerglasClient> BerglasClient::New() {
  // One search and one token for both services.
  auto tokens = FindDefaultCredentials();
  if (!tokens.ok()) return tokens.error();
  auto storage = StorageClient::New(*tokens);
  if (!storage.ok()) return storage.error();
  return BerglasClient(std::move(storage).value(), KmsClient(*tokens));
}

multierr::Result<std::string> BerglasClient::Read(std::string_view bucket, std::string_view object,
                                                  int64_t generation) const {
  auto attrs = storage_.GetObjectAttrs(bucket, object);
  if (!attrs.ok()) {
    // A 404 gets a plain message of its own; other failures keep the service's error in the chain.
    if (ApiStatus(attrs.error()) == kNotFound) return multierr::New("secret does not exist");
    return multierr::Wrap(attrs.error(), "failed to read secret metadata");
  }
  auto key = attrs->metadata.find(kBerglasKmsKeyMetadata);
  if (key == attrs->metadata.end() || key->second.empty()) return multierr::New("secret has no berglas KMS key");
  // The content of the very generation whose metadata was read, so that a
  // concurrent write cannot pair one version's key with another's content.
  auto content = storage_.ReadObject(bucket, object, generation != 0 ? generation : attrs->generation);
  if (!content.ok()) {
    if (ApiStatus(content.error()) == kNotFound) return multierr::New("secret does not exist");
    return multierr::Wrap(content.error(), "failed to read secret");
  }
  return BerglasOpen(kms_, key->second, object, *content);
}

multierr::Result<ObjectAttrs> BerglasClient::Create(std::string_view bucket, std::string_view object,
                                                    std::string_view key, std::string_view plaintext) const {
  if (key.empty()) return multierr::New("missing KMS key");
  auto content = BerglasSeal(kms_, key, object, plaintext);
  if (!content.ok()) return content.error();
  WriteOptions opts = BerglasWriteOptions(key);
  // For Cloud Storage, generation 0 means that the object must not exist. The service tests this
  // as part of the write, so of two simultaneous creators one gets 412, reported as an existing
  // secret.
  opts.if_generation_match = 0;
  auto written = storage_.InsertObject(bucket, object, *content, opts);
  if (!written.ok()) {
    if (ApiStatus(written.error()) == kPreconditionFailed) return multierr::New("secret already exists");
    return multierr::Wrap(written.error(), "failed to save secret");
  }
  return written;
}

multierr::Result<ObjectAttrs> BerglasClient::Update(const BerglasUpdateRequest& req) const {
  auto attrs = storage_.GetObjectAttrs(req.bucket, req.object);
  if (!attrs.ok()) {
    if (ApiStatus(attrs.error()) != kNotFound) return multierr::Wrap(attrs.error(), "failed to read secret metadata");
    if (!req.create_if_missing) return multierr::New("secret does not exist");
    // If another writer creates the object after the lookup, Create reports that it already exists
    // and overwrites nothing. The request's generation and metageneration play no part on this
    // path.
    return Create(req.bucket, req.object, req.key, req.plaintext);
  }
  // A key in the request takes precedence, which moves the secret to another KMS key, since the
  // new content and metadata both use it.
  std::string key = req.key;
  if (key.empty()) {
    auto it = attrs->metadata.find(kBerglasKmsKeyMetadata);
    if (it == attrs->metadata.end() || it->second.empty()) return multierr::New("secret has no berglas KMS key");
    key = it->second;
  }
  auto content = BerglasSeal(kms_, key, req.object, req.plaintext);
  if (!content.ok()) return content.error();
  WriteOptions opts = BerglasWriteOptions(key);
  // With no generation requested and the object at 7, the write demands 7; if someone has stored 8
  // meanwhile, the service answers 412 and the newer content survives. A caller that read
  // generation 5 earlier can pass 5 to have that same check cover its own read.
  opts.if_generation_match = req.generation != 0 ? req.generation : attrs->generation;
  // Metadata edits raise the metageneration but keep the generation, so this second condition
  // catches a change of the key name that the first would miss.
  opts.if_metageneration_match = req.metageneration != 0 ? req.metageneration : attrs->metageneration;
  auto written = storage_.InsertObject(req.bucket, req.object, *content, opts);
  if (!written.ok()) {
    if (ApiStatus(written.error()) == kPreconditionFailed)
      return multierr::New("secret modified between read and write");
    return multierr::Wrap(written.error(), "failed to save secret");
  }
  return written;
}

}  // namespace vault::internal::gcp
