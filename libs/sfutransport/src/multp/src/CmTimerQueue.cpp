/*
 * Keeps timers sorted by expiry, at most one for each handler, and fires those that are due. A
 * thread's loop calls CheckExpire, which runs the due handlers and reports how long the thread may
 * sleep until the next one. CCmTimerWrapperID sits on top: it schedules itself in the current
 * thread's queue with its sink as the token, and OnTimeout passes the call on to that sink. No
 * locks are taken here.
 */
#include "CmTimerQueue.h"

#include "CmThread.h"

namespace {
constexpr const char kSource[] = "sfu/multp/platform/multp/src/CmTimerQueueBase";
}

CmResultCode CCmTimerQueueBase::ScheduleTimer(ICmTimerHandler* aEh, void* aToken, const CCmTimeValue& aInterval,
                                              unsigned aCount) {
  CM_ASSERTE_RETURN_AT(kSource, aEh, CM_ERROR_INVALID_ARG);
  // A zero interval is accepted for a single shot only, as a repeat needs a step that moves the
  // expiry forward.
  CM_ASSERTE_RETURN_AT(kSource, aInterval > CCmTimeValue::s_tvZero || aCount == 1, CM_ERROR_INVALID_ARG);
  bool wasEmpty = false;
  if (m_pObserver) {
    CCmTimeValue earliest;
    wasEmpty = GetEarliestTime_l(earliest) != 0;
  }
  CNode node;
  node.m_pEh = aEh;
  node.m_pToken = aToken;
  node.m_tvExpired = CCmTimeValue::GetBootTime() + aInterval;
  node.m_tvInterval = aInterval;
  node.m_dwCount = aCount == 0 ? -1 : static_cast<int>(aCount);
  const int rv = PushNode_l(node);
  if (m_pObserver && wasEmpty) m_pObserver->OnObserve("TimerQueue", nullptr);
  if (rv == 0) return CM_OK;
  // The new timer is in place here too: it replaced an earlier one of the same handler.
  if (rv == 1) return CM_ERROR_FOUND;
  return CM_ERROR_FAILURE;
}

CmResultCode CCmTimerQueueBase::CancelTimer(ICmTimerHandler* aEh) {
  CM_ASSERTE_RETURN_AT(kSource, aEh, CM_ERROR_INVALID_ARG);
  return EraseNode_l(aEh) == 0 ? CM_OK : CM_ERROR_NOT_FOUND;
}

int CCmTimerQueueBase::CheckExpire(CCmTimeValue* aRemainTime) {
  // Read once, so timers that come due while handlers run wait for the next call.
  const CCmTimeValue now = CCmTimeValue::GetBootTime();
  int fired = 0;
  for (;;) {
    CCmTimeValue earliest;
    if (GetEarliestTime_l(earliest) != 0) {
      if (aRemainTime) *aRemainTime = CCmTimeValue::s_tvMax;
      return fired;
    }
    if (earliest > now) {
      if (aRemainTime) *aRemainTime = earliest - now;
      return fired;
    }
    CNode node;
    if (PopFirstNode_l(node) != 0) return fired;
    const int left = node.m_dwCount == -1 ? -1 : node.m_dwCount - 1;
    if ((node.m_dwCount == -1 || left > 0) && node.m_tvInterval > CCmTimeValue::s_tvZero) {
      // Re-armed before OnTimeout, so the handler can cancel or reschedule itself there. With
      // expiry 100, interval 30 and now 175, the next expiry is 190; the skipped periods cost no
      // count, so a count of 3 drops to 2.
      CNode again = node;
      again.m_dwCount = left;
      // Missed periods are skipped, not caught up.
      while (again.m_tvExpired <= now) again.m_tvExpired += again.m_tvInterval;
      RePushNode_l(again);
    }
    node.m_pEh->OnTimeout(now, node.m_pToken);
    ++fired;
  }
}

