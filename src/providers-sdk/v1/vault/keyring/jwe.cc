/*
 * Encrypts a text under a password into a compact JWE, five base64url parts joined by dots, and
 * reads such tokens back. A random content key encrypts the text with AES-256-GCM, and a key
 * derived from the password wraps that content key. The header carries the salt and iteration
 * count, so Decrypt needs only the token and the password to derive the same key. Decrypt checks
 * the token's shape, header and sizes before it spends time on the derivation.
 */
#include "providers-sdk/v1/vault/keyring/jwe.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "utils/base64/base64.h"
#include "utils/openssl/openssl.h"

namespace vault::keyring::jwe {

namespace {

// Also part of the PBKDF2 salt in DeriveKek, so another value here would change the derived keys
// as well as the header.
constexpr std::string_view kAlg = "PBES2-HS256+A128KW";
constexpr std::string_view kEnc = "A256GCM";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKekBytes = 16;  // A128KW
constexpr size_t kCekBytes = 32;  // A256GCM
constexpr size_t kIvBytes = 12;
constexpr size_t kTagBytes = 16;

using CipherCtx = openssl::Ptr<EVP_CIPHER_CTX>;

// Zeroes key material when it goes out of scope.
struct SecretBytes {
  // The size is fixed here; growing `bytes` later could move the key and leave the old copy in
  // freed memory without zeroing it.
  explicit SecretBytes(size_t n) : bytes(n) {}
  // A plain memset just before the memory is freed may be optimized away; OPENSSL_cleanse is not.
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  unsigned char* data() { return bytes.data(); }
  size_t size() const { return bytes.size(); }
  std::vector<unsigned char> bytes;
};

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

multierr::Error Refused(std::string_view what) { return multierr::New("encrypted file: " + std::string(what)); }

// The key-encryption key: PBKDF2-HMAC-SHA256 over the password, salted with
// the algorithm name, a zero byte and the salt input (RFC 7518 4.8.1.1).
bool DeriveKek(std::string_view password, std::string_view salt_input, int iterations, SecretBytes& kek) {
  // With the 16-byte salt Encrypt makes, this comes to 18 + 1 + 16 = 35 bytes.
  std::string salt(kAlg);
  salt.push_back('\0');
  salt.append(salt_input);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), U(salt), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), static_cast<int>(kek.size()), kek.data()) == 1;
}

// AES-128 key wrap (RFC 3394) in either direction; unwrapping checks the
// integrity value, so a wrong key-encryption key fails here.
bool KeyWrap(bool wrap, SecretBytes& kek, const unsigned char* in, size_t in_len, std::vector<unsigned char>& out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  // OpenSSL refuses wrap-mode ciphers on a context without this flag, so it has to be set before
  // the init call.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_wrap(), nullptr, kek.data(), nullptr, wrap ? 1 : 0) != 1) return false;
  // Wrapping adds 8 bytes and unwrapping removes them: a 32-byte key becomes 40 bytes and 40
  // become 32 again. The 16 spare bytes leave room either way, and the resize below cuts `out` to
  // what was written.
  out.assign(in_len + 16, 0);
  int n = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(in_len)) != 1) return false;
  int m = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1) return false;
  out.resize(static_cast<size_t>(n + m));
  return true;
}

}  // namespace

multierr::Result<std::string> Encrypt(std::string_view plaintext, std::string_view password, int iterations) {
  if (password.empty()) return Refused("the password is empty");
  if (iterations < kMinIterations || iterations > kMaxIterations) return Refused("bad iteration count");
  // OpenSSL takes lengths as int; 1 GiB stays below that limit, so the casts below lose nothing.
  if (plaintext.size() > (size_t{1} << 30)) return Refused("content too large");

  // All three are drawn anew for each call, so the same text under the same password gives a
  // different token every time. GCM loses its protection when an IV repeats under one key.
  unsigned char salt[kSaltBytes];
  SecretBytes cek(kCekBytes);
  unsigned char iv[kIvBytes];
  if (RAND_bytes(salt, sizeof salt) != 1 || RAND_bytes(cek.data(), static_cast<int>(cek.size())) != 1 ||
      RAND_bytes(iv, sizeof iv) != 1) {
    return Refused("no random bytes");
  }
  std::string_view salt_view(reinterpret_cast<const char*>(salt), sizeof salt);

  nlohmann::json header = {
      {"alg", kAlg}, {"enc", kEnc}, {"p2c", iterations}, {"p2s", base64::RawUrlEncoding(salt_view)}};
  // Encoded once and used twice, as authenticated data and as the first part of the token. The two
  // must match byte for byte or Decrypt's tag check fails.
  const std::string protected_b64 = base64::RawUrlEncoding(header.dump());

  SecretBytes kek(kKekBytes);
  if (!DeriveKek(password, salt_view, iterations, kek)) return Refused("key derivation failed");
  std::vector<unsigned char> wrapped;
  if (!KeyWrap(true, kek, cek.data(), cek.size(), wrapped)) return Refused("key wrap failed");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Refused("out of memory");
  std::vector<unsigned char> ct(plaintext.size() + 16);
  unsigned char tag[kTagBytes];
  // The header pass also stores a length in n, but the content pass overwrites it, so n + m counts
  // ciphertext only.
  int n = 0, m = 0;
  // The additional authenticated data is the encoded protected header.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, cek.data(), iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, U(protected_b64), static_cast<int>(protected_b64.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ct.data(), &n, U(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ct.data() + n, &m) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) {
    return Refused("encryption failed");
  }
  ct.resize(static_cast<size_t>(n + m));

  auto b64 = [](const unsigned char* p, size_t len) {
    return base64::RawUrlEncoding(std::string_view(reinterpret_cast<const char*>(p), len));
  };
  return protected_b64 + "." + b64(wrapped.data(), wrapped.size()) + "." + b64(iv, sizeof iv) + "." +
         b64(ct.data(), ct.size()) + "." + b64(tag, sizeof tag);
}

