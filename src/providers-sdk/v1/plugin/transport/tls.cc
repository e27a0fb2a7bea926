/*
 * Produces the identity and the trust settings for mutual TLS with the host.
 * GenerateServerCertificate builds one key and a certificate signed by that same key, all in
 * memory, and ParseCertPool reduces PEM text to the certificates that parse. Both results can be
 * put in a TlsConfig, which ServerCredentials and ChannelCredentials translate into gRPC's options
 * for listening and for dialling. The functions share no state, and certificate building depends
 * on its order: key and names first, then extensions, then the signature.
 */
#include "providers-sdk/v1/plugin/transport/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>

#include "utils/openssl/openssl.h"

namespace plugin::transport {

namespace {

using openssl::BioText;
using openssl::Ptr;

// The certificate is passed as issuer and subject alike because it signs itself. No configuration
// database is set, so `value` has to be complete in itself. X509_add_ext stores a copy, so the
// extension made here stays owned here; -1 appends it.
bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

multierr::Result<ServerCertificate> GenerateServerCertificate() {
  Ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  if (!key) return openssl::NewError("could not generate the server key");
  Ptr<X509> cert(X509_new());
  if (!cert) return openssl::NewError("could not create the server certificate");
  // The version field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  if (X509_set_version(cert.get(), 2) != 1) return openssl::NewError("could not set the certificate version");

  // A random serial number below 2^128.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return openssl::NewError("could not draw a serial number");
  Ptr<BIGNUM> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  // The bytes are read as an unsigned big-endian number, so the serial is never negative. It is
  // written straight into the certificate's own serial field.
  if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return openssl::NewError("could not set the serial number");
  }
  // 262,980 hours are 10,957 days and 12 hours.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), 10957, 12 * 3600, nullptr) == nullptr) {
    return openssl::NewError("could not set the validity");
  }
  // This pointer belongs to the certificate, so the entry added through it changes the subject in
  // place. The issuer is copied from it afterwards and must see the finished name.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1) {
    return openssl::NewError("could not name the certificate");
  }
  // The key identifier "hash" is computed from the public key, which therefore has to be set
  // already. CA:TRUE with keyCertSign lets the certificate serve as its own root, and the DNS name
  // is what a client's host name check matches.
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost")) {
    return openssl::NewError("could not add the certificate's extensions");
  }
  // The signature covers all fields and extensions, so nothing may change after this step.
  // X509_sign returns the signature's size, hence 0 for failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) == 0) return openssl::NewError("could not sign the certificate");

  ServerCertificate out;
  Ptr<BIO> cert_bio(BIO_new(BIO_s_mem()));
  Ptr<BIO> key_bio(BIO_new(BIO_s_mem()));
  // With no cipher given, the key is written as unencrypted PKCS#8, so key_pem can be loaded
  // without a passphrase.
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PKCS8PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return openssl::NewError("could not encode the server certificate");
  }
  out.cert_pem = BioText(cert_bio.get());
  out.key_pem = BioText(key_bio.get());
  // A null output makes i2d_X509 just measure. The second call writes and moves its pointer
  // forward, so it gets `p`, a separate variable, and must report the same length.
  int len = i2d_X509(cert.get(), nullptr);
  if (len <= 0) return openssl::NewError("could not encode the server certificate");
  out.der.resize(static_cast<size_t>(len));
  unsigned char* p = reinterpret_cast<unsigned char*>(out.der.data());
  if (i2d_X509(cert.get(), &p) != len) return openssl::NewError("could not encode the server certificate");
  return out;
}

// With three blocks of which the second is damaged, the result holds the first and third and a
// count of 2. Text without a complete block gives an empty pool and a count of 0.
CertPool ParseCertPool(std::string_view pem_text) {
  CertPool pool;
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t pos = 0;
  // Block by block, so that one block that does not parse does not hide the
  // ones after it.
  while ((pos = pem_text.find(kBegin, pos)) != std::string_view::npos) {
    size_t end = pem_text.find(kEnd, pos);
    if (end == std::string_view::npos) break;
    std::string_view block = pem_text.substr(pos, end + kEnd.size() - pos);
    // Moving on before the block is parsed lets `continue` go to the next block instead of finding
    // this one again.
    pos = end + kEnd.size();
    Ptr<X509> cert = openssl::ReadCertificate(block);
    if (!cert) {
      // OpenSSL keeps errors in a queue per thread; without clearing it, a skipped block could
      // show up in the report of a later, unrelated failure.
      ERR_clear_error();
      continue;
    }
    Ptr<BIO> out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) {
      ERR_clear_error();
      continue;
    }
    pool.pem += BioText(out.get());
    ++pool.count;
  }
  return pool;
}

std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const TlsConfig& tls) {
  grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = tls.trusted_pem;
  // The pair takes the private key first and the certificate second; both are strings, so a swap
  // would still compile.
  options.pem_key_cert_pairs.push_back({tls.cert.key_pem, tls.cert.cert_pem});
  return grpc::SslServerCredentials(options);
}

// gRPC takes an empty root set here as a request for its default roots, so trusted_pem must be
// filled before this call.
std::shared_ptr<grpc::ChannelCredentials> ChannelCredentials(const TlsConfig& tls) {
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = tls.trusted_pem;
  options.pem_private_key = tls.cert.key_pem;
  options.pem_cert_chain = tls.cert.cert_pem;
  return grpc::SslCredentials(options);
}

}  // namespace plugin::transport
