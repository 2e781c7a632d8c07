#include "marl/base/algorithm/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/result_code.h"

namespace marl::base::algorithm {

std::string CreateUuid() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof(bytes)) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw exception::MarlException(std::string("getrandom failed: ") + std::strerror(errno),
                                     result::kUnfinishedTask);
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace marl::base::algorithm
