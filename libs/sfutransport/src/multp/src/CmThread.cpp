/*
 * Creates, registers and tears down threads that are known by a numeric type. ACmThread::Create
 * starts ThreadProc, waits for its start-up code and enters the thread in the manager's list,
 * which look-ups search under m_Mutex. The manager is built once on demand; this also adopts the
 * calling thread as the main one and spawns the network thread. At exit the manager stops and
 * joins the others, runs the registered clean-up objects and only then destroys the thread
 * objects.
 */
#include "CmThread.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "CmReactor.h"
#include "CmThreadTask.h"
#include "CmTrace.h"

namespace {
constexpr const char kSource[] = "sfu/multp/platform/multp/src/CmThreadManager";
constexpr const char kThreadSource[] = "sfu/multp/platform/multp/src/CmThread";

std::once_flag g_managerOnce;
// Set while this thread creates the manager: nested look-ups made by the
// creation itself see the instance instead of waiting on their own once.
thread_local bool t_creatingManager = false;

// Asynchronous signals stay with the application's threads.
void BlockAsyncSignals(sigset_t& aOld) {
  sigset_t all;
  sigfillset(&all);
  // A fault in the thread itself raises signals such as SIGSEGV. Were they blocked, Linux would
  // kill the process without calling an installed handler.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, sig);
  pthread_sigmask(SIG_BLOCK, &all, &aOld);
}
}  // namespace

// Linux accepts at most 15 characters plus the terminator; a longer name is refused and the old
// one stays, as the result is not checked.
void SetThreadName(const char* aName) { pthread_setname_np(pthread_self(), aName); }

std::atomic<CCmThreadManager*> CCmThreadManager::s_pInstance{nullptr};
bool CCmThreadManager::s_bThreadManagerOnlyOneByNew = false;
unsigned CCmThreadManager::s_max_net_thread_num = 0;

// ---- ACmThread ----

ACmThread::ACmThread() { memset(&m_Handle, 0xFF, sizeof(m_Handle)); }

// Create frees the event itself after a normal start; this covers starts that failed before that
// point.
ACmThread::~ACmThread() { delete m_pEvent4Start; }

// Works once per object, since a second call finds m_Type already set. For TT_MAIN no thread is
// started: the calling thread is adopted. For other types, success means that OnThreadInit has
// finished in the new thread and that the manager can find it by type.
CmResultCode ACmThread::Create(int aType, CCmThreadManager::TFlag aFlag) {
  CM_INFO_TRACE_THIS("ACmThread::Create, aType=" << static_cast<long>(aType) << " aFlag=" << static_cast<long>(aFlag));
  CM_ASSERTE_RETURN_AT(kThreadSource, m_Type == CCmThreadManager::TT_UNKNOWN, CM_ERROR_ALREADY_INITIALIZED);
  CM_ASSERTE_RETURN_AT(kThreadSource, aType != CCmThreadManager::TT_UNKNOWN, CM_ERROR_INVALID_ARG);
  m_Type = aType;
  m_Flag = aFlag == 0 ? CCmThreadManager::TF_JOINABLE : aFlag;
  if (m_Type == CCmThreadManager::TT_MAIN) {
    m_Tid.store(pthread_self(), std::memory_order_release);
  } else {
    m_pEvent4Start = new CCmEventThread(0, 0, nullptr);
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) {
      CM_ERROR_TRACE_THIS("ACmThread::Create, pthread_attr_init() failed! err=" << static_cast<long>(err));
      return CM_ERROR_UNEXPECTED;
    }
    // Only the two low bits of the flag select the mode, so higher bits do not disturb the
    // comparison.
    const int detach = (m_Flag & 3) == CCmThreadManager::TF_DETACHED ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE;
    err = pthread_attr_setdetachstate(&attr, detach);
    if (err != 0) {
      CM_ERROR_TRACE_THIS("ACmThread::Create, pthread_attr_setdetachstate() failed! err=" << static_cast<long>(err));
      pthread_attr_destroy(&attr);
      return CM_ERROR_UNEXPECTED;
    }
    sigset_t old;
    // A new thread inherits its creator's mask. Blocking before pthread_create leaves no moment in
    // which a signal could land on the new thread; the creator's own mask is restored right after.
    BlockAsyncSignals(old);
    pthread_t tid;
    err = pthread_create(&tid, &attr, ThreadProc, this);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (err != 0) {
      CM_ERROR_TRACE_THIS("ACmThread::Create, pthread_create() failed! err=" << static_cast<long>(err));
      return CM_ERROR_UNEXPECTED;
    }
    m_Tid.store(tid, std::memory_order_release);
    m_Handle = tid;
    // ThreadProc signals after OnThreadInit, so the thread is registered below only once its
    // start-up code has run.
    m_pEvent4Start->Wait(nullptr);
    delete m_pEvent4Start;
    m_pEvent4Start = nullptr;
  }
  CCmThreadManager* manager = CCmThreadManager::Instance();
  const CmResultCode rv = manager ? manager->RegisterThread(this) : CM_ERROR_FAILURE;
  if (CM_SUCCEEDED(rv)) {
    m_bRegistered = 1;
    return CM_OK;
  }
  // Registration fails, for example, when the type is already taken. The thread is running by
  // then, so it is told to stop and, if joinable, waited for. The object stays with the caller.
  Stop(nullptr);
  Join();
  return rv;
}

