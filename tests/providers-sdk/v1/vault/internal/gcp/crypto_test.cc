/*
 * Checks AES-GCM sealing and RS256 signing with freshly generated keys. One test seals and opens
 * texts, then spoils the associated data, the sealed bytes or the key and expects opening to fail.
 * The other gives RSA, EC and unusable keys to the key check and the signer.
 */
#include "providers-sdk/v1/vault/internal/gcp/crypto.h"

#include <gtest/gtest.h>

#include "testutil/tls.h"

namespace vault::internal::gcp {
namespace {

TEST(GcpCryptoTest, AesGcmRoundTripAndTampering) {
  std::string key = *RandomBytes(kAesKeyBytes);
  for (std::string plain : {std::string(), std::string("secret"), std::string(5000, '\0')}) {
    auto sealed = AesGcmSeal(key, plain, "aad");
    ASSERT_TRUE(sealed.ok()) << sealed.error().Text();
    // GCM adds no padding, so the sealed form is longer than the text by exactly the nonce and the
    // tag, and an empty text gives just those two.
    EXPECT_EQ(sealed->size(), kGcmNonceBytes + plain.size() + kGcmTagBytes);
    auto opened = AesGcmOpen(key, *sealed, "aad");
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    EXPECT_EQ(*opened, plain);
    EXPECT_FALSE(AesGcmOpen(key, *sealed, "other").ok());
    std::string flipped = *sealed;
    // The middle byte exists even for the empty text, because the nonce and tag are still there to
    // flip a bit in.
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_FALSE(AesGcmOpen(key, flipped, "aad").ok());
  }
  // Two seals of one text differ (fresh nonce).
  EXPECT_NE(*AesGcmSeal(key, "x"), *AesGcmSeal(key, "x"));
  EXPECT_FALSE(AesGcmOpen(*RandomBytes(kAesKeyBytes), *AesGcmSeal(key, "x"), "").ok());
  EXPECT_FALSE(AesGcmOpen(key, std::string(27, 'a')).ok());
  EXPECT_FALSE(AesGcmSeal("short", "x").ok());
  EXPECT_FALSE(AesGcmOpen(std::string(16, 'k'), std::string(40, 'a')).ok());
}

TEST(GcpCryptoTest, RsaKeysOnly) {
  auto rsa = testutil::GenerateKey(testutil::KeyType::kRsa2048);
  auto rsa1 = testutil::GenerateKey(testutil::KeyType::kRsa2048, testutil::KeyFormat::kTraditional);
  auto ec = testutil::GenerateKey(testutil::KeyType::kEcP256);
  ASSERT_TRUE(rsa.ok() && rsa1.ok() && ec.ok());
  EXPECT_TRUE(CheckRsaPrivateKey(rsa->private_pem).ok());
  EXPECT_TRUE(CheckRsaPrivateKey(rsa1->private_pem).ok());
  auto sig = SignRs256(rsa->private_pem, "data");
  ASSERT_TRUE(sig.ok());
  // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes.
  EXPECT_EQ(sig->size(), 256u);
  EXPECT_EQ(CheckRsaPrivateKey(ec->private_pem).Text(), "private key is not an RSA key");
  EXPECT_FALSE(CheckRsaPrivateKey("garbage").ok());
  EXPECT_FALSE(SignRs256(rsa->public_pem, "data").ok());
}

}  // namespace
}  // namespace vault::internal::gcp
