// Credentials: normalisation, credentials from vault secrets, null-safe
// getters and a redacted text form for diagnostics.
//
// A normalised credential carries its secret in `secret` alone; consumers
// read it through GetSecret, never from `password` or `private_key`:
//
// Example:
//
//   // The user name and the secret that a login sends.
//   std::pair<std::string, std::string> LoginOf(vindlux::providers::v1::Credential cred) {
//     vault::PreProcess(&cred);
//     return {vault::GetUser(&cred), vault::GetSecret(&cred)};
//   }
#pragma once

#include <string>

#include "providers-sdk/v1/vault/vault.pb.h"
#include "utils/multierr/error.h"

namespace vault {

// Normalises the credential in place, in three steps:
//  1. a non-empty private_key moves into secret (type undefined becomes
//     private_key);
//  2. for type undefined or password, a non-empty password moves into
//     secret and the type becomes password;
//  3. for type env, secret becomes the value of the environment variable
//     named by env (trimmed; empty when unset) and the type becomes password.
// user, secret_id, private_key_path and env are never changed. Not locked:
// normalise a shared credential before other threads read it. Nothing for a
// null credential.
void PreProcess(vindlux::providers::v1::Credential* credential);

// A new, normalised credential from a secret, read according to its
// encoding (JSON form, protobuf wire form, or the raw bytes as the secret);
// secret_id is the secret's key. Fails with "unknown secret format: " and the
// cause.
multierr::Result<vindlux::providers::v1::Credential> Credential(const vindlux::providers::v1::Secret& secret);

// Getters that read a null message as the empty one.
const std::string& GetSecretId(const vindlux::providers::v1::Credential* credential);
vindlux::providers::v1::CredentialType GetType(const vindlux::providers::v1::Credential* credential);
const std::string& GetUser(const vindlux::providers::v1::Credential* credential);
const std::string& GetSecret(const vindlux::providers::v1::Credential* credential);
const std::string& GetPassword(const vindlux::providers::v1::Credential* credential);
const std::string& GetPrivateKey(const vindlux::providers::v1::Credential* credential);
const std::string& GetPrivateKeyPath(const vindlux::providers::v1::Credential* credential);
const std::string& GetEnv(const vindlux::providers::v1::Credential* credential);
const std::string& GetKey(const vindlux::providers::v1::Secret* secret);
const std::string& GetLabel(const vindlux::providers::v1::Secret* secret);
const std::string& GetData(const vindlux::providers::v1::Secret* secret);
vindlux::providers::v1::SecretEncoding GetEncoding(const vindlux::providers::v1::Secret* secret);
const std::string& GetKey(const vindlux::providers::v1::SecretID* id);

// One-line text forms for logs and diagnostics, in the style of the
// protobuf text format, with every secret shown as <redacted>: a
// credential's secret, password and private key, a secret's data, and
// option values whose key names a password, token or secret. Use these, not
// the messages' own DebugString, wherever such a message is shown.
std::string RedactedString(const vindlux::providers::v1::Credential& credential);
std::string RedactedString(const vindlux::providers::v1::Secret& secret);
std::string RedactedString(const vindlux::providers::v1::VaultConfiguration& config);

}  // namespace vault
