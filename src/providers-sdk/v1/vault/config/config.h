// The factory that builds the vault a configuration names.
//
// Example:
//
//   #include "providers-sdk/v1/inventory/inventory.pb.h"
//
//   multierr::Result<std::shared_ptr<vault::Vault>> VaultOf(const vindlux::providers::v1::Inventory& inventory) {
//     return vault::config::New(&inventory.spec().vault());
//   }
//
// Nothing here contacts a secret store: a wrong address, token, project or
// bucket shows only at the vault's first Get or Set.
#pragma once

#include <memory>

#include "providers-sdk/v1/vault/vault.h"

namespace vault::config {

// Builds the backend of cfg's type with the settings from its options (a
// missing option reads as the empty text):
//   KeyRing, LinuxKernelKeyring: service name = name;
//   EncryptedFile: service name = name, options "path" and "password";
//   HashiCorp: options "url" and "token";
//   GCPSecretsManager: option "project-id";
//   AWSSecretsManager, AWSParameterStore: the AWS default configuration;
//   GCPBerglas: option "project-id", then "kms-key-id" and "bucket-name"
//     where they are not empty;
//   Memory: a new, empty store.
// Fails for a null configuration ("vault configuration cannot be empty"), a
// type without a backend ("could not connect to vault: <name> (<type>)") and
// an AWS configuration that cannot be loaded ("cannot not determine aws
// environment: " and the cause). Keeps no state; each call builds an
// independent vault.
multierr::Result<std::shared_ptr<Vault>> New(const vindlux::providers::v1::VaultConfiguration* cfg);

}  // namespace vault::config
