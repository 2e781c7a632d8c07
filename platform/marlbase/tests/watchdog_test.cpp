// The watchdog on the fake clock, and the diagnosis of the jobs the
// framework's pools are running.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "beamora/testing/drain.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/watchdog/watchdog.h"

namespace {

using namespace std::chrono_literals;
using marl::base::threading::FakeClock;
using marl::base::threading::ThreadPoolExecutor;
using marl::base::watchdog::WatchdogManager;

TEST(Watchdog, FiresAfterItsLimitUnlessFed) {
  FakeClock clock;
  auto watchdog = WatchdogManager::GetInstance()->CreateWatchdog(30s);
  std::atomic<int> fired{0};
  std::atomic<int64_t> elapsedMs{0};
  auto connection = watchdog->onTimeout.Connect([&](std::chrono::nanoseconds elapsed) {
    // Stored before the counter goes up, so whoever sees the new count also sees the matching
    // elapsed time.
    elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    ++fired;
  });
  watchdog->Start();
  clock.Advance(20s);
  // Moves the time-out from 30 s to 50 s on the test's clock.
  watchdog->Feed();
  clock.Advance(20s);  // 20 s since the feed: quiet
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return fired != 0; }, 100ms));
  clock.Advance(10s);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return fired == 1; }));
  // Measured from the feed at 20 s to the time-out at 50 s; counted from Start it would be 50000.
  EXPECT_EQ(elapsedMs, 30000);
  clock.Advance(60s);  // after a time-out it stays quiet until armed again
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return fired != 1; }, 100ms));
  watchdog->Start();
  clock.Advance(30s);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return fired == 2; }));
  watchdog->Stop();
  connection.Disconnect();
}

TEST(Watchdog, TestingLimitAndDiagnosis) {
  // The testing limit overrides the 30 s asked for below. The manager is shared by the process, so
  // the nullopt call has to follow, or later watchdogs would keep 5 ms.
  WatchdogManager::GetInstance()->SetLimitForTesting(5ms);
  EXPECT_EQ(WatchdogManager::GetInstance()->CreateWatchdog(30s)->Limit(), 5ms);
  WatchdogManager::GetInstance()->SetLimitForTesting(std::nullopt);
  EXPECT_EQ(WatchdogManager::GetInstance()->CreateWatchdog(30s)->Limit(), 30s);

  auto executor = std::make_shared<ThreadPoolExecutor>("test.stuck", 1);
  std::promise<void> release;
  // Shared so that the job can hold its own copy of the future.
  auto released = release.get_future().share();
  std::atomic<bool> running{false};
  executor->Post(
      [&running, released] {
        running = true;
        released.wait();
      },
      "test.blocking.job");
  // The diagnosis lists running jobs, so the job must have begun, not merely been queued, before
  // it is taken.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return running.load(); }));
  const auto info = WatchdogManager::GetInstance()->GetDiagnoseInfo();
  EXPECT_NE(info.find("executor:[test.stuck]"), std::string::npos) << info;
  EXPECT_NE(info.find("task:[test.blocking.job] running for"), std::string::npos) << info;
  release.set_value();
  // Lets the released job finish first; otherwise the second diagnosis could still find it
  // running.
  beamora::testing::Drain(executor);
  EXPECT_EQ(WatchdogManager::GetInstance()->GetDiagnoseInfo().find("test.blocking.job"), std::string::npos);
  executor->Stop();
}

}  // namespace
