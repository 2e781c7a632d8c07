#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace marl::client_api {

// A wait limit with a test hook: `fallback` unless Set gave a positive
// limit; Set with zero or less restores `fallback`. Any thread; meant for
// static storage (constant-initialised).
class LimitHook {
 public:
  constexpr explicit LimitHook(std::chrono::nanoseconds fallback) noexcept : m_fallback(fallback) {}

  std::chrono::nanoseconds Get() const noexcept {
    const auto limit = m_limitNs.load(std::memory_order_relaxed);
    return limit > 0 ? std::chrono::nanoseconds(limit) : m_fallback;
  }
  void Set(std::chrono::nanoseconds limit) noexcept {
    m_limitNs.store(limit.count() > 0 ? limit.count() : 0, std::memory_order_relaxed);
  }

 private:
  const std::chrono::nanoseconds m_fallback;
  std::atomic<std::int64_t> m_limitNs{0};
};

}  // namespace marl::client_api
