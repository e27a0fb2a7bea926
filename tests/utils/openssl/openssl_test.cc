#include "utils/openssl/openssl.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <string>

#include "testutil/tls.h"
#include "utils/openssl/digest.h"

namespace openssl {
namespace {

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(OpensslErrors, TakeTheOldestReasonAndEmptyTheQueue) {
  ERR_clear_error();
  EXPECT_EQ(ErrorText(), "");
  EXPECT_EQ(NewError("could not load").Text(), "could not load");

  // A failed read leaves several entries; one is reported, none is left to
  // be blamed on the next call.
  EXPECT_EQ(ReadCertificate("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"), nullptr);
  std::string reason = ErrorText();
  EXPECT_EQ(reason.rfind("error:", 0), 0u) << reason;
  EXPECT_EQ(ERR_peek_error(), 0u);

  EXPECT_EQ(ReadPrivateKey("no key here"), nullptr);
  std::string text = NewError("could not load").Text();
  EXPECT_EQ(text.rfind("could not load: error:", 0), 0u) << text;
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(OpensslPem, ReadsEachKindAndNothingElse) {
  auto cert = testutil::MakeSelfSignedCertificate();
  ASSERT_TRUE(cert.ok()) << cert.error().Text();
  auto key = testutil::GenerateKey(testutil::KeyType::kEcP256);
  ASSERT_TRUE(key.ok()) << key.error().Text();

  EXPECT_NE(ReadCertificate(cert->cert_pem), nullptr);
  EXPECT_NE(ReadPrivateKey(cert->key_pem), nullptr);
  EXPECT_NE(ReadPrivateKey(key->private_pem), nullptr);
  EXPECT_NE(ReadPublicKey(key->public_pem), nullptr);

  EXPECT_EQ(ReadCertificate(cert->key_pem), nullptr);
  EXPECT_EQ(ReadPrivateKey(key->public_pem), nullptr);
  EXPECT_EQ(ReadPublicKey(cert->cert_pem), nullptr);
  EXPECT_EQ(ReadCertificate(""), nullptr);
  ERR_clear_error();
}

TEST(OpensslPem, EncryptedKeyFailsWithoutAskingForAPassphrase) {
  auto plain = ReadPrivateKey(testutil::GenerateKey(testutil::KeyType::kEcP256)->private_pem);
  ASSERT_NE(plain, nullptr);
  Ptr<BIO> out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(out.get(), plain.get(), EVP_aes_256_cbc(), "secret", 6, nullptr, nullptr), 1);
  std::string encrypted = BioText(out.get());
  ASSERT_NE(encrypted.find("ENCRYPTED PRIVATE KEY"), std::string::npos);

  EXPECT_EQ(ReadPrivateKey(encrypted), nullptr);
  EXPECT_NE(ErrorText(), "");
}

TEST(OpensslBio, CarriesEveryByte) {
  const std::string bytes("a\0b\xff\n", 5);
  Ptr<BIO> in = MemoryBio(bytes);
  ASSERT_NE(in, nullptr);
  char buf[16];
  ASSERT_EQ(BIO_read(in.get(), buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), bytes);

  Ptr<BIO> out(BIO_new(BIO_s_mem()));
  EXPECT_EQ(BioText(out.get()), "");
  ASSERT_EQ(BIO_write(out.get(), bytes.data(), static_cast<int>(bytes.size())), 5);
  EXPECT_EQ(BioText(out.get()), bytes);

  Ptr<BIO> empty = MemoryBio("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(BIO_read(empty.get(), buf, sizeof buf), 0);
}

TEST(OpensslDigests, KnownAnswers) {
  EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(Sha256(std::string("a\0b", 3)), Sha256("a"));
  // RFC 4231, test case 2.
  EXPECT_EQ(Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_NE(HmacSha256(std::string("k\0k", 3), "x"), HmacSha256("k", "x"));
  // RFC 4231, test case 6: a key longer than a block is hashed first; one
  // byte past the block makes the difference.
  EXPECT_EQ(Hex(HmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(Hex(HmacSha256(std::string(64, 'k'), "x")),
            "f91c4c403625fb06910ef93999265bbd2d62baeaec6ff36455498cc124fe3e66");
  EXPECT_EQ(Hex(HmacSha256(std::string(65, 'k'), "x")),
            "75092ca3ee2b307470c227697b42b3e65376aa3bae98fb5a1f7b7536daa9588a");
}

// Empty inputs, also as the null views that default-made texts give.
TEST(OpensslDigests, EmptyInputs) {
  const std::string_view null_view;
  ASSERT_EQ(null_view.data(), nullptr);
  for (std::string_view empty : {null_view, std::string_view("")}) {
    EXPECT_EQ(Hex(Sha256(empty)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    for (std::string_view other : {null_view, std::string_view("")}) {
      EXPECT_EQ(Hex(HmacSha256(empty, other)), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    }
  }
}

}  // namespace
}  // namespace openssl
