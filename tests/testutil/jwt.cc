/*
 * Splits the token at its dots, decodes each part from base64url, and rebuilds the 96 signature
 * bytes as a DER structure, the form in which OpenSSL takes an ECDSA signature. The digest check
 * then runs over the token's own text, and the decoded parts are handed back only once it has
 * passed.
 */
#include "testutil/jwt.h"

#include "utils/base64/base64.h"
#include "utils/openssl/openssl.h"

namespace testutil {

multierr::Result<VerifiedJwt> VerifyES384(std::string_view token, std::string_view public_pem) {
  size_t a = token.find('.');
  // When there is no first dot, b becomes npos too, so the next test covers both cases. For
  // "h.c.s", a is 1 and b is 3.
  size_t b = a == std::string_view::npos ? a : token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) {
    return multierr::New("not three parts");
  }
  auto header = base64::Decode(token.substr(0, a), base64::Alphabet::kUrl, false);
  auto claims = base64::Decode(token.substr(a + 1, b - a - 1), base64::Alphabet::kUrl, false);
  auto sig = base64::Decode(token.substr(b + 1), base64::Alphabet::kUrl, false);
  if (!header || !claims || !sig) return multierr::New("a part is not unpadded base64url");
  if (sig->size() != 96) return multierr::New("signature is " + std::to_string(sig->size()) + " bytes, not 96");

  // R||S back to the DER form OpenSSL verifies.
  openssl::Ptr<ECDSA_SIG> es(ECDSA_SIG_new());
  if (!es) return multierr::New("cannot encode the signature");
  const auto* raw = reinterpret_cast<const unsigned char*>(sig->data());
  // Each half is a 48-byte big-endian number, 384 bits. ECDSA_SIG_set0 hands both numbers to es,
  // which frees them.
  ECDSA_SIG_set0(es.get(), BN_bin2bn(raw, 48, nullptr), BN_bin2bn(raw + 48, 48, nullptr));
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer, hence the OPENSSL_free below, placed ahead of
  // both returns.
  int der_len = i2d_ECDSA_SIG(es.get(), &der);
  if (der_len <= 0) return multierr::New("cannot encode the signature");

  openssl::Ptr<EVP_PKEY> key = openssl::ReadPublicKey(public_pem);
  // The signature covers the still encoded header and claims with the dot between them, not the
  // decoded JSON.
  std::string_view input = token.substr(0, b);
  openssl::Ptr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  // EVP_DigestVerify gives 0 for a mismatch and may give a negative value for other failures, so
  // only 1 counts. A null key or context ends in the same error.
  bool ok = key && md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha384(), nullptr, key.get()) == 1 &&
            EVP_DigestVerify(md.get(), der, static_cast<size_t>(der_len),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  OPENSSL_free(der);
  if (!ok) return multierr::New("signature does not verify");
  return VerifiedJwt{*header, *claims, *sig};
}

}  // namespace testutil