// A derived class whose OnThreadRun loops has to override this; otherwise the Join that follows a
// Stop would never return.
CmResultCode ACmThread::Stop(CCmTimeValue*) { return CM_ERROR_NOT_IMPLEMENTED; }

void* ACmThread::ThreadProc(void* aThread) {
  ACmThread* pThread = static_cast<ACmThread*>(aThread);
  CM_ASSERTE_RETURN_AT(kThreadSource, pThread, nullptr);
  SetThreadName("sfu");
  // The id is stored by Create after pthread_create returns; the thread
  // records it itself so that its start-up code already sees it.
  pThread->m_Tid.store(pthread_self(), std::memory_order_release);
  pThread->OnThreadInit();
  if (pThread->m_Type != CCmThreadManager::TT_MAIN && pThread->m_pEvent4Start) pThread->m_pEvent4Start->Signal();
  pThread->OnThreadRun();
  pThread->MarkExited();
  // A thread without the joinable flag has two parties to its end, this function and Destory, and
  // the second one deletes. If the thread ends first, the count goes from 0 to 1 and the object
  // stays; Destory then makes it 2 and frees it.
  if ((pThread->m_Flag & CCmThreadManager::TF_JOINABLE) == 0) {
    if (pThread->m_nExitCount.fetch_add(1, std::memory_order_acq_rel) + 1 == 2) delete pThread;
  }
  return nullptr;
}

CmResultCode ACmThread::Join() {
  const pthread_t tid = GetThreadId();
  // Tested first because a thread waiting for its own end would never wake.
  if (pthread_equal(tid, pthread_self())) return CM_ERROR_FAILURE;
  if (tid == 0 || m_Type == CCmThreadManager::TT_MAIN) return CM_OK;
  if ((m_Flag & 3) == CCmThreadManager::TF_DETACHED) return CM_OK;
  const int err = pthread_join(tid, nullptr);
  if (err != 0) {
    CM_ERROR_TRACE_THIS("ACmThread::Join, pthread_join() failed! err=" << static_cast<long>(err));
    return CM_ERROR_FAILURE;
  }
  // A thread may be joined only once. The zero makes a later Join return CM_OK before it reaches
  // pthread_join.
  m_Tid.store(0, std::memory_order_release);
  return CM_OK;
}

CmResultCode ACmThread::Destory(long aReason) {
  CM_INFO_TRACE_THIS("ACmThread::Destory, aReason=" << aReason);
  CCmThreadManager* pThreadManager = CCmThreadManager::Instance();
  CM_ASSERTE_RETURN_AT(kThreadSource, pThreadManager, CM_ERROR_FAILURE);
  // Leaves the registry before the deletion, so that no look-up can return a dead pointer.
  if (m_bRegistered) {
    pThreadManager->UnregisterThread(this);
    m_bRegistered = 0;
  }
  // A joinable thread must have been joined by now: ThreadProc uses the object until it returns,
  // and the exit count is not consulted here.
  if (m_Flag & CCmThreadManager::TF_JOINABLE) {
    delete this;
  } else if (m_nExitCount.fetch_add(1, std::memory_order_acq_rel) + 1 == 2) {
    delete this;
  }
  return CM_OK;
}

