/*
 * Tests the timer object that gathers many start calls into one window of fixed length. With the
 * first-if-idle switch on, a start while idle emits at once and further starts within the window
 * add one emission at its end; with it off, the end emission is the only one. Elapsed times are
 * compared only with lower bounds, because a busy machine can make a timer late.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>

#include "beamora/testing/ui.h"
#include "marlui/cjugder_update.h"

namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntilUi;
using namespace std::chrono_literals;

constexpr int kJudgeMs = 40;

struct JudgeCase {
  const char* name;
  bool firstIfIdle;
  int starts;             // startJudge calls at once
  int emittedAtOnce;      // emissions right after them
  int emittedAtWindowEnd; // emissions once the window ended
};

class JudgeTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTest, CoalescesStartsIntoTheWindow) {
  const JudgeCase& c = GetParam();
  CJugderUpdate judge;
  judge.setJudgerTime(kJudgeMs);
  judge.setFirstActionIfIdle(c.firstIfIdle);
  QSignalSpy spy(&judge, &CJugderUpdate::SignalJudgeAction);
  QElapsedTimer clock;
  clock.start();
  qint64 lastAt = -1;
  QObject::connect(&judge, &CJugderUpdate::SignalJudgeAction, [&] { lastAt = clock.elapsed(); });
  // No event loop runs between these calls, so the timer can't fire and they fall into the same
  // window.
  for (int i = 0; i < c.starts; ++i) judge.startJudge();
  EXPECT_EQ(spy.count(), c.emittedAtOnce);
  ASSERT_TRUE(WaitUntilUi([&] { return !judge.isJudging(); }));
  EXPECT_GE(clock.elapsed(), kJudgeMs);
  // Watches for two more window lengths, 80 ms, so that a second window opened by mistake would
  // show as a surplus emission.
  EXPECT_TRUE(StaysFalse([&] { return spy.count() > c.emittedAtWindowEnd; }, std::chrono::milliseconds(2 * kJudgeMs),
                         [] { QCoreApplication::processEvents(); }));
  EXPECT_EQ(spy.count(), c.emittedAtWindowEnd);
  // Applies where an emission at the end is expected: FirstIfIdleMany goes from 1 to 2, so its
  // last one must come at 40 ms or later, while FirstIfIdleOnce stays at 1 and has none.
  if (c.emittedAtWindowEnd > c.emittedAtOnce) {
    EXPECT_GE(lastAt, kJudgeMs) << "the end emission waits for the window";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JudgeTest,
                         ::testing::Values(JudgeCase{"FirstIfIdleOnce", true, 1, 1, 1},
                                           JudgeCase{"FirstIfIdleMany", true, 5, 1, 2},
                                           JudgeCase{"DelayedOnce", false, 1, 0, 1},
                                           JudgeCase{"DelayedMany", false, 5, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JudgeWindowTest, StartsInsideNeverPostponeTheEnd) {
  CJugderUpdate judge;
  judge.setJudgerTime(3 * kJudgeMs);
  QSignalSpy spy(&judge, &CJugderUpdate::SignalJudgeAction);
  QElapsedTimer clock;
  clock.start();
  judge.startJudge();
  // Keep starting until the emission; if starts postponed the end it would never come.
  ASSERT_TRUE(WaitUntilUi([&] {
    // The condition is polled, so each poll is one more start inside the 120 ms window.
    judge.startJudge();
    return spy.count() > 0;
  }, 5000ms));
  // The first-if-idle switch is left at its default here; an emission at the first start would end
  // the wait too early for this check.
  EXPECT_GE(clock.elapsed(), 3 * kJudgeMs);
  EXPECT_EQ(spy.count(), 1);
}

}  // namespace
