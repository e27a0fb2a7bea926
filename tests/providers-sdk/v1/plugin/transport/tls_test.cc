/*
 * Checks the generated server certificate field by field through OpenSSL, and the parser that
 * collects certificates from PEM text. The first test decodes the DER form, then ties the PEM
 * private key to it; the second feeds the parser good, broken and unrelated blocks.
 */
#include "providers-sdk/v1/plugin/transport/tls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace plugin::transport {
namespace {

// d2i_X509 advances the pointer it is given, hence the local `p`. The result is null if the bytes
// do not parse, and otherwise belongs to the caller, who frees it with X509_free.
X509* ParseDer(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

TEST(ServerCertificate, ShapeOfTheGeneratedCertificate) {
  auto cert = GenerateServerCertificate();
  ASSERT_TRUE(cert.ok()) << cert.error().Text();
  X509* x = ParseDer(cert->der);
  ASSERT_NE(x, nullptr);

  // Borrowed from `x`, so it is not freed here, unlike `priv` below.
  EVP_PKEY* key = X509_get0_pubkey(x);
  char group[64] = {};
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, &len), 1);
  EXPECT_STREQ(group, "secp521r1");

  EXPECT_EQ(X509_check_host(x, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ca(x), 1);
  EXPECT_EQ(X509_verify(x, key), 1);  // self-signed
  uint32_t ku = X509_get_key_usage(x);
  EXPECT_TRUE(ku & KU_DIGITAL_SIGNATURE);
  EXPECT_TRUE(ku & KU_KEY_ENCIPHERMENT);
  EXPECT_TRUE(ku & KU_KEY_AGREEMENT);
  EXPECT_TRUE(ku & KU_KEY_CERT_SIGN);
  uint32_t eku = X509_get_extended_key_usage(x);
  EXPECT_TRUE(eku & XKU_SSL_SERVER);
  EXPECT_TRUE(eku & XKU_SSL_CLIENT);

  // Valid from 30 s ago for 262,980 hours.
  time_t now = std::time(nullptr);
  int days = 0, secs = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x), X509_get0_notAfter(x)), 1);
  // 262,980 hours are 946,728,000 s, and the 30 s of backdating make 946,728,030: 10,957 days and
  // 43,230 s.
  EXPECT_EQ(static_cast<long>(days) * 86400 + secs, 262980L * 3600 + 30);
  // X509_cmp_time returns 0 on error, so a strictly negative result also shows that the time could
  // be read.
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(x), &now), 0);

  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  EXPECT_LE(BN_num_bits(bn), 128);
  BN_free(bn);

  // The PEM form is the same certificate, and the key matches it.
  BIO* bio = BIO_new_mem_buf(cert->key_pem.data(), static_cast<int>(cert->key_pem.size()));
  EVP_PKEY* priv = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(X509_check_private_key(x, priv), 1);
  EVP_PKEY_free(priv);
  X509_free(x);

  // A second call must give a different certificate, not a cached one.
  auto other = GenerateServerCertificate();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->der, cert->der);
}

TEST(CertPool, FindsCertificatesAndSkipsTheRest) {
  auto a = GenerateServerCertificate();
  auto b = GenerateServerCertificate();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(ParseCertPool("").count, 0u);
  EXPECT_EQ(ParseCertPool("not a certificate").count, 0u);
  EXPECT_EQ(ParseCertPool("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n").count, 0u);

  std::string text = "leading text\n" + a->cert_pem +
                     "-----BEGIN CERTIFICATE-----\n!!broken!!\n-----END CERTIFICATE-----\n" + b->cert_pem;
  CertPool pool = ParseCertPool(text);
  EXPECT_EQ(pool.count, 2u);
  // The pool holds the good blocks in their input order, without the leading text or the broken
  // block, which does not stop the search for later ones.
  EXPECT_EQ(pool.pem, a->cert_pem + b->cert_pem);
  // A key is not a certificate.
  EXPECT_EQ(ParseCertPool(a->key_pem).count, 0u);
}

}  // namespace
}  // namespace plugin::transport
