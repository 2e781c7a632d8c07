/*
 * Wraps pthread mutexes, condition variables and POSIX semaphores, and builds a waitable event
 * from the first two. Results come back as CmResultCode, with many failures traced as well.
 * CCmEventThread keeps its state under its own mutex and sleeps on a condition variable bound to
 * that mutex; its Wait, Signal and Pulse work together through counters of waiters and handed-over
 * signals. Timed waits use absolute deadlines on the monotonic clock, so setting the wall clock
 * does not shorten or stretch them.
 */
#include "CmMutex.h"

#include <errno.h>
#include <time.h>

#include "CmClock.h"
#include "CmTrace.h"

namespace {
constexpr const char kSource[] = "sfu/multp/platform/multp/src/CmConditionVariable";

// Turns a relative timeout into the absolute time that pthread_cond_timedwait expects. The current
// time is cut to whole microseconds, so the deadline can lie up to 999 ns early.
struct timespec MonotonicDeadline(const CCmTimeValue& aTimeout) {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  CCmTimeValue deadline = CCmTimeValue(now.tv_sec, now.tv_nsec / 1000) + aTimeout;
  struct timespec ts {};
  // Caps the deadline at 137438953408 seconds, so a practically endless timeout stays well within
  // a 64-bit time_t.
  if (deadline.GetSec() > static_cast<int64_t>(INT32_MAX) * 64) {
    ts.tv_sec = static_cast<time_t>(INT32_MAX) * 64;
    ts.tv_nsec = 0;
  } else {
    ts.tv_sec = static_cast<time_t>(deadline.GetSec());
    ts.tv_nsec = static_cast<long>(deadline.GetUsec() * 1000);
  }
  // A negative nanosecond field would make the timed wait fail with EINVAL instead of timing out.
  if (ts.tv_nsec < 0) ts.tv_nsec = 0;
  return ts;
}

// Seconds decide first and nanoseconds only on a tie; reaching the deadline exactly counts as
// passed.
bool Passed(const struct timespec& aDeadline) {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > aDeadline.tv_sec || (now.tv_sec == aDeadline.tv_sec && now.tv_nsec >= aDeadline.tv_nsec);
}
}  // namespace

// The derived constructors initialise m_Lock with the attributes they need, while its destruction
// is shared here.
CCmMutexThreadBase::~CCmMutexThreadBase() {
  const int err = pthread_mutex_destroy(&m_Lock);
  if (err != 0)
    CM_ERROR_TRACE_THIS("CCmMutexThreadBase::~CCmMutexThreadBase, pthread_mutex_destroy() failed! err=" << static_cast<long>(err));
}

CmResultCode CCmMutexThreadBase::Lock() { return pthread_mutex_lock(&m_Lock) == 0 ? CM_OK : CM_ERROR_FAILURE; }

// A mutex held elsewhere and a real error give the same CM_ERROR_FAILURE, and neither is traced.
CmResultCode CCmMutexThreadBase::TryLock() { return pthread_mutex_trylock(&m_Lock) == 0 ? CM_OK : CM_ERROR_FAILURE; }

CmResultCode CCmMutexThreadBase::UnLock() {
  const int err = pthread_mutex_unlock(&m_Lock);
  if (err != 0) {
    CM_ERROR_TRACE_THIS("CCmMutexThreadBase::UnLock, pthread_mutex_unlock() failed! err=" << static_cast<long>(err));
    return CM_ERROR_FAILURE;
  }
  return CM_OK;
}

CCmMutexThread::CCmMutexThread() {
  const int err = pthread_mutex_init(&m_Lock, nullptr);
  if (err != 0)
    CM_ERROR_TRACE_THIS("CCmMutexThread::CCmMutexThread, pthread_mutex_init() failed! err=" << static_cast<long>(err));
}

CCmMutexThreadRecursive::CCmMutexThreadRecursive() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // With this type, a second Lock by the thread that already holds the mutex returns an error
  // instead of hanging, and an UnLock by a thread that does not hold it fails too.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  const int err = pthread_mutex_init(&m_Lock, &attr);
  pthread_mutexattr_destroy(&attr);
  if (err != 0)
    CM_ERROR_TRACE_THIS("CCmMutexThreadRecursive::CCmMutexThreadRecursive, pthread_mutex_init() failed! err="
                        << static_cast<long>(err));
}

CCmConditionVariableThread::CCmConditionVariableThread(CCmMutexThread& aMutex) : m_MutexExternal(aMutex) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must match the clock in MonotonicDeadline; the default is the realtime clock, against which a
  // monotonic deadline would be meaningless.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const int err = pthread_cond_init(&m_Condition, &attr);
  pthread_condattr_destroy(&attr);
  if (err != 0)
    CM_WARNING_TRACE_THIS("CCmConditionVariableThread::CCmConditionVariableThread, pthread_cond_init() failed! err="
                          << static_cast<long>(err));
}

