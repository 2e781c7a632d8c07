#pragma once
// Locks: a counting semaphore, a mutex (process-local or over a lock file)
// and a recursive critical section.

#include <pthread.h>

#include <cstdint>
#include <string>

#include "usblink/usblink_export.h"

class USBLINK_EXPORT OSLockObject {
 public:
  virtual ~OSLockObject() = default;
  virtual bool Lock(int timeoutMs) = 0;
  virtual bool Unlock() = 0;
};

// The count starts at 0 whatever the constructor is given. Wait answers true
// also after its time-out (callers judge by their own state); it waits to a
// monotonic deadline, never returning early on a spurious wake-up; a time-out
// of 0 takes only a count already there, without waiting.
class USBLINK_EXPORT OSSemaphore : public OSLockObject {
 public:
  explicit OSSemaphore(uint32_t initial = 0);
  ~OSSemaphore() override;
  bool Lock(int timeoutMs) override { return Wait(timeoutMs); }
  bool Unlock() override { return Post(); }
  virtual bool Reset();
  // Negative: no limit.
  virtual bool Wait(int timeoutMs);
  virtual bool Post();

 protected:
  // True when a count was taken before the deadline.
  bool Take(int timeoutMs);
  // Post that never raises the count above `limit`.
  void PostUpTo(uint32_t limit);

 private:
  uint32_t m_count = 0;
  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
};

// Process-local (the default): starts released; Lock(t) answers true when it
// took the lock, false after t. Cross-process (after Create with true): an
// exclusive, non-blocking flock on "$XDG_RUNTIME_DIR/<name>" (else
// "$HOME/<name>"), the name reduced to [A-Za-z0-9._-].
class USBLINK_EXPORT OSMutex : public OSSemaphore {
 public:
  explicit OSMutex(const char* name = nullptr);
  ~OSMutex() override;
  bool Lock(int timeoutMs) override;
  bool Unlock() override;
  bool Reset() override;
  bool Wait(int timeoutMs) override;
  bool Post() override;
  virtual bool Create(const char* name, bool crossProcess);
  virtual bool Open();
  virtual bool Destroy();

  // The lock file a cross-process mutex of `name` uses (empty when no folder is known).
  static std::string LockFilePath(const char* name);

 private:
  bool m_crossProcess = false;
  int m_fd = 0;
};

// Recursive; both operations answer true. Lock ignores its time-out.
class USBLINK_EXPORT OSCritical : public OSLockObject {
 public:
  OSCritical();
  ~OSCritical() override;
  bool Lock(int timeoutMs = -1) override;
  bool Unlock() override;

 private:
  pthread_mutex_t m_mutex;
};

// Holds `lock` (without limit) for the guard's scope.
class OSAutoLock {
 public:
  explicit OSAutoLock(OSLockObject& lock) : m_lock(lock) { m_lock.Lock(-1); }
  ~OSAutoLock() { m_lock.Unlock(); }
  OSAutoLock(const OSAutoLock&) = delete;
  OSAutoLock& operator=(const OSAutoLock&) = delete;

 private:
  OSLockObject& m_lock;
};
