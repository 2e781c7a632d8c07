#pragma once

#include <mutex>

#include "rtckit/rtckit_export.h"

namespace webrtc {

// Non-recursive mutex. Locking it twice on one thread is a bug.
class RTCKIT_EXPORT Mutex final {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() { impl_.lock(); }
  bool TryLock() { return impl_.try_lock(); }
  void Unlock() { impl_.unlock(); }

 private:
  std::mutex impl_;
};

// Holds a Mutex for the guard's scope.
class RTCKIT_EXPORT MutexLock final {
 public:
  explicit MutexLock(Mutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() { mutex_->Unlock(); }

 private:
  Mutex* mutex_;
};

}  // namespace webrtc
