#include "kettix-rpc/plugins/kettixguard/crypto/crypto.h"

#include <gtest/gtest.h>

#include "testutil/tls.h"

namespace kettix_rpc::plugins::kettixguard::crypto {
namespace {

using testutil::GenerateKey;
using testutil::KeyFormat;
using testutil::KeyType;

std::string Pem(KeyType type, KeyFormat format = KeyFormat::kPkcs8) {
  auto key = GenerateKey(type, format);
  EXPECT_TRUE(key.ok()) << key.error().Text();
  return key.ok() ? key->private_pem : std::string();
}

// The PEM block's base64 lines, without its armour.
std::string Body(const std::string& pem) {
  size_t start = pem.find('\n') + 1;
  size_t end = pem.find("-----END");
  return pem.substr(start, end - start);
}

TEST(PrivateKeyFromBytes, LoadsP384Pkcs8UnderAnyLabel) {
  std::string pem = Pem(KeyType::kEcP384);
  auto key = PrivateKeyFromBytes(pem);
  ASSERT_TRUE(key.ok()) << key.error().Text();
  EXPECT_EQ(key->CurveName(), "secp384r1");

  std::string relabelled = "leading text\n-----BEGIN AUTH KEY-----\n" + Body(pem) +
                           "-----END AUTH KEY-----\ntrailing text\n-----BEGIN X-----\nnot base64\n";
  EXPECT_TRUE(PrivateKeyFromBytes(relabelled).ok());
}

TEST(PrivateKeyFromBytes, RefusalsAndTheirTexts) {
  struct Case {
    std::string name;
    std::string pem;
    std::string error;
  } cases[] = {
      {"empty", "", "AuthKey must be a valid .p8 PEM file"},
      {"no block", "just some text", "AuthKey must be a valid .p8 PEM file"},
      {"bad base64", "-----BEGIN PRIVATE KEY-----\n@@@@\n-----END PRIVATE KEY-----\n",
       "AuthKey must be a valid .p8 PEM file"},
      {"not DER", "-----BEGIN PRIVATE KEY-----\naGVsbG8=\n-----END PRIVATE KEY-----\n",
       "failed to parse private key: not an unencrypted PKCS#8 private key"},
      {"SEC 1", Pem(KeyType::kEcP384, KeyFormat::kTraditional),
       "failed to parse private key: not an unencrypted PKCS#8 private key"},
      {"PKCS#1", Pem(KeyType::kRsa2048, KeyFormat::kTraditional),
       "failed to parse private key: not an unencrypted PKCS#8 private key"},
      {"RSA", Pem(KeyType::kRsa2048), "AuthKey must be of type ecdsa.PrivateKey"},
      {"Ed25519", Pem(KeyType::kEd25519), "AuthKey must be of type ecdsa.PrivateKey"},
      {"P-256", Pem(KeyType::kEcP256), "AuthKey must be an ECDSA key on curve P-384"},
      {"P-521", Pem(KeyType::kEcP521), "AuthKey must be an ECDSA key on curve P-384"},
  };
  for (const Case& c : cases) {
    auto key = PrivateKeyFromBytes(c.pem);
    ASSERT_FALSE(key.ok()) << c.name;
    EXPECT_EQ(key.error().Text(), c.error) << c.name;
  }
}

TEST(HashPayload, Sha256OfTheExactBytes) {
  auto hex = [](const std::string& d) {
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) out += std::string{k[c >> 4], k[c & 15]};
    return out;
  };
  EXPECT_EQ(hex(HashPayload("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(HashPayload("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashPayload(std::string("a\0b", 3)).size(), 32u);
  EXPECT_NE(HashPayload(std::string("a\0b", 3)), HashPayload("a"));
}

}  // namespace
}  // namespace kettix_rpc::plugins::kettixguard::crypto
