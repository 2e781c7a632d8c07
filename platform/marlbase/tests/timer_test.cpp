/*
 * Tests SteadyTimer and the clock it reads by moving time by hand, with one closing check on real
 * time. The fixture tests share a path: Start arms a timer, Advance posts the runs that fell due,
 * Drain lets the single executor thread work them off, and only then is the counter read. The
 * FakeClock tests look at the clock itself and at the waits that block on it. A FakeClock replaces
 * the time for the whole process while it lives, so each test holds its own and no two may
 * overlap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "marl/response.h"

using namespace std::chrono_literals;
using namespace marl::base::threading;
using beamora::testing::Drain;
using beamora::testing::WaitUntil;

namespace {

// Timers on the fake clock: each Advance posts the due runs, Drain lets the
// one-thread executor run them.
struct TimerFixture : ::testing::Test {
  // Declared first, so the fake time is in place before the executor is made and goes only after
  // the fixture has let go of it.
  FakeClock clock;
  std::shared_ptr<ThreadPoolExecutor> executor = std::make_shared<ThreadPoolExecutor>("test.timer", 1);
  std::atomic<int> runs{0};
  // The task points back at the fixture, so it must not run after the test has ended.
  SimpleTask Counter() {
    return SimpleTask([this] { ++runs; }, "test.timer.task");
  }
  // Answers the total since the test began, not the runs of this step, so expected values add up
  // from call to call.
  int RunsAfter(std::chrono::nanoseconds step) {
    clock.Advance(step);
    Drain(executor);
    return runs;
  }
};

}  // namespace

TEST_F(TimerFixture, OneShotRunsOncePerStart) {
  SteadyTimer timer(Counter(), executor, 20ms, 0ms, "test.oneshot");
  EXPECT_FALSE(timer.Started());
  timer.Start();
  EXPECT_TRUE(timer.Started());
  EXPECT_EQ(RunsAfter(19ms), 0);
  EXPECT_EQ(RunsAfter(1ms), 1);
  // The interval of 0 ms makes it a one-shot: three further delays pass and the total stays at 1.
  EXPECT_EQ(RunsAfter(60ms), 1);
  EXPECT_FALSE(timer.Started());
  timer.Start();  // a stopped or finished timer starts again
  EXPECT_EQ(RunsAfter(20ms), 2);
}

TEST_F(TimerFixture, PeriodicRunsOnItsExecutorOncePerIntervalUntilStopped) {
  // Goes false on the first run off the executor and never back, so one stray run fails the test.
  std::atomic<bool> onExecutor{true};
  auto task = std::make_shared<SimpleTask>(
      [&] {
        if (!executor->IsCurrentThread()) onExecutor = false;
        ++runs;
      },
      "test.periodic.task");
  // Without a separate delay, the first run also comes after one interval: 9 ms gives none, 30 ms
  // gives 3 and 130 ms gives 13.
  SteadyTimer timer(task, executor, 10ms, "test.periodic");
  timer.Start();
  EXPECT_EQ(RunsAfter(9ms), 0);
  EXPECT_EQ(RunsAfter(21ms), 3);
  EXPECT_EQ(RunsAfter(100ms), 13);  // one run per interval passed, none skipped
  timer.Stop();
  EXPECT_FALSE(timer.Started());
  EXPECT_EQ(RunsAfter(100ms), 13);
  EXPECT_TRUE(onExecutor);
}

TEST_F(TimerFixture, RestartWhileArmedCountsFromTheRestart) {
  SteadyTimer timer(Counter(), executor, 150ms, 0ms, "test.restart");
  timer.Start();
  EXPECT_EQ(RunsAfter(100ms), 0);
  timer.Start();  // re-arms: the first arming no longer fires
  // The clock now stands at 249 ms, past the 150 ms of the first arming, so a surviving one would
  // show here; the second is due at 250 ms.
  EXPECT_EQ(RunsAfter(149ms), 0);
  EXPECT_EQ(RunsAfter(1ms), 1);
  EXPECT_EQ(RunsAfter(100ms), 1);
}

TEST_F(TimerFixture, TickRacingAStopDoesNothing) {
  // Keep the executor busy so that the due run waits in its queue, then stop.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // The job holds the only thread until release is set, which keeps the timer's run behind it in
  // the queue.
  executor->Post(
      [&] {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
      },
      "test.busy");
  SteadyTimer timer(Counter(), executor, 5ms, 0ms, "test.race");
  timer.Start();
  clock.Advance(5ms);  // the run has been posted when Advance returns
  // Comes after the run was posted but before it could begin, so the run itself has to notice the
  // stop.
  timer.Stop();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex so that the waiting job can't miss it; if the job has yet to start
    // waiting, the predicate lets it straight through.
    release = true;
  }
  released.notify_all();
  Drain(executor);
  EXPECT_EQ(runs, 0);
}

TEST_F(TimerFixture, TaskLessTimerTakesItsTaskLaterAndDelaysApplyAtStart) {
  SteadyTimer timer(executor, 10ms, 0ms, "test.taskless");
  timer.Start();
  EXPECT_EQ(RunsAfter(10ms), 0);  // fires with no task: nothing happens
  timer.SetTask(Counter());
  timer.SetDelay(5ms);
  timer.SetInterval(5ms);
  EXPECT_EQ(RunsAfter(50ms), 0);  // the new settings wait for Start
  timer.Start();
  // Delay and interval are now both 5 ms, so runs fall at 5 ms and 10 ms after this Start.
  EXPECT_EQ(RunsAfter(10ms), 2);
  timer.Stop();
}

TEST_F(TimerFixture, DroppedRunCallsTheDropFunction) {
  std::atomic<int> dropped{0};
  // Stopped before the timer fires, so the run that falls due finds an executor that no longer
  // takes work.
  executor->Stop();
  SteadyTimer timer(SimpleTask([&] { ++runs; }, "test.drop.task", [&] { ++dropped; }), executor, 1ms, 0ms,
                    "test.drop");
  timer.Start();
  clock.Advance(1ms);
  // Read without a Drain: the drop function has already been called when Advance returns.
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(runs, 0);
}

TEST_F(TimerFixture, OneAdvanceRunsTheDueTimersInDueOrder) {
  struct Arming {
    const char* name;
    std::chrono::milliseconds delay;
  };
  // Listed out of due order on purpose; a1 and a2 share a delay, which shows that equal times run
  // in the order they were started.
  const std::vector<Arming> armings = {{"c", 30ms}, {"a1", 10ms}, {"b", 20ms}, {"a2", 10ms}, {"late", 31ms}};
  std::vector<std::string> order;  // written on the executor's one thread only
  std::vector<std::unique_ptr<SteadyTimer>> timers;
  for (const auto& arming : armings) {
    timers.push_back(std::make_unique<SteadyTimer>(
        SimpleTask([&order, name = std::string(arming.name)] { order.push_back(name); }, arming.name), executor,
        arming.delay, 0ms, arming.name));
    timers.back()->Start();
  }
  // Reaches the timer due at exactly 30 ms but not the one at 31 ms, which waits for the next
  // step.
  clock.Advance(30ms);
  Drain(executor);
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b", "c"}));
  clock.Advance(1ms);
  Drain(executor);
  EXPECT_EQ(order.back(), "late");
}

TEST_F(TimerFixture, ZeroDelayRunsWithoutAnAdvance) {
  SteadyTimer timer(Counter(), executor, 0ms, 0ms, "test.now");
  timer.Start();
  // Start alone leads to the run, on another thread, so the test polls for it instead of moving
  // the clock.
  EXPECT_TRUE(WaitUntil([&] { return runs == 1; }));
}

TEST(FakeClock, MovesOnlyWhenAdvancedAndHandsTheSteadyClockBack) {
  Clock::TimePoint start;
  {
    FakeClock clock;
    EXPECT_TRUE(Clock::IsFake());
    start = Clock::Now();
    EXPECT_EQ(clock.Now(), start);
    clock.Advance(1500ms);
    EXPECT_EQ(Clock::Now() - start, 1500ms);
    EXPECT_EQ(Clock::CoarseNow(), Clock::Now());
    // A negative step is ignored: the reading stays 1500 ms past the start, so fake time never
    // runs backwards.
    clock.Advance(-1s);
    EXPECT_EQ(Clock::Now() - start, 1500ms);
    EXPECT_THROW(FakeClock second, std::logic_error);
    EXPECT_TRUE(Clock::IsFake());
  }
  // The end of the scope destroyed the fake clock, and that alone brings real time back.
  EXPECT_FALSE(Clock::IsFake());
  const auto before = std::chrono::steady_clock::now();
  const auto now = Clock::Now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::chrono::steady_clock::now());
  // The coarse reading is the steady clock at most a tick (10 ms at the
  // slowest kernel rate) behind.
  const auto coarse = Clock::CoarseNow();
  EXPECT_LE(coarse, std::chrono::steady_clock::now());
  EXPECT_GE(coarse, now - 10ms);
}

namespace {

// Timed waits on the fake clock: each runs on its own thread and ends when
// the clock reaches its limit, not before.
struct TimedWait {
  const char* name;
  std::function<bool()> wait;  // answers whether it ended by timing out as expected
};

}  // namespace

TEST(FakeClock, TimedWaitsEndWhenTheClockReachesTheirLimit) {
  auto logic = std::make_shared<ThreadPoolExecutor>("test.clock.waits", 1);
  const std::vector<TimedWait> cases = {
      {"SleepFor on a plain thread",
       [] {
         Fiber::SleepFor(5s);
         return true;
       }},
      {"SleepFor in an executor job",
       [logic] {
         // The sleep happens inside a job on the executor while the calling thread waits for the
         // answer; only the sleep counts as a pending wait.
         return Fiber::Sync(
             [] {
               Fiber::SleepFor(5s);
               return true;
             },
             logic, "test.sleep");
       }},
      {"Promise::WaitFor", [] { return !Promise<int>().WaitFor(5s); }},
      {"Promise::WaitFor in an executor job",
       [logic] { return Fiber::Sync([] { return !Promise<void>().WaitFor(5s); }, logic, "test.promise"); }},
      {"WaitResponse",
       [] {
         auto promise = std::make_shared<std::promise<marl::Response<int>>>();
         return marl::WaitResponse(promise, 5s).code == marl::base::result::kSyncCallTimeout;
       }},
      {"FiberConditionVariable::WaitFor",
       [] {
         FiberMutex mutex;
         FiberConditionVariable cv;
         std::unique_lock<FiberMutex> lock(mutex);
         // The predicate never holds, so nothing but the limit can end the wait, and WaitFor then
         // answers false.
         return !cv.WaitFor(lock, 5s, [] { return false; });
       }},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    std::atomic<int> ended{0};
    std::atomic<bool> asExpected{false};
    std::thread waiter([&] {
      asExpected = c.wait();
      ++ended;
    });
    // The wait must be registered before the clock moves; one that began after an advance would
    // count its 5 s from the later time and still be blocked at the end.
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() == 1; })) << c.name;
    clock.Advance(4999ms);
    EXPECT_EQ(ended, 0) << c.name;
    clock.Advance(1ms);
    EXPECT_TRUE(WaitUntil([&] { return ended == 1; })) << c.name;
    waiter.join();
    EXPECT_TRUE(asExpected) << c.name;
  }
  logic->Stop();
}

TEST(SteadyClockTimer, RunsNoSoonerThanItsDelayOnRealTime) {
  auto executor = std::make_shared<ThreadPoolExecutor>("test.timer.real", 1);
  std::atomic<int> runs{0};
  SteadyTimer timer(SimpleTask([&] { ++runs; }, "test.real.task"), executor, 30ms, 0ms, "test.real");
  const auto started = std::chrono::steady_clock::now();
  timer.Start();
  ASSERT_TRUE(WaitUntil([&] { return runs == 1; }));
  // Only the lower bound is checked, because a loaded machine may deliver the run late but never
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
  executor->Stop();
}
