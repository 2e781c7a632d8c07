// The upgrade module's life cycle on the fake clock: when the first check
// runs, how registration, the interval key and pause/resume move the check
// timer, and the failure reports.
#include "upgrade_fixture.h"

#include "marl/base/profile/profile.h"

namespace marl::compact::upgrade::test {
namespace {

using beamora::testing::LogCapture;
using beamora::testing::OnLogic;
using namespace std::chrono_literals;
using marl::base::profile::ProfileSet;

// Drives the module on the fake clock and counts package queries to tell when a check ran. Profile
// values and the registration answer are set before Start where the module should find them there,
// and changed afterwards to see it react. A check runs apart from the test thread and arms the
// timer again at its end, so tests wait for the check and then for CheckTimerStarted before moving
// the clock; time moved earlier would not count towards the next interval.
TEST_F(UpgradeTest, DisabledUpgradeConnectsNothingAndNeverChecks) {
  ProfileSet("general.devman.upgrade.enable", false);
  Start();
  // With no handlers connected, the registration signal raised below has nobody to reach.
  EXPECT_EQ(devman->signals.onRegisterStateChanged.Size(), 0u);
  EXPECT_EQ(module->GetSignals().onTalkStartEvent.Size(), 0u);
  devman->signals.onRegisterStateChanged(marl::devman::RegisterStateRegistered);
  OnLogic([&] { module->EnableUpgrade(true); });
  // Twice the 1800 s interval, so even a timer armed late by EnableUpgrade would have fired.
  Advance(3600s);
  EXPECT_FALSE(OnLogic([&] { return module->CheckTimerStarted(); }));
  EXPECT_EQ(answers.packageQueries, 0);
}

TEST_F(UpgradeTest, WithoutRegistrationTheFirstCheckRunsFiveSecondsAfterStart) {
  ProfileSet("general.devman.register.enable", false);
  answers.registerState = marl::devman::RegisterStateUnregistered;  // not asked
  Start();
  // 4999 ms and then 1 ms: the check may come neither before the fifth second nor after it.
  Advance(4999ms);
  EXPECT_EQ(answers.packageQueries, 0);
  Advance(1ms);
  ASSERT_TRUE(WaitForChecks(1));
  // The check ends by re-arming the timer with the interval.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return module->CheckTimerStarted(); }); }));
  // 1799 s and then 1 s add up to the interval of 1800 s, counted from the end of the first check.
  Advance(1799s);
  EXPECT_EQ(answers.packageQueries, 1);
  Advance(1s);
  EXPECT_TRUE(WaitForChecks(2));
}

TEST_F(UpgradeTest, ChecksWaitForRegistrationAndStopWhenItIsLost) {
  answers.registerState = marl::devman::RegisterStateUnregistered;
  LogCapture log;
  Start();
  Advance(3600s);
  EXPECT_EQ(answers.packageQueries, 0);
  EXPECT_FALSE(OnLogic([&] { return module->CheckTimerStarted(); }));

  answers.registerState = marl::devman::RegisterStateRegistered;
  devman->signals.onRegisterStateChanged(marl::devman::RegisterStateRegistered);
  // The line shows that the handler has run and that moving the clock can now reach the timer. One
  // millisecond is then enough, as registration brings the check without the five-second delay.
  ASSERT_TRUE(log.WaitFor("devman registered"));
  Advance(1ms);
  ASSERT_TRUE(WaitForChecks(1));

  devman->signals.onRegisterStateChanged(marl::devman::RegisterStateUnregistered);
  // Spelled as the module logs it; the wait matches this exact text.
  ASSERT_TRUE(log.WaitFor("devman unregestered"));
  Advance(3600s);
  EXPECT_EQ(answers.packageQueries, 1);
}

TEST_F(UpgradeTest, TheIntervalKeyTakesEffectAtOnceAndIsKeptAboveAMinute) {
  LogCapture log;
  Start();
  Register();
  ASSERT_TRUE(WaitForChecks(1));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return module->CheckTimerStarted(); }); }));

  // The running timer is moved as well: the next check comes after 119 s + 1 s, not at the end of
  // the 1800 s it was armed with.
  ProfileSet("general.upgrade_check_interval", 120);
  ASSERT_TRUE(log.WaitFor("LoadUpdateInterval true set checkUpdateInterval to 120"));
  Advance(119s);
  EXPECT_EQ(answers.packageQueries, 1);
  Advance(1s);
  ASSERT_TRUE(WaitForChecks(2));

  ProfileSet("general.upgrade_check_interval", 10);
  ASSERT_TRUE(log.WaitFor("upgrade check interval 10 below 60 s, using 60"));
  // The value 10 is raised to 60 and not refused, hence the check after 59 s + 1 s.
  EXPECT_EQ(OnLogic([&] { return module->CheckUpdateInterval(); }), 60);
  Advance(59s);
  EXPECT_EQ(answers.packageQueries, 2);
  Advance(1s);
  ASSERT_TRUE(WaitForChecks(3));

  // Without the floor, 0 makes each check follow the last at once.
  UpgradeImpl::SetMinimumCheckIntervalForTesting(0);
  ProfileSet("general.upgrade_check_interval", 0);
  ASSERT_TRUE(log.WaitFor("LoadUpdateInterval true set checkUpdateInterval to 0"));
  // Three checks have run so far; three more follow without the clock being moved.
  EXPECT_TRUE(WaitForChecks(6));
  // Ends the run of immediate checks before the fixture is taken down.
  ProfileSet("general.upgrade_check_interval", 1800);
  ASSERT_TRUE(log.WaitFor("set checkUpdateInterval to 1800"));
}

