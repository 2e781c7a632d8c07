#pragma once
// Bodies of known content and their digests, for what the simulator reports.

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstddef>
#include <string>

#include "marl/base/algorithm/encoding.h"

namespace marl::connection::test {

inline std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return base::algorithm::HexEncode(digest, sizeof digest);
}

// The lower-case MD5 text a server announces with a package.
inline std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return base::algorithm::HexEncode(digest, size);
}

// `size` bytes of every value, repeating with a long period.
inline std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 2654435761u) >> 24);
  return out;
}

}  // namespace marl::connection::test
