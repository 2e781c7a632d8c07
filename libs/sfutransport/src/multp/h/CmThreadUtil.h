// Small thread helpers shared by every thread-bound class.
#pragma once

#include <pthread.h>

#include <atomic>

#include "CmDefines.h"

// Records the owner thread. Debug builds check callers softly.
class CCmEnsureSingleThread {
 public:
  // The constructing thread becomes the owner. An object built on one thread and used on another
  // has to be handed over with one of the reset calls.
  CCmEnsureSingleThread() : m_ThreadIdOpen(pthread_self()) {}
  pthread_t Reset2CurrentThreadId() {
    m_ThreadIdOpen = pthread_self();
    return m_ThreadIdOpen;
  }
  void Reset2ThreadId(pthread_t aTid) { m_ThreadIdOpen = aTid; }
  // pthread_t is opaque, so the ids are compared with pthread_equal. With NDEBUG defined the body
  // is empty and nothing is checked.
  void EnsureSingleThread() const {
#ifndef NDEBUG
    CM_ASSERTE_AT("sfu/multp/platform/multp/h/CmThreadUtil", pthread_equal(m_ThreadIdOpen, pthread_self()));
#endif
  }
  pthread_t GetThreadId() const { return m_ThreadIdOpen; }

 private:
  pthread_t m_ThreadIdOpen;
};

class CCmStopFlag {
 public:
  CCmStopFlag() = default;
  void SetStartFlag() { m_bStoppedFlag.store(0, std::memory_order_release); }
  void SetStopFlag() { m_bStoppedFlag.store(1, std::memory_order_release); }
  bool IsFlagStopped() const { return m_bStoppedFlag.load(std::memory_order_acquire) != 0; }

  CCmEnsureSingleThread m_Est;
  // Starts at 1, which means stopped, until SetStartFlag clears it.
  std::atomic<int> m_bStoppedFlag{1};
};

void SetThreadName(const char* aName);
