#include "reconnecting_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "beamora/testing/wait.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/thread_pool_executor.h"

namespace marl::rpc_client {
namespace {

using namespace std::chrono_literals;
using marl::base::threading::FakeClock;
using marl::base::threading::SimpleTask;
using marl::base::threading::ThreadPoolExecutor;

// A connection whose every attempt fails, driven the way its owners drive it:
// a failed attempt arms the retry; the retry ends the connection, counts a
// reconnect and, within the limit, makes the next attempt, which fails again.
class FailingConnection {
 public:
  explicit FailingConnection(const ReconnectPolicy& policy) : m_session(policy) {}
  ~FailingConnection() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_session.DropTimers();
    }
    m_executor->Stop();
  }

  void Attempt() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t id = m_session.Advance();
    m_session.ArmRetry(SimpleTask([this, id] { Retry(id); }, "test.Retry"), m_executor);
    // Counted once armed: a test that sees the count may move the clock.
    ++m_attempts;
  }
  int Attempts() const { return m_attempts.load(); }
  bool GaveUp() const { return m_gaveUp.load(); }

 private:
  void Retry(uint32_t id) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_session.IsCurrent(id)) return;
      m_session.Advance();
      m_session.DropTimers();
      int previous = 0;
      if (!m_session.TakeAttempt(previous)) {
        m_session.ResetTries();
        m_gaveUp.store(true);
        return;
      }
    }
    Attempt();
  }

  std::mutex m_mutex;
  ReconnectingSession m_session;
  std::atomic<int> m_attempts{0};
  std::atomic<bool> m_gaveUp{false};
  std::shared_ptr<ThreadPoolExecutor> m_executor = std::make_shared<ThreadPoolExecutor>("test.session", 1);
};

struct LimitCase {
  const char* name;
  const ReconnectPolicy* policy;
  int attempts;   // the first one and the reconnects after it
  bool givesUp;
};

class ReconnectLimits : public ::testing::TestWithParam<LimitCase> {};

// Each retry waits the policy's whole delay, and the connection gives up after
// its limit of reconnects in a row (or never).
TEST_P(ReconnectLimits, RetriesWaitTheDelayUpToTheLimit) {
  const LimitCase& c = GetParam();
  FakeClock clock;
  FailingConnection connection(*c.policy);
  connection.Attempt();
  const auto delay = c.policy->retryDelay;
  for (int attempt = 1; attempt < c.attempts; ++attempt) {
    ASSERT_EQ(connection.Attempts(), attempt);
    clock.Advance(delay - 1ms);
    EXPECT_TRUE(beamora::testing::StaysFalse([&] { return connection.Attempts() != attempt; }, 20ms))
        << "retried before the delay, attempt " << attempt;
    clock.Advance(1ms);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return connection.Attempts() == attempt + 1; }))
        << "no retry after the delay, attempt " << attempt;
  }
  clock.Advance(delay);
  if (c.givesUp) {
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return connection.GaveUp(); }));
    clock.Advance(delay * 3);
    EXPECT_TRUE(beamora::testing::StaysFalse([&] { return connection.Attempts() != c.attempts; }, 20ms));
  } else {
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return connection.Attempts() == c.attempts + 1; }));
    EXPECT_FALSE(connection.GaveUp());
  }
}

INSTANTIATE_TEST_SUITE_P(Policies, ReconnectLimits,
                         ::testing::Values(LimitCase{"Login", &kLoginReconnect, 11, true},
                                           LimitCase{"Projection", &kProjectionReconnect, 9, true},
                                           LimitCase{"PodWithoutLimit", &kPodReconnect, 30, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ids advance by one up to the last one and then start again at the wrap id;
// every earlier id is stale, kCurrentId matches whatever is current.
TEST(ReconnectingSession, IdsAdvanceWrapAndMakeEarlierOnesStale) {
  ReconnectPolicy policy = kLoginReconnect;
  policy.firstId = 5;
  policy.lastId = 7;
  policy.wrapId = 3;
  ReconnectingSession session(policy);
  EXPECT_EQ(session.Id(), 5u);
  const uint32_t expected[] = {6, 7, 3, 4};
  uint32_t previous = session.Id();
  for (uint32_t id : expected) {
    EXPECT_EQ(session.Advance(), id);
    EXPECT_TRUE(session.IsCurrent(id));
    EXPECT_FALSE(session.Matches(previous));
    EXPECT_TRUE(session.Matches(ReconnectingSession::kCurrentId));
    previous = id;
  }
}

// A retry armed again before it ran runs only the newer task, once, the
// delay after the second arming; with and without stopping it first.
TEST(ReconnectingSession, RearmedRetryRunsOnlyTheNewTask) {
  for (const ReconnectPolicy* policy : {&kLoginReconnect, &kProjectionReconnect}) {
    SCOPED_TRACE(policy->retryTimerName);
    FakeClock clock;
    auto executor = std::make_shared<ThreadPoolExecutor>("test.session", 1);
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    {
      ReconnectingSession session(*policy);
      EXPECT_FALSE(session.ArmRetry(SimpleTask([&] { ++first; }, "test.First"), executor));
      clock.Advance(policy->retryDelay / 2);
      EXPECT_TRUE(session.ArmRetry(SimpleTask([&] { ++second; }, "test.Second"), executor));
      clock.Advance(policy->retryDelay - 1ms);
      EXPECT_TRUE(beamora::testing::StaysFalse([&] { return first + second > 0; }, 20ms));
      clock.Advance(1ms);
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return second == 1; }));
      clock.Advance(policy->retryDelay * 2);
      EXPECT_TRUE(beamora::testing::StaysFalse([&] { return first + second != 1; }, 20ms));
    }
    executor->Stop();
  }
}

