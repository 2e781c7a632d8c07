// Timers run on the thread that owns their queue; expiries on the library
// clock (monotonic).
#pragma once

#include <list>

#include "CmDefines.h"
#include "CmThreadUtil.h"
#include "CmTimeValue.h"
#include "CmTrace.h"

class ICmObserver {
 public:
  virtual void OnObserve(const char* aTopic, void* aData) = 0;

 protected:
  virtual ~ICmObserver() = default;
};

// Receives expiries on the thread that runs the queue. aToken is the pointer given to
// ScheduleTimer, handed back so that a handler can tell what it was scheduled for.
class ICmTimerHandler {
 public:
  virtual void OnTimeout(const CCmTimeValue& aCurTime, void* aToken) = 0;

 protected:
  virtual ~ICmTimerHandler() = default;
};

class ICmTimerQueue {
 public:
  virtual CmResultCode ScheduleTimer(ICmTimerHandler* aEh, void* aToken, const CCmTimeValue& aInterval,
                                     unsigned aCount) = 0;
  // Finds the timer by its handler alone; the token plays no part. An object that needs
  // independently cancelled timers therefore needs separate handlers.
  virtual CmResultCode CancelTimer(ICmTimerHandler* aEh) = 0;
  virtual ~ICmTimerQueue() = default;
};

// Holds the scheduling rules and leaves storage to a subclass through the _l methods. m_Est
// records the thread that built the queue, since there is no lock around the nodes.
class CCmTimerQueueBase : public ICmTimerQueue {
 public:
  struct CNode {
    // A raw pointer that the queue does not own, so a handler must be cancelled before it is
    // destroyed while a timer is pending.
    ICmTimerHandler* m_pEh = nullptr;
    void* m_pToken = nullptr;
    // The absolute moment of expiry, while m_tvInterval is the distance between expiries. Both are
    // kept so that a repeating timer can be given its next expiry.
    CCmTimeValue m_tvExpired;
    CCmTimeValue m_tvInterval;
    int m_dwCount = 0;
  };

  explicit CCmTimerQueueBase(ICmObserver* aObserver) : m_pObserver(aObserver) {}
  CmResultCode ScheduleTimer(ICmTimerHandler* aEh, void* aToken, const CCmTimeValue& aInterval,
                             unsigned aCount) override;
  CmResultCode CancelTimer(ICmTimerHandler* aEh) override;
  ~CCmTimerQueueBase() override = default;

  // Runs every due timer; the remaining time until the next expiry, or
  // s_tvMax for an empty queue, goes to aRemainTime.
  int CheckExpire(CCmTimeValue* aRemainTime = nullptr);
  CCmTimeValue GetEarliestTime() const;

 protected:
  virtual int PushNode_l(const CNode& aNode) = 0;
  virtual int EraseNode_l(ICmTimerHandler* aEh) = 0;
  virtual int RePushNode_l(const CNode& aNode) = 0;
  virtual int PopFirstNode_l(CNode& aNode) = 0;
  virtual int GetEarliestTime_l(CCmTimeValue& aEarliest) const = 0;

  CCmEnsureSingleThread m_Est;
  ICmObserver* m_pObserver;
};

// Stores the nodes in a list in order of expiry, so the earliest one is at the front and finding
// it needs no search.
class CCmTimerQueueOrderedList : public CCmTimerQueueBase {
 public:
  explicit CCmTimerQueueOrderedList(ICmObserver* aObserver = nullptr) : CCmTimerQueueBase(aObserver) {}
  int EnsureSorted() { return 0; }
  size_t GetCountForTesting() const { return m_nCount; }

 protected:
  int PushNode_l(const CNode& aNode) override;
  int EraseNode_l(ICmTimerHandler* aEh) override;
  int RePushNode_l(const CNode& aNode) override;
  int PopFirstNode_l(CNode& aNode) override;
  int GetEarliestTime_l(CCmTimeValue& aEarliest) const override;

 private:
  void Insert(const CNode& aNode);
  std::list<CNode> m_Nodes;
  // Kept beside the list, so each insertion and removal has to update it too.
  size_t m_nCount = 0;
};

class CCmTimerWrapperID;

class CCmTimerWrapperIDSink {
 public:
  virtual void OnTimer(CCmTimerWrapperID* aId) = 0;

 protected:
  virtual ~CCmTimerWrapperIDSink() = default;
};

// Attaches itself to the timer queue of whichever thread schedules it first.
class CCmTimerWrapperID : public ICmTimerHandler {
 public:
  CCmTimerWrapperID() = default;
  ~CCmTimerWrapperID() override;
  void OnTimeout(const CCmTimeValue& aCurTime, void* aToken) override;

  CmResultCode Schedule(CCmTimerWrapperIDSink* aSink, const CCmTimeValue& aInterval, unsigned aCount = 0);
  CmResultCode Cancel();
  bool IsScheduled() const { return m_bScheduled; }

 private:
  bool m_bScheduled = false;
  // Remembers the queue that took the timer, so that a later cancel goes to that queue. Borrowed
  // from the thread that owns it.
  ICmTimerQueue* m_pTimerQueue = nullptr;
};

// May return null when the calling thread has no timer queue, so callers test the result, as
// Launch below does.
ICmTimerQueue* CmGetCurrentThreadTimerQueue();

// Deletes its owner on the owner's thread after the present call returns.
template <class OwnerType>
class CCmTimerDeleteT : public ICmTimerHandler {
 public:
  explicit CCmTimerDeleteT(OwnerType* aOwner) : m_pOwner(aOwner) {}

  CmResultCode Launch() {
    // A second launch is refused, because two pending expiries would mean two deletions of the
    // same owner.
    CM_ASSERTE_RETURN_AT("sfu/multp/platform/multp/h/CmTimerQueue", !m_bHaveLaunched, CM_ERROR_ALREADY_INITIALIZED);
    m_bHaveLaunched = true;
    ICmTimerQueue* queue = CmGetCurrentThreadTimerQueue();
    // With a zero interval and a count of 1 the timer is due at once and fires a single time. It
    // still waits for the queue's next expiry check, and this lets the current call finish first.
    CmResultCode rv = queue ? queue->ScheduleTimer(this, nullptr, CCmTimeValue::s_tvZero, 1) : CM_ERROR_NULL_POINTER;
    // CM_ERROR_FOUND is a normal answer from ScheduleTimer and not a failure, so it is turned into
    // CM_OK.
    if (rv == CM_ERROR_FOUND) rv = CM_OK;
    if (CM_FAILED(rv))
      CM_ERROR_TRACE_THIS("CCmTimerDeleteT::Launch, ScheduleTimer() failde! rv=" << static_cast<long>(rv));
    return rv;
  }
  // When this handler is a member of its owner, the delete destroys the handler as well. The queue
  // must not touch the handler after this call returns.
  void OnTimeout(const CCmTimeValue&, void*) override { delete m_pOwner; }

 private:
  OwnerType* m_pOwner;
  bool m_bHaveLaunched = false;
};
