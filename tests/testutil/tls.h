// Keys and certificates made at test time with OpenSSL, so no key material
// lives in the repository.
#pragma once

#include <string>
#include <vector>

#include "utils/multierr/error.h"

namespace testutil {

struct Certificate {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8
};

// A self-signed certificate (EC P-256, valid from an hour ago for two days)
// naming the given DNS names and IP addresses; it can serve as its own
// trust anchor.
multierr::Result<Certificate> MakeSelfSignedCertificate(std::vector<std::string> dns_names = {"localhost"},
                                                        std::vector<std::string> ip_addresses = {"127.0.0.1", "::1"});

enum class KeyType { kEcP256, kEcP384, kEcP521, kRsa2048, kEd25519 };

enum class KeyFormat {
  kPkcs8,        // "PRIVATE KEY"
  kTraditional,  // the key type's own form: "EC PRIVATE KEY" (SEC 1), "RSA PRIVATE KEY" (PKCS#1)
};

struct TestKey {
  std::string private_pem;
  std::string public_pem;  // SubjectPublicKeyInfo, "PUBLIC KEY"
};

multierr::Result<TestKey> GenerateKey(KeyType type, KeyFormat format = KeyFormat::kPkcs8);

}  // namespace testutil
