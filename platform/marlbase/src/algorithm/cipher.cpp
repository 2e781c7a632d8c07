#include "marl/base/algorithm/cipher.h"

#include <openssl/evp.h>

#include <memory>

namespace marl::base::algorithm {

namespace {

const EVP_CIPHER* Select(int cipherMode, std::size_t keyLength) {
  const int bits = static_cast<int>(keyLength) * 8;
  switch (cipherMode) {
    case Cipher::kCbc:
      return bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : bits == 256 ? EVP_aes_256_cbc() : nullptr;
    case Cipher::kEcb:
      return bits == 128 ? EVP_aes_128_ecb() : bits == 192 ? EVP_aes_192_ecb() : bits == 256 ? EVP_aes_256_ecb() : nullptr;
    case Cipher::kOfb:
      return bits == 128 ? EVP_aes_128_ofb() : bits == 192 ? EVP_aes_192_ofb() : bits == 256 ? EVP_aes_256_ofb() : nullptr;
    case Cipher::kCfb:
      return bits == 128 ? EVP_aes_128_cfb128()
             : bits == 192 ? EVP_aes_192_cfb128()
             : bits == 256 ? EVP_aes_256_cfb128()
                           : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

bool Cipher::CipherData(int mode, int cipherMode, int paddingMode, std::string_view data, std::string_view key,
                        std::string_view iv, std::string& out) {
  out.clear();
  if ((mode != kEncrypt && mode != kDecrypt) || (paddingMode != kNoPadding && paddingMode != kPkcs7)) return false;
  const EVP_CIPHER* cipher = Select(cipherMode, key.size());
  if (!cipher) return false;
  if (cipherMode != kEcb && iv.size() != 16) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = cipherMode == kEcb ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, mode == kEncrypt ? 1 : 0) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), paddingMode == kPkcs7 ? 1 : 0);
  std::string result(data.size() + 16, '\0');
  int written = 0;
  auto* o = reinterpret_cast<unsigned char*>(result.data());
  if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1)
    return false;
  int last = 0;
  if (EVP_CipherFinal_ex(ctx.get(), o + written, &last) != 1) return false;
  result.resize(static_cast<std::size_t>(written + last));
  out = std::move(result);
  return true;
}

}  // namespace marl::base::algorithm
