// What every user of OpenSSL needs around the library: owning pointers that
// free each object with its own free function, memory BIOs to and from
// text, PEM objects read without a passphrase prompt, the error queue as
// text, and secrets wiped from memory. The digests are in digest.h.
//
// Example:
//
//   multierr::Result<openssl::Ptr<EVP_MD_CTX>> SigningContext(EVP_PKEY* key) {
//     openssl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
//     if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
//       return openssl::NewError("could not sign");
//     }
//     return ctx;
//   }
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "utils/multierr/error.h"

namespace openssl {

// Frees an OpenSSL object with the library's free function for its type.
struct Free {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};

// The sole owner of one OpenSSL object (of one reference, for the
// reference-counted ones).
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Everything written so far into the memory BIO `bio`.
std::string BioText(BIO* bio);

// A read-only memory BIO over `bytes`, which must outlive it; null when
// `bytes` is longer than OpenSSL takes (INT_MAX) or no memory is left.
Ptr<BIO> MemoryBio(std::string_view bytes);

// The first object of its kind in the PEM text `pem`, or null. An
// encrypted private key fails rather than asking for a passphrase on the
// terminal. On failure OpenSSL's reason is left on the error queue.
Ptr<X509> ReadCertificate(std::string_view pem);
Ptr<EVP_PKEY> ReadPrivateKey(std::string_view pem);
Ptr<EVP_PKEY> ReadPublicKey(std::string_view pem);  // SubjectPublicKeyInfo, "PUBLIC KEY"

// OpenSSL's text for the oldest error on this thread's error queue
// ("error:0A000086:SSL routines::certificate verify failed"), or empty when
// the queue is empty. Empties the queue either way, so that a stale error
// cannot be blamed on a later call.
std::string ErrorText();

// An error reading `what`, followed by ": " and ErrorText() when the queue
// held an error.
multierr::Error NewError(std::string what);

// Overwrites all of the buffer of `text`, to its capacity, in a way the
// compiler keeps, and empties it: a secret it held stays neither in it nor
// in the memory it gives back.
void Wipe(std::string* text);

}  // namespace openssl
