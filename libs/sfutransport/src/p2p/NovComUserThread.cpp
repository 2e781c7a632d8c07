/*
 * Runs a user callback in a loop on its own pthread. Create starts the thread and returns once it
 * is running; the loop then calls the callback until it answers false or Stop sets the stop flag.
 * A thread whose callback gave up waits on the condition variable for Stop. The owner calls Stop
 * and then Join, after which Create may be used again.
 */
#include "NovComUserThread.h"

#include "CmTimeValue.h"
#include "CmTrace.h"

namespace p2p {
namespace {
constexpr const char kSource[] = "sfu/p2pchannel/nov_com_thread";
}

NovComUserThread::NovComUserThread() : _cond(_lock) {}

CmResultCode NovComUserThread::Create(void* user, bool (*fn)(void*)) {
  if (_has_thread) {
    CmAssertFailed(kSource, __LINE__, "m_Handle == (CM_THREAD_HANDLE)CM_INVALID_HANDLE");
    return CM_ERROR_FAILURE;
  }
  CM_ASSERTE_RETURN_AT(kSource, m_pEvent4Start == nullptr, CM_ERROR_FAILURE);
  _user = user;
  _fn = fn;
  // Stays true until the new thread clears it, so a Create that fails from here on leaves the
  // object in the stopped state.
  stopf = true;
  CM_INFO_TRACE_THIS("[NOVTHD]:" << "Create" << " user=" << user);
  CCmEventThread start(0, 0);
  m_pEvent4Start = &start;
  pthread_attr_t attr;
  int ret = pthread_attr_init(&attr);
  if (ret != 0) {
    CM_ERROR_TRACE_THIS("[NOVTHD]:" << "Create" << " attr failed ret=" << (long)ret);
    m_pEvent4Start = nullptr;
    return CM_ERROR_UNEXPECTED;
  }
  ret = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  if (ret != 0) {
    CM_ERROR_TRACE_THIS("[NOVTHD]:" << "Create" << " setattach failed ret=" << (long)ret);
    pthread_attr_destroy(&attr);
    m_pEvent4Start = nullptr;
    return CM_ERROR_UNEXPECTED;
  }
  ret = pthread_create(&_tid, &attr, &NovComUserThread::ThreadProc, this);
  pthread_attr_destroy(&attr);
  if (ret != 0) {
    CM_ERROR_TRACE_THIS("[NOVTHD]:" << "Create" << " pthreadcreate failed ret=" << (long)ret);
    m_pEvent4Start = nullptr;
    return CM_ERROR_UNEXPECTED;
  }
  _has_thread = true;
  // The event lives on this stack, so Create must not return before the thread has signalled it.
  start.Wait();
  m_pEvent4Start = nullptr;
  return CM_OK;
}

void* NovComUserThread::ThreadProc(void* arg) {
  auto* pThread = static_cast<NovComUserThread*>(arg);
  CM_ASSERTE_RETURN_AT(kSource, pThread, nullptr);
  // Cleared before the signal that lets Create return; cleared later, it could overwrite a Stop
  // made right after Create, and the thread would run on.
  pThread->stopf = false;
  CM_ASSERTE_AT(kSource, pThread->m_pEvent4Start);
  if (pThread->m_pEvent4Start) pThread->m_pEvent4Start->Signal();
  pThread->OnThreadRun();
  return nullptr;
}

void NovComUserThread::OnThreadRun() {
  CM_INFO_TRACE_THIS("[NOVTHD]:" << "OnThreadRun" << " begin");
  if (!_fn) {
    CM_ERROR_TRACE_THIS("[NOVTHD]:" << "OnThreadRun" << " threadptr=null");
    return;
  }
  if (!stopf) {
    bool more = _fn(_user);
    while (more && !stopf) more = _fn(_user);
    if (!more) CM_ERROR_TRACE_THIS("[NOVTHD]:" << "OnThreadRun" << " break by user");
  }
  {
    // A round that failed parks the thread until Stop, so Join never waits
    // for a thread nobody told to stop.
    CCmScopedLock guard(_lock);
    if (!stopf) CM_INFO_TRACE_THIS("[NOVTHD]:" << "ProcessBeforeExit" << " wait");
    while (!stopf) {
      const CmResultCode res = _cond.Wait();
      if (res != 0) {
        CM_ERROR_TRACE_THIS("[NOVTHD]:" << "ProcessBeforeExit" << " res=" << (long)res << " stopf=" << (long)stopf.load());
        break;
      }
    }
  }
  CM_INFO_TRACE_THIS("[NOVTHD]:" << "OnThreadRun" << " end");
}

CmResultCode NovComUserThread::Stop() {
  CM_INFO_TRACE_THIS("[NOVTHD]:" << "Stop");
  CCmScopedLock guard(_lock);
  // Set under the lock so that it cannot fall between a waiter's test of the flag and its wait,
  // where the signal would be lost.
  stopf = true;
  _cond.Signal();
  return CM_OK;
}

CmResultCode NovComUserThread::WaitMills(unsigned ms) {
  CCmScopedLock guard(_lock);
  if (stopf) {
    CM_ERROR_TRACE_THIS("[NOVTHD]:" << "WaitMills" << " has stopped");
    return CM_OK;
  }
  CCmTimeValue timeout = CCmTimeValue::FromMs(ms);
  return _cond.Wait(&timeout);
}

CmResultCode NovComUserThread::Join() {
  // A thread waiting for its own end would never return, so a Join from inside the callback is
  // refused.
  if (_has_thread && pthread_equal(_tid, pthread_self())) return CM_ERROR_FAILURE;
  if (!_has_thread) return CM_OK;
  const int ret = pthread_join(_tid, nullptr);
  if (ret != 0) {
    CM_ERROR_TRACE_THIS("[NOVTHD]:" << "Join" << " join failed ret=" << (long)ret);
    return CM_ERROR_FAILURE;
  }
  // Only a successful join clears this, which lets Create run again; after a failed one the thread
  // still counts as present.
  _has_thread = false;
  _tid = 0;
  return CM_OK;
}

}  // namespace p2p