CmResultCode ACmThread::Terminate() {
  const int rv = pthread_cancel(GetThreadId());
  MarkExited();
  return rv;
}

// ---- CCmThreadManager ----

CCmThreadManager::CCmThreadManager() { s_pInstance.store(this, std::memory_order_release); }

// The once flag is never reset. After a failed creation or after the clean-up at exit, later calls
// return null and build no second manager.
CCmThreadManager* CCmThreadManager::Instance() {
  if (t_creatingManager) return s_pInstance.load(std::memory_order_acquire);
  std::call_once(g_managerOnce, []() {
    t_creatingManager = true;
    CM_INFO_TRACE("CCmThreadManager::Instance, new CCmThreadManager.");
    // The constructor publishes s_pInstance, so the registrations made inside InitMainThread
    // already find the manager although call_once has not returned.
    CCmThreadManager* manager = new CCmThreadManager;
    s_bThreadManagerOnlyOneByNew = true;
    if (CM_FAILED(manager->InitMainThread(0, nullptr))) {
      delete manager;
      s_pInstance.store(nullptr, std::memory_order_release);
      t_creatingManager = false;
      return;
    }
    if (atexit(CleanupOnlyOne) != 0)
      CM_WARNING_TRACE("CCmThreadManager::Instance, atexit() failed. err=" << static_cast<long>(errno));
    t_creatingManager = false;
  });
  return s_pInstance.load(std::memory_order_acquire);
}

CmResultCode CCmThreadManager::InitMainThread(int aArgc, char**) {
  CM_INFO_TRACE_THIS("CCmThreadManager::InitMainThread, argc=" << static_cast<long>(aArgc));
  {
    CCmScopedLock lock(m_Mutex);
    // The main thread has to be the first entry. The lock ends with this block because Create goes
    // on to RegisterThread, which takes the same mutex.
    if (!m_Threads.empty()) {
      CM_WARNING_TRACE_THIS("CCmThreadManager::InitMainThread, You should InitMainThread before creating other thread!");
      return CM_ERROR_ALREADY_INITIALIZED;
    }
  }
  CCmThreadTask* main = new CCmThreadTask;
  CmResultCode rv = main->Create(TT_MAIN, TF_JOINABLE);
  if (CM_FAILED(rv)) {
    main->Destory(rv);
    return rv;
  }
  // Brings up the network thread as a side effect. If that fails, the main entry is removed again,
  // so the manager is never handed out half built.
  if (!CCmConnectionManager::Instance()) {
    main->Destory(0);
    return CM_ERROR_UNEXPECTED;
  }
  // No ThreadProc runs for an adopted thread, so its start-up code is called by hand, on the main
  // thread itself.
  main->OnThreadInit();
  return CM_OK;
}

// aThread is written only after the thread has started and been registered; on failure it keeps
// its old value.
CmResultCode CCmThreadManager::CreateReactorThread(int aType, ICmReactor* aReactor, ACmThread*& aThread) {
  CM_ASSERTE_RETURN_AT(kSource, aReactor, CM_ERROR_INVALID_ARG);
  CCmThreadReactor* thread = new CCmThreadReactor;
  CmResultCode rv = thread->Init(aReactor);
  if (CM_FAILED(rv)) {
    delete aReactor;
    delete thread;
    return rv;
  }
  rv = thread->Create(aType, TF_JOINABLE);
  if (CM_FAILED(rv)) {
    delete thread;
    return rv;
  }
  aThread = thread;
  return CM_OK;
}

CmResultCode CCmThreadManager::CreateUserTaskThread(ACmThread*& aThread, TFlag aFlag, int aWithTimerQueue, int aType) {
  // The registry takes one thread per type, so a caller without a type gets a fresh number: with
  // the counter at 100, the thread becomes type 101.
  const int type = aType == TT_UNKNOWN ? GetAndIncreamUserType() : aType;
  ACmThread* thread = aWithTimerQueue ? static_cast<ACmThread*>(new CCmThreadTask)
                                      : static_cast<ACmThread*>(new CCmThreadTaskWithEventQueueOnly);
  const CmResultCode rv = thread->Create(type, aFlag);
  if (CM_FAILED(rv)) {
    // Destory skips the registry if registration was never reached, then disposes of the object
    // according to its flag.
    thread->Destory(rv);
    return rv;
  }
  aThread = thread;
  return CM_OK;
}

