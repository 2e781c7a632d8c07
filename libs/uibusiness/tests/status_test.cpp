/*
 * Checks a process-wide status store and the marks of a widget group through one table of steps,
 * then timer recorder settings read from a profile. The steps share one store and one group and
 * run in table order, so a row can rest on what an earlier row left. A step passes when it emits
 * the expected number of change signals and its predicate holds afterwards.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWidget>
#include <functional>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui_log.h"
#include "marl/base/profile/profile.h"
#include "marlui/zx_timer.h"
#include "uibusiness/status/status_mgr.h"
#include "uibusiness/status/timer_recorder_implement.h"
#include "uibusiness/status/widget_group_manager.h"

namespace {

TEST(StatusTest, StoreAndGroupCases) {
  StatusMgr* status = StatusMgr::GetInstance();
  QSignalSpy changes(status, &StatusMgr::SignalStatusChange);
  QWidget a, c, outside;
  zxWidgetGroupManager group(nullptr);
  group.addWidget(&a);
  // The null entry still takes up an index: c is reached as 2, and index 1 finds no widget to
  // mark.
  group.addWidget(nullptr);
  group.addWidget(&c);
  // An unset property reads as an empty string, so "false,true" also proves that a was explicitly
  // set to false.
  const auto marks = [&](const char* property) {
    return a.property(property).toString() + "," + c.property(property).toString();
  };
  struct Case {
    const char* name;
    std::function<void()> act;
    int emitted;  // change signals the step emits
    std::function<bool()> holds;
  };
  // Order matters in the group rows: index 2 makes c current, and index 1 then clears both marks
  // yet leaves c current. For the store, reading id 7 first makes the invalid write silent, while
  // the same write on the untouched id 6 signals.
  const std::vector<Case> cases = {
      {"unset reads", [] {}, 0,
       [] { return modStatus_GetInt(101) == -1 && !modStatus_GetBool(102) && modStatus_GetString(103).isEmpty(); }},
      {"SetInt twice signals once", [] { modStatus_SetInt(5, 1); modStatus_SetInt(5, 1); }, 1,
       [] { return modStatus_GetInt(5) == 1 && modStatus_GetString(5) == "1" && modStatus_GetBool(5); }},
      {"invalid on a fresh id signals", [] { modStatus_SetValue(6, QVariant()); }, 1, [] { return true; }},
      {"invalid after a read signals nothing", [] { modStatus_GetValue(7); modStatus_SetValue(7, QVariant()); }, 0,
       [] { return !modStatus_GetValue(7).isValid(); }},
      {"string and bool", [] { modStatus_SetString(8, "abc"); modStatus_SetBool(9, true); }, 2,
       [] { return modStatus_GetString(8) == "abc" && modStatus_GetBool(9) && modStatus_GetInt(9) == 1; }},
      {"index marks c", [&] { group.setCheckWidget(2); }, 0,
       [&] { return marks("checked") == "false,true" && group.getCurrentCheckedWidget() == &c; }},
      {"index of the null entry marks nothing", [&] { group.setCheckWidget(1); }, 0,
       [&] { return marks("checked") == "false,false" && group.getCurrentCheckedWidget() == &c; }},
      {"pointer marks a", [&] { group.setCheckWidget(&a); }, 0,
       [&] { return marks("selected") == "true,false" && group.getCurrentCheckedWidget() == &a; }},
      {"outside widget marks nothing", [&] { group.setCheckWidget(&outside); }, 0,
       [&] { return marks("selected") == "false,false" && group.getCurrentCheckedWidget() == &a &&
                    !outside.property("selected").isValid(); }},
  };
  for (const Case& c : cases) {
    changes.clear();
    c.act();
    EXPECT_EQ(changes.size(), c.emitted) << c.name;
    EXPECT_TRUE(c.holds()) << c.name;
  }
}

TEST(StatusTest, TimerRecorderFromTheProfile) {
  beamora::testing::TempProfile profile;
  beamora::testing::UiLogCapture log;
  ui_module::timer_recorder_implement::InitTimerRecorder();
  EXPECT_FALSE(zxTimerRecorder::getInstance()->IsTimerRecordEnable());
  EXPECT_EQ(zxTimerRecorder::getInstance()->GetTimerRecordInterval(), 60000);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "TimerRecorderImplement",
                           "[InitTimerRecorder] switch: 0, interval: 60000."),
            1);
  // New profile values take effect through another InitTimerRecorder call, which replaces the
  // 60000 checked above with 250.
  marl::base::profile::ProfileSet("general.timer_recorder_switch", true);
  marl::base::profile::ProfileSet("general.timer_recorder_interval", 250);
  ui_module::timer_recorder_implement::InitTimerRecorder();
  EXPECT_TRUE(zxTimerRecorder::getInstance()->IsTimerRecordEnable());
  EXPECT_EQ(zxTimerRecorder::getInstance()->GetTimerRecordInterval(), 250);
  // The recorder is a singleton, so left enabled it would stay on for later tests in this process.
  zxTimerRecorder::getInstance()->SetTimerRecordEnable(false);
}

}  // namespace
