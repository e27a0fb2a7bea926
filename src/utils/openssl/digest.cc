#include "utils/openssl/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "utils/multierr/abort.h"
#include "utils/openssl/openssl.h"

namespace openssl {

namespace {

// SHA-256 works on blocks of 64 bytes; HMAC hashes a longer key first.
constexpr size_t kSha256BlockSize = 64;

// OpenSSL refuses some null pointers even with a length of zero (HMAC()
// fails for an empty key and an empty message that are both null), and an
// empty string_view may hold one.
const unsigned char* Bytes(std::string_view s) {
  static const unsigned char kNone = 0;
  return s.data() != nullptr ? reinterpret_cast<const unsigned char*>(s.data()) : &kNone;
}

// The digests are pure computations on memory we own: a failure means the
// library or the allocator is broken, and an empty or stale digest would
// pass for a real one in a signature.
[[noreturn]] void DigestFailed(std::string_view what) {
  std::string reason = ErrorText();
  multierr::Panic(std::string(what) + " failed" + (reason.empty() ? "" : ": " + reason));
}

}  // namespace

std::string Sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(Bytes(data), data.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32) {
    DigestFailed("SHA-256");
  }
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  // A key longer than a block stands for its digest; so OpenSSL's int
  // length never sees more than a block.
  std::string hashed;
  if (key.size() > kSha256BlockSize) {
    hashed = Sha256(key);
    key = hashed;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), Bytes(key), static_cast<int>(key.size()), Bytes(data), data.size(), mac, &len) == nullptr ||
      len != 32) {
    DigestFailed("HMAC-SHA-256");
  }
  return std::string(reinterpret_cast<const char*>(mac), len);
}

}  // namespace openssl