struct AppTypeCase {
  const char* appType;
  bool listed;
};
class UpgradeAppTypeTest : public UpgradeTest, public ::testing::WithParamInterface<AppTypeCase> {};

TEST_P(UpgradeAppTypeTest, PauseAndResumeMoveTheTimerOnlyInUnlistedAppTypes) {
  const bool listed = GetParam().listed;
  Start(GetParam().appType);
  Register();
  ASSERT_TRUE(WaitForChecks(1));
  // The timer has to be armed before the pause, or a stopped timer would say nothing about
  // OnPause.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return module->CheckTimerStarted(); }); }));
  EXPECT_EQ(OnLogic([&] { return module->IsListedAppMode(); }), listed);
  OnLogic([&] { module->OnPause(); });
  // A listed type keeps its timer through the pause, an unlisted one loses it, so the expected
  // state equals the flag.
  EXPECT_EQ(OnLogic([&] { return module->CheckTimerStarted(); }), listed);
  OnLogic([&] { module->OnResume(); });
  Advance(1ms);
  // Resumed at 0 s in an unlisted type; a listed one keeps its interval.
  if (listed) {
    EXPECT_TRUE(OnLogic([&] { return module->CheckTimerStarted(); }));
    EXPECT_EQ(answers.packageQueries, 1);
  } else {
    EXPECT_TRUE(WaitForChecks(2));
  }
}

// "ovophone" is listed and "ovoPhone" is not, so the comparison depends on letter case. An empty
// type counts as listed.
INSTANTIATE_TEST_SUITE_P(AppTypes, UpgradeAppTypeTest,
                         ::testing::Values(AppTypeCase{"zmt", true}, AppTypeCase{"zm", false},
                                           AppTypeCase{"ovophone", true}, AppTypeCase{"ovoPhone", false},
                                           AppTypeCase{"", true}));

TEST_F(UpgradeTest, FailureReportsCarryTheReasonNameInSortedCompactJson) {
  Start();
  // Values 0 to 8 have names and 9 has none; its report is still sent, with an empty reason.
  for (int reason = 0; reason <= 9; ++reason) {
    OnLogic([&] { module->ReportUpgradeFailure("s-" + std::to_string(reason), FailureReason(reason)); });
  }
  const auto statuses = DevmanAnswers::Statuses(*devman);
  ASSERT_EQ(statuses.size(), 10u);
  EXPECT_EQ(statuses[0], (std::pair<std::string, std::string>{"s-0", R"({"reason":"user_cancelled","status":"fail"})"}));
  EXPECT_EQ(statuses[7], (std::pair<std::string, std::string>{"s-7", R"({"reason":"storage","status":"fail"})"}));
  EXPECT_EQ(statuses[9], (std::pair<std::string, std::string>{"s-9", R"({"reason":"","status":"fail"})"}));
}

TEST_F(UpgradeTest, KnownVersionsAreAnsweredAndTheirAbsenceIsCode902058) {
  Start();
  for (auto call : std::vector<std::function<void()>>{[&] { module->GetCurrentLatestVersion(); },
                                                      [&] { module->GetLastVersionUpdateInfo(); }}) {
    try {
      OnLogic(call);
      // Reached only when the call returns normally. An exception of another type is not caught
      // here and fails the test too.
      ADD_FAILURE() << "no exception";
    } catch (const marl::base::exception::MarlAnswerException& e) {  // an answer, logged as none of the faults
      EXPECT_EQ(e.Code(), 902058);
      EXPECT_STREQ(e.what(), "already in latest version.");
    }
  }
}

}  // namespace
}  // namespace marl::compact::upgrade::test
