#pragma once

#include <boost/fiber/condition_variable.hpp>
#include <boost/fiber/mutex.hpp>
#include <boost/fiber/recursive_mutex.hpp>

#include <chrono>
#include <mutex>


#include "marl/base/marlbase_export.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/sanitizer_order.h"

namespace marl::base::threading {

namespace detail {
// True on a thread of a framework executor that is stopping.
MARLBASE_EXPORT bool CurrentExecutorStopping() noexcept;
// True on a thread of a framework executor.
MARLBASE_EXPORT bool OnExecutorThread() noexcept;
// Throws MarlException 900599 "unfinished task handle!" when the current
// thread's executor is stopping.
MARLBASE_EXPORT void ThrowIfExecutorStopping();
// Called after every call that may have suspended the current fiber: in
// AddressSanitizer builds it tells the sanitizer which stack is current again
// (boost's context switches are not annotated); otherwise it does nothing.
MARLBASE_EXPORT void NoteFiberResumed() noexcept;
// How often a fiber's wait looks whether its executor is stopping.
inline constexpr std::chrono::milliseconds kStopPollInterval{50};
}  // namespace detail

namespace detail {
// ThreadSanitizer sees no ordering in boost's fiber mutexes (their locking
// lives in the uninstrumented boost library): in its view each lock acquires
// and each unlock releases the mutex's own address. Nothing otherwise.
inline void NoteMutexLocked(void* mutex) noexcept { SanitizerAcquire(mutex); }
inline void NoteMutexUnlocking(void* mutex) noexcept { SanitizerRelease(mutex); }

// A boost fiber mutex with the framework's names and the resume note after a
// lock that may have suspended the fiber.
template <typename BoostMutex>
class FiberMutexOver {
 public:
  void Lock() {
    m_mutex.lock();
    NoteFiberResumed();
    NoteMutexLocked(this);
  }
  void Unlock() {
    NoteMutexUnlocking(this);
    m_mutex.unlock();
  }
  bool TryLock() {
    if (!m_mutex.try_lock()) return false;
    NoteMutexLocked(this);
    return true;
  }

  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 private:
  BoostMutex m_mutex;
};
}  // namespace detail

// A mutex for fibers: a fiber waiting for it yields its thread to the other
// fibers there; a plain thread blocks. Not recursive: locking it twice from
// one fiber throws std::system_error. Also usable with std::unique_lock.
class FiberMutex : public detail::FiberMutexOver<boost::fibers::mutex> {};

// The recursive form: the owning fiber may lock again; each Lock needs its Unlock.
class FiberRecursiveMutex : public detail::FiberMutexOver<boost::fibers::recursive_mutex> {};

// Holds a fiber mutex for its scope.
template <typename Mutex = FiberMutex>
class FiberLockGuard {
 public:
  explicit FiberLockGuard(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~FiberLockGuard() { m_mutex.Unlock(); }
  FiberLockGuard(const FiberLockGuard&) = delete;
  FiberLockGuard& operator=(const FiberLockGuard&) = delete;

 private:
  Mutex& m_mutex;
};

// A condition variable for fibers (and plain threads) used with
// std::unique_lock of a FiberMutex. A wait may return spuriously; inside an
// executor job whose executor is stopping it throws MarlException 900599.
class FiberConditionVariable {
 public:
  void NotifyOne() noexcept { m_cv.notify_one(); }
  void NotifyAll() noexcept { m_cv.notify_all(); }

  void Wait(std::unique_lock<FiberMutex>& lock) {
    if (!detail::OnExecutorThread()) {
      m_cv.wait(lock);
      return;
    }
    detail::ThrowIfExecutorStopping();
    // One slice, then back to the caller: a notification that lands as the
    // slice ends is reported as a timeout, so only the caller's predicate can
    // tell.
    m_cv.wait_for(lock, detail::kStopPollInterval);
    detail::NoteFiberResumed();
    detail::ThrowIfExecutorStopping();
  }
  template <typename Predicate>
  void Wait(std::unique_lock<FiberMutex>& lock, Predicate predicate) {
    while (!predicate()) Wait(lock);
  }

  // True on a notification or a spurious wake; false once `timeout` (on the
  // framework's Clock) has passed.
  bool WaitFor(std::unique_lock<FiberMutex>& lock, std::chrono::nanoseconds timeout) {
    return WaitUntil(lock, Clock::Now() + timeout);
  }
  template <typename Predicate>
  bool WaitFor(std::unique_lock<FiberMutex>& lock, std::chrono::nanoseconds timeout, Predicate predicate) {
    const auto deadline = Clock::Now() + timeout;
    while (!predicate()) {
      if (!WaitUntil(lock, deadline)) return predicate();
    }
    return true;
  }

 private:
  bool WaitUntil(std::unique_lock<FiberMutex>& lock, Clock::TimePoint deadline) {
    detail::ClockWake wake(deadline, [this] { m_cv.notify_all(); });
    const bool onExecutor = detail::OnExecutorThread();
    for (;;) {
      if (onExecutor) detail::ThrowIfExecutorStopping();
      if (Clock::Now() >= deadline) return false;
      const auto status = m_cv.wait_until(
          lock, detail::RealWaitUntil(deadline, onExecutor ? detail::kStopPollInterval : std::chrono::nanoseconds(0)));
      detail::NoteFiberResumed();
      if (status == boost::fibers::cv_status::no_timeout) return true;
      // A slice (the stop poll, or the fake clock's look) ended: a
      // notification resumed late is reported as a timeout too, so return
      // as a spurious wake and let the caller look again.
      if (Clock::Now() < deadline) return true;
    }
  }

  boost::fibers::condition_variable_any m_cv;
};

}  // namespace marl::base::threading
