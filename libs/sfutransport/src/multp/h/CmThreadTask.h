// The thread kinds and their event loops.
#pragma once

#include "CmEventQueue.h"
#include "CmThread.h"
#include "CmTimerQueue.h"

// A queue whose owner can sleep until work arrives. Posting may happen on other threads, so the
// pending events and the wake flag are shared under m_Mutex.
class CCmEventQueueUsingConditionVariable : public CCmEventQueueBase {
 public:
  CCmEventQueueUsingConditionVariable();
  ~CCmEventQueueUsingConditionVariable() override;
  CmResultCode PostEvent(ICmEvent* aEvent, EPriority aPriority = EPRIORITY_NORMAL) override;
  CmResultCode PopOrWaitPendingEvents(EventsType& aEvents, CCmTimeValue* aTimeout, uint32_t aMaxCount);
  // Destroys pending events under the queue's lock.
  void DestoryPendingEventsLocked();
  // Wakes the owner without an event (the manual test clock moved).
  void Wake();

 private:
  // Declared before the condition variable, so it is constructed first and destroyed last.
  CCmMutexThread m_Mutex;
  CCmConditionVariableThread m_Condition;
  // Remembers a Wake call. A condition variable keeps no memory of a signal and may also wake for
  // no reason, so without this flag a wake that brings no event could be lost or taken for a false
  // one.
  bool m_bWakeRequested = false;
};

// Runs a reactor as its loop. Init has to supply the reactor first; until then GetReactor returns
// null.
class CCmThreadReactor : public ACmThread {
 public:
  CCmThreadReactor() = default;
  ~CCmThreadReactor() override;
  CmResultCode Init(ICmReactor* aReactor);
  CmResultCode Create(int aType, CCmThreadManager::TFlag aFlag = CCmThreadManager::TF_JOINABLE) override;
  CmResultCode Stop(CCmTimeValue* aTimeout = nullptr) override;
  void OnThreadInit() override;
  void OnThreadRun() override;
  ICmReactor* GetReactor() override { return m_pReactor; }
  ICmEventQueue* GetEventQueue() override;
  ICmTimerQueue* GetTimerQueue() override;

 private:
  ICmReactor* m_pReactor = nullptr;
};

// Combines a thread, its event queue and a stop flag. The flag starts in the stopped state, so
// SetStartFlag has to come before any loop that tests it.
class CCmThreadTaskWithEventQueueOnly : public ACmThread, public CCmStopFlag {
 public:
  CCmThreadTaskWithEventQueueOnly();
  ~CCmThreadTaskWithEventQueueOnly() override;
  CmResultCode Stop(CCmTimeValue* aTimeout = nullptr) override;
  void OnThreadInit() override;
  void OnThreadRun() override;
  // Points into this object, so the queue must not be used once the thread object is gone.
  ICmEventQueue* GetEventQueue() override { return &m_EventQueue; }

 protected:
  CCmEventQueueUsingConditionVariable m_EventQueue;
};

class CCmThreadTask : public CCmThreadTaskWithEventQueueOnly {
 public:
  CCmThreadTask() = default;
  ~CCmThreadTask() override;
  void OnThreadInit() override;
  void OnThreadRun() override;
  // Null until the queue has been created, so the timer queue may be missing even though this
  // thread kind supports one.
  ICmTimerQueue* GetTimerQueue() override { return m_pTimerQueue; }

 private:
  CCmTimerQueueOrderedList* m_pTimerQueue = nullptr;
};

// Posted to a task's own queue, it sets the stop flag from inside the loop. That wakes a sleeping
// owner as well, which setting the flag from outside would not do.
template <class TaskType>
class CCmEventStopT : public ICmEvent {
 public:
  explicit CCmEventStopT(TaskType* aTask) : ICmEvent(0), m_pOwnerThread(aTask) {}
  CmResultCode OnEventFire() override {
    m_pOwnerThread->SetStopFlag();
    return CM_OK;
  }

 private:
  // Not owned or counted: the task must outlive an event still waiting in its queue.
  TaskType* m_pOwnerThread;
};

// Processes its timers and events once per beat; driven from outside.
class CCmThreadHeartBeat : public ACmThread {
 public:
  CCmThreadHeartBeat() = default;
  ~CCmThreadHeartBeat() override;
  // Nothing to stop: OnThreadRun does a single beat and returns, so the outside driver ends the
  // work by no longer calling DoHeartBeat.
  CmResultCode Stop(CCmTimeValue*) override { return CM_OK; }
  void OnThreadInit() override;
  void OnThreadRun() override { DoHeartBeat(); }
  ICmEventQueue* GetEventQueue() override { return &m_EventQueue; }
  ICmTimerQueue* GetTimerQueue() override { return m_pTimerQueue; }
  CmResultCode DoHeartBeat();

 private:
  CCmEventQueueUsingMutex m_EventQueue;
  CCmTimerQueueOrderedList* m_pTimerQueue = nullptr;
};

// Registers an existing thread under a second type.
class CCmThreadDummy : public ACmThread {
 public:
  CCmThreadDummy() = default;
  CmResultCode Init(ACmThread* aThread, int aType);
  // Refused because the thread already exists; Init ties this object to it instead.
  CmResultCode Create(int, CCmThreadManager::TFlag = CCmThreadManager::TF_JOINABLE) override {
    return CM_ERROR_NOT_IMPLEMENTED;
  }
  CmResultCode Stop(CCmTimeValue* aTimeout = nullptr) override;
  void OnThreadRun() override {}
  // This and the two getters below forward to the actual thread, so a lookup under either type
  // reaches the same queues. Before Init they return null.
  ICmReactor* GetReactor() override { return m_pActualThread ? m_pActualThread->GetReactor() : nullptr; }
  ICmEventQueue* GetEventQueue() override { return m_pActualThread ? m_pActualThread->GetEventQueue() : nullptr; }
  ICmTimerQueue* GetTimerQueue() override { return m_pActualThread ? m_pActualThread->GetTimerQueue() : nullptr; }

 private:
  ACmThread* m_pActualThread = nullptr;
};
