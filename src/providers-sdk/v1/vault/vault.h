// The vault interface that every secret store sits behind, the error every
// backend returns for a secret it cannot read, and what each backend
// answers.
//
// Example:
//
//   // Whether the vault gives a secret for `id`; any other failure is an error.
//   multierr::Result<bool> Has(vault::Vault& v, const vindlux::Context& ctx, const vindlux::providers::v1::SecretID&
//   id) {
//     auto secret = v.Get(ctx, &id);
//     if (!secret.ok() && secret.error().Is(vault::ErrNotFound())) return false;
//     if (!secret.ok()) return secret.error();
//     return true;
//   }
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "providers-sdk/v1/vault/vault.pb.h"
#include "utils/multierr/error.h"
#include "vindlux/features.h"

namespace vault {

// Implementations hold only settings fixed at construction (the in-memory
// vault also its map, under a lock), so one vault may serve any number of
// calls at once. No call keeps a connection open: backends with an outside
// service build its client on every call.
class Vault {
 public:
  // The schema's messages that a vault takes and gives.
  using Empty = vindlux::providers::v1::Empty;
  using Secret = vindlux::providers::v1::Secret;
  using SecretID = vindlux::providers::v1::SecretID;
  using VaultInfo = vindlux::providers::v1::VaultInfo;

  virtual ~Vault() = default;

  // Describes the vault; never fails and never contacts the store.
  virtual multierr::Result<VaultInfo> About(const vindlux::Context& ctx, const Empty& empty) = 0;

  // The secret stored under id's key. A secret the store cannot give (absent,
  // denied, store unreachable) fails with ErrNotFound(). A null id is an
  // error.
  virtual multierr::Result<std::shared_ptr<Secret>> Get(const vindlux::Context& ctx, const SecretID* id) = 0;

  // Stores the secret and returns the id to read it back with. The in-memory
  // vault keeps the very record it is given. A null secret is an error.
  virtual multierr::Result<SecretID> Set(const vindlux::Context& ctx, std::shared_ptr<Secret> secret) = 0;
};

// The one "secret not found" error: a status error of code NotFound with the
// message "secret not found". Recognise it with error.Is(ErrNotFound()) or by
// its status code.
const multierr::Error& ErrNotFound();

// The error of a backend whose store this build cannot reach yet.
multierr::Error ErrNotAvailable(std::string_view backend);

// The About names and the encoding of the secrets Get returns, by backend.
// The keyring and the two Google Cloud names are prefixes, followed by the
// service name or the project id.
inline constexpr std::string_view kKeyringName = "Keyring Vault: ";
inline constexpr std::string_view kHashiVaultName = "Hashicorp Vault";
inline constexpr std::string_view kGcpSecretManagerName = "GCP Secret Manager: ";
inline constexpr std::string_view kAwsSecretsManagerName = "AWS Secrets Manager";
inline constexpr std::string_view kAwsParameterStoreName = "AWS Parameter Store";
inline constexpr std::string_view kGcpBerglasName = "GCP Berglas: ";
inline constexpr std::string_view kInMemoryName = "In-Memory Vault";

inline constexpr vindlux::providers::v1::SecretEncoding kKeyringEncoding = vindlux::providers::v1::encoding_json;
inline constexpr vindlux::providers::v1::SecretEncoding kHashiVaultEncoding = vindlux::providers::v1::encoding_json;
inline constexpr vindlux::providers::v1::SecretEncoding kGcpSecretManagerEncoding =
    vindlux::providers::v1::encoding_undefined;
inline constexpr vindlux::providers::v1::SecretEncoding kAwsSecretsManagerEncoding =
    vindlux::providers::v1::encoding_binary;
inline constexpr vindlux::providers::v1::SecretEncoding kAwsParameterStoreEncoding =
    vindlux::providers::v1::encoding_binary;
inline constexpr vindlux::providers::v1::SecretEncoding kGcpBerglasEncoding = vindlux::providers::v1::encoding_binary;
// The in-memory vault returns each secret with its own encoding.

// The VaultInfo of a backend.
vindlux::providers::v1::VaultInfo MakeVaultInfo(std::string name);

}  // namespace vault
