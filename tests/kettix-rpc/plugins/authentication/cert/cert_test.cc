#include "kettix-rpc/plugins/authentication/cert/cert.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "testutil/jwt.h"
#include "testutil/tls.h"

namespace kettix_rpc::plugins::authentication::cert {
namespace {

namespace crypto = kettixguard::crypto;

class Capture final : public logger::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class SignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = testutil::GenerateKey(testutil::KeyType::kEcP384);
    ASSERT_TRUE(k.ok()) << k.error().Text();
    key = *k;
    auto loaded = crypto::PrivateKeyFromBytes(key.private_pem);
    ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
    cfg.Subject = "//accounts/sa-1";
    cfg.Issuer = "zorbel/ams";
    cfg.Kid = "//accounts/sa-1";
    cfg.PrivateKey = *loaded;
  }

  nlohmann::json Claims(const std::string& token) {
    auto v = testutil::VerifyES384(token, key.public_pem);
    EXPECT_TRUE(v.ok()) << v.error().Text();
    return v.ok() ? nlohmann::json::parse(v->claims_json) : nlohmann::json();
  }

  testutil::TestKey key;
  ClientConfig cfg;
};

TEST_F(SignerTest, TokenHeaderClaimsAndSignature) {
  CertAuthenticationClientPlugin signer(cfg, [] { return int64_t{1700000000}; });
  std::string digest = crypto::HashPayload("");
  auto token = signer.Sign(digest);
  ASSERT_TRUE(token.ok()) << token.error().Text();
  auto v = testutil::VerifyES384(*token, key.public_pem);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(v->header_json, R"({"alg":"ES384","kid":"//accounts/sa-1","typ":"JWT"})");
  EXPECT_EQ(v->claims_json,
            R"({"chash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
            R"("exp":1700000060,"iat":1700000000,"iss":"zorbel/ams","nbf":1700000000,"sub":"//accounts/sa-1"})");

  // ECDSA signatures are randomised: no two tokens alike, even in one second.
  EXPECT_NE(*signer.Sign(digest), *token);
  EXPECT_EQ(signer.GetName(), "Kettix Guard Signer Plugin");
}

TEST_F(SignerTest, EmptyClaimsAreLeftOut) {
  cfg.Subject.clear();
  cfg.DisableContentHashing = true;
  cfg.NoExpiration = true;
  CertAuthenticationClientPlugin signer(cfg, [] { return int64_t{42}; });
  auto token = signer.Sign(crypto::HashPayload("body"));
  ASSERT_TRUE(token.ok()) << token.error().Text();
  EXPECT_EQ(Claims(*token), nlohmann::json::parse(R"({"iat":42,"iss":"zorbel/ams","nbf":42})"));
}

TEST_F(SignerTest, GetHeaderSignsTheBodyWithTheSystemClock) {
  auto signer = NewKettixPlugin(cfg);
  int64_t before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto header = signer->GetHeader("payload");
  ASSERT_TRUE(header.ok()) << header.error().Text();
  ASSERT_EQ(header->size(), 1u);
  const auto& values = header->at("Authorization");
  ASSERT_EQ(values.size(), 1u);
  ASSERT_EQ(values[0].rfind("Bearer ", 0), 0u);
  nlohmann::json claims = Claims(values[0].substr(7));
  int64_t iat = claims["iat"];
  EXPECT_GE(iat, before);
  EXPECT_LE(iat, before + 5);
  EXPECT_EQ(claims["exp"], iat + 60);
  EXPECT_EQ(claims["chash"], "239f59ed55e737c77147cf55ad0c1b030b6d7ee748a7426952f9b852d5a935e5");
}

TEST_F(SignerTest, SigningFailureIsLoggedAndFailsTheHeader) {
  auto capture = std::make_shared<Capture>();
  logger::InstallConsole(capture, colors::Profile::kNoColor);
  logger::SetGlobalLevel(logger::Level::kWarn);

  auto p256 = testutil::GenerateKey(testutil::KeyType::kEcP256);
  ASSERT_TRUE(p256.ok());
  // Loading refuses the key; a signer made without the check meets it at
  // signing time.
  EXPECT_FALSE(crypto::PrivateKeyFromBytes(p256->private_pem).ok());
  BIO* bio = BIO_new_mem_buf(p256->private_pem.data(), static_cast<int>(p256->private_pem.size()));
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(raw, nullptr);
  cfg.PrivateKey = crypto::PrivateKey(raw);
  auto signer = NewKettixPlugin(cfg);

  auto header = signer->GetHeader("x");
  ASSERT_FALSE(header.ok());
  EXPECT_EQ(header.error().Text(), "could not generate bearer token: ES384 requires a key on curve P-384");
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0],
            "x could not generate bearer token error=\"ES384 requires a key on curve P-384\" component=guard\n");

  cfg.PrivateKey = crypto::PrivateKey();
  EXPECT_FALSE(NewKettixPlugin(cfg)->Sign("d").ok());
}

}  // namespace
}  // namespace kettix_rpc::plugins::authentication::cert