CCmConditionVariableThread::~CCmConditionVariableThread() {
  const int err = pthread_cond_destroy(&m_Condition);
  if (err != 0)
    CM_WARNING_TRACE_THIS("CCmConditionVariableThread::~CCmConditionVariableThread, pthread_cond_destroy() failed! err="
                          << static_cast<long>(err));
}

CmResultCode CCmConditionVariableThread::Signal() {
  const int err = pthread_cond_signal(&m_Condition);
  if (err != 0) {
    CM_WARNING_TRACE_THIS("CCmConditionVariableThread::Signal, pthread_cond_signal() failed! err=" << static_cast<long>(err));
    return CM_ERROR_FAILURE;
  }
  return CM_OK;
}

CmResultCode CCmConditionVariableThread::Broadcast() {
  const int err = pthread_cond_broadcast(&m_Condition);
  if (err != 0) {
    CM_WARNING_TRACE_THIS("CCmConditionVariableThread::Signal, pthread_cond_broadcast() failed! err="
                          << static_cast<long>(err));
    return CM_ERROR_FAILURE;
  }
  return CM_OK;
}

// The caller must hold the external mutex, which is released during the sleep and held again on
// return. CM_OK can also follow a spurious wake-up, so callers have to re-check their own
// condition. Null means no time limit.
CmResultCode CCmConditionVariableThread::Wait(CCmTimeValue* aTimeout) {
  if (!aTimeout) {
    const int err = pthread_cond_wait(&m_Condition, &m_MutexExternal.GetMutexType());
    if (err != 0) {
      CM_WARNING_TRACE_THIS("CCmConditionVariableThread::Wait, pthread_cond_wait() failed! err=" << static_cast<long>(err));
      return CM_ERROR_FAILURE;
    }
    return CM_OK;
  }
  // Computed anew on each call, so a loop around a timed Wait would extend the total time.
  // WaitUntil takes a fixed deadline for that reason.
  const struct timespec deadline = MonotonicDeadline(*aTimeout);
  const int err = pthread_cond_timedwait(&m_Condition, &m_MutexExternal.GetMutexType(), &deadline);
  if (err == 0 || err == EINTR) return CM_OK;
  if (err == ETIMEDOUT) return CM_ERROR_TIMEOUT;
  CM_WARNING_TRACE_THIS("CCmConditionVariableThread::Wait, pthread_cond_timedwait() failed! err=" << static_cast<long>(err));
  return CM_ERROR_FAILURE;
}

CCmEventThread::CCmEventThread(int aManualReset, int aInitialState, const char*)
    : m_Condition(m_Mutex), m_bManualReset(aManualReset), m_bSignaled(aInitialState) {}

CmResultCode CCmConditionVariableThread::WaitUntil(const struct timespec& aDeadline) {
  const int err = pthread_cond_timedwait(&m_Condition, &m_MutexExternal.GetMutexType(), &aDeadline);
  if (err == 0 || err == EINTR) return CM_OK;
  if (err == ETIMEDOUT) return CM_ERROR_TIMEOUT;
  CM_WARNING_TRACE_THIS("CCmConditionVariableThread::Wait, pthread_cond_timedwait() failed! err=" << static_cast<long>(err));
  return CM_ERROR_FAILURE;
}

CmResultCode CCmEventThread::Wait(CCmTimeValue* aTimeout) {
  CmResultCode rv = m_Mutex.Lock();
  if (CM_FAILED(rv)) {
    CM_ASSERTE_AT(kSource, CM_SUCCEEDED(rv));
    return rv;
  }
  if (m_bSignaled) {
    // An auto-reset event is used up by the one waiter that finds it set; a manual-reset event
    // stays set for later waiters.
    if (!m_bManualReset) m_bSignaled = 0;
    m_Mutex.UnLock();
    return CM_OK;
  }
  // Loop on the state until a monotonic deadline: a spurious wake-up never
  // reports "signalled", and a signal handed over is never lost.
  struct timespec deadline {};
  if (aTimeout) deadline = MonotonicDeadline(*aTimeout);
  // Counted under the mutex before sleeping, so Signal can tell whether somebody is there to take
  // a signal.
  ++m_nWaiters;
  // Remembers the pulse count on entry: a later Pulse changes it and frees this waiter, whereas an
  // earlier one does not count.
  const unsigned generation = m_nPulses;
  for (;;) {
    // Tested before the deadline, so a signal handed over at the last moment is consumed and not
    // left behind by a waiter that times out. A handed-over signal is not tied to a thread: the
    // first waiter to get here with the mutex takes it.
    if (m_bManualReset ? (m_bSignaled != 0 || m_nPulses != generation) : m_nHandedOver > 0) {
      if (!m_bManualReset) --m_nHandedOver;
      rv = CM_OK;
      break;
    }
    if (aTimeout && Passed(deadline)) {
      rv = CM_ERROR_TIMEOUT;
      break;
    }
    rv = aTimeout ? m_Condition.WaitUntil(deadline) : m_Condition.Wait(nullptr);
    // A timeout result goes round once more and is settled by the two tests above; only a real
    // failure ends the loop here.
    if (rv == CM_ERROR_FAILURE) break;
  }
  --m_nWaiters;
  m_Mutex.UnLock();
  return rv;
}

