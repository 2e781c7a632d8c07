/*
 * Exercises the thread that runs modules periodically and executes posted tasks. TestModule counts
 * its cycles on that thread, while the test thread steers it through atomics and waits on events.
 * Cases cover timing, waking, deregistration from outside and inside a cycle, and stopping,
 * restarting and destroying the thread. Modules live on the test's stack, so each must be
 * deregistered, or its thread stopped, before the test returns.
 */
#include "rtckit/modules/utility/include/process_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "beamora/testing/wait.h"
#include "rtckit/rtc_base/event.h"

namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using std::chrono::milliseconds;

class TestModule : public webrtc::Module {
 public:
  int64_t TimeUntilNextProcess() override { return interval_ms.load(); }
  // Signals processed last, so a waiter that wakes up sees a finished cycle with in_process
  // already false.
  void Process() override {
    in_process = true;
    ++process_count;
    if (on_process) on_process();
    in_process = false;
    processed.Set();
  }
  // Receives the thread on attaching and nullptr on detaching, which is what the tests read back
  // from attached.
  void ProcessThreadAttached(webrtc::ProcessThread* thread) override {
    attached = thread;
    ++attach_calls;
  }

  std::atomic<int64_t> interval_ms{10};
  std::atomic<int> process_count{0};
  std::atomic<bool> in_process{false};
  std::atomic<webrtc::ProcessThread*> attached{nullptr};
  std::atomic<int> attach_calls{0};
  // Not atomic, unlike the fields above, so set it before RegisterModule() makes the module
  // visible to a running thread.
  std::function<void()> on_process;
  rtc::Event processed;
};

TEST(ProcessThreadTest, DeRegisterModuleWaitsForRunningProcess) {
  auto thread = webrtc::ProcessThread::Create("test_process");
  thread->Start();
  TestModule module;
  rtc::Event entered;
  module.interval_ms = 0;
  module.on_process = [&] {
    entered.Set();
    // Nobody sets this temporary event, so the wait is a plain 150 ms pause that keeps Process()
    // running while the test deregisters.
    rtc::Event().Wait(150);  // a long cycle
  };
  thread->RegisterModule(&module, RTC_FROM_HERE);
  ASSERT_TRUE(entered.Wait(5000));
  thread->DeRegisterModule(&module);
  // The cycle that was running has finished, and no other one starts.
  EXPECT_FALSE(module.in_process.load());
  const int count = module.process_count.load();
  // With an interval of 0 another cycle would start at once, so an unchanged count shows the
  // module is really gone.
  EXPECT_TRUE(StaysFalse([&] { return module.process_count.load() != count; }, milliseconds(60)));
  EXPECT_EQ(module.attached.load(), nullptr);
  thread->Stop();
}

TEST(ProcessThreadTest, RunsModuleAtItsIntervalAndAttachesIt) {
  auto thread = webrtc::ProcessThread::Create("test_process");
  TestModule module;
  module.interval_ms = 20;
  thread->RegisterModule(&module, RTC_FROM_HERE);
  EXPECT_EQ(module.attached.load(), nullptr) << "not attached before Start";
  thread->Start();
  // Read without waiting: attaching must be complete by the time Start() returns.
  EXPECT_EQ(module.attached.load(), thread.get());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return module.process_count.load() >= 5; }));
  // The count is taken before the clock is read below, so a delay between them only loosens the
  // limit. After 80 ms it allows 80 / 20 + 2 = 6 cycles.
  const int count = module.process_count.load();
  // One cycle per interval at most (the first at once, one in flight).
  EXPECT_LE(count, (std::chrono::steady_clock::now() - started) / milliseconds(20) + 2);
  thread->Stop();
  EXPECT_EQ(module.attached.load(), nullptr);
  const int after_stop = module.process_count.load();
  EXPECT_TRUE(StaysFalse([&] { return module.process_count.load() != after_stop; }, milliseconds(50)));
  thread->DeRegisterModule(&module);
}

TEST(ProcessThreadTest, WakeUpAsksTheModuleAgain) {
  auto thread = webrtc::ProcessThread::Create("test_process");
  thread->Start();
  TestModule module;
  module.interval_ms = 100000;
  thread->RegisterModule(&module, RTC_FROM_HERE);
  EXPECT_FALSE(module.processed.Wait(100));
  module.interval_ms = 0;
  // The thread is still sleeping on the 100 s answer; the new interval takes effect only because
  // WakeUp() makes it ask again.
  thread->WakeUp(&module);
  EXPECT_TRUE(module.processed.Wait(5000));
  thread->DeRegisterModule(&module);
  thread->Stop();
}

TEST(ProcessThreadTest, DeRegisterFromInsideProcessDoesNotBlock) {
  auto thread = webrtc::ProcessThread::Create("test_process");
  thread->Start();
  TestModule module;
  module.interval_ms = 0;
  // Runs on the process thread itself, where waiting for the current cycle to end would be a
  // deadlock.
  module.on_process = [&] { thread->DeRegisterModule(&module); };
  thread->RegisterModule(&module, RTC_FROM_HERE);
  ASSERT_TRUE(module.processed.Wait(5000));
  EXPECT_TRUE(StaysFalse([&] { return module.process_count.load() != 1; }, milliseconds(30)));
  thread->Stop();
}

TEST(ProcessThreadTest, PostedTasksRunAndAreDeleted) {
  auto thread = webrtc::ProcessThread::Create("test_process");
  rtc::Event ran;
  std::atomic<int> order{0};
  int first = -1, second = -1;
  // Posted before Start(), so the task has to be kept and run ahead of the later one.
  thread->PostTask(webrtc::ToQueuedTask([&] { first = order++; }));
  thread->Start();
  thread->PostTask(webrtc::ToQueuedTask([&] {
    second = order++;
    ran.Set();
  }));
  ASSERT_TRUE(ran.Wait(5000));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  thread->Stop();
}

TEST(ProcessThreadTest, StopFromOwnTaskThenRestartAndDestroy) {
  auto thread = webrtc::ProcessThread::Create("test_process");
  thread->Start();
  rtc::Event stopped;
  // Stop() is called on the very thread it stops, so it cannot wait for that thread to finish.
  thread->PostTask(webrtc::ToQueuedTask([&] {
    thread->Stop();
    stopped.Set();
  }));
  ASSERT_TRUE(stopped.Wait(5000));
  thread->Start();  // at once: the stopping task may not have returned yet
  rtc::Event ran;
  thread->PostTask(webrtc::ToQueuedTask([&] { ran.Set(); }));
  EXPECT_TRUE(ran.Wait(5000));
  // Destroyed while still running, with no Stop() first.
  thread.reset();
}

TEST(ProcessThreadTest, RegisterTwiceKeepsOneEntry) {
  auto thread = webrtc::ProcessThread::Create("test_process");
  thread->Start();
  TestModule module;
  module.interval_ms = 30;
  const auto started = std::chrono::steady_clock::now();
  thread->RegisterModule(&module, RTC_FROM_HERE);
  thread->RegisterModule(&module, RTC_FROM_HERE);
  // A doubled entry would reach 4 cycles after about 30 ms, when the limit below is only 30 / 30 +
  // 2 = 3.
  ASSERT_TRUE(WaitUntil([&] { return module.process_count.load() >= 4; }));
  // Twice registered would run twice per interval.
  EXPECT_LE(module.process_count.load(), (std::chrono::steady_clock::now() - started) / milliseconds(30) + 2);
  thread->DeRegisterModule(&module);
  thread->Stop();
}

}  // namespace
