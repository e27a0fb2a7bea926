#include "testutil/jwt.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "utils/base64/base64.h"

namespace testutil {

multierr::Result<VerifiedJwt> VerifyES384(std::string_view token, std::string_view public_pem) {
  size_t a = token.find('.');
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
  ECDSA_SIG* es = ECDSA_SIG_new();
  const auto* raw = reinterpret_cast<const unsigned char*>(sig->data());
  ECDSA_SIG_set0(es, BN_bin2bn(raw, 48, nullptr), BN_bin2bn(raw + 48, 48, nullptr));
  unsigned char* der = nullptr;
  int der_len = i2d_ECDSA_SIG(es, &der);
  ECDSA_SIG_free(es);
  if (der_len <= 0) return multierr::New("cannot encode the signature");

  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::string_view input = token.substr(0, b);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = key && md && EVP_DigestVerifyInit(md, nullptr, EVP_sha384(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, der, static_cast<size_t>(der_len),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  OPENSSL_free(der);
  if (!ok) return multierr::New("signature does not verify");
  return VerifiedJwt{*header, *claims, *sig};
}

}  // namespace testutil
