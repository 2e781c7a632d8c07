#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "marl/base/threading/fiber.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/timer.h"
#include "beamora/testing/wait.h"

using namespace std::chrono_literals;
using namespace marl::base::threading;
using beamora::testing::WaitUntil;

namespace {

struct TimerFixture : ::testing::Test {
  std::shared_ptr<ThreadPoolExecutor> executor = std::make_shared<ThreadPoolExecutor>("test.timer", 1);
  std::atomic<int> runs{0};
  SimpleTask Counter() {
    return SimpleTask([this] { ++runs; }, "test.timer.task");
  }
};

}  // namespace

TEST_F(TimerFixture, OneShotRunsOncePerStart) {
  SteadyTimer timer(Counter(), executor, 20ms, 0ms, "test.oneshot");
  EXPECT_FALSE(timer.Started());
  timer.Start();
  EXPECT_TRUE(timer.Started());
  ASSERT_TRUE(WaitUntil([&] { return runs == 1; }));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(timer.Started());
  timer.Start();  // a stopped or finished timer starts again
  ASSERT_TRUE(WaitUntil([&] { return runs == 2; }));
}

TEST_F(TimerFixture, PeriodicRunsOnItsExecutorUntilStopped) {
  std::atomic<bool> onExecutor{true};
  auto task = std::make_shared<SimpleTask>(
      [&] {
        if (!executor->IsCurrentThread()) onExecutor = false;
        ++runs;
      },
      "test.periodic.task");
  SteadyTimer timer(task, executor, 10ms, "test.periodic");
  timer.Start();
  ASSERT_TRUE(WaitUntil([&] { return runs >= 3; }));
  timer.Stop();
  EXPECT_FALSE(timer.Started());
  std::this_thread::sleep_for(30ms);  // a run posted before Stop may still be queued
  const int stoppedAt = runs;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs, stoppedAt);
  EXPECT_TRUE(onExecutor);
}

TEST_F(TimerFixture, RestartWhileArmedCountsFromTheRestart) {
  SteadyTimer timer(Counter(), executor, 150ms, 0ms, "test.restart");
  const auto started = std::chrono::steady_clock::now();
  timer.Start();
  std::this_thread::sleep_for(100ms);
  timer.Start();  // re-arms: the first arming no longer fires
  ASSERT_TRUE(WaitUntil([&] { return runs == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 240ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs, 1);
}

TEST_F(TimerFixture, TickRacingAStopDoesNothing) {
  // Keep the executor busy so that the due run waits in its queue, then stop.
  std::atomic<bool> release{false};
  executor->Post(
      [&] {
        while (!release) std::this_thread::sleep_for(1ms);
      },
      "test.busy");
  SteadyTimer timer(Counter(), executor, 5ms, 0ms, "test.race");
  timer.Start();
  std::this_thread::sleep_for(50ms);  // the tick has been posted by now
  timer.Stop();
  release = true;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs, 0);
}

TEST_F(TimerFixture, TaskLessTimerTakesItsTaskLaterAndDelaysApplyAtStart) {
  SteadyTimer timer(executor, 10ms, 0ms, "test.taskless");
  timer.Start();
  std::this_thread::sleep_for(40ms);  // fires with no task: nothing happens
  timer.SetTask(Counter());
  timer.SetDelay(5ms);
  timer.SetInterval(5ms);
  timer.Start();
  ASSERT_TRUE(WaitUntil([&] { return runs >= 2; }));
  timer.Stop();
}

TEST_F(TimerFixture, DroppedRunCallsTheDropFunction) {
  std::atomic<int> dropped{0};
  executor->Stop();
  SteadyTimer timer(SimpleTask([&] { ++runs; }, "test.drop.task", [&] { ++dropped; }), executor, 1ms, 0ms,
                    "test.drop");
  timer.Start();
  ASSERT_TRUE(WaitUntil([&] { return dropped == 1; }));
  EXPECT_EQ(runs, 0);
}
