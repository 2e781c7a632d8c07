// The reactor: the network thread's event queue, timer queue and handle
// demultiplexer in one loop, over epoll.
#pragma once

#include <sys/select.h>

#include <mutex>
#include <vector>

#include "CmDefines.h"
#include "CmEventQueue.h"
#include "CmThreadUtil.h"
#include "CmTimerQueue.h"

class ACmEventHandler {
 public:
  typedef long MASK;
  enum : long {
    NULL_MASK = 0,
    ACCEPT_MASK = 0x01,
    CONNECT_MASK = 0x02,
    READ_MASK = 0x04,
    WRITE_MASK = 0x08,
    ALL_EVENTS_MASK = 0x3F,
    CALL_ONCLOSE_MASK = 0x40,
    CLOSE_MASK = 0x80,
    EVENTQUEUE_MASK = 0x100,
    REGISTER_HINT_MASK = 0x200,
  };

  virtual int GetHandle() const { return -1; }
  // 0 handled, -2 would block (both keep the registration), else removed.
  virtual int OnInput(int aFd = -1) { (void)aFd; return -1; }
  virtual int OnOutput(int aFd = -1) { (void)aFd; return -1; }
  virtual int OnException(int aFd = -1) { (void)aFd; return -1; }
  virtual int OnClose(int aFd, long aMask) { (void)aFd; (void)aMask; return -1; }
  virtual ~ACmEventHandler() = default;
};

class ICmReactor : public ICmEventQueue, public ICmTimerQueue {
 public:
  ~ICmReactor() override = default;
  virtual CmResultCode Open() = 0;
  virtual CmResultCode RegisterHandler(ACmEventHandler* aEh, long aMask) = 0;
  virtual CmResultCode RemoveHandler(ACmEventHandler* aEh, long aMask = ACmEventHandler::ALL_EVENTS_MASK) = 0;
  virtual CmResultCode NotifyHandler(ACmEventHandler* aEh, long aMask) = 0;
  virtual CmResultCode RunEventLoop() = 0;
  virtual CmResultCode StopEventLoop() = 0;
  virtual CmResultCode Close() = 0;
};

// A local stream socket pair with bounded buffers.
class CCmPipe {
 public:
  CCmPipe() = default;
  ~CCmPipe() { Close(); }
  CmResultCode Open(unsigned aSize);
  CmResultCode Close();
  int GetReadHandle() const { return m_Handles[0]; }
  int GetWriteHandle() const { return m_Handles[1]; }

 private:
  int m_Handles[2] = {-1, -1};
};

// Registered handlers by descriptor. The table grows with the largest
// registered descriptor instead of being sized to the descriptor limit.
class CCmEventHandlerRepository {
 public:
  struct CElement {
    ACmEventHandler* m_pEh = nullptr;
    long m_Mask = 0;
    CElement() = default;
    CElement(ACmEventHandler* aEh, long aMask) : m_pEh(aEh), m_Mask(aMask) {}
    bool IsCleared() const { return m_pEh == nullptr; }
    void Clear() {
      m_pEh = nullptr;
      m_Mask = 0;
    }
  };

  CmResultCode Open();
  CmResultCode Close();
  bool IsOpen() const { return m_bOpen; }
  // Raises the soft limit to min(hard, aMaxNum); never lowers either limit.
  static CmResultCode SetRlimit(int aResource, int aMaxNum, int& aActualNum);
  int FillFdSets(fd_set& aRead, fd_set& aWrite, fd_set& aException);
  CmResultCode Find(int aFd, CElement& aEle);
  CmResultCode Bind(int aFd, const CElement& aEle);
  CmResultCode UnBind(int aFd);
  bool IsVaildHandle(int aFd) const { return aFd >= 0; }
  int GetMaxHandlers() const { return m_nMaxHandler; }

 private:
  std::vector<CElement> m_pHandlers;
  bool m_bOpen = false;
  int m_nMaxHandler = 0;
};

class CCmReactorBase : public ICmReactor, public CCmStopFlag, public CCmEventQueueUsingMutex {
 public:
  explicit CCmReactorBase(long aProperty = 0);
  ~CCmReactorBase() override;

