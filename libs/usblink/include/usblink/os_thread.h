#pragma once
// A thread that runs a loop body: Run (overridden) or a loop function, while
// running is set and the body answers true.

#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "usblink/os_lock.h"
#include "usblink/usblink_export.h"

class USBLINK_EXPORT OSThread {
 public:
  using LoopFunction = bool (*)(void*);
  OSThread() = default;
  OSThread(const OSThread&) = delete;
  OSThread& operator=(const OSThread&) = delete;
  // Joins a thread that still exists (owners close theirs first).
  virtual ~OSThread();
  // The loop function is used only when both are set. Starts at once.
  virtual bool Create(LoopFunction loop, void* argument);
  // Closes a previous thread first. 0: the platform's stack size.
  virtual bool Start(size_t stackSize);
  // With wait: clears running and waits up to 1 s for the body to end (not
  // at all when it has ended already); then joins (without limit).
  virtual bool CloseThread(bool wait);
  virtual bool WaitExit();
  virtual void ThreadBody();
  virtual bool Run() { return false; }
  virtual void OnBegin() {}
  virtual void OnEnd() {}
  // 0: SCHED_OTHER; 1..100: SCHED_RR at minimum + (max - min) * percent / 100.
  virtual bool SetPriority(int percent);
  virtual bool GetPriority(int* percent);

  bool IsRunning() const { return m_running.load(); }

 private:
  static void* Entry(void* self);
  LoopFunction m_loop = nullptr;
  void* m_loopArgument = nullptr;
  OSSemaphore m_exitSignal;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_bodyEnded{false};
  pthread_t m_thread = 0;
};
