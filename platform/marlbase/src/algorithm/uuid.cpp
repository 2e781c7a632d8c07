/*
 * Makes random version 4 UUIDs as 36 characters of lowercase hex text. Each thread keeps a pool of
 * kernel random bytes, from which an id takes 16; the pool is refilled when it runs out, or when
 * the fork counter shows that this process is a child of the one that filled it.
 */
#include "marl/base/algorithm/uuid.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/result_code.h"

namespace marl::base::algorithm {

namespace {

// One getrandom call serves many ids: the system call dominated the cost of
// an id. A forked child drops what it inherited, so parent and child never
// hand out the same bytes.
std::atomic<std::uint64_t> g_forks{0};
const bool g_forkWatch = [] {
  ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
  return true;
}();

struct RandomPool {
  unsigned char bytes[4096];
  // Starting at the full size marks the pool as empty, so the first use fills it.
  std::size_t used = sizeof(bytes);
  std::uint64_t forks = 0;
};

void Fill(unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw exception::MarlException(std::string("getrandom failed: ") + std::strerror(errno),
                                     result::kUnfinishedTask);
    }
    filled += static_cast<std::size_t>(n);
  }
}

void TakeRandom(unsigned char* out, std::size_t size) {
  thread_local RandomPool pool;
  const std::uint64_t forks = g_forks.load(std::memory_order_relaxed);
  if (pool.forks != forks) {
    std::memset(pool.bytes, 0, sizeof(pool.bytes));
    pool.used = sizeof(pool.bytes);
    pool.forks = forks;
  }
  // One fill of 4096 bytes serves 256 ids of 16 bytes. The position is reset only after Fill
  // returns, so a failed fill leaves no stale bytes to hand out.
  if (pool.used + size > sizeof(pool.bytes)) {
    Fill(pool.bytes, sizeof(pool.bytes));
    pool.used = 0;
  }
  std::memcpy(out, pool.bytes + pool.used, size);
  // Bytes handed out are not kept.
  std::memset(pool.bytes + pool.used, 0, size);
  pool.used += size;
}

}  // namespace

void CreateUuid(std::string& out) {
  (void)g_forkWatch;
  unsigned char bytes[16];
  TakeRandom(bytes, sizeof(bytes));
  // Byte 6 gets version 4 in its high half (0xab becomes 0x4b) and byte 8 the variant bits 10
  // (0xff becomes 0xbf).
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);

  static constexpr char kDigits[] = "0123456789abcdef";
  out.resize(36);
  char* text = out.data();
  std::size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    // Gives groups of 8-4-4-4-12 digits: 32 digits and 4 dashes fill the 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kDigits[bytes[i] >> 4];
    text[at++] = kDigits[bytes[i] & 0x0f];
  }
}

std::string CreateUuid() {
  std::string id;
  CreateUuid(id);
  return id;
}

}  // namespace marl::base::algorithm
