/*
 * Set stores a record under the key it carries, and Get finds it by that key. Both check for null
 * first and hold mu_ while they touch the map.
 */
#include "providers-sdk/v1/vault/inmemory/inmemory.h"

namespace vault::inmemory {

namespace v1 = ::vindlux::providers::v1;

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kInMemoryName));
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID* id) {
  if (id == nullptr) return multierr::New("secret id is empty");
  syncx::MutexLock lock(mu_);
  auto it = secrets_.find(id->key());
  if (it == secrets_.end()) return ErrNotFound();
  return it->second;
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret> secret) {
  if (secret == nullptr) return multierr::New("secret is empty");
  v1::SecretID id;
  // The key is taken before the record is moved into the map, since secret is null afterwards. An
  // existing entry under that key is replaced.
  id.set_key(secret->key());
  syncx::MutexLock lock(mu_);
  secrets_[id.key()] = std::move(secret);
  return id;
}

std::shared_ptr<Vault> New() { return std::make_shared<Vault>(); }

}  // namespace vault::inmemory
