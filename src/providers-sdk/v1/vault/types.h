// Text and JSON forms of the three vault enumerations.
//
// Example:
//
//   void Forms() {
//     namespace v1 = vindlux::providers::v1;
//     std::string name = vault::String(v1::KeyRing);         // "KeyRing", the schema name
//     std::string text = vault::Value(v1::KeyRing);          // "keyring", the text form
//     auto type = vault::NewVaultType(" Hashicorp-Vault ");  // v1::HashiCorp
//   }
//
// The readers are irregular on purpose, because stored documents rely on
// them: a VaultType reads its text forms and its exact schema names, a
// CredentialType only its exact schema names (blanks around it allowed), and
// a SecretEncoding its short names in any case ("json", "Binary") as well as
// the names it writes ("encoding_json").
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers-sdk/v1/vault/vault.pb.h"
#include "utils/multierr/error.h"

namespace vault {

// The schema name of the value ("password", "encoding_json", "KeyRing"); a
// number without a name gives its decimal digits.
std::string String(vindlux::providers::v1::CredentialType type);
std::string String(vindlux::providers::v1::SecretEncoding encoding);
std::string String(vindlux::providers::v1::VaultType type);

// The text form of a vault type ("keyring", "hashicorp-vault"); empty for a
// number without one, and for no type at all.
std::string Value(vindlux::providers::v1::VaultType type);
std::string Value(const vindlux::providers::v1::VaultType* type);

// A vault type from its text form (any case, blanks around it allowed) or
// from its exact schema name; else "unknown type value: " and the text.
multierr::Result<vindlux::providers::v1::VaultType> NewVaultType(std::string_view text);

// The JSON forms. A writer gives the JSON text (with its quotes) and fails
// for a number that has no name. A reader takes one JSON value as text; null
// reads as 0, an integer in the signed 32-bit range is taken unchanged. A
// failed read leaves *out as it was.
multierr::Result<std::string> MarshalJSON(vindlux::providers::v1::CredentialType type);
multierr::Result<std::string> MarshalJSON(vindlux::providers::v1::SecretEncoding encoding);
multierr::Result<std::string> MarshalJSON(vindlux::providers::v1::VaultType type);
multierr::Error UnmarshalJSON(vindlux::providers::v1::CredentialType* out, std::string_view data);
multierr::Error UnmarshalJSON(vindlux::providers::v1::SecretEncoding* out, std::string_view data);
multierr::Error UnmarshalJSON(vindlux::providers::v1::VaultType* out, std::string_view data);

namespace internal {

// An integer JSON number in the signed 32-bit range.
bool Int32Of(const nlohmann::ordered_json& value, int32_t* out);

// The JSON names, without quotes; the writers' errors for a number without
// one.
multierr::Result<std::string> JSONName(vindlux::providers::v1::CredentialType type);
multierr::Result<std::string> JSONName(vindlux::providers::v1::SecretEncoding encoding);
multierr::Result<std::string> JSONName(vindlux::providers::v1::VaultType type);

// The readers on an already parsed value; `raw` is the value's JSON text as
// received, which the errors quote.
multierr::Error ReadCredentialType(const nlohmann::ordered_json& value, std::string_view raw,
                                   vindlux::providers::v1::CredentialType* out);
multierr::Error ReadSecretEncoding(const nlohmann::ordered_json& value, std::string_view raw,
                                   vindlux::providers::v1::SecretEncoding* out);
multierr::Error ReadVaultType(const nlohmann::ordered_json& value, vindlux::providers::v1::VaultType* out);

// Parses JSON text; nlohmann's errors quote the input, so these do not.
multierr::Result<nlohmann::ordered_json> ParseJSON(std::string_view data);

// The JSON text of a value, for error messages; bounded so that a deeply
// nested value from outside cannot exhaust the stack.
std::string RawText(const nlohmann::ordered_json& value);

// ASCII white space trimmed at both ends.
std::string_view TrimSpace(std::string_view text);

}  // namespace internal

}  // namespace vault
