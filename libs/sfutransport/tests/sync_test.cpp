// Locks, events, semaphores and event queues.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CmClock.h"
#include "CmEventQueue.h"
#include "CmMutex.h"
#include "CmThreadTask.h"
#include "trace_capture.h"

namespace {

using sfutest::TraceCapture;

// Checks the primitives from the bottom up: a mutex seen by its holder and by other threads,
// events, a semaphore, then the event queues. Queue tests hand over heap-allocated RecordedEvents,
// which count firings and destructions in a Recorder that outlives them, so comparing the two
// counts shows what became of an event. Reporting tests move the library clock by hand, while send
// tests use a real owner thread. Where an interleaving matters, a gate event or a poll of the
// pending count fixes it, not a sleep.
TEST(Locks, RecursiveMutexRefusesASecondLockByItsHolder) {
  CCmMutexThreadRecursive mutex;
  EXPECT_EQ(CM_OK, mutex.Lock());
  // The holder gets a failure instead of a nested lock or a deadlock, and the refused call adds no
  // hold to be released later.
  EXPECT_EQ(CM_ERROR_FAILURE, mutex.Lock());
  {
    CCmScopedLock inner(mutex);  // neither blocks nor unlocks the outer hold
    EXPECT_EQ(CM_ERROR_FAILURE, inner.GetResult());
  }
  // Run after the scoped lock has ended: the mutex is still held, so its destructor did not
  // release a lock it never got.
  std::thread other([&] { EXPECT_EQ(CM_ERROR_FAILURE, mutex.TryLock()); });
  other.join();
  // One unlock is enough after two refused locks, as the next thread shows by taking the mutex.
  EXPECT_EQ(CM_OK, mutex.UnLock());
  std::thread after([&] {
    EXPECT_EQ(CM_OK, mutex.TryLock());
    mutex.UnLock();
  });
  after.join();
}

TEST(Events, AutoAndManualResetTable) {
  CCmTimeValue zero(0, 0);
  CCmTimeValue shortWait(0, 20000);
  {  // auto-reset signalled without waiter: one Wait passes, the next blocks
    // The first argument picks the kind: 0 resets itself when a Wait passes, 1 stays set.
    CCmEventThread ev(0, 0);
    ev.Signal();
    EXPECT_EQ(CM_OK, ev.Wait(&zero));
    EXPECT_EQ(CM_ERROR_TIMEOUT, ev.Wait(&shortWait));
  }
  {  // auto-reset signalled while a thread waits: it returns, the next blocks
    CCmEventThread ev(0, 0);
    std::atomic<CmResultCode> got{-1};
    std::thread waiter([&] { got = ev.Wait(nullptr); });
    // -1 means the waiter has not returned yet. The loop cannot see when the thread starts
    // waiting, so it signals until a result appears.
    while (got.load() == -1) {
      ev.Signal();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(CM_OK, got.load());
  }
  {  // manual reset stays set; Pulse clears; Reset is not supported
    CCmEventThread ev(1, 0);
    ev.Signal();
    EXPECT_EQ(CM_OK, ev.Wait(&zero));
    EXPECT_EQ(CM_OK, ev.Wait(&zero));
    // The refused Reset leaves the event set, as the next Wait shows; Pulse is what clears it
    // here.
    EXPECT_EQ(CM_ERROR_FAILURE, ev.Reset());
    EXPECT_EQ(CM_OK, ev.Wait(&zero));
    ev.Pulse();
    EXPECT_EQ(CM_ERROR_TIMEOUT, ev.Wait(&zero));
  }
  {  // a pulse releases a present manual-reset waiter
    CCmEventThread ev(1, 0);
    std::atomic<CmResultCode> got{-1};
    std::thread waiter([&] { got = ev.Wait(nullptr); });
    // A pulse leaves nothing set for a later waiter, so one sent before the thread waits is lost.
    // Hence it is repeated until the waiter returns.
    while (got.load() == -1) {
      ev.Pulse();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(CM_OK, got.load());
  }
}

// Every Wait that answers 0 matches exactly one Signal: nothing spurious,
// nothing lost to a waiter that has just timed out.
TEST(Events, AutoResetStressCountsEverySignal) {
  constexpr int kPairs = 100000;
  CCmEventThread ev(0, 0);
  // The acknowledgement keeps both sides in step. An auto-reset event holds one signal at most, so
  // two signals in a row without it could merge and spoil the count.
  CCmEventThread ack(0, 0);
  std::atomic<bool> done{false};
  int received = 0;
  std::thread waiter([&] {
    // A timeout of 50 microseconds makes the waiter give up constantly, so signals keep arriving
    // just as a Wait is timing out.
    CCmTimeValue tiny(0, 50);
    while (!done.load(std::memory_order_acquire) || received < kPairs) {
      if (ev.Wait(&tiny) == CM_OK) {
        ++received;
        ack.Signal();
      }
      if (received == kPairs) break;
    }
  });
  int lost = 0;
  for (int i = 0; i < kPairs; ++i) {
    ev.Signal();
    // Far longer than a handover takes; running into it counts as a lost signal.
    CCmTimeValue limit(5, 0);
    if (ack.Wait(&limit) != CM_OK) ++lost;
  }
  done.store(true, std::memory_order_release);
  waiter.join();
  EXPECT_EQ(0, lost);
  EXPECT_EQ(kPairs, received);
  CCmTimeValue zero(0, 0);
  // No signal may be left over once the counts match.
  EXPECT_EQ(CM_ERROR_TIMEOUT, ev.Wait(&zero));
}

TEST(Semaphore, PostNReleasesThreeWaiters) {
  CCmSemaphore sem(0);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] {
      if (sem.Lock() == CM_OK) ++passed;
    });
  // The order against the three Lock calls does not matter: counts posted early stay for threads
  // that arrive later. The joins return once all three have passed.
  EXPECT_EQ(CM_OK, sem.PostN(3));
  for (auto& t : threads) t.join();
  EXPECT_EQ(3, passed.load());
}

// ---- queues ----

struct Recorder {
  // Atomic because the owner thread of a queue writes these while the test thread reads them.
  std::atomic<int> fired{0};
  std::atomic<int> destroyed{0};
  std::atomic<pthread_t> destroyedOn{0};
};

// Must be created with new, since it deletes itself in OnDestorySelf. It keeps a reference to the
// Recorder, which therefore has to outlive it, and aResult is what a synchronous sender gets back.
class RecordedEvent : public ICmEvent {
 public:
  RecordedEvent(Recorder& aRec, CmResultCode aResult = 0, std::function<void()> aWork = {})
      : m_Rec(aRec), m_Result(aResult), m_Work(std::move(aWork)) {}
  CmResultCode OnEventFire() override {
    // Runs before the count goes up, so a raised fired means the work is finished.
    if (m_Work) m_Work();
    ++m_Rec.fired;
    return m_Result;
  }
  void OnDestorySelf() override {
    // The thread is stored before the count rises, and both before the delete, after which members
    // are gone.
    m_Rec.destroyedOn = pthread_self();
    ++m_Rec.destroyed;
    delete this;
  }

