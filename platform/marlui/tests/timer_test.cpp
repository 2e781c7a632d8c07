/*
 * Checks interval recording with a real timer and event loop, and the duration warning with a
 * clock moved by hand. The recorder is a singleton shared by the process, so its test compares
 * against counts taken beforehand and sets its switch and interval again at the end. Both tests
 * rely on scopes: an object must be gone before its effect on a count or the log is read.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marl/base/threading/fake_clock.h"
#include "marlui/log.h"
#include "marlui/zx_timer.h"

namespace {

using beamora::testing::WaitUntilUi;
using namespace std::chrono_literals;

TEST(TimerRecorderTest, OneLinePerIntervalWhileEnabled) {
  zxTimerRecorder* recorder = zxTimerRecorder::getInstance();
  QSignalSpy spy(recorder, &zxTimerRecorder::SignalTimerRecorded);
  const int before = zxTimerRecorder::AliveTimerCount();
  {
    zxTimer timer;
    EXPECT_EQ(zxTimerRecorder::AliveTimerCount(), before + 1);
    int fired = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    recorder->SetTimerRecordInterval(20);
    recorder->SetTimerRecordEnable(true);
    timer.start(1);
    ASSERT_TRUE(WaitUntilUi([&] { return fired >= 3 && spy.count() >= 2; }));
    timer.stop();
    recorder->SetTimerRecordEnable(false);
    int timeouts = 0;
    // Timeouts after the last line are in no line, so the sum may fall short of fired but must not
    // exceed it.
    for (const auto& call : spy) timeouts += call.at(1).toInt();
    EXPECT_LE(timeouts, fired) << "each line counts the timeouts since the previous one";
    EXPECT_GE(spy.at(0).at(0).toInt(), 1);
  }
  EXPECT_EQ(zxTimerRecorder::AliveTimerCount(), before);
  // The spy keeps the earlier lines, so only growth past this count means a new one.
  const int lines = spy.count();
  recorder->SetTimerRecordInterval(0);
  recorder->SetTimerRecordEnable(true);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] {
    QCoreApplication::processEvents();
    return spy.count() > lines;
  }, 60ms)) << "a non-positive interval writes nothing";
  recorder->SetTimerRecordEnable(false);
  recorder->SetTimerRecordInterval(60000);
}

TEST(TimeWasteMarkTest, WarnsFromThreeHundredMilliseconds) {
  beamora::testing::UiLogCapture log;
  marl::base::threading::FakeClock clock;
  struct Case {
    std::chrono::milliseconds spent;
    bool warned;
  };
  for (const Case& c : {Case{0ms, false}, Case{299ms, false}, Case{300ms, true}, Case{1200ms, true}}) {
    // Each case counts its own warnings only.
    log.Clear();
    {
      // The mark's life ends with this scope, before the log is read; 299 ms must leave no line
      // and 300 ms one.
      TimeWasteMark mark("LoadThing");
      clock.Advance(c.spent);
      EXPECT_EQ(mark.ElapsedMs(), c.spent.count());
    }
    EXPECT_EQ(log.Lines().size(), c.warned ? 1u : 0u) << c.spent.count();
    EXPECT_EQ(log.CountExact(marlui::log::kWarning, "TimeWasteMark",
                             "LoadThing took " + std::to_string(c.spent.count()) + " ms"),
              c.warned ? 1 : 0);
  }
}

}  // namespace
