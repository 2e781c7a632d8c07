// Bounded synchronous calls on the steady clock: the shared deadline thread
// and the waiting frame over it. Deadlines here are real but short; nothing
// sleeps, every check waits for an event or a deadline that must pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/deadline_wake.h"
#include "marl/client_api/client_api_call.h"

namespace {

using marl::base::threading::detail::DeadlineWake;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What woke, in order, with the time it woke.
struct Woken {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, Steady::time_point>> order;

  std::function<void()> Wake(int id) {
    return [this, id] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        order.emplace_back(id, Steady::now());
      }
      changed.notify_all();
    };
  }
  bool WaitFor(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return order.size() >= count; });
  }
};

TEST(DeadlineWake, WakesRunInDeadlineOrderNotBeforeTheirDeadlinesAndCancelledOnesNever) {
  Woken woken;
  // The far one first, and once a marker has woken the thread sleeps towards
  // it: the nearer ones made afterwards must still wake it in time.
  auto far = std::make_unique<DeadlineWake>(Steady::now() + 10s, woken.Wake(0));
  {
    Woken marker;
    DeadlineWake wake(Steady::now() + 1ms, marker.Wake(0));
    ASSERT_TRUE(marker.WaitFor(1, 5s));
  }
  const auto start = Steady::now();
  auto cancelled = std::make_unique<DeadlineWake>(start + 20ms, woken.Wake(9));
  DeadlineWake third(start + 60ms, woken.Wake(3));
  DeadlineWake first(start + 30ms, woken.Wake(1));
  DeadlineWake second(start + 45ms, woken.Wake(2));
  cancelled.reset();
  ASSERT_TRUE(woken.WaitFor(3, 5s));
  far.reset();  // cancelled while its thread sleeps towards the next deadline
  std::lock_guard<std::mutex> lock(woken.mutex);
  ASSERT_EQ(woken.order.size(), 3u);
  const std::chrono::milliseconds due[] = {30ms, 45ms, 60ms};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(woken.order[static_cast<std::size_t>(i)].first, i + 1);
    EXPECT_GE(woken.order[static_cast<std::size_t>(i)].second, start + due[i]);
  }
}

TEST(DeadlineWake, ManyThreadsMakingAndCancellingLeaveNoWakeBehind) {
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ran] {
      for (int i = 0; i < 2000; ++i) {
        DeadlineWake wake(Steady::now() + (i % 7 == 0 ? 0ms : 1h), [&ran] { ++ran; });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Cancelled wakes never run after their cancel has returned; a past
  // deadline may have run first. Nothing is left to run later.
  const int before = ran.load();
  Woken woken;
  DeadlineWake marker(Steady::now() + 5ms, woken.Wake(1));
  ASSERT_TRUE(woken.WaitFor(1, 5s));
  EXPECT_EQ(ran.load(), before);
  EXPECT_LE(before, 4 * 2000 / 7 + 4);
}

// An operation for the frame's types: answers an int from an int.
struct Operations {
  virtual ~Operations() = default;
  virtual int Get(int) = 0;
  virtual void Put(int) = 0;
};

// The API method's stand-in: keeps the callbacks, answers when told.
struct HeldCallbacks {
  std::mutex mutex;
  std::vector<std::function<void(int, const std::string&, int)>> get;
  std::vector<std::function<void(int, const std::string&)>> put;
};
HeldCallbacks g_held;

void HoldGet(int, const std::function<void(int, const std::string&, int)>& callback) {
  std::lock_guard<std::mutex> lock(g_held.mutex);
  g_held.get.push_back(callback);
}
void HoldPut(int, const std::function<void(int, const std::string&)>& callback) {
  std::lock_guard<std::mutex> lock(g_held.mutex);
  g_held.put.push_back(callback);
}
std::thread g_answerer;
void AnswerGetFromAThread(int value, const std::function<void(int, const std::string&, int)>& callback) {
  g_answerer = std::thread([callback, value] { callback(900200, "ignored on success", value * 2); });
}
void AnswerGetAtOnce(int value, const std::function<void(int, const std::string&, int)>& callback) {
  callback(900501, "refused", value);
}

TEST(BoundedSyncCall, AnswersBeforeTheBoundAndTimesOutAfterItOnTheSteadyClock) {
  using marl::client_api::CallSync;
  using marl::client_api::Wait;
  // Answered from another thread within the bound; answered before the wait.
  const auto answered =
      CallSync<&Operations::Get>("test.bounded", "Get", Wait::kLimited, 5s, AnswerGetFromAThread, 21);
  g_answerer.join();
  EXPECT_EQ(answered.code, 900200);
  EXPECT_EQ(answered.value, 42);
  EXPECT_TRUE(answered.message.empty());
  const auto refused = CallSync<&Operations::Get>("test.bounded", "Get", Wait::kBounded, 5s, AnswerGetAtOnce, 21);
  EXPECT_EQ(refused.code, 900501);
  EXPECT_EQ(refused.message, "refused");
  EXPECT_EQ(refused.value, 0);

  beamora::testing::LogCapture log;
  // Never answered in time: 902007 once the bound has passed, value zero.
  for (const Wait wait : {Wait::kLimited, Wait::kBounded}) {
    const auto start = Steady::now();
    const auto timedOut = CallSync<&Operations::Get>("test.bounded", "Get", wait, 40ms, HoldGet, 1);
    EXPECT_GE(Steady::now() - start, 40ms);
    EXPECT_EQ(timedOut.code, 902007);
    EXPECT_EQ(timedOut.message, "Sync call timeout");
    EXPECT_EQ(timedOut.value, 0);
  }
  const auto start = Steady::now();
  const auto none = CallSync<&Operations::Put>("test.bounded", "Put", Wait::kLimited, 40ms, HoldPut, 1);
  EXPECT_GE(Steady::now() - start, 40ms);
  EXPECT_EQ(none.code, 902007);
  // A failure answered late is the call's first answer: kept silently; a
  // second answer of the same call is logged and dropped.
  std::function<void(int, const std::string&, int)> late;
  std::function<void(int, const std::string&)> latePut;
  {
    std::lock_guard<std::mutex> lock(g_held.mutex);
    ASSERT_EQ(g_held.get.size(), 2u);
    ASSERT_EQ(g_held.put.size(), 1u);
    late = g_held.get.front();
    latePut = g_held.put.front();
  }
  late(900500, "late", 7);
  latePut(900200, "");
  late(900200, "", 8);
  latePut(900501, "again");
  EXPECT_TRUE(beamora::testing::WaitUntil([&] {
    return log.Count({"Response already answered, later answer dropped: code="}) == 2;
  }));
  EXPECT_EQ(log.Count({"Response already answered, later answer dropped: code=900200"}), 1u);
  EXPECT_EQ(log.Count({"Response already answered, later answer dropped: code=900501"}), 1u);
}

}  // namespace