int CCmThreadManager::GetAndIncreamUserType() {
  // Without the lock two creators could draw the same number, and the second thread would be
  // refused at registration.
  CCmScopedLock lock(m_Mutex);
  return static_cast<int>(++m_TTpyeUserThread);
}

CmResultCode CCmThreadManager::RegisterThread(ACmThread* aThread) {
  CM_ASSERTE_RETURN_AT(kSource, aThread, CM_ERROR_INVALID_ARG);
  CCmScopedLock lock(m_Mutex);
  for (ACmThread* t : m_Threads) {
    // Keeping types unique makes a look-up by type unambiguous. A duplicate is refused and the
    // earlier thread keeps its place.
    if (t == aThread || t->GetThreadType() == aThread->GetThreadType()) {
      CM_WARNING_TRACE_THIS("CCmThreadManager::RegisterThread, have registered. aThread="
                            << static_cast<const void*>(aThread)
                            << " tid=" << static_cast<unsigned long>(aThread->GetThreadId())
                            << " type=" << static_cast<long>(aThread->GetThreadType()));
      return CM_ERROR_FOUND;
    }
  }
  m_Threads.push_back(aThread);
  return CM_OK;
}

CmResultCode CCmThreadManager::UnregisterThread(ACmThread* aThread) {
  CM_ASSERTE_RETURN_AT(kSource, aThread, CM_ERROR_INVALID_ARG);
  CCmScopedLock lock(m_Mutex);
  for (auto it = m_Threads.begin(); it != m_Threads.end(); ++it) {
    // Also matches by type, so this is meant for registered threads only. Destory checks
    // m_bRegistered first; otherwise a refused duplicate would remove the thread that rightly
    // holds the type.
    if (*it == aThread || (*it)->GetThreadType() == aThread->GetThreadType()) {
      m_Threads.erase(it);
      return CM_OK;
    }
  }
  return CM_ERROR_NOT_FOUND;
}

// TT_CURRENT compares thread ids instead of types, and a thread that was never registered gets
// null. The lock covers the search only, so the caller must know that the thread outlives its use
// of the pointer.
ACmThread* CCmThreadManager::GetThread(int aType) {
  CCmScopedLock lock(m_Mutex);
  const pthread_t self = pthread_self();
  for (ACmThread* t : m_Threads) {
    if (aType == TT_CURRENT) {
      if (pthread_equal(t->GetThreadId(), self)) return t;
    } else if (t->GetThreadType() == aType) {
      return t;
    }
  }
  return nullptr;
}

ICmReactor* CCmThreadManager::GetThreadReactor(int aType) {
  ACmThread* t = GetThread(aType);
  return t ? t->GetReactor() : nullptr;
}

ICmEventQueue* CCmThreadManager::GetThreadEventQueue(int aType) {
  ACmThread* t = GetThread(aType);
  return t ? t->GetEventQueue() : nullptr;
}

ICmTimerQueue* CCmThreadManager::GetThreadTimerQueue(int aType) {
  ACmThread* t = GetThread(aType);
  return t ? t->GetTimerQueue() : nullptr;
}

bool CCmThreadManager::IsEqualCurrentThread(int aType) {
  // Reads the pointer directly, so that asking never creates a manager; without one the answer is
  // false.
  CCmThreadManager* manager = s_pInstance.load(std::memory_order_acquire);
  if (!manager) return false;
  ACmThread* t = manager->GetThread(aType);
  return t && pthread_equal(t->GetThreadId(), pthread_self());
}

size_t CCmThreadManager::GetThreadCountForTesting() {
  CCmScopedLock lock(m_Mutex);
  return m_Threads.size();
}

