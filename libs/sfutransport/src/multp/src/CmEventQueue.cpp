/*
 * Keeps events in posting order and runs them on the thread that drains the queue. Posting hands
 * the event over: it ends with OnDestorySelf whether it is fired, refused by a stopped queue or
 * discarded with the queue. SendEvent also waits for the result, by wrapping the event in a
 * CCmEventSynchronous whose shared state outlives the wrapper. The base class takes no lock around
 * m_Events and m_dwSize; CCmEventQueueUsingMutex adds one for posting.
 */
#include "CmEventQueue.h"

#include "CmClock.h"
#include "CmTrace.h"

namespace {
constexpr const char kSource[] = "sfu/multp/platform/multp/src/CmEventQueueBase";
constexpr int64_t kOverloadCheckUs = 3000000;

int64_t Us(const CCmTimeValue& aTime) { return aTime.GetSec() * 1000000 + aTime.GetUsec(); }
}  // namespace

const CCmTimeValue CCmEventQueueBase::s_tvReportInterval(0, 50000);

// Both time rules (the 3 s overload check, the 50 ms slow-event report) read
// the coarse clock: it is read for every post and twice for every event.
CCmEventQueueBase::CCmEventQueueBase() : m_tvLastReport(CCmTimeValue::FromUs(CmClock::CoarseNowUs())) {}

CCmEventQueueBase::~CCmEventQueueBase() { DestoryPendingEvents(); }

// The priority is ignored, so events stay first in, first out. After the call the event must not
// be touched, even on an error, since a stopped queue has already destroyed it.
CmResultCode CCmEventQueueBase::PostEvent(ICmEvent* aEvent, EPriority) {
  CM_ASSERTE_RETURN_AT(kSource, aEvent, CM_ERROR_INVALID_ARG);
  if (IsStopped()) {
    CM_WARNING_TRACE_THIS("CCmEventQueueBase::PostEvent, has been stopped.");
    aEvent->OnDestorySelf();
    return CM_ERROR_NOT_INITIALIZED;
  }
  m_Events.push_back(aEvent);
  ++m_dwSize;
  const int64_t now = CmClock::CoarseNowUs();
  // m_tvLastReport is the time of the last check, with or without a warning. After a check at 10
  // s, a post at 12 s skips it and one at 14 s makes it; 100 events pass, 101 are reported.
  if (now - Us(m_tvLastReport) > kOverloadCheckUs) {
    if (m_dwSize > 100)
      CM_WARNING_TRACE_THIS("CCmEventQueueBase::PostEvent, m_dwSize=" << static_cast<unsigned long>(m_dwSize.load())
                                                                      << " m_Tid=" << static_cast<unsigned long>(GetTid()));
    m_tvLastReport = CCmTimeValue::FromUs(now);
  }
  return CM_OK;
}

CmResultCode CCmEventQueueBase::SendEvent(ICmEvent* aEvent) {
  CM_ASSERTE_RETURN_AT(kSource, aEvent, CM_ERROR_INVALID_ARG);
  if (IsStopped()) {
    CM_WARNING_TRACE_THIS("CCmEventQueueBase::SendEvent, has been stopped.");
    aEvent->OnDestorySelf();
    return CM_ERROR_NOT_INITIALIZED;
  }
  // Waiting here for its own thread would never end, so the event runs at once, ahead of those
  // already queued.
  if (pthread_equal(GetTid(), pthread_self())) {
    const CmResultCode rv = aEvent->OnEventFire();
    aEvent->OnDestorySelf();
    return rv;
  }
  CCmEventSynchronous* wrapper = new CCmEventSynchronous(aEvent, this);
  // Fetched before posting, because the other thread may run and delete the wrapper at any moment
  // after that.
  std::shared_ptr<CCmEventSynchronous::SharedState> state = wrapper->GetState();
  const CmResultCode rv = PostEvent(wrapper, EPRIORITY_NORMAL);
  // The failed post has already destroyed the wrapper, and the event with it.
  if (CM_FAILED(rv)) return rv;
  return CCmEventSynchronous::WaitResultAndDeleteThis(state);
}

CmResultCode CCmEventQueueBase::PopPendingEvents(EventsType& aEvents, uint32_t aMaxCount, uint32_t* aRemainSize) {
  if (m_dwSize == 0) {
    if (aRemainSize) *aRemainSize = 0;
    return CM_ERROR_NOT_FOUND;
  }
  // With 5 events and a maximum of 3, three move and 2 remain. With 3 and 3 the other branch takes
  // the whole list, by a swap if aEvents is empty.
  if (aMaxCount < m_dwSize) {
    for (uint32_t i = 0; i < aMaxCount; ++i) {
      aEvents.push_back(m_Events.front());
      m_Events.pop_front();
      --m_dwSize;
    }
  } else {
    if (aEvents.empty()) {
      aEvents.swap(m_Events);
    } else {
      aEvents.insert(aEvents.end(), m_Events.begin(), m_Events.end());
      m_Events.clear();
    }
    m_dwSize = 0;
  }
  if (aRemainSize) *aRemainSize = m_dwSize;
  return CM_OK;
}

