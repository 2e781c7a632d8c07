/*
 * Round-trips text through RSA encryption with a CA certificate's public key and the matching
 * private key. A test puts a PEM text into the device profile, loads the key from it and then
 * encrypts; loading has to come after the profile change. The loaded key is shared state that the
 * encrypt call picks up without an argument, so the fixture frees it after each test.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <optional>
#include <string>

#include "beamora/testing/temp_profile.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/rpc_client/transport/ca_encryption.h"
#include "tls_test_support.h"

namespace {

using marl::testing::SharedPki;

// Decrypts with the test CA's private key (PKCS#1 v1.5); nullopt on failure.
std::optional<std::string> Decrypt(const std::string& base64) {
  std::string cipher;
  if (!marl::base::algorithm::Base64Decode(base64, cipher)) return std::nullopt;
  const std::string pem = beamora::testing::TestPki::ReadFile(marl::testing::EncryptionCa().privateKey);
  // The BIO reads straight from pem without copying it, so pem has to outlive the BIO.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  // A PEM that did not parse leaves key null and so gives no context; this check covers both.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return std::nullopt;
  }
  // The plaintext is shorter than the block, so the cipher size is room enough. length goes in as
  // the capacity and comes back as the real size: 256 in, 22 out for the share code text.
  std::string plain(cipher.size(), '\0');
  size_t length = plain.size();
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                       reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) != 1) {
    return std::nullopt;
  }
  plain.resize(length);
  return plain;
}

class CaEncryption : public ::testing::Test {
 protected:
  void TearDown() override { marl::rpc_client::FreeCaPublicKey(); }
  static void UseCertificate(const std::string& pem) {
    marl::testing::UseDeviceProfile({{marl::rpc_client::kEncryptCaCertificateKey, pem}});
  }
  beamora::testing::ProfileRestore m_restore;
};

TEST_F(CaEncryption, OutputDecryptsWithThePrivateKey) {
  UseCertificate(beamora::testing::TestPki::ReadFile(marl::testing::EncryptionCa().certificate));
  ASSERT_TRUE(marl::rpc_client::LoadCaPublicKey());
  const std::string text = "coop share code 123456";
  const std::string first = marl::rpc_client::EncryptWithCaPublicKey(text);
  const std::string second = marl::rpc_client::EncryptWithCaPublicKey(text);
  EXPECT_NE(first, second);  // random padding
  EXPECT_EQ(Decrypt(first), text);
  EXPECT_EQ(Decrypt(second), text);
}

TEST_F(CaEncryption, LengthsAndZeroBytes) {
  UseCertificate(beamora::testing::TestPki::ReadFile(marl::testing::EncryptionCa().certificate));
  ASSERT_TRUE(marl::rpc_client::LoadCaPublicKey());
  struct Case {
    std::string text;
    bool encrypts;
  };
  // The explicit length keeps the zero bytes; without it the string would end after "a".
  const std::string withZeros("a\0b\0c", 5);
  // PKCS#1 v1.5 padding takes at least 11 bytes of the 256-byte block, so 245 bytes still fit and
  // 246 do not.
  for (const Case& c : {Case{"", true}, Case{std::string(245, 'x'), true}, Case{std::string(246, 'x'), false},
                        Case{withZeros, true}}) {
    const std::string out = marl::rpc_client::EncryptWithCaPublicKey(c.text);
    // An empty result can only mean failure, because even an empty text encrypts to a full block.
    if (!c.encrypts) {
      EXPECT_EQ(out, "") << c.text.size();
      continue;
    }
    std::string block;
    ASSERT_TRUE(marl::base::algorithm::Base64Decode(out, block));
    EXPECT_EQ(block.size(), 256u);
    EXPECT_EQ(Decrypt(out), c.text) << c.text.size();
  }
}

TEST_F(CaEncryption, WithoutAUsableCertificateEveryCallAnswersEmpty) {
  // The last entry is a well-formed certificate, so it is the key type that has to be refused
  // there.
  for (const std::string& setting :
       {std::string(), std::string("not a certificate"),
        beamora::testing::TestPki::ReadFile(SharedPki().CaCertificate())}) {  // an EC key
    if (setting.empty()) {
      marl::testing::UseDeviceProfile({});
    } else {
      UseCertificate(setting);
    }
    EXPECT_FALSE(marl::rpc_client::LoadCaPublicKey());
    EXPECT_EQ(marl::rpc_client::EncryptWithCaPublicKey("text"), "");
  }
  EXPECT_EQ(marl::rpc_client::RsaEncryptToBase64(nullptr, "text"), "");
}

}  // namespace
