/*
 * Covers the value holder, the response path and the slow-call monitor. An invoker hands out a
 * callback, and whichever comes first, an answer through it or the time limit, decides what
 * WaitResponse returns; later answers change nothing. The timeout and threshold cases run on a
 * FakeClock, so time passes through Advance and not through real waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "marl/any.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/timeout_monitor/api_monitor.h"
#include "marl/response.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"

using namespace std::chrono_literals;

TEST(Any, EmptyHoldsCopiesAndMoves) {
  marl::Any empty;
  EXPECT_FALSE(empty);
  marl::Any text(std::string("value"));
  ASSERT_TRUE(text);
  marl::Any copy = text;
  // Get gives access to the held string itself, so appending through the copy shows whether the
  // two share storage: text must still read "value".
  copy.Get<std::string>() += "!";
  EXPECT_EQ(text.Get<std::string>(), "value");
  EXPECT_EQ(copy.Get<std::string>(), "value!");
  marl::Any moved = std::move(copy);
  EXPECT_FALSE(copy);  // NOLINT: moved-from is empty by contract
  EXPECT_EQ(moved.Get<std::string>(), "value!");
  moved.Destroy();
  EXPECT_FALSE(moved);
  auto holder = dynamic_cast<marl::detail::Holder<std::string>*>(text.Content());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->held, "value");
}

TEST(Response, CallbackRulesAndWaits) {
  struct Case {
    const char* label;
    int code;
    std::string message;
    int value;
    marl::Response<int> expected;
  };
  const Case cases[] = {
      {"success drops the message", 900200, "ignored", 5, {5, 900200, ""}},
      {"failure drops the value", 902006, "function not support", 5, {0, 902006, "function not support"}},
  };
  for (const auto& c : cases) {
    marl::ResponseInvoker<int> invoker;
    invoker.GetCallback()(c.code, c.message, c.value);  // answered before the wait
    beamora::testing::LogCapture log;
    invoker.GetCallback()(900201, "", 99);  // a second answer changes nothing and is logged
    EXPECT_TRUE(log.Contains("Response already answered, later answer dropped: code=900201")) << c.label;
    auto response = marl::WaitResponse(invoker, 5s);
    EXPECT_EQ(response.value, c.expected.value) << c.label;
    EXPECT_EQ(response.code, c.expected.code) << c.label;
    EXPECT_EQ(response.message, c.expected.message) << c.label;
  }
}

TEST(Response, LateAnswerAfterTheLimitAndNoLimit) {
  marl::ResponseInvoker<std::string> late;
  auto callback = late.GetCallback();
  {
    marl::base::threading::FakeClock clock;
    marl::Response<std::string> timedOut;
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
      timedOut = marl::WaitResponse(late, 30ms);
      ended = true;
    });
    // The waiter has to be parked on the fake clock before time moves. An Advance ahead of that
    // would not count towards its 30 ms, and the join below would then hang.
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return clock.PendingWaits() == 1; }));
    clock.Advance(29ms);
    EXPECT_FALSE(ended);
    clock.Advance(1ms);
    // timedOut is a plain object written by the waiter, so it may be read only after this join.
    waiter.join();
    callback(900200, "", "too late");  // after the limit: dropped with the promise
    EXPECT_EQ(timedOut.code, 902007);
    EXPECT_EQ(timedOut.message, "Sync call timeout");
    EXPECT_EQ(timedOut.value, "");
  }

  marl::ResponseInvoker<> plain;
  auto plainCallback = plain.GetCallback();
  std::thread slow([plainCallback] { plainCallback(900400, "bad request"); });
  auto unlimited = marl::WaitResponse(plain.GetPromise(), 0ns);
  EXPECT_EQ(unlimited.code, 900400);
  EXPECT_EQ(unlimited.message, "bad request");
  slow.join();
}

TEST(ApiMonitor, WarnsOnceOnlyPastTheThreshold) {
  beamora::testing::LogCapture log;
  { marl::base::timeout_monitor::ApiMonitor quick("marl.test.monitor", "quickCall", 1s); }
  {
    marl::base::threading::FakeClock clock;
    {
      // 5 ms spent against a 5 ms threshold: reaching the threshold is not passing it, so nothing
      // is logged.
      marl::base::timeout_monitor::ApiMonitor exact("marl.test.monitor", "exactCall", 5ms);
      clock.Advance(5ms);
    }
    // Built after the first 5 ms have passed, so its cost is the second Advance alone: 5.000
    // against 1.000. It is destroyed before the clock, being declared later, so its end is still
    // measured in fake time.
    marl::base::timeout_monitor::ApiMonitor slow(std::string("marl.test.monitor"), std::string("slowCall"), 1ms);
    clock.Advance(5ms);
  }
  EXPECT_EQ(log.Count("quickCall"), 0);
  EXPECT_EQ(log.Count("exactCall"), 0);
  EXPECT_EQ(log.Count("[warning] [marl.test.monitor] api:[slowCall] cost:[5.000]ms over threshold:[1.000]ms"), 1)
      << log.All();
}
