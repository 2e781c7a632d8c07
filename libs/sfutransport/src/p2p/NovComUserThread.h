// A joinable thread that runs one round of user work again and again until
// the round answers false or the thread is told to stop.
#pragma once

#include <pthread.h>

#include <atomic>

#include "CmMutex.h"

namespace p2p {

class NovComUserThread {
 public:
  NovComUserThread();
  ~NovComUserThread() = default;
  NovComUserThread(const NovComUserThread&) = delete;
  NovComUserThread& operator=(const NovComUserThread&) = delete;

  CmResultCode Create(void* user, bool (*fn)(void*));
  CmResultCode Stop();
  // A pause of up to `ms` that Stop cuts short.
  CmResultCode WaitMills(unsigned ms);
  CmResultCode Join();
  CmResultCode Destory() { return CM_OK; }

 private:
  static void* ThreadProc(void* arg);
  void OnThreadRun();

  void* _user = nullptr;
  bool (*_fn)(void*) = nullptr;
  std::atomic<bool> stopf{true};
  CCmMutexThread _lock;
  CCmConditionVariableThread _cond;
  pthread_t _tid = 0;
  bool _has_thread = false;
  CCmEventThread* m_pEvent4Start = nullptr;
};

}  // namespace p2p
