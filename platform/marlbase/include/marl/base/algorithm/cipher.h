#pragma once

#include <string>
#include <string_view>

#include "marl/base/marlbase_export.h"

namespace marl::base::algorithm {

// AES over OpenSSL EVP. Thread-safe; never throws except std::bad_alloc.
class MARLBASE_EXPORT Cipher {
 public:
  enum Mode : int { kEncrypt = 0, kDecrypt = 1 };
  enum CipherMode : int { kCbc = 1, kEcb = 2, kOfb = 3, kCfb = 4 };
  enum PaddingMode : int { kNoPadding = 0, kPkcs7 = 1 };

  // Enciphers (mode 0) or deciphers (mode 1) `data` with AES-128, -192 or
  // -256 chosen by a key of 16, 24 or 32 bytes. `iv` must be 16 bytes except
  // for ECB, which ignores it. Padding 1 is PKCS #7 (CBC and ECB only; the
  // stream modes never pad). False, with `out` cleared, on an unknown mode, a
  // wrong key or IV size, a block-mode input that is not whole blocks
  // without padding, or bad padding on decryption.
  static bool CipherData(int mode, int cipherMode, int paddingMode, std::string_view data, std::string_view key,
                         std::string_view iv, std::string& out);
};

}  // namespace marl::base::algorithm