 private:
  Recorder& m_Rec;
  CmResultCode m_Result;
  std::function<void()> m_Work;
};

TEST(EventQueue, PopPendingAndStoppedQueue) {
  TraceCapture trace;
  CCmEventQueueUsingMutex queue;
  Recorder rec;
  for (int i = 0; i < 5; ++i) queue.PostEvent(new RecordedEvent(rec));
  CCmEventQueueBase::EventsType events;
  uint32_t remain = 0;
  // Takes at most the given number: 2 of 5 leaves 3. Asking for 5 when 3 are left still succeeds,
  // and an empty queue answers not found.
  EXPECT_EQ(CM_OK, queue.PopPendingEvents(events, 2, &remain));
  EXPECT_EQ(2u, events.size());
  EXPECT_EQ(3u, remain);
  EXPECT_EQ(CM_OK, queue.PopPendingEvents(events, 5, &remain));
  EXPECT_EQ(0u, remain);
  EXPECT_EQ(CM_ERROR_NOT_FOUND, queue.PopPendingEvents(events, 5, &remain));
  // Five firings show that the second pop appended its 3 events to the 2 already in the list.
  queue.ProcessEvents(events);
  EXPECT_EQ(5, rec.fired.load());
  EXPECT_EQ(5, rec.destroyed.load());
  queue.SetStopFlag();
  // A refused event is still consumed: it is destroyed without being fired, which takes destroyed
  // from 5 to 7. The caller must not delete it.
  EXPECT_EQ(CM_ERROR_NOT_INITIALIZED, queue.PostEvent(new RecordedEvent(rec)));
  EXPECT_EQ(CM_ERROR_NOT_INITIALIZED, queue.SendEvent(new RecordedEvent(rec)));
  EXPECT_EQ(5, rec.fired.load());
  EXPECT_EQ(7, rec.destroyed.load());
  EXPECT_TRUE(trace.Contains("CCmEventQueueBase::PostEvent, has been stopped."));
  EXPECT_TRUE(trace.Contains("CCmEventQueueBase::SendEvent, has been stopped."));
  // The null check comes before the stop check, as the queue is already stopped here.
  EXPECT_EQ(CM_ERROR_INVALID_ARG, queue.PostEvent(nullptr));
}

class ManualClock : public ::testing::Test {
 protected:
  void SetUp() override { CmClock::SetManualForTesting(true); }
  // Gives the real clock back to later tests in the same process.
  void TearDown() override { CmClock::SetManualForTesting(false); }
};

using EventQueueClock = ManualClock;

TEST_F(EventQueueClock, OverloadLineAtMostOncePerThreeSeconds) {
  TraceCapture trace;
  CCmEventQueueUsingMutex queue;
  Recorder rec;
  for (int i = 0; i < 101; ++i) queue.PostEvent(new RecordedEvent(rec));
  EXPECT_EQ(0u, trace.Count("CCmEventQueueBase::PostEvent, m_dwSize="));
  // Nothing is drained, so m_dwSize is the number posted. The 102nd post reports at 3001 ms, the
  // 103rd is silent 1000 ms later, and the 104th reports 3001 ms after the first line.
  CmClock::Advance(3001);
  queue.PostEvent(new RecordedEvent(rec));
  EXPECT_EQ(1u, trace.Count("CCmEventQueueBase::PostEvent, m_dwSize=102"));
  CmClock::Advance(1000);
  queue.PostEvent(new RecordedEvent(rec));
  EXPECT_EQ(1u, trace.Count("CCmEventQueueBase::PostEvent, m_dwSize="));
  CmClock::Advance(2001);
  queue.PostEvent(new RecordedEvent(rec));
  EXPECT_EQ(1u, trace.Count("CCmEventQueueBase::PostEvent, m_dwSize=104"));

  // A check that passes 3 s with few events waiting still starts the next
  // 3 s: an overload right after it is not reported until they are over.
  CCmEventQueueUsingMutex quiet;
  CmClock::Advance(3001);
  quiet.PostEvent(new RecordedEvent(rec));
  for (int i = 0; i < 150; ++i) quiet.PostEvent(new RecordedEvent(rec));
  // The queue holds 151 here. The 152nd post comes 2999 ms after the check and stays silent; 2 ms
  // more make it 3001, and the 153rd reports.
  CmClock::Advance(2999);
  quiet.PostEvent(new RecordedEvent(rec));
  EXPECT_EQ(2u, trace.Count("CCmEventQueueBase::PostEvent, m_dwSize="));
  CmClock::Advance(2);
  quiet.PostEvent(new RecordedEvent(rec));
  EXPECT_EQ(1u, trace.Count("CCmEventQueueBase::PostEvent, m_dwSize=153"));
}

TEST_F(EventQueueClock, SlowEventIsReportedAboveFiftyMilliseconds) {
  TraceCapture trace;
  CCmEventQueueUsingMutex queue;
  Recorder rec;
  // The work moves the clock while the event fires, so the measured duration is exact: 50 ms is
  // not reported, 60 ms is.
  queue.ProcessOneEvent(new RecordedEvent(rec, 0, [] { CmClock::Advance(50); }));
  EXPECT_EQ(0u, trace.Count("CCmEventQueueBase::ProcessOneEvent, report, sec="));
  queue.ProcessOneEvent(new RecordedEvent(rec, 0, [] { CmClock::Advance(60); }));
  EXPECT_EQ(1u, trace.Count("CCmEventQueueBase::ProcessOneEvent, report, sec=0 usec=60000 evtype=0"));
}

// A task thread owns the queue for the send tests.
class TaskThread : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, CCmThreadManager::Instance());
    ASSERT_EQ(CM_OK, CCmThreadManager::Instance()->CreateUserTaskThread(m_pThread));
  }
  void TearDown() override {
    // Null when a test has already taken its thread down. Otherwise the loop is stopped, the
    // thread joined, and then the object released.
    if (m_pThread) {
      m_pThread->Stop(nullptr);
      m_pThread->Join();
      m_pThread->Destory(0);
    }
  }
  ACmThread* m_pThread = nullptr;
};

