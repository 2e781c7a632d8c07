/*
 * Runs events, and in some classes timers, on threads of several kinds. Posting puts an event in a
 * queue guarded by m_Mutex and signals a condition; the thread's loop waits on it, takes a batch
 * out under the lock and processes it with the lock released. OnThreadInit has to run on the new
 * thread before OnThreadRun, because it binds the queue to that thread and clears the stop flag
 * the loop tests. Other variants hand the loop to a reactor, let a caller drive each round, or
 * forward to an existing thread.
 */
#include "CmThreadTask.h"

#include "CmClock.h"
#include "CmReactor.h"
#include "CmTrace.h"

namespace {
constexpr const char kSource[] = "sfu/multp/platform/multp/src/CmThreadTask";
}

// ---- CCmEventQueueUsingConditionVariable ----

CCmEventQueueUsingConditionVariable::CCmEventQueueUsingConditionVariable() : m_Condition(m_Mutex) {}

CCmEventQueueUsingConditionVariable::~CCmEventQueueUsingConditionVariable() { DestoryPendingEventsLocked(); }

CmResultCode CCmEventQueueUsingConditionVariable::PostEvent(ICmEvent* aEvent, EPriority aPriority) {
  CmResultCode rv;
  {
    CCmScopedLock lock(m_Mutex);
    rv = CCmEventQueueBase::PostEvent(aEvent, aPriority);
  }
  if (CM_SUCCEEDED(rv)) m_Condition.Signal();
  return rv;
}

void CCmEventQueueUsingConditionVariable::Wake() {
  {
    CCmScopedLock lock(m_Mutex);
    // The flag makes a wake stick when nobody is waiting yet: the next PopOrWaitPendingEvents then
    // skips its wait. Several wakes before that count as one.
    m_bWakeRequested = true;
  }
  m_Condition.Signal();
}

CmResultCode CCmEventQueueUsingConditionVariable::PopOrWaitPendingEvents(EventsType& aEvents, CCmTimeValue* aTimeout,
                                                                        uint32_t aMaxCount) {
  CCmScopedLock lock(m_Mutex);
  if (m_dwSize == 0 && !m_bWakeRequested) {
    // The wait is not repeated, so a timeout or an early return goes on to the pop with whatever
    // is queued, possibly nothing.
    const CmResultCode rv = m_Condition.Wait(aTimeout);
    if (rv != CM_OK && rv != CM_ERROR_TIMEOUT)
      CM_ERROR_TRACE_THIS("CCmEventQueueUsingConditionVariable::PopOrWaitPendingEvents,m_Events is not empty. nSize="
                          << static_cast<unsigned long>(m_dwSize.load()) << " rv=" << static_cast<long>(rv));
  }
  m_bWakeRequested = false;
  return PopPendingEvents(aEvents, aMaxCount, nullptr);
}

// Takes m_Mutex itself, whatever the name suggests, so call it without the lock. The list is
// swapped out first and OnDestorySelf runs unlocked, which lets an event's cleanup use this queue.
void CCmEventQueueUsingConditionVariable::DestoryPendingEventsLocked() {
  EventsType events;
  {
    CCmScopedLock lock(m_Mutex);
    events.swap(m_Events);
    m_dwSize = 0;
  }
  for (ICmEvent* event : events) event->OnDestorySelf();
}

// ---- CCmThreadReactor ----

CCmThreadReactor::~CCmThreadReactor() {
  delete m_pReactor;
  m_pReactor = nullptr;
}

// From success on, the reactor belongs to this object and is deleted in the destructor; on failure
// it stays with the caller.
CmResultCode CCmThreadReactor::Init(ICmReactor* aReactor) {
  CM_ASSERTE_RETURN_AT(kSource, !m_pReactor, CM_ERROR_ALREADY_INITIALIZED);
  CM_ASSERTE_RETURN_AT(kSource, aReactor, CM_ERROR_INVALID_ARG);
  m_pReactor = aReactor;
  return CM_OK;
}

