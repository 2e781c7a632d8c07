// Threads known by type, and the process-wide thread manager.
#pragma once

#include <pthread.h>

#include <atomic>
#include <vector>

#include "CmDefines.h"
#include "CmEventQueue.h"
#include "CmMutex.h"
#include "CmThreadUtil.h"
#include "CmTimeValue.h"

class ICmReactor;
class ICmTimerQueue;
class ACmThread;

class CCmThreadManager {
 public:
  // Fixed types have small numbers and user types begin at 1000, so one int can name either kind
  // in the lookups below. TT_UNKNOWN is the value a thread carries before it is given a type.
  enum TType : int {
    TT_UNKNOWN = -1,
    TT_MAIN = 0,
    TT_NETWORK = 1,
    TT_DNS = 2,
    TT_CURRENT = 3,
    TT_USER_DEFINE_BASE = 1000,
  };
  enum TFlag : int {
    TF_NONE = 0,
    TF_JOINABLE = 1,
    TF_DETACHED = 2,
  };

  static CCmThreadManager* Instance();
  static void CleanupOnlyOne();

  CmResultCode InitMainThread(int aArgc, char** aArgv);
  CmResultCode CreateReactorThread(int aType, ICmReactor* aReactor, ACmThread*& aThread);
  // By default the thread is joinable and has a timer queue. The new thread is handed back through
  // aThread.
  CmResultCode CreateUserTaskThread(ACmThread*& aThread, TFlag aFlag = TF_JOINABLE, int aWithTimerQueue = 1,
                                    int aType = TT_UNKNOWN);
  int GetAndIncreamUserType();
  CmResultCode RegisterThread(ACmThread* aThread);
  CmResultCode UnregisterThread(ACmThread* aThread);
  ACmThread* GetThread(int aType);
  ICmReactor* GetThreadReactor(int aType);
  ICmEventQueue* GetThreadEventQueue(int aType);
  ICmTimerQueue* GetThreadTimerQueue(int aType);
  static bool IsEqualCurrentThread(int aType);
  CmResultCode StopAllThreads(CCmTimeValue* aTimeout = nullptr);
  CmResultCode JoinAllThreads();
  static void SleepMs(unsigned aMs);
  static void SetMaxNetworkThreadNum(unsigned aNum);
  static unsigned GetMaxNetworkThreadNum();
  static int GetNetworkThreadModule() { return 1; }
  static ICmReactor* CreateNetworkReactor();
  // Sockets need no process-wide set-up on this platform, so start-up and clean-up succeed without
  // doing anything.
  static CmResultCode SocketStartup() { return CM_OK; }
  static CmResultCode SocketCleanup() { return CM_OK; }

  // Recursive, so a singleton whose construction asks for another singleton can take this lock
  // again on the same thread without deadlock.
  CCmMutexThreadRecursive& GetSingletonMutex() { return m_SingletonMutex; }
  size_t GetThreadCountForTesting();

  ~CCmThreadManager();

 private:
  CCmThreadManager();

  CCmMutexThreadRecursive m_SingletonMutex;
  std::vector<ACmThread*> m_Threads;
  CCmMutexThread m_Mutex;
  // Counts from TT_USER_DEFINE_BASE, which keeps generated types clear of the fixed ones, 0 to 3.
  unsigned m_TTpyeUserThread = TT_USER_DEFINE_BASE;

  static std::atomic<CCmThreadManager*> s_pInstance;
  static bool s_bThreadManagerOnlyOneByNew;
  static unsigned s_max_net_thread_num;
};

// A subclass supplies the loop in OnThreadRun and overrides the getters for the queues it really
// has. The defaults return null, so code that looks up a thread's reactor or queue must check the
// result.
class ACmThread {
 public:
  ACmThread();
  virtual CmResultCode Create(int aType, CCmThreadManager::TFlag aFlag = CCmThreadManager::TF_JOINABLE);
  virtual CmResultCode Stop(CCmTimeValue* aTimeout = nullptr);
  virtual void OnThreadInit() {}
  virtual void OnThreadRun() = 0;
  virtual ICmReactor* GetReactor() { return nullptr; }
  virtual ICmEventQueue* GetEventQueue() { return nullptr; }
  virtual ICmTimerQueue* GetTimerQueue() { return nullptr; }
  // The release store pairs with the acquire load in HasExited: a thread that sees the flag set
  // also sees everything written before it was set.
  virtual void MarkExited() { m_bExited.store(1, std::memory_order_release); }
  virtual bool HasExited() { return m_bExited.load(std::memory_order_acquire) != 0; }
  virtual ~ACmThread();

  CmResultCode Join();
  CmResultCode Destory(long aReason);
  CmResultCode Terminate();
  pthread_t GetThreadId() const { return m_Tid.load(std::memory_order_acquire); }
  pthread_t GetThreadHandle() const { return m_Handle; }
  int GetThreadType() const { return m_Type; }

  // Static because pthread_create takes a plain function with this signature; the thread object
  // travels as the void pointer.
  static void* ThreadProc(void* aThread);

 protected:
  // Friendship is needed even though CCmThreadDummy derives from this class: C++ does not let a
  // subclass reach protected fields through a plain ACmThread pointer.
  friend class CCmThreadDummy;
  friend class CCmThreadManager;
  // Atomic because other threads may ask for the id while the thread is starting. Zero means that
  // no id has been stored yet.
  std::atomic<pthread_t> m_Tid{0};
  pthread_t m_Handle;
  int m_Type = CCmThreadManager::TT_UNKNOWN;
  int m_Flag = 0;
  CCmEventThread* m_pEvent4Start = nullptr;
  int m_bRegistered = 0;
  std::atomic<int> m_nExitCount{0};
  std::atomic<int> m_bExited{0};
};

// Objects that want clean-up at shutdown form an intrusive list, linked by m_pNext from the static
// s_pHeader, so registering needs no allocation.
class CCmCleanUpBase {
 public:
  virtual ~CCmCleanUpBase() = default;
  // Deletes the object, so a subclass that keeps this default must be created with new.
  virtual void CleanUp() { delete this; }
  static void CleanupAll();

 protected:
  CCmCleanUpBase();

 private:
  CCmCleanUpBase* m_pNext = nullptr;
  static CCmCleanUpBase* s_pHeader;
};

// The singleton is itself the event that gets posted, so a stop request needs no new event object.
class CCmSignalStop : public ICmEvent {
 public:
  static CCmSignalStop* Instance();
  CmResultCode Launch(int aSig);
  CmResultCode OnEventFire() override;
  // Left empty because the singleton has static storage: an event queue that disposes of its
  // events must not delete this one.
  void OnDestorySelf() override {}

 private:
  CCmSignalStop() = default;
  std::atomic<ACmThread*> m_pThread{nullptr};
  static CCmSignalStop s_SignalStopSingleton;
};

class CCmConnectionManager {
 public:
  static CCmConnectionManager* Instance();
  static void CleanupInstance();
  CmResultCode SpawnNetworkThread_i();
  // Null until a network thread has been stored. The acquire load lets other threads read the
  // pointer without a lock.
  ACmThread* GetNetworkThread() const { return m_pThreadNetwork.load(std::memory_order_acquire); }

 private:
  std::atomic<ACmThread*> m_pThreadNetwork{nullptr};
  static CCmConnectionManager s_ConnectionManagerSingleton;
};