// The silence rule: a break is 5001 ms without a sign of life; no silence is
// measured before the first sign or after ClearAlive.
TEST(ReconnectingSession, SilenceCountsFromTheLastSignOfLife) {
  FakeClock clock;
  ReconnectingSession session(kProjectionReconnect);
  EXPECT_FALSE(session.Silence().has_value());
  session.MarkAlive();
  struct Step {
    std::chrono::milliseconds advance;
    uint64_t silence;
    bool silent;
  };
  for (const Step& step : {Step{1000ms, 1000, false}, Step{4000ms, 5000, false}, Step{1ms, 5001, true}}) {
    clock.Advance(step.advance);
    ASSERT_TRUE(session.Silence().has_value());
    EXPECT_EQ(*session.Silence(), step.silence);
    EXPECT_EQ(session.IsSilent(*session.Silence()), step.silent) << step.silence;
  }
  session.MarkAlive();
  EXPECT_EQ(*session.Silence(), 0u);
  session.ClearAlive();
  clock.Advance(10s);
  EXPECT_FALSE(session.Silence().has_value());
}

// The keep-alive marks life while the peer answers; the 500 ms watch reports
// the break once the peer has been quiet past the limit, not before.
TEST(ReconnectingSession, WatchReportsABreakOnlyPastTheSilenceLimit) {
  FakeClock clock;
  auto executor = std::make_shared<ThreadPoolExecutor>("test.session", 1);
  std::atomic<bool> answering{true};
  std::atomic<int> pings{0};
  std::atomic<int> breaks{0};
  {
    std::mutex mutex;
    ReconnectingSession session(kLoginReconnect);
    {
      std::lock_guard<std::mutex> lock(mutex);
      session.MarkAlive();
      session.StartKeepAlive(SimpleTask(
                                 [&] {
                                   if (answering) session.MarkAlive();
                                   ++pings;
                                 },
                                 "test.KeepAlive"),
                             executor, 1s, false);
      session.StartWatch(SimpleTask(
                             [&] {
                               std::lock_guard<std::mutex> lock(mutex);
                               const auto silence = session.Silence();
                               if (!silence || !session.IsSilent(*silence)) return;
                               session.StopWatch();
                               session.ClearAlive();
                               ++breaks;
                             },
                             "test.Watch"),
                         executor, 500ms, false);
    }
    for (int second = 1; second <= 3; ++second) {
      clock.Advance(1s);
      ASSERT_TRUE(beamora::testing::WaitUntil([&] { return pings == second; }));
    }
    answering = false;  // the last sign of life was at 3 s
    for (int step = 0; step < 10; ++step) clock.Advance(500ms);  // 8 s: 5000 ms quiet
    EXPECT_TRUE(beamora::testing::StaysFalse([&] { return breaks > 0; }, 20ms));
    clock.Advance(500ms);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return breaks == 1; }));
    clock.Advance(5s);
    EXPECT_TRUE(beamora::testing::StaysFalse([&] { return breaks != 1; }, 20ms)) << "the watch went on";
    {
      std::lock_guard<std::mutex> lock(mutex);
      session.EnableWatches(false);
    }
    const int before = pings;
    clock.Advance(3s);
    EXPECT_TRUE(beamora::testing::StaysFalse([&] { return pings != before; }, 20ms)) << "keep-alive not stopped";
    {
      std::lock_guard<std::mutex> lock(mutex);
      session.EnableWatches(true);
    }
    clock.Advance(1s);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return pings == before + 1; }));
    {
      std::lock_guard<std::mutex> lock(mutex);
      session.DropTimers();
    }
    // A watch the last fire queued may still run: the executor ends while
    // the session it reads is there.
    executor->Stop();
  }
}

}  // namespace
}  // namespace marl::rpc_client