// For auto-reset, a signal goes to a waiter if one is still without, otherwise it is stored in
// m_bSignaled. With two sleeping waiters, three quick signals raise m_nHandedOver to 1, then 2,
// and the third sets m_bSignaled for the next Wait. Further signals while that is set merge into
// it.
CmResultCode CCmEventThread::Signal() {
  CmResultCode rv = m_Mutex.Lock();
  if (CM_FAILED(rv)) {
    CM_ASSERTE_AT(kSource, CM_SUCCEEDED(rv));
    return rv;
  }
  if (m_bManualReset) {
    m_bSignaled = 1;
    rv = m_Condition.Broadcast();
  } else if (m_nWaiters > m_nHandedOver) {
    ++m_nHandedOver;
    rv = m_Condition.Signal();
  } else {
    m_bSignaled = 1;
    rv = CM_OK;
  }
  m_Mutex.UnLock();
  return rv;
}

// Frees those waiting now and leaves the event unset: all present waiters for manual-reset, at
// most one for auto-reset. With nobody waiting, nothing is remembered.
CmResultCode CCmEventThread::Pulse() {
  CmResultCode rv = m_Mutex.Lock();
  if (CM_FAILED(rv)) {
    CM_ASSERTE_AT(kSource, CM_SUCCEEDED(rv));
    return rv;
  }
  if (m_bManualReset) {
    ++m_nPulses;
    rv = m_Condition.Broadcast();
  } else {
    if (m_nWaiters > m_nHandedOver) ++m_nHandedOver;
    // Sent even if no signal was handed over; a waiter woken without one goes back to sleep.
    rv = m_Condition.Signal();
  }
  m_bSignaled = 0;
  m_Mutex.UnLock();
  return rv;
}

CmResultCode CCmEventThread::Reset() { return CM_ERROR_FAILURE; }

CCmSemaphore::CCmSemaphore(long aInitialCount, const char*, long) {
  // The 0 keeps the semaphore private to the threads of this process. After a failure m_bValid is
  // not set, and the other methods refuse to touch the semaphore.
  if (sem_init(&m_Semaphore, 0, static_cast<unsigned>(aInitialCount)) != 0) {
    CM_WARNING_TRACE_THIS("CCmSemaphore::CCmSemaphore, sem_init() failed! err=" << static_cast<long>(errno));
    return;
  }
  m_bValid = true;
}

CCmSemaphore::~CCmSemaphore() {
  if (m_bValid && sem_destroy(&m_Semaphore) != 0)
    CM_WARNING_TRACE_THIS("CCmSemaphore::~CCmSemaphore, sem_destroy() failed! err=" << static_cast<long>(errno));
}

CmResultCode CCmSemaphore::Lock() {
  if (!m_bValid) return CM_ERROR_FAILURE;
  int rv;
  // A signal handler can interrupt sem_wait without the semaphore having been taken, so the wait
  // is repeated.
  do {
    rv = sem_wait(&m_Semaphore);
  } while (rv != 0 && errno == EINTR);
  if (rv != 0) {
    CM_WARNING_TRACE_THIS("CCmSemaphore::Lock, sem_wait() failed! err=" << static_cast<long>(errno));
    return CM_ERROR_FAILURE;
  }
  return CM_OK;
}

CmResultCode CCmSemaphore::UnLock() { return PostN(1); }

// Posts one at a time. A failure midway leaves the earlier posts in effect, and a count of zero or
// less posts nothing and succeeds.
CmResultCode CCmSemaphore::PostN(long aCount) {
  if (!m_bValid) return CM_ERROR_FAILURE;
  for (long i = 0; i < aCount; ++i) {
    if (sem_post(&m_Semaphore) != 0) {
      CM_WARNING_TRACE_THIS("CCmSemaphore::UnLock, sem_post() failed! err=" << static_cast<long>(errno));
      return CM_ERROR_FAILURE;
    }
  }
  return CM_OK;
}
