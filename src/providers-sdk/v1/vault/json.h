// The JSON form of the vault messages, as inventory documents and JSON
// secrets carry it.
//
// Keys are the schema's field names (secret_id, private_key, ...), written in
// field order; fields holding their zero value are left out, bytes are
// standard base64 with padding, enumerations take their JSON forms
// (types.h), and the keys of `options` are written in ascending byte order.
// On reading, a key matches a field exactly or else without regard to ASCII
// letter case; keys that name no field are ignored; null leaves a text, byte
// or map field as it was and sets an enumeration to 0. A failed read leaves
// the message as it was.
//
// Errors never quote the JSON being read, except the value of an
// enumeration field (as nlohmann writes that value): the data may be a
// secret.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers-sdk/v1/vault/vault.pb.h"
#include "utils/multierr/error.h"

namespace vault {

multierr::Result<std::string> MarshalJSON(const vindlux::providers::v1::Credential& message);
multierr::Result<std::string> MarshalJSON(const vindlux::providers::v1::Secret& message);
multierr::Result<std::string> MarshalJSON(const vindlux::providers::v1::SecretID& message);
multierr::Result<std::string> MarshalJSON(const vindlux::providers::v1::VaultInfo& message);
multierr::Result<std::string> MarshalJSON(const vindlux::providers::v1::VaultConfiguration& message);

multierr::Error UnmarshalJSON(std::string_view data, vindlux::providers::v1::Credential* message);
multierr::Error UnmarshalJSON(std::string_view data, vindlux::providers::v1::Secret* message);
multierr::Error UnmarshalJSON(std::string_view data, vindlux::providers::v1::SecretID* message);
multierr::Error UnmarshalJSON(std::string_view data, vindlux::providers::v1::VaultInfo* message);
multierr::Error UnmarshalJSON(std::string_view data, vindlux::providers::v1::VaultConfiguration* message);

// The same on parsed values, for documents that embed these messages.
multierr::Result<nlohmann::ordered_json> ToJSON(const vindlux::providers::v1::Credential& message);
multierr::Result<nlohmann::ordered_json> ToJSON(const vindlux::providers::v1::Secret& message);
multierr::Result<nlohmann::ordered_json> ToJSON(const vindlux::providers::v1::SecretID& message);
multierr::Result<nlohmann::ordered_json> ToJSON(const vindlux::providers::v1::VaultInfo& message);
multierr::Result<nlohmann::ordered_json> ToJSON(const vindlux::providers::v1::VaultConfiguration& message);

multierr::Error FromJSON(const nlohmann::ordered_json& value, vindlux::providers::v1::Credential* message);
multierr::Error FromJSON(const nlohmann::ordered_json& value, vindlux::providers::v1::Secret* message);
multierr::Error FromJSON(const nlohmann::ordered_json& value, vindlux::providers::v1::SecretID* message);
multierr::Error FromJSON(const nlohmann::ordered_json& value, vindlux::providers::v1::VaultInfo* message);
multierr::Error FromJSON(const nlohmann::ordered_json& value, vindlux::providers::v1::VaultConfiguration* message);

}  // namespace vault
