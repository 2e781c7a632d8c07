#pragma once

#include <atomic>
#include <cstdint>

namespace marl::base::log {

// Counts repeated events (dropped blocks, refused packets) so that their log
// line is written for the first five and then every 500th. Thread-safe.
class LogThinning {
 public:
  // Counts one event; answers its number (from 1) and whether to log it.
  struct Noted {
    std::uint64_t count = 0;
    bool log = false;
  };
  Noted Note() noexcept {
    const std::uint64_t count = m_count.fetch_add(1, std::memory_order_relaxed) + 1;
    return {count, ShouldLog(count)};
  }
  std::uint64_t Count() const noexcept { return m_count.load(std::memory_order_relaxed); }

  static constexpr bool ShouldLog(std::uint64_t count) noexcept { return count <= 5 || count % 500 == 0; }

 private:
  std::atomic<std::uint64_t> m_count{0};
};

}  // namespace marl::base::log
