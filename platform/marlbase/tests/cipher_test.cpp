// AES through Cipher::CipherData against the openssl command line.
#include "marl/base/algorithm/cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "beamora/testing/command.h"
#include "marl/base/algorithm/encoding.h"

namespace {

using marl::base::algorithm::Cipher;
using marl::base::algorithm::HexDecode;

// Each row is enciphered by the openssl command first. CipherData must decipher that result to the
// plain text, then encipher the plain text to the same bytes, so an error made alike in both
// directions still shows.
TEST(Cipher, DeciphersAndEnciphersWhatOpensslMakes) {
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  const std::string key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
  // The length 16 is given because the text starts with a zero byte, where a bare literal would
  // end and leave the string empty.
  const std::string plain16("\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x13\x88\x00\x00\x13\x88", 16);
  struct Row {
    std::string name;
    int cipherMode;
    int padding;
    std::size_t keyBytes;
    std::string plain;
  };
  // Both 17-byte texts reach one byte into a second block: CFB keeps 17 bytes, while CBC with
  // PKCS#7 grows to 32.
  const Row rows[] = {
      {"aes-128-ofb", Cipher::kOfb, Cipher::kNoPadding, 16, plain16},
      {"aes-192-ofb", Cipher::kOfb, Cipher::kNoPadding, 24, plain16},
      {"aes-256-ofb", Cipher::kOfb, Cipher::kNoPadding, 32, plain16},
      {"aes-128-ofb", Cipher::kOfb, Cipher::kNoPadding, 16, std::string("\x00\x00\x00\x1e\x00\x00\x00\x1e\x00\x00\x00\x01", 12)},
      {"aes-256-cfb", Cipher::kCfb, Cipher::kNoPadding, 32, "seventeen bytes!!"},
      {"aes-192-cbc", Cipher::kCbc, Cipher::kPkcs7, 24, "not a whole block"},
      {"aes-128-cbc", Cipher::kCbc, Cipher::kNoPadding, 16, plain16},
      {"aes-256-ecb", Cipher::kEcb, Cipher::kPkcs7, 32, "ecb text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Two hex digits make a byte, so 24 key bytes are the first 48 of the 64 digits.
    const std::string keyHex = key256.substr(0, row.keyBytes * 2);
    const bool ecb = row.cipherMode == Cipher::kEcb;
    const std::string expected = beamora::testing::OpensslEnc(row.name, keyHex, ecb ? "" : iv, row.plain, row.padding == Cipher::kNoPadding);
    ASSERT_FALSE(expected.empty());
    std::string out;
    ASSERT_TRUE(Cipher::CipherData(Cipher::kDecrypt, row.cipherMode, row.padding, expected, HexDecode(keyHex),
                                   HexDecode(iv), out));
    EXPECT_EQ(out, row.plain);
    // out still holds the deciphered text, so the call has to replace it, not append to it.
    ASSERT_TRUE(Cipher::CipherData(Cipher::kEncrypt, row.cipherMode, row.padding, row.plain, HexDecode(keyHex),
                                   HexDecode(iv), out));
    EXPECT_EQ(out, expected);
  }
}

TEST(Cipher, RefusesWhatItCannotDo) {
  const std::string key(16, 'k');
  const std::string iv(16, 'i');
  // Old text that a refusal has to clear.
  std::string out = "stale";
  EXPECT_FALSE(Cipher::CipherData(2, Cipher::kOfb, 0, "data", key, iv, out));
  EXPECT_TRUE(out.empty());
  // From here to the short IV each call spoils one argument: mode, padding, key length, then IV
  // length, the last two one byte under 16.
  EXPECT_FALSE(Cipher::CipherData(1, 5, 0, "data", key, iv, out));
  EXPECT_FALSE(Cipher::CipherData(1, Cipher::kOfb, 2, "data", key, iv, out));
  EXPECT_FALSE(Cipher::CipherData(1, Cipher::kOfb, 0, "data", std::string(15, 'k'), iv, out));
  EXPECT_FALSE(Cipher::CipherData(1, Cipher::kOfb, 0, "data", key, std::string(15, 'i'), out));
  // A block mode without padding takes whole blocks only.
  EXPECT_FALSE(Cipher::CipherData(0, Cipher::kCbc, 0, "short", key, iv, out));
  // Bad padding on decryption.
  std::string ct;
  ASSERT_TRUE(Cipher::CipherData(0, Cipher::kCbc, 0, std::string(16, 'x'), key, iv, ct));
  // The block deciphers to sixteen 'x' bytes. The last one, 0x78, would mean 120 bytes of padding,
  // more than a block holds.
  EXPECT_FALSE(Cipher::CipherData(1, Cipher::kCbc, 1, ct, key, iv, out));
  // The empty input of a stream mode is empty output.
  EXPECT_TRUE(Cipher::CipherData(1, Cipher::kOfb, 0, "", key, iv, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