  CmResultCode Open() override;
  CmResultCode RegisterHandler(ACmEventHandler* aEh, long aMask) override;
  CmResultCode RemoveHandler(ACmEventHandler* aEh, long aMask = ACmEventHandler::ALL_EVENTS_MASK) override;
  CmResultCode Close() override;

  CmResultCode PostEvent(ICmEvent* aEvent, EPriority aPriority = EPRIORITY_NORMAL) override;
  CmResultCode SendEvent(ICmEvent* aEvent) override { return CCmEventQueueUsingMutex::SendEvent(aEvent); }
  uint32_t GetPendingEventsCount() override { return CCmEventQueueUsingMutex::GetPendingEventsCount(); }

  CmResultCode ScheduleTimer(ICmTimerHandler* aEh, void* aToken, const CCmTimeValue& aInterval,
                             unsigned aCount) override;
  CmResultCode CancelTimer(ICmTimerHandler* aEh) override;

  CmResultCode ProcessHandleEvent(int aFd, long aMask, long aReason, int aNotified, int aDropConnect = 0);
  CmResultCode ProcessTimerTick();
  CCmTimerQueueBase* GetTimerQueue() const { return m_pTimerQueue; }

 protected:
  virtual void OnHandleRemoved(int aFd) = 0;
  virtual CmResultCode OnHandleRegister(int aFd, long aMask, ACmEventHandler* aEh) = 0;
  CmResultCode RemoveHandleWithoutFinding_i(int aFd, const CCmEventHandlerRepository::CElement& aHe, long aMask);
  // Called on the loop's thread when events remain after a batch of five.
  virtual CmResultCode RearmEventQueue();

  long m_lProperty;
  CCmEnsureSingleThread m_EstOwner;
  CCmTimerQueueBase* m_pTimerQueue = nullptr;
  std::atomic<int> m_bNotifyFailed{0};
  CCmEventHandlerRepository m_EhRepository;
};

class CCmReactorNotifyPipe : public ACmEventHandler {
 public:
  // The record written to wake the loop (host order, never leaves the process).
  struct CBuffer {
    int32_t m_Fd;
    int32_t m_Reserved;
    int64_t m_Mask;
  };
  static_assert(sizeof(CBuffer) == 16, "notify record is 16 bytes");

  CCmReactorNotifyPipe() = default;
  ~CCmReactorNotifyPipe() override;
  CmResultCode Open(CCmReactorBase* aReactor);
  CmResultCode Close();
  CmResultCode Notify(ACmEventHandler* aEh, long aMask);
  int GetHandle() const override { return m_PipeNotify.GetReadHandle(); }
  int OnInput(int aFd = -1) override;

 private:
  CCmPipe m_PipeNotify;
  // Other threads write wake-ups while the loop's thread may close the pipe:
  // no send may use a descriptor that was closed (and perhaps reused).
  std::mutex m_PipeMutex;
  CCmReactorBase* m_pReactor = nullptr;
};

// Its log lines keep the texts of the kqueue form of this reactor.
class CCmReactorEpoll : public CCmReactorBase {
 public:
  CCmReactorEpoll();
  ~CCmReactorEpoll() override;

  CmResultCode Open() override;
  CmResultCode NotifyHandler(ACmEventHandler* aEh, long aMask) override;
  CmResultCode RunEventLoop() override;
  CmResultCode StopEventLoop() override;
  CmResultCode Close() override;

  int GetEpollHandleForTesting() const { return m_fdEpoll; }
  unsigned long GetNotifyWritesForTesting() const { return m_nNotifyWrites.load(); }

 protected:
  void OnHandleRemoved(int aFd) override;
  CmResultCode OnHandleRegister(int aFd, long aMask, ACmEventHandler* aEh) override;
  CmResultCode RearmEventQueue() override;

 private:
  bool m_bDrainPending = false;
  int m_fdEpoll = CM_INVALID_HANDLE;
  CCmReactorNotifyPipe m_Notify;
  // Descriptors registered for connect whose write half is still armed.
  std::vector<char> m_ConnectArmed;
  std::atomic<unsigned long> m_nNotifyWrites{0};
};