CmResultCode CCmThreadManager::StopAllThreads(CCmTimeValue* aTimeout) {
  std::vector<ACmThread*> threads;
  {
    CCmScopedLock lock(m_Mutex);
    // Works on a copy so that Stop runs without m_Mutex, and threads on their way out can still
    // use the registry.
    threads = m_Threads;
  }
  for (ACmThread* t : threads) {
    CM_INFO_TRACE_THIS("CCmThreadManager::StopAllThreads thread type = " << static_cast<long>(t->GetThreadType()));
    if (t->GetThreadType() != TT_MAIN) t->Stop(aTimeout);
  }
  return CM_OK;
}

CmResultCode CCmThreadManager::JoinAllThreads() {
  std::vector<ACmThread*> threads;
  {
    CCmScopedLock lock(m_Mutex);
    threads = m_Threads;
  }
  // Belongs after StopAllThreads. Holding m_Mutex while waiting here would deadlock with a thread
  // that needs the registry to finish, hence the copy.
  for (ACmThread* t : threads)
    if (t->GetThreadType() != TT_MAIN) t->Join();
  return CM_OK;
}

void CCmThreadManager::SleepMs(unsigned aMs) {
  // tv_nsec must stay below one second, so 2500 ms becomes 2 s and 500000000 ns.
  struct timespec ts {static_cast<time_t>(aMs / 1000), static_cast<long>(aMs % 1000) * 1000000L};
  struct timespec rem {};
  while (nanosleep(&ts, &rem) != 0) {
    if (errno != EINTR) {
      CM_WARNING_TRACE("CCmThreadManager::SleepMs,nanosleep() failed! err=" << static_cast<long>(errno));
      return;
    }
    // After a signal only the remainder is slept, which keeps the total near the requested time.
    ts = rem;
  }
}

void CCmThreadManager::SetMaxNetworkThreadNum(unsigned aNum) {
  // Stores one less than the request, capped at 6: 0 and 1 give 0, 4 gives 3 and 10 gives 6. The
  // zero test keeps the unsigned subtraction from wrapping.
  const unsigned n = aNum == 0 ? 0 : aNum - 1;
  s_max_net_thread_num = n > 6 ? 6 : n;
}

unsigned CCmThreadManager::GetMaxNetworkThreadNum() { return s_max_net_thread_num > 6 ? 6 : s_max_net_thread_num; }

ICmReactor* CCmThreadManager::CreateNetworkReactor() { return new CCmReactorEpoll; }

CCmThreadManager::~CCmThreadManager() {
  StopAllThreads(nullptr);
  JoinAllThreads();
  // Runs after the joins but before the thread objects go, so clean-up code can still look them
  // up.
  CCmCleanUpBase::CleanupAll();
  std::vector<ACmThread*> threads;
  {
    CCmScopedLock lock(m_Mutex);
    threads.swap(m_Threads);
  }
  for (ACmThread* t : threads) {
    // Already out of the registry: Destory must not look for it again.
    t->m_bRegistered = 0;
    t->Destory(0);
  }
  // Cleared only now, because Destory returns early, without deleting, when it finds no manager.
  s_pInstance.store(nullptr, std::memory_order_release);
  CCmConnectionManager::CleanupInstance();
}

void CCmThreadManager::CleanupOnlyOne() {
  CM_INFO_TRACE("CCmThreadManager::CleanupOnlyOne,");
  CCmThreadManager* manager = s_pInstance.load(std::memory_order_acquire);
  if (manager) {
    // Only a manager made by Instance is deleted here.
    if (s_bThreadManagerOnlyOneByNew) {
      // Destory of the remaining threads looks the manager up: it stays
      // visible until its destructor has finished.
      t_creatingManager = true;
      delete manager;
      t_creatingManager = false;
    }
    s_pInstance.store(nullptr, std::memory_order_release);
    CCmConnectionManager::CleanupInstance();
  } else {
    CM_INFO_TRACE("CCmThreadManager::CleanupOnlyOne() already cleanup, s_bThreadManagerOnlyOneByNew = "
                  << static_cast<long>(s_bThreadManagerOnlyOneByNew));
  }
}

// ---- CCmCleanUpBase ----

CCmCleanUpBase* CCmCleanUpBase::s_pHeader = nullptr;

// Each object links itself in at the head, so CleanupAll works in reverse order of construction:
// A, B, C are cleaned as C, B, A. The mutex belongs to the manager, so without a manager the node
// is linked without locking.
CCmCleanUpBase::CCmCleanUpBase() {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  if (!manager) {
    m_pNext = s_pHeader;
    s_pHeader = this;
    return;
  }
  CCmScopedLock lock(manager->GetSingletonMutex());
  m_pNext = s_pHeader;
  s_pHeader = this;
}

