// Events posted or sent to the thread that owns a queue.
#pragma once

#include <pthread.h>

#include <atomic>
#include <deque>
#include <memory>

#include "CmDefines.h"
#include "CmMutex.h"
#include "CmTimeValue.h"

// Carries work to the thread that owns a queue, as heap objects whose OnEventFire does the job.
// CCmEventQueueBase keeps the events, their count, the owner's thread id and a stop flag, and
// CCmEventQueueUsingMutex adds a mutex for posting from other threads. A sender that needs the
// result has its event wrapped in CCmEventSynchronous and waits on state shared with that wrapper.
class ICmEvent {
 public:
  // Records the constructing thread, which need not be the one that posts or fires the event.
  explicit ICmEvent(uint32_t aType = 0) : m_EventType(aType), m_OriginThread(pthread_self()) {}
  virtual CmResultCode OnEventFire() = 0;
  // Events are expected to come from new unless a class overrides this. The event must not be
  // touched after the call.
  virtual void OnDestorySelf() { delete this; }
  virtual ~ICmEvent() = default;

  uint32_t GetEventType() const { return m_EventType; }
  pthread_t GetOriginThread() const { return m_OriginThread; }

 protected:
  uint32_t m_EventType;
  pthread_t m_OriginThread;
};

class ICmEventQueue {
 public:
  enum EPriority { EPRIORITY_HIGH = 0, EPRIORITY_NORMAL = 1, EPRIORITY_LOW = 2 };
  virtual CmResultCode PostEvent(ICmEvent* aEvent, EPriority aPriority = EPRIORITY_NORMAL) = 0;
  virtual CmResultCode SendEvent(ICmEvent* aEvent) = 0;
  virtual uint32_t GetPendingEventsCount() = 0;
  virtual ~ICmEventQueue() = default;
};

// Has no lock of its own around m_Events; only the count, thread id and stop flag are atomic.
class CCmEventQueueBase : public ICmEventQueue {
 public:
  typedef std::deque<ICmEvent*> EventsType;

  CCmEventQueueBase();
  ~CCmEventQueueBase() override;

  CmResultCode PostEvent(ICmEvent* aEvent, EPriority aPriority = EPRIORITY_NORMAL) override;
  CmResultCode SendEvent(ICmEvent* aEvent) override;
  uint32_t GetPendingEventsCount() override { return m_dwSize.load(std::memory_order_acquire); }

  CmResultCode PopPendingEvents(EventsType& aEvents, uint32_t aMaxCount = 0xFFFFFFFF, uint32_t* aRemainSize = nullptr);
  CmResultCode PopOnePendingEvent(ICmEvent*& aEvent, uint32_t* aRemainSize = nullptr);
  CmResultCode ProcessEvents(const EventsType& aEvents);
  CmResultCode ProcessOneEvent(ICmEvent* aEvent);
  void DestoryPendingEvents();

  void Reset2CurrentThreadId() { m_Tid.store(pthread_self(), std::memory_order_release); }
  void Reset2ThreadId(pthread_t aTid) { m_Tid.store(aTid, std::memory_order_release); }
  // The release store pairs with the acquire in IsStopped, so a thread that sees the flag also
  // sees what was written before it was set.
  void SetStopFlag() { m_bStopped.store(1, std::memory_order_release); }
  bool IsStopped() const { return m_bStopped.load(std::memory_order_acquire) != 0; }
  pthread_t GetTid() const { return m_Tid.load(std::memory_order_acquire); }

  static const CCmTimeValue s_tvReportInterval;

 protected:
  EventsType m_Events;
  // Read without the queue's lock by other threads.
  std::atomic<uint32_t> m_dwSize{0};
  CCmTimeValue m_tvLastReport;
  std::atomic<pthread_t> m_Tid{0};
  std::atomic<int> m_bStopped{0};
};

class CCmEventQueueUsingMutex : public CCmEventQueueBase {
 public:
  CmResultCode PostEvent(ICmEvent* aEvent, EPriority aPriority = EPRIORITY_NORMAL) override;
  CmResultCode PostEventWithOldSize(ICmEvent* aEvent, EPriority aPriority, uint32_t* aOldSize);
  CCmMutexThread& GetMutex() { return m_Mutex; }

 private:
  CCmMutexThread m_Mutex;
};

// Carries a sent event. The sender waits on a state it shares with the
// wrapper, so a wrapper discarded unfired (its queue stopped) releases the
// sender with 10009 and the sender never touches a freed wrapper.
class CCmEventSynchronous : public ICmEvent {
 public:
  // Held by shared_ptr on both sides, so whichever of sender and wrapper finishes last frees it.
  struct SharedState {
    // Auto-reset and not signaled at the start, so the sender blocks until the wrapper releases
    // it.
    CCmEventThread m_SendEvent{0, 0, nullptr};
    // Starts as 10009, so that a wrapper which never fires leaves the right result without a
    // store.
    std::atomic<CmResultCode> m_Result{CM_ERROR_NOT_AVAILABLE};
  };

  CCmEventSynchronous(ICmEvent* aEvent, CCmEventQueueBase* aEventQueue);
  ~CCmEventSynchronous() override;
  CmResultCode OnEventFire() override;
  void OnDestorySelf() override;

  // Take this before the wrapper is queued: from then on the owner's thread may fire and free it
  // at any moment.
  std::shared_ptr<SharedState> GetState() const { return m_pState; }
  // The sender's half of SendEvent.
  static CmResultCode WaitResultAndDeleteThis(const std::shared_ptr<SharedState>& aState);

 private:
  ICmEvent* m_pEvent;
  CCmEventQueueBase* m_pEventQueue;
  int m_bDestroyed = 0;
  std::shared_ptr<SharedState> m_pState;
};
