#include "marl/base/platform/thread_util.h"

#include <pthread.h>
#include <unistd.h>

namespace marl::base::platform {

namespace {
constexpr std::size_t kMaxThreadName = 15;  // TASK_COMM_LEN less the terminator
}  // namespace

void SetThreadName(const std::string& name) noexcept {
  std::size_t length = name.size();
  if (length > kMaxThreadName) {
    length = kMaxThreadName;
    // Do not split a UTF-8 sequence: back up over continuation bytes.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  char buffer[kMaxThreadName + 1] = {};
  name.copy(buffer, length);
  ::pthread_setname_np(::pthread_self(), buffer);
}

std::uint64_t GetThreadId() noexcept { return static_cast<std::uint64_t>(::gettid()); }

}  // namespace marl::base::platform