void CCmCleanUpBase::CleanupAll() {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  CCmMutexThreadRecursive* mutex = manager ? &manager->GetSingletonMutex() : nullptr;
  if (mutex) mutex->Lock();
  while (s_pHeader) {
    CCmCleanUpBase* node = s_pHeader;
    // The head moves on before the call, so CleanUp may delete its own node. The loop reads the
    // head afresh each time and also reaches nodes added meanwhile.
    s_pHeader = node->m_pNext;
    node->CleanUp();
  }
  if (mutex) mutex->UnLock();
}

// ---- CCmSignalStop ----

CCmSignalStop CCmSignalStop::s_SignalStopSingleton;

CCmSignalStop* CCmSignalStop::Instance() { return &s_SignalStopSingleton; }

// Has an effect only on the network thread; with that thread present, a call from elsewhere
// returns CM_OK and posts nothing. Once m_pThread is set, further calls do nothing.
CmResultCode CCmSignalStop::Launch(int) {
  if (m_pThread.load(std::memory_order_acquire)) return CM_OK;
  CCmThreadManager* manager = CCmThreadManager::Instance();
  ACmThread* network = manager ? manager->GetThread(CCmThreadManager::TT_NETWORK) : nullptr;
  if (!network || !network->GetEventQueue()) return CM_ERROR_FAILURE;
  if (!pthread_equal(network->GetThreadId(), pthread_self())) return CM_OK;
  m_pThread.store(network, std::memory_order_release);
  const CmResultCode rv = network->GetEventQueue()->PostEvent(this, ICmEventQueue::EPRIORITY_NORMAL);
  printf("CCmSignalStop::CCmSignalStop, PostEvent, rv=%d.\n", static_cast<int>(rv));
  return rv;
}

// Turns the event posted by Launch into a stop request for the main thread, which StopAllThreads
// leaves out.
CmResultCode CCmSignalStop::OnEventFire() {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  ACmThread* main = manager ? manager->GetThread(CCmThreadManager::TT_MAIN) : nullptr;
  if (!main) return CM_ERROR_NULL_POINTER;
  return main->Stop(nullptr);
}

// ---- CCmConnectionManager ----

CCmConnectionManager CCmConnectionManager::s_ConnectionManagerSingleton;

// Starts the network thread on first use. After a failure the stored pointer is still null, so the
// next call tries again.
CCmConnectionManager* CCmConnectionManager::Instance() {
  if (!s_ConnectionManagerSingleton.GetNetworkThread()) {
    const CmResultCode rv = s_ConnectionManagerSingleton.SpawnNetworkThread_i();
    if (CM_FAILED(rv)) {
      CM_WARNING_TRACE("CCmConnectionManager::Instance, SpawnNetworkThread_i() failed! rv=" << static_cast<long>(rv));
      return nullptr;
    }
  }
  return &s_ConnectionManagerSingleton;
}

// Only forgets the pointer; the thread object itself is destroyed with the manager's list.
void CCmConnectionManager::CleanupInstance() {
  s_ConnectionManagerSingleton.m_pThreadNetwork.store(nullptr, std::memory_order_release);
}

CmResultCode CCmConnectionManager::SpawnNetworkThread_i() {
  CCmThreadManager* pInst = CCmThreadManager::Instance();
  CM_ASSERTE_RETURN_AT(kSource, pInst, CM_ERROR_FAILURE);
  CmResultCode rv = CM_OK;
  // Checked again because the look-up above may have built the manager, whose InitMainThread comes
  // back through here and spawns the thread. Without the test the outer call would create a second
  // one of the same type.
  if (!m_pThreadNetwork.load(std::memory_order_acquire)) {
    ACmThread* thread = nullptr;
    rv = pInst->CreateReactorThread(CCmThreadManager::TT_NETWORK, CCmThreadManager::CreateNetworkReactor(), thread);
    if (CM_SUCCEEDED(rv)) m_pThreadNetwork.store(thread, std::memory_order_release);
  }
  return rv;
}
