/*
 * Reads a PEM text into a shared OpenSSL key and hashes request bodies. PrivateKeyFromBytes goes
 * from PEM block to PKCS#8 structure to key object, then checks type, validity and curve, stopping
 * at the first failure. OpenSSL's error queue is cleared along the way, so stale entries are not
 * blamed on a later call.
 */
#include "kettix-rpc/plugins/kettixguard/crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

#include "utils/openssl/digest.h"
#include "utils/openssl/openssl.h"

namespace kettix_rpc::plugins::kettixguard::crypto {

namespace {

// Owns the buffers that PEM_read_bio allocates and frees them on every return path; copying a
// filled block would free them twice.
struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
};

}  // namespace

PrivateKey::PrivateKey(EVP_PKEY* key) : key_(key, openssl::Free()) {}

std::string PrivateKey::CurveName() const {
  if (!key_) return std::string();
  char name[80];
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key_.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) {
    ERR_clear_error();
    return std::string();
  }
  return std::string(name, len);
}

multierr::Result<PrivateKey> PrivateKeyFromBytes(std::string_view pem) {
  // OpenSSL's memory BIOs take their length as an int.
  if (pem.size() > INT_MAX) return multierr::New("AuthKey must be a valid .p8 PEM file");
  openssl::Ptr<BIO> bio = openssl::MemoryBio(pem);
  if (!bio) return multierr::New("out of memory");
  PemBlock block;
  int read = PEM_read_bio(bio.get(), &block.name, &block.header, &block.data, &block.len);
  ERR_clear_error();
  if (read != 1) return multierr::New("AuthKey must be a valid .p8 PEM file");

  const unsigned char* p = block.data;
  openssl::Ptr<PKCS8_PRIV_KEY_INFO> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, block.len));
  // The parser moves p past what it consumed, so bytes left over inside the block are refused too.
  if (!info || p != block.data + block.len) {
    ERR_clear_error();
    return multierr::New("failed to parse private key: not an unencrypted PKCS#8 private key");
  }
  EVP_PKEY* raw = EVP_PKCS82PKEY(info.get());
  info.reset();
  ERR_clear_error();
  if (raw == nullptr) {
    return multierr::New("failed to parse private key: malformed or unsupported key inside PKCS#8");
  }
  // Takes ownership before the next checks, so their early returns free the key.
  PrivateKey key(raw);
  if (EVP_PKEY_get_base_id(raw) != EVP_PKEY_EC) return multierr::New("AuthKey must be of type ecdsa.PrivateKey");

  openssl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr));
  bool valid = ctx && EVP_PKEY_private_check(ctx.get()) == 1;
  ERR_clear_error();
  if (!valid) return multierr::New("failed to parse private key: invalid EC private key");
  if (key.CurveName() != "secp384r1") return multierr::New("AuthKey must be an ECDSA key on curve P-384");
  return key;
}

std::string HashPayload(std::string_view body) { return openssl::Sha256(body); }

}  // namespace kettix_rpc::plugins::kettixguard::crypto
