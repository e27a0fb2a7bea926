/*
 * Signs with RSA and seals data with AES-256-GCM through OpenSSL, turning each failed step into a
 * short fixed error. Signing and the key check share one loader, so both accept exactly the same
 * keys. Sealing draws a nonce from the random byte function and packs nonce, ciphertext and tag
 * into one string, which opening cuts apart by the same constants. No state of its own survives a
 * call; OpenSSL's per-thread error queue is cleared after failures so that later callers do not
 * see stale entries.
 */
#include "providers-sdk/v1/vault/internal/gcp/crypto.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

#include "utils/openssl/openssl.h"

namespace vault::internal::gcp {

namespace {

// Parsing comes before the type test because other key kinds, such as EC keys, are valid PEM too
// and would only fail later, when signing. The messages are fixed text, so nothing of the key can
// leak into them.
multierr::Result<openssl::Ptr<EVP_PKEY>> LoadRsaKey(std::string_view pem) {
  if (pem.size() > INT_MAX) return multierr::New("private key is too large");
  // An encrypted key fails here rather than asking for a passphrase.
  openssl::Ptr<EVP_PKEY> key = openssl::ReadPrivateKey(pem);
  // A failed parse leaves entries in the thread's error queue, where a later OpenSSL user could
  // take them for its own failure.
  ERR_clear_error();
  if (!key) return multierr::New("private key is not an unencrypted PEM private key");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return multierr::New("private key is not an RSA key");
  return key;
}

// OpenSSL takes many lengths as int, so a larger size_t would turn negative or be cut short by the
// casts below.
bool FitsInt(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

}  // namespace

multierr::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // The range test comes first, which keeps the cast to int exact. For n == 0 the generator is not
  // called and the result is an empty string.
  if (!FitsInt(n) || (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)) {
    ERR_clear_error();
    return multierr::New("no random bytes available");
  }
  return out;
}

// Only loads the key and makes no trial signature; a default-constructed Error means success.
multierr::Error CheckRsaPrivateKey(std::string_view private_key_pem) {
  auto key = LoadRsaKey(private_key_pem);
  return key.ok() ? multierr::Error() : key.error();
}

multierr::Result<std::string> SignRs256(std::string_view private_key_pem, std::string_view data) {
  auto key = LoadRsaKey(private_key_pem);
  if (!key.ok()) return key.error();
  openssl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  size_t len = 0;
  // The first EVP_DigestSign has no output buffer and only reports the size needed, for example
  // 256 bytes for a 2048-bit key. The second call below then writes the signature.
  bool ok =
      ctx && EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->get()) == 1 &&
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  std::string sig(len, '\0');
  ok = ok && EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  ERR_clear_error();
  if (!ok) return multierr::New("cannot sign with the RSA key");
  // The second call stored the real length in len, which may be lower than the size first
  // reported.
  sig.resize(len);
  return sig;
}

multierr::Result<std::string> AesGcmSeal(std::string_view key, std::string_view plaintext, std::string_view aad) {
  if (key.size() != kAesKeyBytes) return multierr::New("AES-256-GCM needs a 32-byte key");
  if (!FitsInt(plaintext.size()) || !FitsInt(aad.size())) return multierr::New("data too large to encrypt");
  // A GCM nonce must not repeat under the same key, so each call draws a new one and fails if it
  // cannot.
  auto nonce = RandomBytes(kGcmNonceBytes);
  if (!nonce.ok()) return nonce.error();
  openssl::Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  std::string out = *nonce;
  // Sized once for all three parts: a 5-byte plaintext gives 12 + 5 + 16 = 33 bytes, with the
  // ciphertext at offset 12 and the tag at 17.
  out.resize(kGcmNonceBytes + plaintext.size() + kGcmTagBytes);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + kGcmNonceBytes;
  int len = 0;
  int fin = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                      reinterpret_cast<const unsigned char*>(key.data()),
                                      reinterpret_cast<const unsigned char*>(nonce->data())) == 1;
  // A null output buffer marks this input as additional data: it is authenticated but neither
  // encrypted nor stored, so the caller must supply it again to open the result. It has to go in
  // before the plaintext.
  ok = ok &&
       (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                         static_cast<int>(aad.size())) == 1);
  ok = ok && EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                               static_cast<int>(plaintext.size())) == 1;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), dst + len, &fin) == 1;
  // GCM does not pad, so the ciphertext is as long as the plaintext. The tag exists only after the
  // final step, hence this order.
  ok =
      ok && static_cast<size_t>(len + fin) == plaintext.size() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes), dst + plaintext.size()) == 1;
  ERR_clear_error();
  if (!ok) return multierr::New("AES-256-GCM encryption failed");
  return out;
}

multierr::Result<std::string> AesGcmOpen(std::string_view key, std::string_view sealed, std::string_view aad) {
  if (key.size() != kAesKeyBytes) return multierr::New("AES-256-GCM needs a 32-byte key");
  // Sealing an empty plaintext gives 28 bytes, the shortest valid input. This test also keeps the
  // subtraction for body from wrapping around; 33 bytes leave a body of 5.
  if (sealed.size() < kGcmNonceBytes + kGcmTagBytes) return multierr::New("encrypted data is too short");
  if (!FitsInt(sealed.size()) || !FitsInt(aad.size())) return multierr::New("data too large to decrypt");
  size_t body = sealed.size() - kGcmNonceBytes - kGcmTagBytes;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  // Copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  std::string tag(sealed.substr(kGcmNonceBytes + body));
  openssl::Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  std::string out(body, '\0');
  int len = 0;
  int fin = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                      reinterpret_cast<const unsigned char*>(key.data()), in) == 1;
  ok = ok &&
       (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                         static_cast<int>(aad.size())) == 1);
  ok = ok && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in + kGcmNonceBytes,
                               static_cast<int>(body)) == 1;
  // The expected tag must be set before the final step, which does the comparison.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes), tag.data()) == 1;
  // Until this returns 1, out holds unauthenticated plaintext; on failure it is dropped and only
  // the error is returned.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  ERR_clear_error();
  if (!ok) return multierr::New("AES-256-GCM decryption failed: wrong key or corrupted data");
  return out;
}

}  // namespace vault::internal::gcp