CCmTimeValue CCmTimerQueueBase::GetEarliestTime() const {
  CCmTimeValue earliest;
  if (GetEarliestTime_l(earliest) != 0) return CCmTimeValue::s_tvMax;
  return earliest;
}

// A node goes in front of others with the same expiry, so among equal times the one inserted last
// fires first.
void CCmTimerQueueOrderedList::Insert(const CNode& aNode) {
  auto it = m_Nodes.begin();
  while (it != m_Nodes.end() && it->m_tvExpired < aNode.m_tvExpired) ++it;
  m_Nodes.insert(it, aNode);
  ++m_nCount;
}

int CCmTimerQueueOrderedList::PushNode_l(const CNode& aNode) {
  const int removed = EraseNode_l(aNode.m_pEh) == 0 ? 1 : 0;
  Insert(aNode);
  return removed;
}

int CCmTimerQueueOrderedList::EraseNode_l(ICmTimerHandler* aEh) {
  for (auto it = m_Nodes.begin(); it != m_Nodes.end(); ++it) {
    if (it->m_pEh == aEh) {
      m_Nodes.erase(it);
      --m_nCount;
      return 0;
    }
  }
  return 1;
}

// No search for an older node is needed: CheckExpire has just popped the handler's only one.
int CCmTimerQueueOrderedList::RePushNode_l(const CNode& aNode) {
  Insert(aNode);
  return 0;
}

int CCmTimerQueueOrderedList::PopFirstNode_l(CNode& aNode) {
  if (m_Nodes.empty()) {
    CM_ASSERTE_AT("sfu/multp/platform/multp/src/CmTimerQueueOrderedList", !m_Nodes.empty());
    return -1;
  }
  aNode = m_Nodes.front();
  m_Nodes.pop_front();
  --m_nCount;
  return 0;
}

int CCmTimerQueueOrderedList::GetEarliestTime_l(CCmTimeValue& aEarliest) const {
  if (m_Nodes.empty()) return -1;
  aEarliest = m_Nodes.front().m_tvExpired;
  return 0;
}

// ---- CCmTimerWrapperID ----

ICmTimerQueue* CmGetCurrentThreadTimerQueue() {
  CCmThreadManager* manager = CCmThreadManager::Instance();
  if (!manager) return nullptr;
  ACmThread* thread = manager->GetThread(CCmThreadManager::TT_CURRENT);
  return thread ? thread->GetTimerQueue() : nullptr;
}

CCmTimerWrapperID::~CCmTimerWrapperID() {
  // The queue holds a raw pointer to this object, so a pending timer must not outlive it.
  if (m_bScheduled) Cancel();
}

void CCmTimerWrapperID::OnTimeout(const CCmTimeValue&, void* aToken) {
  if (aToken) static_cast<CCmTimerWrapperIDSink*>(aToken)->OnTimer(this);
}

CmResultCode CCmTimerWrapperID::Schedule(CCmTimerWrapperIDSink* aSink, const CCmTimeValue& aInterval, unsigned aCount) {
  // The first successful lookup fixes the queue; later calls keep using it, whichever thread they
  // come from.
  if (!m_pTimerQueue) {
    m_pTimerQueue = CmGetCurrentThreadTimerQueue();
    if (!m_pTimerQueue) {
      CM_ERROR_TRACE_THIS("CCmTimerWrapperID::Schedule, this thread doesn't suppport TimerQueue!");
      return CM_ERROR_NULL_POINTER;
    }
  }
  m_bScheduled = true;
  return m_pTimerQueue->ScheduleTimer(this, aSink, aInterval, aCount);
}

CmResultCode CCmTimerWrapperID::Cancel() {
  if (!m_bScheduled) return CM_OK;
  // The flag stays true after the last shot has fired, so a Cancel at that point returns
  // CM_ERROR_NOT_FOUND.
  m_bScheduled = false;
  if (!m_pTimerQueue) return CM_ERROR_NULL_POINTER;
  return m_pTimerQueue->CancelTimer(this);
}