TEST_F(TaskThread, SendEventBlocksUntilTheOwnerFiredItAndDestroyedIt) {
  Recorder rec;
  ICmEventQueue* queue = m_pThread->GetEventQueue();
  // The sender gets the event's own result. Both counts can be read right after, because the call
  // returns once the event is destroyed.
  EXPECT_EQ(1234, queue->SendEvent(new RecordedEvent(rec, 1234)));
  EXPECT_EQ(1, rec.fired.load());
  EXPECT_EQ(1, rec.destroyed.load());
  EXPECT_TRUE(pthread_equal(m_pThread->GetThreadId(), rec.destroyedOn.load()));
  // Sent from the owner itself: fired in place.
  Recorder inner;
  std::atomic<CmResultCode> innerResult{-1};
  // Queued instead, the inner send would make the owner wait for itself forever. The captured
  // locals stay valid because the outer send blocks.
  queue->SendEvent(new RecordedEvent(rec, 0, [&] { innerResult = queue->SendEvent(new RecordedEvent(inner, 77)); }));
  EXPECT_EQ(77, innerResult.load());
  EXPECT_EQ(1, inner.destroyed.load());
}

TEST_F(TaskThread, SenderIsReleasedWhenTheQueueStopsWithItsEventPending) {
  Recorder rec;
  ICmEventQueue* queue = m_pThread->GetEventQueue();
  CCmEventThread gate(0, 0);
  CCmEventThread entered(0, 0);
  // Hold the owner inside an event while the send is queued behind it.
  queue->PostEvent(new RecordedEvent(rec, 0, [&] {
    entered.Signal();
    gate.Wait(nullptr);
  }));
  // Once the owner is inside the gate event, that event no longer counts as pending, so the poll
  // below sees the sent one.
  entered.Wait(nullptr);
  std::atomic<CmResultCode> sendResult{-1};
  std::thread sender([&] { sendResult = queue->SendEvent(new RecordedEvent(rec, 5)); });
  while (queue->GetPendingEventsCount() < 1) std::this_thread::yield();
  m_pThread->Stop(nullptr);  // queues the stop behind the sent event and closes the queue
  // Opened after Stop, so the queue closes while the send is still pending.
  gate.Signal();
  sender.join();
  // The sent event ran before the stop event, or was discarded with 10009.
  EXPECT_TRUE(sendResult.load() == 5 || sendResult.load() == CM_ERROR_NOT_AVAILABLE) << sendResult.load();
  m_pThread->Join();
  m_pThread->Destory(0);
  // Keeps TearDown from stopping and releasing the thread a second time.
  m_pThread = nullptr;
}

