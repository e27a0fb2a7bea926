/*
 * Reads go through a client made for the ARN in the secret id, writes through one made from the
 * vault's own configuration. Set tries to create first and falls back to an update when the name
 * is taken; the ARN it returns is the form of id that Get takes. Clients last for one call.
 */
#include "providers-sdk/v1/vault/awssecretsmanager/awssecretsmanager.h"

#include "logger/logger.h"
#include "providers-sdk/v1/vault/internal/aws/client.h"

namespace vault::awssecretsmanager {

namespace v1 = ::vindlux::providers::v1;

namespace aws = vault::internal::aws;

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kAwsSecretsManagerName));
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID* id) {
  if (id == nullptr) return multierr::New("secret id is empty");
  const std::string& key = id->key();
  auto target = aws::NewClientForArn<aws::SecretsManagerClient>(key, cfg_);
  if (!target.ok()) return target.error();

  logger::Debug().Str("secret-id", key).Msg("getting cred from aws secrets manager");
  auto out = target->client.GetSecretValue(key);
  if (!out.ok()) {
    // The cause is logged here because the caller receives only ErrNotFound.
    logger::Debug().Err(out.error()).Str("secret-id", key).Msg("could not retrieve secret from aws secret manager");
    return ErrNotFound();
  }
  auto secret = std::make_shared<v1::Secret>();
  secret->set_key(key);
  // The string form wins if both are present; with neither, the secret is still returned, with its
  // data left unset.
  if (out->secret_string) {
    secret->set_data(*out->secret_string);
  } else if (out->secret_binary) {
    secret->set_data(*out->secret_binary);
  }
  secret->set_encoding(kAwsSecretsManagerEncoding);
  return secret;
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret> secret) {
  if (secret == nullptr) return multierr::New("secret is empty");
  auto client = aws::SecretsManagerClient::New(cfg_);
  if (!client.ok()) return client.error();

  auto created = client->CreateSecret(secret->key(), secret->data(), kms_key_id_);
  std::string arn;
  if (created.ok()) {
    arn = created->arn;
  } else if (aws::IsErrorCode(created.error(), "ResourceExistsException")) {
    // Only the name-exists error leads here. Trying the create first needs no separate existence
    // check, so a secret that appears just before the call is updated too.
    auto updated = client->UpdateSecret(secret->key(), secret->data(), kms_key_id_);
    if (!updated.ok()) return updated.error();
    arn = updated->arn;
  } else {
    return created.error();
  }
  v1::SecretID out;
  out.set_key(arn);
  return out;
}

std::shared_ptr<Vault> New(awsconfig::Config cfg) { return std::make_shared<Vault>(std::move(cfg), std::string()); }

}  // namespace vault::awssecretsmanager
