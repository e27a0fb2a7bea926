/*
 * Makes throwaway keys and a self-signed certificate with OpenSSL and hands them out as PEM text.
 * Both public functions start with Generate, which returns an owned key, and encode its private
 * half through PrivatePem. The certificate path fills an X509 field by field and signs it last,
 * because the signature covers what was set before it. Nothing is kept between calls, so each call
 * gives fresh key material.
 */
#include "testutil/tls.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "utils/openssl/openssl.h"

namespace testutil {

namespace {

using openssl::BioText;
using openssl::Ptr;

multierr::Result<Ptr<EVP_PKEY>> Generate(KeyType type) {
  // Stays null when the generator fails and also when type matches no case, so the one check after
  // the switch covers both.
  EVP_PKEY* key = nullptr;
  switch (type) {
    case KeyType::kEcP256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyType::kEcP384:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
      break;
    case KeyType::kEcP521:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
      break;
    case KeyType::kRsa2048:
      // EVP_PKEY_Q_keygen is variadic and reads the RSA size as a size_t; a plain int literal
      // would be passed with the wrong width.
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
      break;
    case KeyType::kEd25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
  }
  if (key == nullptr) return multierr::New("key generation failed");
  return Ptr<EVP_PKEY>(key);
}

multierr::Result<std::string> PrivatePem(EVP_PKEY* key, KeyFormat format) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  // The null cipher and password leave the PEM unencrypted. Ed25519 has no traditional form, so
  // that pairing ends in the error below.
  int ok = format == KeyFormat::kPkcs8
               ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
               : PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok != 1) return multierr::New("could not write the private key");
  return BioText(bio.get());
}

bool AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // Without a configuration database, value has to be complete in itself and cannot refer to a
  // section. The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // X509_add_ext stores a copy, so ext is still freed here; -1 appends it after the extensions
  // already present.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

multierr::Result<TestKey> GenerateKey(KeyType type, KeyFormat format) {
  auto key = Generate(type);
  if (!key.ok()) return key.error();
  auto priv = PrivatePem(key->get(), format);
  if (!priv.ok()) return priv.error();
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PUBKEY(bio.get(), key->get()) != 1) return multierr::New("could not write the public key");
  return TestKey{*priv, BioText(bio.get())};
}

multierr::Result<Certificate> MakeSelfSignedCertificate(std::vector<std::string> dns_names,
                                                        std::vector<std::string> ip_addresses) {
  auto key = Generate(KeyType::kEcP256);
  if (!key.ok()) return key.error();
  Ptr<X509> cert(X509_new());
  if (!cert) return multierr::New("out of memory");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);

  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return multierr::New("no random bytes");
  // With the top bit clear the DER integer needs no leading zero byte: a first byte of 0xff
  // becomes 0x7f and the serial fits in 16 bytes.
  serial_bytes[0] &= 0x7f;
  Ptr<BIGNUM> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return multierr::New("could not set the serial number");
  }
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);

  std::string cn = dns_names.empty() ? std::string("test") : dns_names.front();
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // The name is copied, so the CN must be in place first. Equal issuer and subject make the
  // certificate self-issued.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key->get());

  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  // The "hash" key identifier is computed from the certificate's public key, so this must follow
  // X509_set_pubkey. With no names at all, the alternative name extension is left out.
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      (!san.empty() && !AddExtension(cert.get(), NID_subject_alt_name, san))) {
    return multierr::New("could not add the certificate's extensions");
  }
  if (X509_sign(cert.get(), key->get(), EVP_sha256()) == 0) return multierr::New("could not sign the certificate");

  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(bio.get(), cert.get()) != 1) return multierr::New("could not write the certificate");
  auto key_pem = PrivatePem(key->get(), KeyFormat::kPkcs8);
  if (!key_pem.ok()) return key_pem.error();
  return Certificate{BioText(bio.get()), *key_pem};
}

}  // namespace testutil
