// The pod display module on a real X server: monitors set with xrandr, the
// 3 s check on the framework's fake clock, cast connect as a recording fake.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_connect.h"
#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/xvfb_server.h"
#include "beamora/os/x11_connection.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/dpx_display/dpx_display_impl.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::WaitUntil;
using marl::dpx_display::DpxDisplayImpl;
using marl::dpx_display::FindPodScreen;
using marl::dpx_display::NamedScreen;

// The name must begin with exactly "Corvane": case counts, leading blanks are not skipped, and
// "Corvan" is one letter short. The first match in list order wins, so 7 is chosen over 9, and
// handle 0 stands for no match.
TEST(PodScreen, FirstScreenNamedCorvane) {
  struct Case {
    const char* what;
    std::vector<NamedScreen> screens;
    long long handle;
  } cases[] = {
      {"first of two wins", {{5, "screen", {}}, {7, "Corvane Pod", {}}, {9, "Corvane Pod 2", {}}}, 7},
      {"exactly the prefix", {{3, "Corvane", {}}}, 3},
      {"lower case", {{3, "corvane x", {}}}, 0},
      {"leading space", {{3, " Corvane Pod", {}}}, 0},
      {"too short", {{3, "Corvan", {}}}, 0},
      {"none", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FindPodScreen(c.screens).handle, c.handle) << c.what;
}

// Each test gets its own X server and a recording cast connect, which the module under test finds
// through the module manager. Tests change monitors with Xrandr(), let the check run with Tick(),
// and read what was passed on with Report().
class PodDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = beamora::testing::XvfbServer::Start(&error);
    if (!server_) BEAMORA_FIXTURE_UNAVAILABLE(std::string("Xvfb cannot start: ") + error);
    // The display name is static state shared by the whole process, so the old one is kept for
    // TearDown before it is replaced.
    previous_ = beamora::os::X11Connection::DisplayName();
    beamora::os::X11Connection::SetDisplayName(server_->display_name());
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::cast_connect::CastConnect), castConnect_);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp gave up early. Without a server previous_ was never
    // filled, and restoring it would overwrite the display name with an empty string.
    if (server_) beamora::os::X11Connection::SetDisplayName(previous_);
  }
  ::testing::AssertionResult Xrandr(const std::string& arguments) {
    // Starts non-zero, so a status that is never written counts as a failure. The command's 2>&1
    // puts xrandr's error text into the output shown on failure.
    int status = -1;
    const std::string output = beamora::testing::ShellOutput(
        "DISPLAY=" + server_->display_name() + " xrandr " + arguments + " 2>&1", &status);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xrandr " << arguments << ": " << output;
  }
  // One check (the timer's next run) and the reports made by then.
  size_t Tick(std::chrono::nanoseconds step = 3s) {
    // The returned count is a snapshot taken right after the advance. The tests don't rely on it:
    // they poll Calls() with WaitUntil, which also covers a report that arrives a little later.
    clock_.Advance(step);
    return castConnect_->Calls().size();
  }
  std::pair<long long, marl::cast_connect::ScreenRect> Report(size_t index) {
    // handle and rect refer into this local copy of the calls, and the return copies them out
    // before it goes away. An index past the end or arguments of another type throw, which fails
    // the test.
    const auto calls = castConnect_->Calls();
    const auto& [handle, rect] =
        std::any_cast<const std::tuple<long long, marl::cast_connect::ScreenRect>&>(calls.at(index).arguments);
    return {handle, rect};
  }

  beamora::testing::Framework framework_;
  marl::base::threading::FakeClock clock_;
  std::shared_ptr<beamora::testing::FakeCastConnect> castConnect_ = std::make_shared<beamora::testing::FakeCastConnect>();
  std::unique_ptr<beamora::testing::XvfbServer> server_;
  std::string previous_;
};

