/*
 * Pins down what callers may rely on in several base helpers: the queue's answers when empty, full
 * and closed, the check macros' log text and exception, round-robin scheduling, external log lines
 * and log thinning. The queue tests use real threads where a push or pull has to wait. The logging
 * tests start their capture before the action and then search the captured lines.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/sync_queue.h"
#include "marl/base/exception/marl_check.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/external_log.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/platform/thread_util.h"

namespace {

using marl::base::algorithm::SyncQueue;
using marl::base::exception::MarlException;

TEST(SyncQueue, PullAnswersItemEmptyAndClosed) {
  SyncQueue<int> queue;
  int out = -1;
  EXPECT_EQ(queue.TryPull(out), SyncQueue<int>::kEmpty);
  EXPECT_EQ(queue.WaitPush(1), SyncQueue<int>::kOk);
  EXPECT_EQ(queue.WaitPush(2), SyncQueue<int>::kOk);
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(queue.TryPull(out), SyncQueue<int>::kOk);
  EXPECT_EQ(out, 1);
  queue.Close();
  // What was queued before the close is still handed out, then closed.
  EXPECT_EQ(queue.WaitPull(out), SyncQueue<int>::kOk);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(queue.WaitPull(out), SyncQueue<int>::kClosed);
  EXPECT_EQ(queue.TryPull(out), SyncQueue<int>::kClosed);
  EXPECT_EQ(queue.WaitPush(3), SyncQueue<int>::kClosed);
  // The return value counts discarded items. On a closed queue the pushed item itself is the one
  // lost, hence 1 while the size stays 0.
  EXPECT_EQ(queue.PushDropOldest(4), 1u);
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(SyncQueue, DropOldestKeepsTheNewestWithinCapacity) {
  SyncQueue<std::unique_ptr<int>> queue(3);
  size_t dropped = 0;
  // With room for three, 0 to 2 go in freely, 3 pushes out 0 and 4 pushes out 1: two drops,
  // leaving 2, 3 and 4. The move-only item type also keeps the queue from copying.
  for (int i = 0; i < 5; ++i) dropped += queue.PushDropOldest(std::make_unique<int>(i));
  EXPECT_EQ(dropped, 2u);
  EXPECT_EQ(queue.Size(), 3u);
  std::unique_ptr<int> out;
  for (int expected : {2, 3, 4}) {
    ASSERT_EQ(queue.TryPull(out), 0);
    EXPECT_EQ(*out, expected);
  }
  SyncQueue<int> unbounded;
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(unbounded.PushDropOldest(i), 0u);
  EXPECT_EQ(unbounded.Size(), 1000u);
}

TEST(SyncQueue, WaitPushWaitsForRoomAndCloseWakesEveryWaiter) {
  SyncQueue<int> queue(1);
  ASSERT_EQ(queue.WaitPush(1), 0);
  std::atomic<int> pushAnswer{-1};
  std::thread pusher([&] { pushAnswer = queue.WaitPush(2); });
  // The single place is taken, so the second push must still be waiting after 50 ms; -1 stands for
  // no answer yet.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return pushAnswer.load() != -1; }, std::chrono::milliseconds(50)));
  int out = 0;
  ASSERT_EQ(queue.WaitPull(out), 0);
  EXPECT_EQ(out, 1);
  pusher.join();
  EXPECT_EQ(pushAnswer.load(), 0);
  ASSERT_EQ(queue.WaitPull(out), 0);
  EXPECT_EQ(out, 2);

  std::atomic<int> pullAnswer{-1};
  std::thread puller([&] {
    int item = 0;
    pullAnswer = queue.WaitPull(item);
  });
  ASSERT_EQ(queue.WaitPush(7), 0);
  // The one place is free again only after the puller has taken 7. Once this push returns, the
  // close below can no longer turn the pull's answer into kClosed.
  ASSERT_EQ(queue.WaitPush(8) , 0) << "the puller made room";
  queue.Close();
  puller.join();
  EXPECT_EQ(pullAnswer.load(), 0);
}

TEST(MarlCheck, FailuresLogTheExpressionAndThrow900400) {
  beamora::testing::LogCapture log;
  int value = 3;
  EXPECT_NO_THROW(MARL_CHECK(value == 3));
  EXPECT_NO_THROW(MARL_CHECK_EQ(value, 3));
  EXPECT_NO_THROW(MARL_CHECK_GE(value, 3));
  // Demands a MarlException with a fixed message and code. The failed expression is not part of
  // what(), so the log checks below look for it.
  auto expectThrow = [](auto&& action) {
    try {
      action();
      ADD_FAILURE() << "no exception";
    } catch (const MarlException& e) {
      EXPECT_STREQ(e.what(), "MARL_CHECK failed");
      EXPECT_EQ(e.Code(), 900400);
    }
  };
  expectThrow([&] { MARL_CHECK(value == 4); });
  expectThrow([&] { MARL_CHECK_EQ(value, 4); });
  expectThrow([&] { MARL_CHECK_GE(value, 5); });
  EXPECT_TRUE(log.WaitFor({"marl.base.marl_check", "value == 4 check failed,in file [", "sync_queue_check_test.cpp"}));
  // The comparing macros log the operands' values, whereas MARL_CHECK above logs the source text
  // of its expression.
  EXPECT_TRUE(log.WaitFor({"3 == 4 check fail,in file ["}));
  EXPECT_TRUE(log.WaitFor({"3 >= 5 check fail,in file ["}));
  EXPECT_NO_THROW(MARL_SOFT_CHECK(value == 9));
  EXPECT_TRUE(log.WaitFor({"value == 9 check failed is null ptr,in file ["}));
}

TEST(RequestRoundRobin, SetsRoundRobinOrReportsTheRefusal) {
  // A thread of its own, so that a changed scheduling policy ends with it and does not stay on the
  // test runner's thread.
  std::thread worker([] {
    auto answer = marl::base::platform::RequestRoundRobin();
    int policy = 0;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    // Whether the system grants SCHED_RR depends on the process's privileges, so both outcomes
    // pass if the thread's real policy agrees with the answer.
    if (answer.result == marl::base::platform::RoundRobinResult::kSet) {
      EXPECT_EQ(policy, SCHED_RR);
      EXPECT_GE(param.sched_priority, sched_get_priority_min(SCHED_RR));
      EXPECT_EQ(marl::base::platform::RequestRoundRobin().result, marl::base::platform::RoundRobinResult::kAlready);
    } else {
      ASSERT_EQ(answer.result, marl::base::platform::RoundRobinResult::kRefused);
      EXPECT_NE(answer.error, 0);
      EXPECT_NE(policy, SCHED_RR);
    }
  });
  worker.join();
  EXPECT_NE(marl::base::platform::GetProcessId(), 0u);
}

TEST(ExternalLog, LevelsMapOntoTheTaggedLogger) {
  beamora::testing::LogCapture log;
  const char text[] = "engine line {} kept";
  // The first 11 characters are exactly "engine line". If the length were ignored, the braces
  // after them would reach the log and the last count would not be 0.
  for (int level : {1, 2, 3, 4, 9}) marl::base::log::WriteExternalLine("third.test", level, text, 11);
  marl::base::log::WriteExternalLine("third.test", 2, nullptr, 5);
  EXPECT_TRUE(log.WaitFor({"[warning] [third.test] engine line"}));
  EXPECT_TRUE(log.WaitFor({"[error] [third.test] engine line"}));
  EXPECT_EQ(log.Count({"[info] [third.test] engine line"}), 2) << "2 and unknown levels";
  EXPECT_EQ(log.Count("engine line {}"), 0) << "exactly `length` bytes";
}

TEST(LogThinning, FirstFiveThenEvery500th) {
  marl::base::log::LogThinning thinning;
  std::vector<uint64_t> logged;
  // Note counts the calls that are not logged too, so 1500 calls give eight entries: 1 to 5, then
  // 500, 1000 and 1500.
  for (int i = 0; i < 1500; ++i) {
    auto noted = thinning.Note();
    if (noted.log) logged.push_back(noted.count);
  }
  EXPECT_EQ(logged, (std::vector<uint64_t>{1, 2, 3, 4, 5, 500, 1000, 1500}));
  EXPECT_EQ(thinning.Count(), 1500u);
}

}  // namespace
