/*
 * Puts OpenSSL's memory BIOs, PEM readers and error queue behind owning pointers and strings. The
 * PEM readers go through MemoryBio and return null on failure; a caller then builds its error with
 * NewError, which drains the queue through ErrorText, before another OpenSSL call adds to it.
 */
#include "utils/openssl/openssl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

namespace openssl {

namespace {

// Refuses every passphrase; OpenSSL's default would prompt on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

}  // namespace

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The pointer leads into the BIO's own buffer, so the bytes are copied out before the BIO can
  // change or be freed.
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

Ptr<BIO> MemoryBio(std::string_view bytes) {
  // A negative length would make OpenSSL measure the text up to a NUL.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return Ptr<BIO>(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

Ptr<X509> ReadCertificate(std::string_view pem) {
  Ptr<BIO> bio = MemoryBio(pem);
  if (!bio) return nullptr;
  return Ptr<X509>(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
}

Ptr<EVP_PKEY> ReadPrivateKey(std::string_view pem) {
  Ptr<BIO> bio = MemoryBio(pem);
  if (!bio) return nullptr;
  return Ptr<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
}

Ptr<EVP_PKEY> ReadPublicKey(std::string_view pem) {
  Ptr<BIO> bio = MemoryBio(pem);
  if (!bio) return nullptr;
  return Ptr<EVP_PKEY>(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
}

std::string ErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string();
  char buf[256];
  // A text longer than the buffer is cut to fit and still ends in a NUL.
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

multierr::Error NewError(std::string what) {
  std::string reason = ErrorText();
  if (reason.empty()) return multierr::New(std::move(what));
  return multierr::New(what + ": " + reason);
}

void Wipe(std::string* text) {
  OPENSSL_cleanse(text->data(), text->capacity());
  text->clear();
}

}  // namespace openssl