TEST_F(PodDisplay, ReportsTheScreenOnChangesOnly) {
  auto module = std::make_shared<DpxDisplayImpl>();
  module->OnStart();
  EXPECT_FALSE(module->GetDpxDisplayScreenRect().bValid);
  // The geometry reads width/mm x height/mm + x + y, so 640x360 pixels at 100,50 must be reported
  // as left 100, top 50, right 740, bottom 410.
  ASSERT_TRUE(Xrandr("--setmonitor \"Corvane Pod\" 640/169x360/95+100+50 none"));
  ASSERT_TRUE(module->StartTask());
  // The first check comes within 500 ms of the start; the later ones need the full 3 s step that
  // Tick() takes by default.
  Tick(500ms);
  ASSERT_TRUE(WaitUntil([&] { return castConnect_->Calls().size() == 1; }));
  auto [handle, rect] = Report(0);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.top, 50);
  EXPECT_EQ(rect.right, 740);
  EXPECT_EQ(rect.bottom, 410);
  const auto answer = module->GetDpxDisplayScreenRect();
  EXPECT_TRUE(answer.bValid);
  EXPECT_EQ(answer.stRect.right, 740);

  // Both commands fall between two ticks, so the check sees one monitor that moved from x 100 to x
  // 150. That gives one report, with none for the moment of absence.
  ASSERT_TRUE(Xrandr("--delmonitor \"Corvane Pod\""));
  ASSERT_TRUE(Xrandr("--setmonitor \"Corvane Pod\" 640/169x360/95+150+60 none"));
  Tick();
  ASSERT_TRUE(WaitUntil([&] { return castConnect_->Calls().size() == 2; }));
  EXPECT_EQ(Report(1).second.left, 150);

  ASSERT_TRUE(Xrandr("--delmonitor \"Corvane Pod\""));
  Tick();
  ASSERT_TRUE(WaitUntil([&] { return castConnect_->Calls().size() == 3; }));
  // A screen that went away is reported once, with handle 0 and an empty rectangle, and the
  // module's own answer turns invalid too.
  EXPECT_EQ(Report(2).first, 0);
  EXPECT_EQ(Report(2).second.right, 0);
  EXPECT_FALSE(module->GetDpxDisplayScreenRect().bValid);

  // Unchanged ticks and a screen that is not the pod's report nothing: the
  // next report is the pod's screen coming back.
  Tick();
  ASSERT_TRUE(Xrandr("--setmonitor \"corvane x\" 320/85x200/53+0+400 none"));
  Tick();
  ASSERT_TRUE(Xrandr("--setmonitor \"Corvane Pod\" 640/169x360/95+10+20 none"));
  Tick();
  // Waiting for at least 4 and then comparing with exactly 4 turns a surplus report into a clear
  // mismatch instead of a wait that runs out. Left 10 in the fourth report shows that the quiet
  // ticks before it added none.
  ASSERT_TRUE(WaitUntil([&] { return castConnect_->Calls().size() >= 4; }));
  EXPECT_EQ(castConnect_->Calls().size(), 4u);
  EXPECT_EQ(Report(3).second.left, 10);

  // Stopped, nothing runs; started again, the unchanged screen is not reported.
  EXPECT_TRUE(module->StopTask());
  // The removal happens while the task is stopped, and the same geometry is back before the
  // restart, so the module finds what it last reported. Had it noticed the gap or forgotten its
  // state on stopping, the fifth report would not be the handle 0 of the final removal.
  ASSERT_TRUE(Xrandr("--delmonitor \"Corvane Pod\""));
  Tick();
  ASSERT_TRUE(Xrandr("--setmonitor \"Corvane Pod\" 640/169x360/95+10+20 none"));
  ASSERT_TRUE(module->StartTask());
  Tick(500ms);
  ASSERT_TRUE(Xrandr("--delmonitor \"Corvane Pod\""));
  Tick();
  ASSERT_TRUE(WaitUntil([&] { return castConnect_->Calls().size() >= 5; }));
  EXPECT_EQ(castConnect_->Calls().size(), 5u);
  EXPECT_EQ(Report(4).first, 0);
  module->StopTask();
}

// Without OnStart the start still returns true, but its timer cannot be started and the log says
// so. The second call sees the task already marked as started and returns true without trying the
// timer again, so "start timer", which is also part of the failure line, is logged once.
TEST_F(PodDisplay, StartBeforeOnStartHasNoTimer) {
  beamora::testing::LogCapture log;
  auto module = std::make_shared<DpxDisplayImpl>();
  EXPECT_TRUE(module->StartTask());
  EXPECT_TRUE(log.Contains("start timer fail"));
  EXPECT_TRUE(module->StartTask());
  EXPECT_TRUE(log.Contains("StartTask.m_bInit:true"));
  EXPECT_EQ(log.Count("start timer"), 1) << "the second start does nothing";
}

}  // namespace