CmResultCode CCmThreadReactor::Create(int aType, CCmThreadManager::TFlag aFlag) {
  CmResultCode rv = ACmThread::Create(aType, aFlag);
  // For TT_MAIN the reactor opens here, on the calling thread, and a failure reaches the caller;
  // OnThreadInit skips that type so that it is not opened twice. Other types open in OnThreadInit,
  // where a failure is just traced.
  if (CM_SUCCEEDED(rv) && m_Type == CCmThreadManager::TT_MAIN) {
    rv = m_pReactor->Open();
    if (CM_FAILED(rv))
      CM_ERROR_TRACE_THIS("CCmThreadReactor::OnThreadRun, m_pReactor->Open() failed! rv=" << static_cast<long>(rv));
  }
  return rv;
}

void CCmThreadReactor::OnThreadInit() {
  CM_ASSERTE_RETURN_VOID_AT(kSource, m_pReactor);
  if (m_Type == CCmThreadManager::TT_MAIN) return;
  const CmResultCode rv = m_pReactor->Open();
  if (CM_FAILED(rv))
    CM_ERROR_TRACE_THIS("CCmThreadReactor::OnThreadInit, m_pReactor->Open() failed! rv=" << static_cast<long>(rv));
}

void CCmThreadReactor::OnThreadRun() {
  CM_ASSERTE_RETURN_VOID_AT(kSource, m_pReactor);
  CM_INFO_TRACE_THIS("CCmThreadReactor::OnThreadRun, Begin. m_pReactor = " << static_cast<const void*>(m_pReactor));
  m_pReactor->RunEventLoop();
  m_pReactor->Close();
  CM_INFO_TRACE_THIS("CCmThreadReactor::OnThreadRun, End.");
}

CmResultCode CCmThreadReactor::Stop(CCmTimeValue*) {
  CM_ASSERTE_RETURN_AT(kSource, m_pReactor, CM_ERROR_NOT_INITIALIZED);
  return m_pReactor->StopEventLoop();
}

ICmEventQueue* CCmThreadReactor::GetEventQueue() { return m_pReactor; }

ICmTimerQueue* CCmThreadReactor::GetTimerQueue() { return m_pReactor; }

// ---- CCmThreadTaskWithEventQueueOnly ----

CCmThreadTaskWithEventQueueOnly::CCmThreadTaskWithEventQueueOnly() { CCmStopFlag::SetStopFlag(); }

// The waker captures this object and touches m_EventQueue, so it must be gone before the members
// are.
CCmThreadTaskWithEventQueueOnly::~CCmThreadTaskWithEventQueueOnly() { CmClock::RemoveWaker(this); }

void CCmThreadTaskWithEventQueueOnly::OnThreadInit() {
  m_EventQueue.Reset2CurrentThreadId();
  CCmStopFlag::m_Est.Reset2CurrentThreadId();
  SetStartFlag();
  CmClock::AddWaker(this, [this]() { m_EventQueue.Wake(); });
}

CmResultCode CCmThreadTaskWithEventQueueOnly::Stop(CCmTimeValue*) {
  CM_INFO_TRACE_THIS("CCmThreadTaskWithEventQueueOnly::Stop");
  // OnThreadRun waits without a timeout, so the signal from this post is what gets a sleeping loop
  // to test its stop flag again.
  const CmResultCode rv =
      GetEventQueue()->PostEvent(new CCmEventStopT<CCmThreadTaskWithEventQueueOnly>(this), ICmEventQueue::EPRIORITY_NORMAL);
  m_EventQueue.SetStopFlag();
  return rv;
}

void CCmThreadTaskWithEventQueueOnly::OnThreadRun() {
  CM_INFO_TRACE_THIS("CCmThreadTaskWithEventQueueOnly::OnThreadRun, Begin.");
  while (!IsFlagStopped()) {
    CCmEventQueueBase::EventsType events;
    if (m_EventQueue.PopOrWaitPendingEvents(events, nullptr, 0xFFFFFFFF) == CM_OK) m_EventQueue.ProcessEvents(events);
  }
  CmClock::RemoveWaker(this);
  // Events still queued at the stop are destroyed, not fired.
  m_EventQueue.DestoryPendingEventsLocked();
  CM_INFO_TRACE_THIS("CCmThreadTaskWithEventQueueOnly::OnThreadRun, End.");
}

