#include "marl/base/algorithm/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "marl/base/algorithm/encoding.h"

namespace marl::base::algorithm {

std::string HmacSha256WithBase64(std::string_view key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &length);
  return Base64Encode(digest, length);
}

}  // namespace marl::base::algorithm