// The discard path itself: a queue destroyed with a wrapper still pending.
TEST(EventQueue, DiscardedSendReleasesItsSenderWith10009) {
  Recorder rec;
  auto* queue = new CCmEventQueueUsingMutex;
  // No running thread owns the queue then, so the send is queued and blocks instead of firing in
  // place.
  queue->Reset2ThreadId(0);
  std::atomic<CmResultCode> sendResult{-1};
  std::thread sender([&] { sendResult = queue->SendEvent(new RecordedEvent(rec, 5)); });
  while (queue->GetPendingEventsCount() < 1) std::this_thread::yield();
  {
    // Discarding happens under the queue's mutex. The block ends before the join, so the lock is
    // not held while waiting for the sender.
    CCmScopedLock lock(queue->GetMutex());
    queue->DestoryPendingEvents();
  }
  sender.join();
  // The sender gets the discard code, not the 5 its event would have returned; the event is
  // destroyed once without firing.
  EXPECT_EQ(CM_ERROR_NOT_AVAILABLE, sendResult.load());
  EXPECT_EQ(0, rec.fired.load());
  EXPECT_EQ(1, rec.destroyed.load());
  delete queue;
}

TEST(EventQueue, SynchronousWrapperWithoutInnerEventFiresWith10005) {
  CCmEventQueueUsingMutex queue;
  auto* wrapper = new CCmEventSynchronous(nullptr, &queue);
  EXPECT_EQ(CM_ERROR_NULL_POINTER, wrapper->OnEventFire());
  // Taken before OnDestorySelf, so the result can be read from the state without touching the
  // wrapper again.
  auto state = wrapper->GetState();
  wrapper->OnDestorySelf();
  EXPECT_EQ(CM_ERROR_NULL_POINTER, CCmEventSynchronous::WaitResultAndDeleteThis(state));
}

}  // namespace