// ---- CCmThreadTask ----

CCmThreadTask::~CCmThreadTask() {
  CmClock::RemoveWaker(this);
  delete m_pTimerQueue;
  m_pTimerQueue = nullptr;
}

void CCmThreadTask::OnThreadInit() {
  if (!m_pTimerQueue) m_pTimerQueue = new CCmTimerQueueOrderedList(nullptr);
  CCmThreadTaskWithEventQueueOnly::OnThreadInit();
}

void CCmThreadTask::OnThreadRun() {
  CM_INFO_TRACE_THIS("CCmThreadTask::OnThreadRun, Begin.");
  while (!IsFlagStopped()) {
    CCmTimeValue wait = CCmTimeValue::s_tvMax;
    if (m_pTimerQueue) m_pTimerQueue->CheckExpire(&wait);
    CCmEventQueueBase::EventsType events;
    // s_tvMax means no timer is pending, so the wait has no limit; otherwise it ends when the next
    // timer is due.
    CCmTimeValue* timeout = wait == CCmTimeValue::s_tvMax ? nullptr : &wait;
    // Small batches keep timers on time: 12 queued events go out as 5, 5 and 2, and CheckExpire
    // runs before each batch.
    if (m_EventQueue.PopOrWaitPendingEvents(events, timeout, 5) == CM_OK) m_EventQueue.ProcessEvents(events);
  }
  CmClock::RemoveWaker(this);
  m_EventQueue.DestoryPendingEventsLocked();
  CM_INFO_TRACE_THIS("CCmThreadTask::OnThreadRun, End.");
}

// ---- CCmThreadHeartBeat ----

CCmThreadHeartBeat::~CCmThreadHeartBeat() {
  delete m_pTimerQueue;
  m_pTimerQueue = nullptr;
}

void CCmThreadHeartBeat::OnThreadInit() {
  if (!m_pTimerQueue) m_pTimerQueue = new CCmTimerQueueOrderedList(nullptr);
  m_EventQueue.Reset2CurrentThreadId();
}

// One round for a caller that owns the loop: due timers first, then the queued events, with no
// wait for new ones. The events are processed after the lock is released, so handlers can post.
CmResultCode CCmThreadHeartBeat::DoHeartBeat() {
  if (m_pTimerQueue) m_pTimerQueue->CheckExpire(nullptr);
  CCmEventQueueBase::EventsType events;
  {
    CCmScopedLock lock(m_EventQueue.GetMutex());
    m_EventQueue.PopPendingEvents(events, 0xFFFFFFFF, nullptr);
  }
  m_EventQueue.ProcessEvents(events);
  return CM_OK;
}

// ---- CCmThreadDummy ----

CmResultCode CCmThreadDummy::Init(ACmThread* aThread, int aType) {
  CM_ASSERTE_RETURN_AT(kSource, !m_pActualThread, CM_ERROR_ALREADY_INITIALIZED);
  CM_ASSERTE_RETURN_AT(kSource, aThread, CM_ERROR_INVALID_ARG);
  m_Type = aType;
  // No procedure of its own ever ends: Destory alone must free it.
  m_Flag = CCmThreadManager::TF_JOINABLE;
  // Id and handle are copied once, so aThread must already have them. The pointer is kept too and
  // has to stay valid for Stop.
  m_Tid.store(aThread->GetThreadId(), std::memory_order_release);
  m_Handle = aThread->GetThreadHandle();
  m_pActualThread = aThread;
  CCmThreadManager* manager = CCmThreadManager::Instance();
  const CmResultCode rv = manager ? manager->RegisterThread(this) : CM_ERROR_FAILURE;
  if (CM_SUCCEEDED(rv)) m_bRegistered = 1;
  return rv;
}

CmResultCode CCmThreadDummy::Stop(CCmTimeValue* aTimeout) {
  if (!m_pActualThread) return CM_ERROR_NOT_INITIALIZED;
  return m_pActualThread->Stop(aTimeout);
}
