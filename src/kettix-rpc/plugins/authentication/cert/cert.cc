/*
 * Turns each request body into an Authorization header. GetHeader hashes the body and hands the
 * digest to Sign, which assembles the header and claims and has SignES384 sign their encoded text.
 * Configuration and clock are set at construction and only read by these methods. NewKettixPlugin
 * accepts a missing or unsuitable key, which then fails in Sign on the first request.
 */
#include "kettix-rpc/plugins/authentication/cert/cert.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "utils/base64/base64.h"
#include "utils/openssl/openssl.h"

namespace kettix_rpc::plugins::authentication::cert {

namespace {

// 384 bits are 48 bytes, so a raw signature has 96 bytes and 128 base64url characters.
constexpr size_t kCoordinate = 48;  // bytes of R and of S on P-384

std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes; 0xAF gives "af".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Json(const nlohmann::json& j) {
  // Texts from outside (the account's name) may be invalid UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ES384 over `input`: the DER signature of OpenSSL turned into R||S.
multierr::Result<std::string> SignES384(EVP_PKEY* key, std::string_view input) {
  openssl::Ptr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  if (!md) return multierr::New("out of memory");
  std::string der;
  size_t len = 0;
  bool ok =
      EVP_DigestSignInit(md.get(), nullptr, EVP_sha384(), nullptr, key) == 1 &&
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  if (ok) {
    der.resize(len);
    ok = EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                        reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    // DER integers vary in length, so the text is cut to what was really written.
    der.resize(len);
  }
  if (!ok) return openssl::NewError("could not sign token");

  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  openssl::Ptr<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) return openssl::NewError("could not read the token signature");
  std::string raw(2 * kCoordinate, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // Left-pads with zeros, so a 47-byte R still fills 48 bytes and S starts at offset 48; a number
  // too large fails.
  ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, kCoordinate) == static_cast<int>(kCoordinate) &&
       BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + kCoordinate, kCoordinate) == static_cast<int>(kCoordinate);
  if (!ok) return multierr::New("could not encode the token signature");
  return raw;
}

int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

CertAuthenticationClientPlugin::CertAuthenticationClientPlugin(ClientConfig cfg, Clock clock)
    : cfg_(std::move(cfg)), clock_(clock ? std::move(clock) : Clock(SystemNow)) {}

multierr::Result<std::string> CertAuthenticationClientPlugin::Sign(std::string_view digest) const {
  if (!cfg_.PrivateKey) return multierr::New("no signing key");
  // A P-256 key would also sign and fit the padding, giving a token that contradicts its "alg".
  if (cfg_.PrivateKey.CurveName() != "secp384r1") return multierr::New("ES384 requires a key on curve P-384");

  std::string chash = cfg_.DisableContentHashing ? std::string() : Hex(digest);
  // Read once so that the times agree: 1000 gives "iat" and "nbf" 1000 and "exp" 1060.
  int64_t now = clock_();

  nlohmann::json header = {{"alg", "ES384"}, {"kid", cfg_.Kid}, {"typ", "JWT"}};
  nlohmann::json claims = nlohmann::json::object();
  if (!cfg_.Issuer.empty()) claims["iss"] = cfg_.Issuer;
  if (!cfg_.Subject.empty()) claims["sub"] = cfg_.Subject;
  claims["iat"] = now;
  claims["nbf"] = now;
  if (!cfg_.NoExpiration) claims["exp"] = now + kTokenLifetime;
  if (!chash.empty()) claims["chash"] = chash;

  // The signature covers exactly these encoded bytes, so the same string must be sent.
  std::string input = base64::RawUrlEncoding(Json(header)) + "." + base64::RawUrlEncoding(Json(claims));
  auto sig = SignES384(cfg_.PrivateKey.get(), input);
  if (!sig.ok()) return sig.error();
  return input + "." + base64::RawUrlEncoding(*sig);
}

multierr::Result<Header> CertAuthenticationClientPlugin::GetHeader(std::string_view body) const {
  auto token = Sign(kettixguard::crypto::HashPayload(body));
  if (!token.ok()) {
    logger::Error().Err(token.error()).Str("component", "guard").Msg("could not generate bearer token");
    return multierr::Wrap(token.error(), "could not generate bearer token");
  }
  return Header{{"Authorization", {"Bearer " + *token}}};
}

std::shared_ptr<CertAuthenticationClientPlugin> NewKettixPlugin(ClientConfig cfg) {
  return std::make_shared<CertAuthenticationClientPlugin>(std::move(cfg));
}

}  // namespace kettix_rpc::plugins::authentication::cert
