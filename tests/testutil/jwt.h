// Checking of ES384 JSON Web Tokens in tests, with OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace testutil {

struct VerifiedJwt {
  std::string header_json;
  std::string claims_json;
  std::string signature;  // the raw R||S bytes
};

// Splits a compact JWS, checks that its signature is 96 bytes of R||S and
// verifies it with ECDSA P-384 / SHA-384 against the public key (PEM,
// SubjectPublicKeyInfo). Fails on any malformed part or a bad signature.
multierr::Result<VerifiedJwt> VerifyES384(std::string_view token, std::string_view public_pem);

}  // namespace testutil
