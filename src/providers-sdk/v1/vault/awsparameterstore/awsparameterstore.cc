/*
 * Serves Get by turning the ARN in the secret id into a client and a parsed ARN, asking for the
 * parameter by name and returning the answer under the original key. Set fails without contacting
 * AWS. No client is kept between calls.
 */
#include "providers-sdk/v1/vault/awsparameterstore/awsparameterstore.h"

#include "providers-sdk/v1/vault/internal/aws/client.h"

namespace vault::awsparameterstore {

namespace v1 = ::vindlux::providers::v1;

namespace aws = vault::internal::aws;

multierr::Result<v1::VaultInfo> Vault::About(const vindlux::Context&, const v1::Empty&) {
  return MakeVaultInfo(std::string(kAwsParameterStoreName));
}

multierr::Result<std::shared_ptr<v1::Secret>> Vault::Get(const vindlux::Context&, const v1::SecretID* id) {
  if (id == nullptr) return multierr::New("secret id is empty");
  const std::string& key = id->key();
  auto target = aws::NewClientForArn<aws::SsmClient>(key, cfg_);
  if (!target.ok()) return target.error();

  // Parameters are requested by name, so the resource parameter/db-pass is cut to db-pass; a
  // resource without the prefix is used as it stands.
  std::string_view name = target->arn.resource;
  constexpr std::string_view kPrefix = "parameter/";
  if (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
  auto param = target->client.GetParameter(name, true);
  // Callers see a failed lookup as not found, whatever its cause.
  if (!param.ok()) return ErrNotFound();

  auto secret = std::make_shared<v1::Secret>();
  secret->set_key(key);
  if (param->has_value()) secret->set_data((*param)->value);
  secret->set_encoding(kAwsParameterStoreEncoding);
  return secret;
}

multierr::Result<v1::SecretID> Vault::Set(const vindlux::Context&, std::shared_ptr<v1::Secret>) {
  return multierr::New("not implemented");
}

std::shared_ptr<Vault> New(awsconfig::Config cfg) { return std::make_shared<Vault>(std::move(cfg)); }

}  // namespace vault::awsparameterstore
