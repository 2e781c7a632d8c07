#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace marl::base::threading {

// A shared_ptr that threads read and replace concurrently, with the calls of
// std::atomic<std::shared_ptr<T>>. Each call holds a std::mutex for a pointer
// copy or swap. std::atomic<std::shared_ptr> of libstdc++ guards its pointer
// with a lock bit its waiters spin on (pause, no yield): a real-time thread
// that preempts a holder on the same core then spins until the kernel's
// real-time throttling lets the holder finish, about a second. A waiter here
// sleeps in the kernel, so the holder runs at once. The value a call replaces
// is released after the lock, so no destructor runs under it.
template <typename T>
class SharedPtrCell {
 public:
  using Ptr = std::shared_ptr<T>;

  SharedPtrCell() noexcept = default;
  SharedPtrCell(Ptr value) noexcept : m_value(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  SharedPtrCell(const SharedPtrCell&) = delete;
  SharedPtrCell& operator=(const SharedPtrCell&) = delete;

  Ptr load(std::memory_order = std::memory_order_seq_cst) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_value;
  }
  void store(Ptr value, std::memory_order = std::memory_order_seq_cst) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_value.swap(value);
    }
  }
  Ptr exchange(Ptr value, std::memory_order = std::memory_order_seq_cst) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_value.swap(value);
    }
    return value;
  }
  operator Ptr() const { return load(); }  // NOLINT(google-explicit-constructor)
  SharedPtrCell& operator=(Ptr value) {
    store(std::move(value));
    return *this;
  }

 private:
  mutable std::mutex m_mutex;
  Ptr m_value;
};

}  // namespace marl::base::threading
