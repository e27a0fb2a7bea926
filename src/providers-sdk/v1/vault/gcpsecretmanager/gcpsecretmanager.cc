/*
 * Reads secrets through the Secret Manager client, building a new client on each Get. Get rejects
 * a null id or a leading "/", rewrites the key into a valid secret id and wraps the bytes it
 * receives in a Secret. Set is not supported and returns an error.
 */
#include "providers-sdk/v1/vault/gcpsecretmanager/gcpsecretmanager.h"

#include <algorithm>

#include "providers-sdk/v1/vault/internal/gcp/secretmanager.h"

namespace vault::gcpsecretmanager {

namespace v1 = ::vindlux::providers::v1;

namespace gcp = vault::internal::gcp;

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kGcpSecretManagerName) + project_id_);
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID* id) {
  if (id == nullptr) return multierr::New("secret id is empty");
  const std::string& key = id->key();
  if (!key.empty() && key.front() == '/') return multierr::New("leading / are not allowed");

  auto client = gcp::SecretManagerClient::New();
  if (!client.ok()) return multierr::Wrap(client.error(), "failed to setup gcp secret manager client");

  // Secret ids allow neither "/" nor ".".
  std::string secret_id = key;
  // The key "db/prod.password" is looked up as "db-prod-password", the same id that
  // "db.prod/password" gives.
  std::replace(secret_id.begin(), secret_id.end(), '/', '-');
  std::replace(secret_id.begin(), secret_id.end(), '.', '-');
  auto data = client->AccessSecretVersion(project_id_, secret_id, "latest");
  // Every failed access becomes ErrNotFound, whatever its cause; only a client that cannot be set
  // up reports its own error.
  if (!data.ok()) return ErrNotFound();

  auto secret = std::make_shared<v1::Secret>();
  // The caller gets back the key it asked for, not the rewritten id.
  secret->set_key(key);
  secret->set_data(std::move(*data));
  secret->set_encoding(kGcpSecretManagerEncoding);
  return secret;
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret>) {
  return multierr::New("not implemented");
}

std::shared_ptr<Vault> New(std::string project_id) { return std::make_shared<Vault>(std::move(project_id)); }

}  // namespace vault::gcpsecretmanager