multierr::Result<std::string> Decrypt(std::string_view token, std::string_view password) {
  if (password.empty()) return Refused("the password is empty");

  // Empty parts are kept, so "a..b" splits into "a", "" and "b". The loop stops at a sixth part,
  // which is enough to refuse the token without splitting the rest.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos || parts.size() > 5) break;
    start = dot + 1;
  }
  if (parts.size() != 5) return Refused("not a compact JWE");
  // Kept as received, because the tag covers the encoded characters; encoding the parsed header
  // again could give other bytes.
  std::string_view protected_b64 = parts[0];
  auto header_text = base64::Decode(parts[0], base64::Alphabet::kUrl, false);
  auto wrapped = base64::Decode(parts[1], base64::Alphabet::kUrl, false);
  auto iv = base64::Decode(parts[2], base64::Alphabet::kUrl, false);
  auto ct = base64::Decode(parts[3], base64::Alphabet::kUrl, false);
  auto tag = base64::Decode(parts[4], base64::Alphabet::kUrl, false);
  if (!header_text || !wrapped || !iv || !ct || !tag) return Refused("bad base64url");

  nlohmann::json header;
  try {
    header = nlohmann::json::parse(*header_text);
  } catch (const nlohmann::json::exception&) {
    return Refused("bad header");
  }
  if (!header.is_object()) return Refused("bad header");
  auto alg = header.find("alg");
  auto enc = header.find("enc");
  auto p2c = header.find("p2c");
  auto p2s = header.find("p2s");
  // The type is tested before get, which would throw on a non-string, and this is outside the try
  // block.
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != kAlg) {
    return Refused("unsupported key algorithm");
  }
  if (enc == header.end() || !enc->is_string() || enc->get<std::string>() != kEnc) {
    return Refused("unsupported content encryption");
  }
  // Header parameters this reader does not implement change how the token
  // must be read, so the token is refused rather than misread.
  if (header.contains("crit") || header.contains("zip")) return Refused("unsupported header parameter");
  if (p2c == header.end() || !p2c->is_number_integer()) return Refused("bad iteration count");
  const auto iterations = p2c->get<int64_t>();
  // The header is not authenticated yet at this point, so the count is bounded before it can
  // decide how long the key derivation runs.
  if (iterations < kMinIterations || iterations > kMaxIterations) return Refused("bad iteration count");
  if (p2s == header.end() || !p2s->is_string()) return Refused("bad salt");
  auto salt = base64::Decode(p2s->get<std::string>(), base64::Alphabet::kUrl, false);
  // Shorter salts than Encrypt's own 16 bytes are accepted, down to 8.
  if (!salt || salt->size() < 8) return Refused("bad salt");
  // The wrapped key must be 32 + 8 = 40 bytes. The decryption below reads the IV and tag through
  // bare pointers with fixed lengths of 12 and 16, so shorter ones would be read past their end.
  if (wrapped->size() != kCekBytes + 8 || iv->size() != kIvBytes || tag->size() != kTagBytes) {
    return Refused("bad token sizes");
  }

  SecretBytes kek(kKekBytes);
  if (!DeriveKek(password, *salt, static_cast<int>(iterations), kek)) return Refused("key derivation failed");
  std::vector<unsigned char> cek;
  // A wrong password still derives a key, just a different one, and shows up only here when the
  // integrity value does not match. A damaged salt or wrapped key looks the same, hence the shared
  // message.
  if (!KeyWrap(false, kek, U(*wrapped), wrapped->size(), cek) || cek.size() != kCekBytes) {
    OPENSSL_cleanse(cek.data(), cek.size());
    return Refused("wrong password or damaged file");
  }

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Refused("out of memory");
  std::string plain(ct->size(), '\0');
  int n = 0, m = 0;
  // EVP_DecryptUpdate writes text before anything has vouched for it; only EVP_DecryptFinal_ex
  // compares the tag. The tag must therefore be set before that call, and the header passed in
  // first, as in Encrypt.
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, cek.data(), U(*iv)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, U(protected_b64), static_cast<int>(protected_b64.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, U(*ct),
                              static_cast<int>(ct->size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag->data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &m) == 1;
  OPENSSL_cleanse(cek.data(), cek.size());
  if (!ok) {
    // What was decrypted so far failed authentication, so it is wiped rather than returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return Refused("wrong password or damaged file");
  }
  plain.resize(static_cast<size_t>(n + m));
  return plain;
}

}  // namespace vault::keyring::jwe
