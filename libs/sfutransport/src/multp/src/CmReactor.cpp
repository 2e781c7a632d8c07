/*
 * Runs a network event loop that hands socket readiness, expired timers and posted events to their
 * handlers on one thread. CCmReactorBase keeps the handler table indexed by descriptor, the timer
 * queue and the dispatch rules; CCmReactorEpoll adds the epoll calls and the loop. Other threads
 * queue an event with PostEvent and wake the loop through CCmReactorNotifyPipe, whose read end is
 * registered like any other handler. Open has to succeed before RunEventLoop; StopEventLoop ends
 * the loop, and Close then releases everything.
 */
#include "CmReactor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "CmClock.h"
#include "CmSocket.h"
#include "CmTrace.h"

namespace {
constexpr const char kSource[] = "sfu/multp/platform/multp/src/CmReactorBase";
constexpr const char kEpollSource[] = "sfu/multp/platform/multp/src/CmReactorEpoll";
constexpr const char kNotifySource[] = "sfu/multp/platform/multp/src/CmReactorNotifyPipe";
// Ready handles per pass; epoll is level-triggered, so those beyond stay ready for the next pass.
constexpr int kMaxEpollEvents = 64;

}  // namespace

// ---- CCmPipe ----

CmResultCode CCmPipe::Open(unsigned aSize) {
  if (aSize > 65535) aSize = 65535;
  int fds[2] = {-1, -1};
  // A connected socket pair stands in for a pipe, because Notify and Close rely on send flags and
  // shutdown, which plain pipes do not offer.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    CM_ERROR_TRACE_THIS("CCmPipe::Open, socketpair() failed! err=" << static_cast<long>(errno));
    return -1;
  }
  m_Handles[0] = fds[0];
  m_Handles[1] = fds[1];
  const int size = static_cast<int>(aSize);
  // The buffer sizes bound how many wake-up records can queue up before a sender blocks.
  if (setsockopt(m_Handles[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
    CM_ERROR_TRACE_THIS("CCmPipe::Open, setsockopt(0) failde! err=" << static_cast<long>(errno));
    Close();
    return CM_ERROR_NOT_AVAILABLE;
  }
  if (setsockopt(m_Handles[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
    CM_ERROR_TRACE_THIS("CCmPipe::Open, setsockopt(1) failde! err=" << static_cast<long>(errno));
    Close();
    return CM_ERROR_NOT_AVAILABLE;
  }
  return CM_OK;
}

CmResultCode CCmPipe::Close() {
  CmResultCode rv = CM_OK;
  for (int& fd : m_Handles) {
    if (fd != -1) {
      if (::close(fd) != 0) rv = CM_ERROR_NETWORK_SOCKET_ERROR;
      // Forgotten even if close failed, since on Linux the number may already belong to another
      // file. It also lets Close run twice without harm to other descriptors.
      fd = -1;
    }
  }
  return rv;
}

// ---- CCmEventHandlerRepository ----

CmResultCode CCmEventHandlerRepository::SetRlimit(int aResource, int aMaxNum, int& aActualNum) {
  struct rlimit limit {};
  if (getrlimit(aResource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    CM_ERROR_TRACE("CCmEventHandlerRepository::SetRlimit, getrlimit() failed! err=" << static_cast<long>(errno));
    return CM_ERROR_UNEXPECTED;
  }
  // Set before the comparison, so a soft limit above the request reports the requested number, not
  // the higher limit.
  aActualNum = aMaxNum;
  if (static_cast<int>(limit.rlim_cur) >= aMaxNum) return CM_OK;
  // Only the soft limit moves, and only up to the hard limit: the hard
  // limit belongs to the whole application.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < static_cast<rlim_t>(aMaxNum)) {
    CM_WARNING_TRACE(
        "CCmEventHandlerRepository::SetRlimit, setrlimit() failed. you should use superuser to "
        "setrlimit(RLIMIT_NOFILE)!");
    aActualNum = static_cast<int>(limit.rlim_cur);
    return CM_OK;
  }
  struct rlimit raised = limit;
  raised.rlim_cur = static_cast<rlim_t>(aMaxNum);
  if (setrlimit(aResource, &raised) == 0) return CM_OK;
  if (errno == EPERM) {
    CM_WARNING_TRACE(
        "CCmEventHandlerRepository::SetRlimit, setrlimit() failed. you should use superuser to "
        "setrlimit(RLIMIT_NOFILE)!");
    aActualNum = static_cast<int>(limit.rlim_cur);
    return CM_OK;
  }
  CM_WARNING_TRACE("CCmEventHandlerRepository::SetRlimit, setrlimit() failed! err=" << static_cast<long>(errno));
  return CM_ERROR_UNEXPECTED;
}

CmResultCode CCmEventHandlerRepository::Open() {
  CM_ASSERTE_RETURN_AT(kSource, !m_bOpen, CM_ERROR_ALREADY_INITIALIZED);
  const CmResultCode rv = SetRlimit(RLIMIT_NOFILE, 2048, m_nMaxHandler);
  if (CM_FAILED(rv)) return rv;
  // A starting size only; Bind enlarges the table when a higher descriptor arrives.
  m_pHandlers.assign(64, CElement());
  m_bOpen = true;
  return CM_OK;
}

CmResultCode CCmEventHandlerRepository::Close() {
  m_pHandlers.clear();
  m_pHandlers.shrink_to_fit();
  m_bOpen = false;
  m_nMaxHandler = 0;
  return CM_OK;
}

// Returns the highest descriptor entered, or -1 if there was none, as needed for the first
// argument of select.
int CCmEventHandlerRepository::FillFdSets(fd_set& aRead, fd_set& aWrite, fd_set&) {
  int maxFd = -1;
  for (const CElement& ele : m_pHandlers) {
    if (ele.IsCleared()) continue;
    const int fd = ele.m_pEh->GetHandle();
    // FD_SET beyond FD_SETSIZE would write outside the set, so such descriptors are left out.
    if (fd < 0 || fd >= FD_SETSIZE) continue;
    if (ele.m_Mask & 0x7) FD_SET(fd, &aRead);
    if (ele.m_Mask & 0xA) FD_SET(fd, &aWrite);
    if (fd > maxFd) maxFd = fd;
  }
  return maxFd;
}

// Hands out a copy, so the result stays usable when a handler callback resizes or clears the
// table. aEle is left untouched unless the result is CM_OK.
CmResultCode CCmEventHandlerRepository::Find(int aFd, CElement& aEle) {
  if (!m_bOpen) return CM_ERROR_NOT_INITIALIZED;
  CM_ASSERTE_RETURN_AT(kSource, IsVaildHandle(aFd), CM_ERROR_INVALID_ARG);
  if (static_cast<size_t>(aFd) >= m_pHandlers.size() || m_pHandlers[aFd].IsCleared()) return CM_ERROR_NOT_FOUND;
  aEle = m_pHandlers[aFd];
  return CM_OK;
}

CmResultCode CCmEventHandlerRepository::Bind(int aFd, const CElement& aEle) {
  CM_ASSERTE_RETURN_AT(kSource, IsVaildHandle(aFd), CM_ERROR_INVALID_ARG);
  CM_ASSERTE_RETURN_AT(kSource, !aEle.IsCleared(), CM_ERROR_INVALID_ARG);
  CM_ASSERTE_RETURN_AT(kSource, m_bOpen, CM_ERROR_NOT_INITIALIZED);
  // Doubles until the descriptor fits, so descriptor 200 in a table of 64 leads to 128 and then
  // 256 entries.
  if (static_cast<size_t>(aFd) >= m_pHandlers.size()) {
    size_t size = m_pHandlers.size() ? m_pHandlers.size() : 64;
    while (size <= static_cast<size_t>(aFd)) size *= 2;
    m_pHandlers.resize(size);
  }
  // CM_ERROR_FOUND tells the caller that an entry was replaced; the new one is stored all the
  // same.
  const bool had = !m_pHandlers[aFd].IsCleared();
  m_pHandlers[aFd] = aEle;
  return had ? CM_ERROR_FOUND : CM_OK;
}

CmResultCode CCmEventHandlerRepository::UnBind(int aFd) {
  CM_ASSERTE_RETURN_AT(kSource, IsVaildHandle(aFd), CM_ERROR_INVALID_ARG);
  CM_ASSERTE_RETURN_AT(kSource, m_bOpen, CM_ERROR_NOT_INITIALIZED);
  // A descriptor beyond the table was not bound, so there is nothing to clear and the call
  // succeeds.
  if (static_cast<size_t>(aFd) < m_pHandlers.size()) m_pHandlers[aFd].Clear();
  return CM_OK;
}

// ---- CCmReactorBase ----

CCmReactorBase::CCmReactorBase(long aProperty) : m_lProperty(aProperty) { CCmStopFlag::SetStopFlag(); }

CCmReactorBase::~CCmReactorBase() {
  delete m_pTimerQueue;
  m_pTimerQueue = nullptr;
}

// Prepares the parts that do not depend on epoll. Thread ownership is set to the calling thread,
// so Open belongs on the thread that will run the loop.
CmResultCode CCmReactorBase::Open() {
  CCmEventQueueUsingMutex::Reset2CurrentThreadId();
  CCmStopFlag::m_Est.Reset2CurrentThreadId();
  m_EstOwner.Reset2CurrentThreadId();
  if (!m_pTimerQueue) m_pTimerQueue = new CCmTimerQueueOrderedList(nullptr);
  return m_EhRepository.Open();
}

// Ties a handler to the descriptor it reports through GetHandle, which must therefore be open
// already. Repeating an identical registration only logs a warning and succeeds.
CmResultCode CCmReactorBase::RegisterHandler(ACmEventHandler* aEh, long aMask) {
  CM_ASSERTE_RETURN_AT(kSource, aEh, CM_ERROR_INVALID_ARG);
  if ((aMask & ACmEventHandler::ALL_EVENTS_MASK) == 0) {
    CM_WARNING_TRACE_THIS("CCmReactorBase::RegisterHandler, NULL_MASK. aMask=" << aMask);
    return CM_ERROR_INVALID_ARG;
  }
  const int fdNew = aEh->GetHandle();
  CCmEventHandlerRepository::CElement eleFind;
  const CmResultCode rvFind = m_EhRepository.Find(fdNew, eleFind);
  const long bits = aMask & ACmEventHandler::ALL_EVENTS_MASK;
  if (CM_SUCCEEDED(rvFind) && eleFind.m_pEh == aEh && eleFind.m_Mask == bits) {
    CM_WARNING_TRACE_THIS("CCmReactorBase::RegisterHandler, mask is equal. aEh=" << static_cast<const void*>(aEh)
                          << " aMask=" << aMask << " fdNew=" << static_cast<long>(fdNew)
                          << " rv=" << static_cast<long>(rvFind));
    return CM_OK;
  }
  // Registration with the operating system comes first, so a failure there leaves no table entry.
  // If the slot is already occupied, only the table entry is replaced.
  if (eleFind.IsCleared()) {
    const CmResultCode rv = OnHandleRegister(fdNew, aMask & 0x23F, aEh);
    if (CM_FAILED(rv)) return rv;
  }
  const CmResultCode rv = m_EhRepository.Bind(fdNew, CCmEventHandlerRepository::CElement(aEh, bits));
  // Replacing an existing entry comes back as CM_ERROR_FOUND, passed on from Bind, although the
  // new mask is in place.
  return rv;
}

CmResultCode CCmReactorBase::RemoveHandler(ACmEventHandler* aEh, long aMask) {
  CM_ASSERTE_RETURN_AT(kSource, aEh, CM_ERROR_INVALID_ARG);
  if ((aMask & ACmEventHandler::ALL_EVENTS_MASK) == 0) {
    CM_WARNING_TRACE_THIS("CCmReactorBase::RemoveHandler, NULL_MASK. aMask=" << aMask);
    return CM_ERROR_INVALID_ARG;
  }
  const int fd = aEh->GetHandle();
  CCmEventHandlerRepository::CElement eleFind;
  const CmResultCode rv = m_EhRepository.Find(fd, eleFind);
  if (CM_FAILED(rv)) return rv;
  // Whoever removes a handler this way gets no OnClose call; that callback is reserved for
  // removals made by ProcessHandleEvent.
  return RemoveHandleWithoutFinding_i(fd, eleFind, aMask & ~static_cast<long>(ACmEventHandler::CALL_ONCLOSE_MASK));
}

CmResultCode CCmReactorBase::RemoveHandleWithoutFinding_i(int aFd, const CCmEventHandlerRepository::CElement& aHe,
                                                          long aMask) {
  // Removing one of two registered events leaves the other: the table entry gets the smaller mask
  // and the handler stays. Only when no bit remains is the descriptor taken out completely.
  const long maskNew = aHe.m_Mask & ~(aMask & ACmEventHandler::ALL_EVENTS_MASK);
  if (maskNew == aHe.m_Mask) {
    CM_WARNING_TRACE_THIS("CCmReactorBase::RemoveHandleWithoutFinding_i, mask is equal. aMask=" << aMask);
    return CM_OK;
  }
  if (maskNew != 0) {
    const CmResultCode rv = m_EhRepository.Bind(aFd, CCmEventHandlerRepository::CElement(aHe.m_pEh, maskNew));
    // Replacing the entry is exactly what is wanted here, so CM_ERROR_FOUND counts as success.
    return rv == CM_ERROR_FOUND ? CM_OK : rv;
  }
  const CmResultCode rv = m_EhRepository.UnBind(aFd);
  if (CM_FAILED(rv))
    CM_WARNING_TRACE_THIS("CCmReactorBase::RemoveHandleWithoutFinding_i, UnBind() failed! aFd="
                          << static_cast<long>(aFd) << " aMask=" << aMask << " rv=" << static_cast<long>(rv));
  OnHandleRemoved(aFd);
  // Comes last because the handler may close the descriptor, register again or delete itself in
  // OnClose. By then the table and epoll have already let go of it.
  if (aMask & ACmEventHandler::CALL_ONCLOSE_MASK) aHe.m_pEh->OnClose(aFd, aHe.m_Mask);
  return CM_OK;
}

CmResultCode CCmReactorBase::Close() {
  delete m_pTimerQueue;
  m_pTimerQueue = nullptr;
  m_EhRepository.Close();
  // Other threads may still be posting, so the queue is emptied under its mutex.
  CCmScopedLock lock(GetMutex());
  DestoryPendingEvents();
  return CM_OK;
}

// Queues an event for the loop thread and takes it over, even when the reactor is stopped: it is
// then destroyed at once and must not be used again.
CmResultCode CCmReactorBase::PostEvent(ICmEvent* aEvent, EPriority aPriority) {
  CM_ASSERTE_RETURN_AT(kSource, aEvent, CM_ERROR_INVALID_ARG);
  if (IsFlagStopped()) {
    ::CmAssertFailed(kSource, __LINE__, "!CCmStopFlag::m_bStoppedFlag");
    aEvent->OnDestorySelf();
    return CM_ERROR_NOT_INITIALIZED;
  }
  uint32_t oldSize = 0;
  const CmResultCode rv = PostEventWithOldSize(aEvent, aPriority, &oldSize);
  const bool failedBefore = m_bNotifyFailed.load(std::memory_order_acquire) != 0;
  // Only the post that finds the queue empty wakes the loop. Three quick posts see old sizes 0, 1
  // and 2 and send one record. If an earlier wake-up failed, the loop may be asleep over a filled
  // queue, so the next post tries again.
  if ((oldSize == 0 && CM_SUCCEEDED(rv)) || failedBefore) {
    if (failedBefore && oldSize != 0)
      CM_WARNING_TRACE_THIS("CCmReactorBase::PostEvent dwOldSize = " << static_cast<unsigned long>(oldSize));
    const CmResultCode rvNotify = NotifyHandler(nullptr, ACmEventHandler::EVENTQUEUE_MASK);
    m_bNotifyFailed.store(CM_FAILED(rvNotify) ? 1 : 0, std::memory_order_release);
    // A failed wake-up is reported to the caller although the event is still in the queue.
    return rvNotify;
  }
  return rv;
}

// Asks for another round of queued events through the notify path. CCmReactorEpoll replaces this
// with a flag, as it is already on the loop's thread.
CmResultCode CCmReactorBase::RearmEventQueue() {
  const CmResultCode rv = NotifyHandler(nullptr, ACmEventHandler::EVENTQUEUE_MASK);
  m_bNotifyFailed.store(CM_FAILED(rv) ? 1 : 0, std::memory_order_release);
  return rv;
}

CmResultCode CCmReactorBase::ScheduleTimer(ICmTimerHandler* aEh, void* aToken, const CCmTimeValue& aInterval,
                                           unsigned aCount) {
  // The queue exists from Open to Close; outside that span timers are refused.
  if (!m_pTimerQueue) {
    CM_WARNING_TRACE_THIS("CCmReactorBase::ScheduleTimer, m_pTimerQueue not inited or closed.");
    return CM_ERROR_NOT_INITIALIZED;
  }
  return m_pTimerQueue->ScheduleTimer(aEh, aToken, aInterval, aCount);
}

CmResultCode CCmReactorBase::CancelTimer(ICmTimerHandler* aEh) {
  if (!m_pTimerQueue) {
    CM_WARNING_TRACE_THIS("CCmReactorBase::CancelTimer, m_pTimerQueue not inited or closed.");
    return CM_ERROR_NOT_INITIALIZED;
  }
  return m_pTimerQueue->CancelTimer(aEh);
}

// Expires due timers and logs a warning when their callbacks together held the thread longer than
// s_tvReportInterval.
CmResultCode CCmReactorBase::ProcessTimerTick() {
  CM_ASSERTE_RETURN_AT(kSource, m_pTimerQueue, CM_ERROR_NOT_INITIALIZED);
  const CCmTimeValue start = CCmTimeValue::GetTimeOfDay();
  m_pTimerQueue->CheckExpire(nullptr);
  const CCmTimeValue took = CCmTimeValue::GetTimeOfDay() - start;
  if (took > s_tvReportInterval)
    CM_WARNING_TRACE_THIS("CCmReactorBase::ProcessTimerTick, report, sec=" << static_cast<long>(took.GetSec())
                          << " usec=" << static_cast<long>(took.GetUsec()));
  return CM_OK;
}

// The central dispatcher. Descriptor -1 stands for the event queue, others are looked up in the
// table. aNotified marks a call made for a record and not for socket readiness; it suppresses the
// warning about events that were not registered. Returns CM_ERROR_FAILURE once the handler is to
// be dropped.
CmResultCode CCmReactorBase::ProcessHandleEvent(int aFd, long aMask, long aReason, int aNotified, int aDropConnect) {
  if (aFd == -1) {
    // At most five per wake-up, taken without allocating.
    ICmEvent* batch[5];
    uint32_t taken = 0;
    uint32_t remain = 0;
    {
      // The mutex covers just the taking. Events run after it is released, so they can post
      // further events without blocking on it.
      CCmScopedLock lock(GetMutex());
      while (taken < 5 && PopOnePendingEvent(batch[taken], &remain) == CM_OK) ++taken;
    }
    for (uint32_t i = 0; i < taken; ++i) ProcessOneEvent(batch[i]);
    // With 12 events queued, three rounds take 5, 5 and 2, and sockets and timers get their turn
    // in between.
    if (remain > 0) RearmEventQueue();
    return CM_OK;
  }
  const CCmTimeValue start = CCmTimeValue::GetTimeOfDay();
  CCmEventHandlerRepository::CElement eleFind;
  CmResultCode rv = m_EhRepository.Find(aFd, eleFind);
  if (CM_FAILED(rv)) {
    if (!aDropConnect)
      CM_WARNING_TRACE_THIS("CCmReactorBase::ProcessHandleEvent, handle not registed. aFd="
                            << static_cast<long>(aFd) << " aMask=" << aMask << " aReason=" << aReason
                            << " rv=" << static_cast<long>(rv));
    return rv;
  }
  bool remove = false;
  if (aMask & ACmEventHandler::CLOSE_MASK) {
    remove = true;
  } else {
    // Only events the handler registered for are delivered, whatever readiness was reported.
    const long active = eleFind.m_Mask & aMask;
    if (!active && !aNotified) {
      CM_WARNING_TRACE_THIS("CCmReactorBase::ProcessHandleEvent, mask not registed. aFd="
                            << static_cast<long>(aFd) << " aMask=" << aMask << " m_Mask=" << eleFind.m_Mask
                            << " aReason=" << aReason);
      return CM_OK;
    }
    // A pending connect is given up on request: the handler is removed and learns of it through
    // OnClose.
    if (aDropConnect && (active & ACmEventHandler::CONNECT_MASK)) {
      CM_WARNING_TRACE_THIS("CCmReactorBase::ProcessHandleEvent, drop connect. aFd="
                            << static_cast<long>(aFd) << " aMask=" << aMask << " m_Mask=" << eleFind.m_Mask);
      remove = true;
    } else {
      int nOnCall = 0;
      bool inputCalled = false;
      if (active & (ACmEventHandler::ACCEPT_MASK | ACmEventHandler::READ_MASK)) {
        // Handler results: 0 means go on, -2 means the operation would block, and other values ask
        // for removal.
        nOnCall = eleFind.m_pEh->OnInput(aFd);
        inputCalled = true;
      }
      // Output follows input only if input did not ask for removal, so the handler must still
      // exist when OnInput returns 0 or -2. The output result then replaces that of the input.
      if ((active & (ACmEventHandler::CONNECT_MASK | ACmEventHandler::WRITE_MASK)) &&
          (!inputCalled || nOnCall == 0 || nOnCall == -2)) {
        nOnCall = eleFind.m_pEh->OnOutput(aFd);
      }
      if (nOnCall == 0) {
        rv = CM_OK;
      } else if (nOnCall == -2) {
        rv = CM_ERROR_WOULD_BLOCK;
      } else {
        remove = true;
      }
    }
  }
  if (remove) {
    if (aMask & ACmEventHandler::CLOSE_MASK) {
      // No callback has run on this path, so the entry found above is still current.
      RemoveHandleWithoutFinding_i(aFd, eleFind,
                                   ACmEventHandler::ALL_EVENTS_MASK | ACmEventHandler::CALL_ONCLOSE_MASK);
    } else {
      CCmEventHandlerRepository::CElement again;
      // The callback may have removed itself or put another handler on the same descriptor.
      // Looking it up again prevents closing a handler that did not fail.
      if (CM_SUCCEEDED(m_EhRepository.Find(aFd, again)) && again.m_pEh == eleFind.m_pEh)
        RemoveHandleWithoutFinding_i(aFd, again,
                                     ACmEventHandler::ALL_EVENTS_MASK | ACmEventHandler::CALL_ONCLOSE_MASK);
    }
    rv = CM_ERROR_FAILURE;
  }
  const CCmTimeValue took = CCmTimeValue::GetTimeOfDay() - start;
  if (took > s_tvReportInterval)
    CM_WARNING_TRACE_THIS("CCmReactorBase::ProcessHandleEvent, report, sec="
                          << static_cast<long>(took.GetSec()) << " usec=" << static_cast<long>(took.GetUsec())
                          << " aFd=" << static_cast<long>(aFd) << " aMask=" << aMask << " maskFind=" << eleFind.m_Mask
                          << " ehFind=" << static_cast<const void*>(eleFind.m_pEh) << " aReason=" << aReason);
  return rv;
}

// ---- CCmReactorNotifyPipe ----

CCmReactorNotifyPipe::~CCmReactorNotifyPipe() { Close(); }

// Creates the pair and registers its read end. The reactor must be able to accept registrations by
// now, so CCmReactorEpoll::Open creates the epoll descriptor first.
CmResultCode CCmReactorNotifyPipe::Open(CCmReactorBase* aReactor) {
  m_pReactor = aReactor;
  CM_ASSERTE_RETURN_AT(kNotifySource, m_pReactor, CM_ERROR_INVALID_ARG);
  CmResultCode rv;
  {
    std::lock_guard<std::mutex> lock(m_PipeMutex);
    rv = m_PipeNotify.Open(65535);
  }
  if (CM_SUCCEEDED(rv)) {
    CCmIPCBase readEnd;
    readEnd.SetHandle(m_PipeNotify.GetReadHandle());
    // Only the read end is non-blocking: a read without data must not stall the loop, whereas a
    // sender may wait for room.
    if (readEnd.Enable(CCmIPCBase::NON_BLOCK) != 0) {
      CM_ERROR_TRACE_THIS("CCmReactorNotifyPipe::Open, Enable(NON_BLOCK) failed! err=" << static_cast<long>(errno));
      rv = CM_ERROR_NETWORK_SOCKET_ERROR;
    }
  }
  if (CM_SUCCEEDED(rv)) rv = m_pReactor->RegisterHandler(this, READ_MASK);
  if (CM_SUCCEEDED(rv)) {
    CM_INFO_TRACE_THIS("CCmReactorNotifyPipe::Open, read_fd=" << static_cast<long>(m_PipeNotify.GetReadHandle())
                       << " write_fd=" << static_cast<long>(m_PipeNotify.GetWriteHandle()));
    return CM_OK;
  }
  Close();
  return rv;
}

// Leaves the reactor before the descriptors are closed, since epoll can only remove an open one.
// Calling it again, or after a failed Open, does nothing further.
CmResultCode CCmReactorNotifyPipe::Close() {
  const int fdRead = m_PipeNotify.GetReadHandle();
  if (m_pReactor && fdRead != -1) m_pReactor->RemoveHandler(this, ALL_EVENTS_MASK);
  m_pReactor = nullptr;
  // A sender blocked on a full pipe holds the lock: shutting the read side
  // fails its send, so the lock comes free.
  if (fdRead != -1) ::shutdown(fdRead, SHUT_RD);
  std::lock_guard<std::mutex> lock(m_PipeMutex);
  return m_PipeNotify.Close();
}

// Sends one fixed-size record naming a descriptor and a mask; a null handler becomes descriptor
// -1, the event queue. May be called from other threads, and the mutex keeps Close from closing
// the write end during a send.
CmResultCode CCmReactorNotifyPipe::Notify(ACmEventHandler* aEh, long aMask) {
  int fdWrite = -1;
  ssize_t nSend = 0;
  int err = 0;
  {
    std::lock_guard<std::mutex> lock(m_PipeMutex);
    fdWrite = m_PipeNotify.GetWriteHandle();
    if (fdWrite != -1) {
      CBuffer record{};
      record.m_Fd = aEh ? aEh->GetHandle() : -1;
      record.m_Mask = aMask;
      // MSG_NOSIGNAL turns a closed read side into an EPIPE error; otherwise SIGPIPE could end the
      // process.
      nSend = ::send(fdWrite, &record, sizeof(record), MSG_NOSIGNAL);
      // Saved at once, because unlocking or tracing could overwrite errno before it is logged.
      err = errno;
    }
  }
  // Traced without the lock: a log callback may post to this reactor.
  if (fdWrite == -1) {
    CM_WARNING_TRACE_THIS("CCmReactorNotifyPipe::Notify, WriteHandle INVALID.");
    return CM_ERROR_NOT_INITIALIZED;
  }
  if (nSend < static_cast<ssize_t>(sizeof(CBuffer))) {
    CM_ERROR_TRACE_THIS("CCmReactorNotifyPipe::Notify, nSend=" << static_cast<long>(nSend)
                        << " fd=" << static_cast<long>(fdWrite) << " err=" << static_cast<long>(err));
    return CM_ERROR_UNEXPECTED;
  }
  return CM_OK;
}

// Handles one record per call. Further records keep the descriptor ready, so the next pass of the
// loop picks them up.
int CCmReactorNotifyPipe::OnInput(int) {
  CBuffer record{};
  const int fdRead = m_PipeNotify.GetReadHandle();
  const ssize_t nRecv = ::recv(fdRead, &record, sizeof(record), 0);
  if (nRecv < static_cast<ssize_t>(sizeof(record))) {
    CM_ERROR_TRACE_THIS("CCmReactorNotifyPipe::OnInput, nRecv=" << static_cast<long>(nRecv)
                        << " fd=" << static_cast<long>(fdRead) << " err=" << static_cast<long>(errno));
    // Reports success even after a failed read, as another value would make the dispatcher remove
    // the pipe and cut off all wake-ups.
    return 0;
  }
  // A record naming the pipe itself was sent only to end epoll_wait.
  if (record.m_Fd == fdRead) return 0;
  if (m_pReactor) m_pReactor->ProcessHandleEvent(record.m_Fd, static_cast<long>(record.m_Mask), 0, 1, 0);
  return 0;
}

// ---- CCmReactorEpoll ----

CCmReactorEpoll::CCmReactorEpoll() : CCmReactorBase(1) {}

// Close has to run here and not in the base destructor, where the overridden OnHandleRemoved could
// no longer be reached.
CCmReactorEpoll::~CCmReactorEpoll() { Close(); }

// The order matters: the table must exist before a handler is bound, and the epoll descriptor
// before m_Notify registers itself. The start flag comes after both, so no event is accepted
// before a wake-up can work. After a failure Close undoes the steps already taken.
CmResultCode CCmReactorEpoll::Open() {
  CM_ASSERTE_RETURN_AT(kEpollSource, m_fdEpoll == CM_INVALID_HANDLE, CM_ERROR_ALREADY_INITIALIZED);
  CmResultCode rv = CCmReactorBase::Open();
  if (CM_SUCCEEDED(rv)) {
    m_fdEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_fdEpoll < 0) {
      CM_ERROR_TRACE_THIS("CCmReactorKqueue::Open,kqueue() failed!,m_fdKqueue="
                          << static_cast<long>(m_fdEpoll) << ",err=" << static_cast<long>(errno));
      m_fdEpoll = CM_INVALID_HANDLE;
      rv = CM_ERROR_FAILURE;
    }
  }
  if (CM_SUCCEEDED(rv)) rv = m_Notify.Open(this);
  if (CM_SUCCEEDED(rv)) {
    CCmEventQueueBase::m_bStopped.store(0, std::memory_order_release);
    SetStartFlag();
    // A manual test clock wakes the loop so that it re-checks its timers.
    CmClock::AddWaker(this, [this]() { m_Notify.Notify(&m_Notify, 0); });
    CM_INFO_TRACE_THIS("CCmReactorKqueue::Open,successful, max_handle="
                       << static_cast<long>(m_EhRepository.GetMaxHandlers())
                       << " m_fdKqueue=" << static_cast<long>(m_fdEpoll));
    return CM_OK;
  }
  Close();
  CM_ERROR_TRACE_THIS("CCmReactorKqueue::Open, failed! rv=" << static_cast<long>(rv));
  return rv;
}

CmResultCode CCmReactorEpoll::NotifyHandler(ACmEventHandler* aEh, long aMask) {
  // Counts attempts, including failed ones. Relaxed order is enough because no other data depends
  // on the counter.
  m_nNotifyWrites.fetch_add(1, std::memory_order_relaxed);
  return m_Notify.Notify(aEh, aMask);
}

// Translates a handler mask into epoll interest. The first match wins, so a mask with both read
// and write arms only EPOLLIN, and a mask without a matching bit adds nothing to epoll.
CmResultCode CCmReactorEpoll::OnHandleRegister(int aFd, long aMask, ACmEventHandler*) {
  struct epoll_event ev {};
  ev.data.fd = aFd;
  bool connect = false;
  if (aMask & ACmEventHandler::CONNECT_MASK) {
    // A finished connect shows up as writable. The write half is taken away in RunEventLoop after
    // its first use.
    ev.events = EPOLLIN | EPOLLOUT;
    connect = true;
  } else if (aMask & (ACmEventHandler::ACCEPT_MASK | ACmEventHandler::READ_MASK)) {
    ev.events = EPOLLIN;
  } else if (aMask & ACmEventHandler::WRITE_MASK) {
    // EPOLLONESHOT silences the descriptor after one report; a socket with free send space would
    // otherwise wake the loop without pause.
    ev.events = EPOLLOUT | EPOLLONESHOT;
  } else {
    return CM_OK;
  }
  if (epoll_ctl(m_fdEpoll, EPOLL_CTL_ADD, aFd, &ev) != 0) {
    CM_INFO_TRACE_THIS("CCmReactorKqueue::OnHandleRegister,kevent set failed! m_fdKqueue="
                       << static_cast<long>(m_fdEpoll) << " err=" << static_cast<long>(errno));
    return CM_ERROR_FAILURE;
  }
  // m_ConnectArmed is indexed by descriptor and holds 1 while a connect still waits for its first
  // writable report.
  if (static_cast<size_t>(aFd) >= m_ConnectArmed.size()) m_ConnectArmed.resize(static_cast<size_t>(aFd) + 1, 0);
  m_ConnectArmed[aFd] = connect ? 1 : 0;
  return CM_OK;
}

void CCmReactorEpoll::OnHandleRemoved(int aFd) {
  if (m_fdEpoll != CM_INVALID_HANDLE) epoll_ctl(m_fdEpoll, EPOLL_CTL_DEL, aFd, nullptr);
  // Descriptor numbers are reused, so a leftover mark would wrongly treat the next socket as a
  // pending connect.
  if (aFd >= 0 && static_cast<size_t>(aFd) < m_ConnectArmed.size()) m_ConnectArmed[aFd] = 0;
}

// Each pass expires timers, waits for readiness, serves the ready descriptors and then drains
// queued events if a drain is pending. It returns CM_OK after a stop and CM_ERROR_FAILURE when
// epoll_wait fails for a reason other than EINTR.
CmResultCode CCmReactorEpoll::RunEventLoop() {
  CM_INFO_TRACE_THIS("CCmReactorKqueue::RunEventLoop,");
  struct epoll_event events[kMaxEpollEvents];
  while (!IsFlagStopped()) {
    CCmTimeValue wait = CCmTimeValue::s_tvMax;
    // Also shortens `wait` to the time until the next timer; if it stays at s_tvMax, no timer
    // limits the sleep and epoll_wait gets -1.
    if (m_pTimerQueue) m_pTimerQueue->CheckExpire(&wait);
    int timeoutMs = -1;
    if (m_bDrainPending) {
      timeoutMs = 0;  // events wait: only look at ready handles, then drain again
    } else if (wait != CCmTimeValue::s_tvMax) {
      // Rounded up: a remaining 1.2 ms becomes 2 ms. Rounding down would wake the loop before the
      // timer is due and make it spin with a timeout of 0.
      const int64_t ms = wait.GetMsecCeil();
      timeoutMs = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    const int n = epoll_wait(m_fdEpoll, events, kMaxEpollEvents, timeoutMs);
    if (n < 0) {
      // A signal delivered to this thread must not end the network loop.
      if (errno == EINTR) continue;
      CM_ERROR_TRACE_THIS("CCmReactorKqueue::RunEventLoop,kevent() failed! m_fdKqueue="
                          << static_cast<long>(m_fdEpoll) << " maxEventCount=" << static_cast<long>(kMaxEpollEvents)
                          << " err=" << static_cast<long>(errno));
      return CM_ERROR_FAILURE;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      const uint32_t what = events[i].events;
      // A hang-up together with readable data is not treated as closed yet, so the handler can
      // still fetch the last bytes. An error closes at once.
      if ((what & EPOLLERR) || ((what & EPOLLHUP) && !(what & EPOLLIN))) {
        CM_WARNING_TRACE_THIS("CCmReactorKqueue::RunEventLoop,handle is closed. flags="
                              << static_cast<unsigned long>(what) << " fd=" << static_cast<long>(fd));
        ProcessHandleEvent(fd, ACmEventHandler::CLOSE_MASK, CM_ERROR_NETWORK_SOCKET_CLOSE, 0, 0);
        continue;
      }
      CCmEventHandlerRepository::CElement ele;
      // Remembers who was registered before any callback of this descriptor runs, for the
      // comparison ahead of the output call.
      ACmEventHandler* before = CM_SUCCEEDED(m_EhRepository.Find(fd, ele)) ? ele.m_pEh : nullptr;
      if (what & (EPOLLIN | EPOLLHUP)) ProcessHandleEvent(fd, ACmEventHandler::ACCEPT_MASK | ACmEventHandler::CONNECT_MASK | ACmEventHandler::READ_MASK, 0, 0, 0);
      if (what & EPOLLOUT) {
        // Input may have removed or replaced the handler: output only for
        // the same registration.
        CCmEventHandlerRepository::CElement again;
        if (CM_FAILED(m_EhRepository.Find(fd, again)) || again.m_pEh != before) continue;
        // Read before the callback, which may change the mark. Afterwards the mark and the
        // registration are checked again, so a descriptor removed meanwhile is not armed anew.
        const bool wasConnect = static_cast<size_t>(fd) < m_ConnectArmed.size() && m_ConnectArmed[fd];
        ProcessHandleEvent(fd, ACmEventHandler::CONNECT_MASK | ACmEventHandler::WRITE_MASK, 0, 0, 0);
        if (wasConnect && static_cast<size_t>(fd) < m_ConnectArmed.size() && m_ConnectArmed[fd] &&
            CM_SUCCEEDED(m_EhRepository.Find(fd, again))) {
          // The connect write half fires once; the read half stays.
          struct epoll_event ev {};
          ev.data.fd = fd;
          // A connected socket is writable nearly all the time, so keeping EPOLLOUT under level
          // triggering would return from each wait immediately.
          ev.events = EPOLLIN;
          epoll_ctl(m_fdEpoll, EPOLL_CTL_MOD, fd, &ev);
          m_ConnectArmed[fd] = 0;
        }
      }
    }
    if (m_bDrainPending) {
      // Cleared before the drain, because ProcessHandleEvent sets it again through RearmEventQueue
      // when events remain. Clearing it afterwards would leave those events waiting.
      m_bDrainPending = false;
      ProcessHandleEvent(-1, ACmEventHandler::EVENTQUEUE_MASK, 0, 1, 0);
    }
  }
  return CM_OK;
}

CmResultCode CCmReactorEpoll::RearmEventQueue() {
  // The loop's own thread: no record through the pipe, the next pass drains.
  m_bDrainPending = true;
  return CM_OK;
}

// Only asks for the stop and does not wait for the loop to finish. The flags are set before the
// wake-up, so the awakened loop finds them at its next test; otherwise it could go back to sleep.
CmResultCode CCmReactorEpoll::StopEventLoop() {
  CM_INFO_TRACE_THIS("CCmReactorKqueue::StopEventLoop,calling");
  CCmEventQueueBase::SetStopFlag();
  CCmStopFlag::SetStopFlag();
  // A bare wake-up: the record names the pipe itself and is dropped.
  m_Notify.Notify(&m_Notify, 0);
  return CM_OK;
}

// Takes things down in reverse order of Open. The clock waker goes first because it uses m_Notify,
// and m_Notify goes before the epoll descriptor and the table, as its removal needs both. The loop
// must have ended by then; a second call finds nothing left to release.
CmResultCode CCmReactorEpoll::Close() {
  CmClock::RemoveWaker(this);
  m_Notify.Close();
  if (m_fdEpoll != CM_INVALID_HANDLE) {
    ::close(m_fdEpoll);
    m_fdEpoll = CM_INVALID_HANDLE;
  }
  return CCmReactorBase::Close();
}
