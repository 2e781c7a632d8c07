// Locks, condition variable, event and semaphore over POSIX threads.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "CmDefines.h"
#include "CmTimeValue.h"

class CCmMutexThreadBase {
 public:
  virtual ~CCmMutexThreadBase();
  CmResultCode Lock();
  CmResultCode TryLock();
  CmResultCode UnLock();
  pthread_mutex_t& GetMutexType() { return m_Lock; }

 protected:
  CCmMutexThreadBase() = default;
  pthread_mutex_t m_Lock;
};

class CCmMutexThread : public CCmMutexThreadBase {
 public:
  CCmMutexThread();
};

// Error-checking, not counting: a second Lock by the holder fails at once.
class CCmMutexThreadRecursive : public CCmMutexThreadBase {
 public:
  CCmMutexThreadRecursive();
};

// The single-thread policy of the reference counts: no lock at all.
class CCmMutexNullSingleThread {};

class CCmScopedLock {
 public:
  explicit CCmScopedLock(CCmMutexThreadBase& aMutex) : m_Mutex(aMutex), m_Result(aMutex.Lock()) {}
  ~CCmScopedLock() {
    if (CM_SUCCEEDED(m_Result)) m_Mutex.UnLock();
  }
  CmResultCode GetResult() const { return m_Result; }
  CCmScopedLock(const CCmScopedLock&) = delete;
  CCmScopedLock& operator=(const CCmScopedLock&) = delete;

 private:
  CCmMutexThreadBase& m_Mutex;
  CmResultCode m_Result;
};

// Waits on CLOCK_MONOTONIC (the library clock's base) rather than the wall
// clock, so that a clock step neither shortens nor stretches a time-out.
class CCmConditionVariableThread {
 public:
  explicit CCmConditionVariableThread(CCmMutexThread& aMutex);
  ~CCmConditionVariableThread();
  CmResultCode Signal();
  CmResultCode Broadcast();
  // The caller holds the bound mutex; a null time-out waits without limit.
  CmResultCode Wait(CCmTimeValue* aTimeout = nullptr);
  // Waits until an absolute CLOCK_MONOTONIC time.
  CmResultCode WaitUntil(const struct timespec& aDeadline);
  CCmMutexThread& GetUnderlyingMutex() { return m_MutexExternal; }

 private:
  CCmMutexThread& m_MutexExternal;
  pthread_cond_t m_Condition;
};

class CCmEventThread {
 public:
  CCmEventThread(int aManualReset = 0, int aInitialState = 0, const char* aName = nullptr);
  ~CCmEventThread() = default;
  CmResultCode Wait(CCmTimeValue* aTimeout = nullptr);
  CmResultCode Signal();
  CmResultCode Pulse();
  CmResultCode Reset();

 private:
  CCmMutexThread m_Mutex;
  CCmConditionVariableThread m_Condition;
  int m_bManualReset;
  int m_bSignaled;
  int m_nWaiters = 0;
  // Auto-reset signals handed to present waiters and not yet taken.
  int m_nHandedOver = 0;
  // Manual-reset pulses, so that a pulse releases the present waiters.
  unsigned m_nPulses = 0;
};

class CCmSemaphore {
 public:
  CCmSemaphore(long aInitialCount = 0, const char* aName = nullptr, long aMaximumCount = 0x7fffffff);
  ~CCmSemaphore();
  CmResultCode Lock();
  CmResultCode UnLock();
  CmResultCode PostN(long aCount);

 private:
  sem_t m_Semaphore;
  bool m_bValid = false;
};
