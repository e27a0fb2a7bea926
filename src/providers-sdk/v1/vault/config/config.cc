/*
 * Maps a vault configuration to one backend by switching on its type and handing over the options
 * that backend needs. The two AWS types first load the default AWS configuration and can fail
 * there; the other supported types are built directly. The caller gets the backend through the
 * common Vault pointer.
 */
#include "providers-sdk/v1/vault/config/config.h"

#include <string>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/awsconfig/awsconfig.h"
#include "providers-sdk/v1/vault/awsparameterstore/awsparameterstore.h"
#include "providers-sdk/v1/vault/awssecretsmanager/awssecretsmanager.h"
#include "providers-sdk/v1/vault/gcpberglas/gcpberglas.h"
#include "providers-sdk/v1/vault/gcpsecretmanager/gcpsecretmanager.h"
#include "providers-sdk/v1/vault/hashivault/hashivault.h"
#include "providers-sdk/v1/vault/inmemory/inmemory.h"
#include "providers-sdk/v1/vault/keyring/keyring.h"
#include "providers-sdk/v1/vault/types.h"

namespace vault::config {

namespace v1 = ::vindlux::providers::v1;

namespace {

// Looks the key up without inserting it. A missing option and one set to the empty text give the
// same result, so callers cannot tell them apart.
std::string Option(const v1::VaultConfiguration& cfg, const std::string& key) {
  auto it = cfg.options().find(key);
  return it == cfg.options().end() ? std::string() : it->second;
}

multierr::Result<awsconfig::Config> AwsDefaultConfig() {
  auto cfg = awsconfig::LoadDefaultConfig();
  if (!cfg.ok()) return multierr::Wrap(cfg.error(), "cannot not determine aws environment");
  return cfg;
}

}  // namespace

multierr::Result<std::shared_ptr<Vault>> New(const v1::VaultConfiguration* cfg) {
  if (cfg == nullptr) return multierr::New("vault configuration cannot be empty");
  // Only the name and type are logged; the options can hold a password or token and must stay out
  // of this line.
  logger::Debug().Str("vault-name", cfg->name()).Str("vault-type", String(cfg->type())).Msg("initialize new vault");

  switch (cfg->type()) {
    case v1::KeyRing:
      return std::shared_ptr<Vault>(keyring::New(cfg->name()));
    case v1::LinuxKernelKeyring:
      return std::shared_ptr<Vault>(keyring::NewLinuxKernelKeyring(cfg->name()));
    case v1::EncryptedFile:
      return std::shared_ptr<Vault>(
          keyring::NewEncryptedFile(cfg->name(), Option(*cfg, "path"), Option(*cfg, "password")));
    case v1::HashiCorp:
      return std::shared_ptr<Vault>(hashivault::New(Option(*cfg, "url"), Option(*cfg, "token")));
    case v1::GCPSecretsManager:
      return std::shared_ptr<Vault>(gcpsecretmanager::New(Option(*cfg, "project-id")));
    case v1::AWSSecretsManager: {
      auto aws = AwsDefaultConfig();
      if (!aws.ok()) return aws.error();
      // The configuration was loaded for this call alone, so it can be moved into the vault
      // instead of copied.
      return std::shared_ptr<Vault>(awssecretsmanager::New(std::move(*aws)));
    }
    case v1::AWSParameterStore: {
      auto aws = AwsDefaultConfig();
      if (!aws.ok()) return aws.error();
      return std::shared_ptr<Vault>(awsparameterstore::New(std::move(*aws)));
    }
    case v1::GCPBerglas: {
      std::vector<gcpberglas::Option> options;
      if (std::string kms = Option(*cfg, "kms-key-id"); !kms.empty()) options.push_back(gcpberglas::WithKmsKey(kms));
      // Empty settings add no option. This matters for the bucket, since WithBucket also sets the
      // storage type: calling it with an empty name would leave a vault with a storage type and no
      // bucket.
      if (std::string bucket = Option(*cfg, "bucket-name"); !bucket.empty()) {
        options.push_back(gcpberglas::WithBucket(bucket));
      }
      return std::shared_ptr<Vault>(gcpberglas::New(Option(*cfg, "project-id"), options));
    }
    case v1::Memory:
      return std::shared_ptr<Vault>(inmemory::New());
    // Also catches the undefined type and numeric values with no case above; the error carries the
    // name and type so that the faulty entry can be found.
    default:
      return multierr::New("could not connect to vault: " + cfg->name() + " (" + String(cfg->type()) + ")");
  }
}

}  // namespace vault::config