CmResultCode CCmEventQueueBase::PopOnePendingEvent(ICmEvent*& aEvent, uint32_t* aRemainSize) {
  if (m_dwSize == 0) {
    if (aRemainSize) *aRemainSize = 0;
    return CM_ERROR_NOT_FOUND;
  }
  aEvent = m_Events.front();
  m_Events.pop_front();
  --m_dwSize;
  if (aRemainSize) *aRemainSize = m_dwSize;
  return CM_OK;
}

CmResultCode CCmEventQueueBase::ProcessEvents(const EventsType& aEvents) {
  for (ICmEvent* event : aEvents) ProcessOneEvent(event);
  return CM_OK;
}

CmResultCode CCmEventQueueBase::ProcessOneEvent(ICmEvent* aEvent) {
  CM_ASSERTE_RETURN_AT(kSource, aEvent, CM_ERROR_INVALID_ARG);
  // Read first, since the event may be gone after OnDestorySelf.
  const uint32_t type = aEvent->GetEventType();
  const int64_t start = CmClock::CoarseNowUs();
  aEvent->OnEventFire();
  aEvent->OnDestorySelf();
  const int64_t tookUs = CmClock::CoarseNowUs() - start;
  if (tookUs > Us(s_tvReportInterval)) {
    const CCmTimeValue took = CCmTimeValue::FromUs(tookUs);
    CM_WARNING_TRACE_THIS("CCmEventQueueBase::ProcessOneEvent, report, sec="
                          << static_cast<long>(took.GetSec()) << " usec=" << static_cast<long>(took.GetUsec())
                          << " evtype=" << static_cast<unsigned long>(type)
                          << " quesz=" << static_cast<unsigned long>(m_dwSize.load()));
  }
  return CM_OK;
}

void CCmEventQueueBase::DestoryPendingEvents() {
  EventsType events;
  // Events posted by an OnDestorySelf go into the emptied m_Events and do not disturb the loop.
  events.swap(m_Events);
  m_dwSize = 0;
  for (ICmEvent* event : events) event->OnDestorySelf();
}

CmResultCode CCmEventQueueUsingMutex::PostEvent(ICmEvent* aEvent, EPriority aPriority) {
  CCmScopedLock lock(m_Mutex);
  return CCmEventQueueBase::PostEvent(aEvent, aPriority);
}

CmResultCode CCmEventQueueUsingMutex::PostEventWithOldSize(ICmEvent* aEvent, EPriority aPriority, uint32_t* aOldSize) {
  CCmScopedLock lock(m_Mutex);
  // Read under the same lock as the push, so 0 means that the queue was empty just before this
  // event.
  if (aOldSize) *aOldSize = m_dwSize;
  return CCmEventQueueBase::PostEvent(aEvent, aPriority);
}

// ---- CCmEventSynchronous ----

CCmEventSynchronous::CCmEventSynchronous(ICmEvent* aEvent, CCmEventQueueBase* aEventQueue)
    : ICmEvent(0), m_pEvent(aEvent), m_pEventQueue(aEventQueue), m_pState(std::make_shared<SharedState>()) {}

CCmEventSynchronous::~CCmEventSynchronous() {
  if (m_pEvent) {
    m_pEvent->OnDestorySelf();
    m_pEvent = nullptr;
  }
  // OnDestorySelf signals by itself after the delete; this signal serves a wrapper deleted in
  // another way, whose sender would otherwise wait on.
  if (!m_bDestroyed) m_pState->m_SendEvent.Signal();
}

CmResultCode CCmEventSynchronous::OnEventFire() {
  if (m_bDestroyed) return CM_OK;
  const CmResultCode rv = m_pEvent ? m_pEvent->OnEventFire() : CM_ERROR_NULL_POINTER;
  m_pState->m_Result.store(rv, std::memory_order_release);
  return rv;
}

void CCmEventSynchronous::OnDestorySelf() {
  // Fired or discarded: the inner event goes first, on this (the owning)
  // thread, then the sender learns the result from the shared state.
  m_bDestroyed = 1;
  if (m_pEvent) {
    m_pEvent->OnDestorySelf();
    m_pEvent = nullptr;
  }
  // The delete drops m_pState, so a local reference must keep the state for the signal.
  std::shared_ptr<SharedState> state = m_pState;
  delete this;
  state->m_SendEvent.Signal();
}

// Works on the shared state alone, as the wrapper may be deleted by now. An event discarded
// unfired leaves m_Result at its initial value.
CmResultCode CCmEventSynchronous::WaitResultAndDeleteThis(const std::shared_ptr<SharedState>& aState) {
  const CmResultCode rv = aState->m_SendEvent.Wait(nullptr);
  if (CM_FAILED(rv)) {
    CM_WARNING_TRACE("CCmEventSynchronous::WaitResultAndDeleteThis, m_SendEvent.Wait() failed!"
                     << " this=" << static_cast<const void*>(aState.get()));
    return rv;
  }
  return aState->m_Result.load(std::memory_order_acquire);
}
