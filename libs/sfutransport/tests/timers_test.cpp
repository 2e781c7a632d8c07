// Timer queues on the manual library clock, and timers of the network thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CmClock.h"
#include "CmReactor.h"
#include "CmThreadTask.h"
#include "CmTimerQueue.h"
#include "beamora/testing/wait.h"
#include "net_support.h"
#include "trace_capture.h"

namespace {

using beamora::testing::WaitUntil;
using sfutest::TraceCapture;

// Moves the manual clock to exact times and checks which timers fire, how often and in what order.
// The first tests call CheckExpire on a queue of their own, and their handlers write names into
// one shared log. The later ones use CCmTimerWrapperID, which relies on the timer queue of the
// calling thread, so they schedule and delete it inside events sent to that thread. Handlers and
// sinks live on the test's stack and have to outlast their timers.
struct Handler : ICmTimerHandler {
  explicit Handler(std::vector<std::string>* aLog, std::string aName) : log(aLog), name(std::move(aName)) {}
  void OnTimeout(const CCmTimeValue&, void*) override {
    log->push_back(name);
    ++count;
  }
  std::vector<std::string>* log;
  std::string name;
  int count = 0;
};

class Timers : public ::testing::Test {
 protected:
  void SetUp() override { CmClock::SetManualForTesting(true); }
  // Later tests in the process need the real clock again.
  void TearDown() override { CmClock::SetManualForTesting(false); }
  CCmTimeValue Ms(int64_t aMs) { return CCmTimeValue::FromMs(aMs); }
  std::vector<std::string> log;
};

TEST_F(Timers, OrderedListTable) {
  TraceCapture trace;
  CCmTimerQueueOrderedList queue;
  Handler a(&log, "a"), b(&log, "b"), c(&log, "c");
  CCmTimeValue remain;
  // empty queue
  EXPECT_EQ(0, queue.CheckExpire(&remain));
  // With nothing scheduled the remaining time is the maximum, not zero.
  EXPECT_EQ(CCmTimeValue::s_tvMax, remain);
  // replacing: only the new expiry fires
  EXPECT_EQ(CM_OK, queue.ScheduleTimer(&a, nullptr, Ms(100), 1));
  // The handler identifies the timer, and the found code reports a replacement, not a failure.
  // Nothing fires at 100, 200 ms remain, and the one firing comes at 300.
  EXPECT_EQ(CM_ERROR_FOUND, queue.ScheduleTimer(&a, nullptr, Ms(300), 1));
  CmClock::Advance(100);
  EXPECT_EQ(0, queue.CheckExpire(&remain));
  EXPECT_EQ(Ms(200), remain);
  CmClock::Advance(200);
  EXPECT_EQ(1, queue.CheckExpire(&remain));
  // equal expiries: newest first
  log.clear();
  queue.ScheduleTimer(&a, nullptr, Ms(50), 1);
  queue.ScheduleTimer(&b, nullptr, Ms(50), 1);
  CmClock::Advance(50);
  EXPECT_EQ(2, queue.CheckExpire(nullptr));
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), log);
  // interval 0: only a single firing is allowed
  EXPECT_EQ(CM_ERROR_INVALID_ARG, queue.ScheduleTimer(&c, nullptr, CCmTimeValue::s_tvZero, 2));
  EXPECT_TRUE(trace.Contains("Assert failed: aInterval > CCmTimeValue::s_tvZero || aCount == 1"));
  EXPECT_EQ(CM_OK, queue.ScheduleTimer(&c, nullptr, CCmTimeValue::s_tvZero, 1));
  // Due without moving the clock. After its last firing the timer has left the queue, so
  // cancelling finds nothing.
  EXPECT_EQ(1, queue.CheckExpire(nullptr));
  EXPECT_EQ(CM_ERROR_NOT_FOUND, queue.CancelTimer(&c));
  EXPECT_EQ(CM_ERROR_INVALID_ARG, queue.ScheduleTimer(nullptr, nullptr, Ms(1), 1));
}

TEST_F(Timers, BlockedPeriodicTimerFiresOnceAndKeepsItsBoundary) {
  CCmTimerQueueOrderedList queue;
  Handler a(&log, "a");
  // A count of 0 repeats until cancelled.
  queue.ScheduleTimer(&a, nullptr, Ms(100), 0);
  CmClock::Advance(350);
  CCmTimeValue remain;
  // The boundaries at 100, 200 and 300 have all passed by 350, yet they collapse into one firing.
  // The schedule is not shifted by the delay.
  EXPECT_EQ(1, queue.CheckExpire(&remain));
  EXPECT_EQ(Ms(50), remain);  // next due at 400, the first boundary after now
  CmClock::Advance(50);
  EXPECT_EQ(1, queue.CheckExpire(&remain));
  EXPECT_EQ(Ms(100), remain);
  EXPECT_EQ(CM_OK, queue.CancelTimer(&a));
}

