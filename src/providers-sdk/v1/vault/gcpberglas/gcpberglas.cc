/*
 * Stores secrets as Berglas objects addressed by a three-part key. New applies the options to a
 * fresh vault, and Set later checks the settings they left before writing. Set returns an id made
 * of storage type, bucket and secret key, which Get splits again to find the object. Get and Set
 * each create their own client, so calls share only the vault's settings.
 */
#include "providers-sdk/v1/vault/gcpberglas/gcpberglas.h"

#include <string_view>

#include "providers-sdk/v1/vault/internal/gcp/berglas.h"

namespace vault::gcpberglas {

namespace v1 = ::vindlux::providers::v1;

namespace gcp = vault::internal::gcp;

namespace {

// The one storage type that an option here sets; it is also the first part of the ids that Set
// returns.
constexpr const char* kStorage = "storage";

multierr::Result<gcp::BerglasClient> NewClient() {
  auto client = gcp::BerglasClient::New();
  if (!client.ok()) return multierr::Wrap(client.error(), "failed to setup gcp berglas client");
  return client;
}

}  // namespace

Option WithKmsKey(std::string kms_key_id) {
  // The option owns its copy of the text and copies it again into the vault, so it can outlive the
  // caller's string and be applied to several vaults.
  return [kms_key_id = std::move(kms_key_id)](Vault& v) { v.kms_key_id_ = kms_key_id; };
}

Option WithBucket(std::string bucket) {
  return [bucket = std::move(bucket)](Vault& v) {
    v.bucket_ = bucket;
    v.storage_type_ = kStorage;
  };
}

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kGcpBerglasName) + project_id_);
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID* id) {
  if (id == nullptr) return multierr::New("secret id is empty");
  auto client = NewClient();
  if (!client.ok()) return client.error();

  // "<anything>/<bucket>/<object>"
  const std::string& key = id->key();
  size_t first = key.find('/');
  // The check for npos matters: npos + 1 wraps to 0 and would restart the search at the beginning.
  size_t second = first == std::string::npos ? std::string::npos : key.find('/', first + 1);
  // Exactly two slashes are accepted, so an object name containing a slash is refused.
  if (second == std::string::npos || key.find('/', second + 1) != std::string::npos) {
    return multierr::New("invalid berglas key provided");
  }
  // For "storage/b/o" the slashes are at 7 and 9, giving bucket "b" (one character from 8) and
  // object "o" (from 10). The first part is not checked or used.
  std::string bucket = key.substr(first + 1, second - first - 1);
  std::string object = key.substr(second + 1);

  auto plaintext = client->Read(bucket, object);
  // The cause of a failed read is dropped; callers see only not found.
  if (!plaintext.ok()) return ErrNotFound();

  auto secret = std::make_shared<v1::Secret>();
  secret->set_key(key);
  secret->set_data(std::move(*plaintext));
  secret->set_encoding(kGcpBerglasEncoding);
  return secret;
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret> secret) {
  // The checks on the settings come before any client is needed.
  if (kms_key_id_.empty()) return multierr::New("specified KMS key id is empty");
  if (storage_type_.empty()) return multierr::New("cannot create vault secret without a storage type");
  if (storage_type_ == kStorage && bucket_.empty()) return multierr::New("specified bucket name is empty");
  if (secret == nullptr) return multierr::New("secret is empty");
  auto client = NewClient();
  if (!client.ok()) return client.error();

  if (storage_type_ != kStorage) return multierr::New("invalid berglas storage type");
  v1::SecretID out;
  // Built before the write but returned only once the update has succeeded.
  out.set_key(storage_type_ + "/" + bucket_ + "/" + secret->key());

  // Generation and metageneration 0: whatever the object is now; a missing
  // secret is created, an existing one replaced.
  gcp::BerglasUpdateRequest req;
  req.bucket = bucket_;
  req.object = secret->key();
  req.key = kms_key_id_;
  req.plaintext = secret->data();
  req.create_if_missing = true;
  auto written = client->Update(req);
  if (!written.ok()) return written.error();
  return out;
}

std::shared_ptr<Vault> New(std::string project_id, const std::vector<Option>& options) {
  auto v = std::make_shared<Vault>(std::move(project_id));
  // Options run in the order given, so a later one overrides an earlier one that sets the same
  // field.
  for (const auto& option : options) option(*v);
  return v;
}

}  // namespace vault::gcpberglas
