#pragma once
// Bodies of known content and their digests, for what the simulator reports.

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

// `size` bytes of every value, repeating with a long period.
inline std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 2654435761u) >> 24);
  return out;
}

}  // namespace marl::connection::test
