#include "marl/base/algorithm/nonce.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "marl/base/algorithm/encoding.h"
#include "marl/base/exception/marl_exception.h"

namespace marl::util {

std::string GenerateNonce() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw base::exception::MarlException("random source failed", 900599);
    filled += static_cast<std::size_t>(n);
  }
  return base::algorithm::HexEncode(bytes, sizeof bytes);
}

}  // namespace marl::util