TEST_F(Timers, CountsThreeAndEndless) {
  CCmTimerQueueOrderedList queue;
  Handler three(&log, "3"), endless(&log, "0");
  queue.ScheduleTimer(&three, nullptr, Ms(10), 3);
  queue.ScheduleTimer(&endless, nullptr, Ms(10), 0);
  for (int i = 0; i < 10; ++i) {
    CmClock::Advance(10);
    queue.CheckExpire(nullptr);
  }
  // Fires at 10, 20 and 30 and is then removed, while the endless one fires in all ten steps and
  // is the single timer left.
  EXPECT_EQ(3, three.count);
  EXPECT_EQ(10, endless.count);
  EXPECT_EQ(CM_ERROR_NOT_FOUND, queue.CancelTimer(&three));
  EXPECT_EQ(1u, queue.GetCountForTesting());
}

struct Sink : CCmTimerWrapperIDSink {
  void OnTimer(CCmTimerWrapperID*) override { ++fired; }
  // Atomic because the thread that runs the timer writes it while the test thread polls.
  std::atomic<int> fired{0};
};

TEST_F(Timers, WrapperOffTheRegistryIsRefused) {
  TraceCapture trace;
  ASSERT_NE(nullptr, CCmThreadManager::Instance());
  CmResultCode rv = 0;
  // A plain std::thread is not registered with the manager, so Schedule finds no timer queue for
  // it.
  std::thread unregistered([&] {
    CCmTimerWrapperID id;
    Sink sink;
    rv = id.Schedule(&sink, Ms(10), 1);
  });
  unregistered.join();
  EXPECT_EQ(CM_ERROR_NULL_POINTER, rv);
  EXPECT_TRUE(trace.Contains("CCmTimerWrapperID::Schedule, this thread doesn't suppport TimerQueue!"));
}

using sfutest::FnEvent;

// A far timer on the network thread fires once the manual clock passes it,
// without waiting for it in real time.
TEST_F(Timers, NetworkThreadTimerFiresAfterAdvance) {
  ICmEventQueue* network = CCmThreadManager::Instance()->GetThreadEventQueue(CCmThreadManager::TT_NETWORK);
  ASSERT_NE(nullptr, network);
  auto* id = new CCmTimerWrapperID;
  Sink sink;
  // SendEvent passes on what Schedule returns. The delay is one hour on the manual clock.
  ASSERT_EQ(CM_OK, network->SendEvent(new FnEvent([&] { return id->Schedule(&sink, Ms(3600 * 1000), 1); })));
  // Real time passes here while the manual clock stands still, so nothing may fire.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return sink.fired.load() > 0; }, std::chrono::milliseconds(50)));
  CmClock::Advance(3600 * 1000);
  EXPECT_TRUE(WaitUntil([&] { return sink.fired.load() == 1; }, std::chrono::seconds(5)));
  // The wrapper is deleted on the thread that runs its timer. The send blocks until that is done,
  // so the sink outlives it.
  network->SendEvent(new FnEvent([&] {
    delete id;
    return CM_OK;
  }));
}

// A task thread sleeping until a far timer still runs a posted event at once,
// and a due timer waits for at most five events.
TEST_F(Timers, TaskThreadServesTimersBetweenBatchesOfFive) {
  ACmThread* task = nullptr;
  ASSERT_EQ(CM_OK, CCmThreadManager::Instance()->CreateUserTaskThread(task));
  ICmEventQueue* queue = task->GetEventQueue();
  std::vector<std::string> order;
  // Guards order, which the task thread fills while the test thread polls its size.
  std::mutex mutex;
  CCmTimerWrapperID* id = nullptr;
  Sink sink;
  struct Noting : CCmTimerWrapperIDSink {
    std::function<void()> fn;
    void OnTimer(CCmTimerWrapperID*) override { fn(); }
  } noting;
  noting.fn = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back("timer");
  };
  CCmEventThread gate(0, 0), entered(0, 0);
  // Runs on the task thread, so the timer lands in that thread's queue. It cannot fall due before
  // the clock is advanced below.
  queue->SendEvent(new FnEvent([&] {
    id = new CCmTimerWrapperID;
    return id->Schedule(&noting, Ms(10), 1);
  }));
  queue->PostEvent(new FnEvent([&] {
    entered.Signal();
    gate.Wait(nullptr);
    return CM_OK;
  }));
  // From here the owner is held at the gate, so the posts below pile up behind it.
  entered.Wait(nullptr);
  for (int i = 0; i < 12; ++i)
    queue->PostEvent(new FnEvent([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(std::to_string(i));
      return CM_OK;
    }));
  // Advanced before the gate opens, so the due timer and all twelve events are waiting when the
  // owner resumes.
  CmClock::Advance(10);
  gate.Signal();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    // Twelve events and one timer.
    return order.size() == 13;
  }));
  // The index equals the number of events that ran before the timer: 0 if it came first, 5 after a
  // full batch.
  const auto pos = std::find(order.begin(), order.end(), "timer") - order.begin();
  EXPECT_LE(pos, 5) << "timer after " << pos << " events";
  // Done before Stop, because the queue takes no more events afterwards.
  queue->SendEvent(new FnEvent([&] {
    delete id;
    return CM_OK;
  }));
  task->Stop(nullptr);
  // Posts after the stop are refused and destroyed.
  EXPECT_EQ(CM_ERROR_NOT_INITIALIZED, queue->PostEvent(new FnEvent([] { return CM_OK; })));
  task->Join();
  task->Destory(0);
}

}  // namespace
