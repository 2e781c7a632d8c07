// The version check and the prompt policy: when a version is offered, when
// the user is told, and how calls hold the announcement back.
#include <chrono>

#include "marl/base/profile/profile.h"
#include "upgrade_fixture.h"

namespace marl::compact::upgrade::test {
namespace {

using beamora::testing::LogCapture;
using beamora::testing::OnLogic;
using beamora::testing::WaitUntil;
using marl::base::profile::ProfileGet;
using marl::base::profile::ProfileSet;
using namespace std::chrono_literals;

// Whole seconds of the wall clock, the unit of the recorded prompt time. The fraction is cut off,
// so two readings within one second are equal, which the retry loop in the prompt table relies on.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the module's observers received, on the callback executor.
struct Observed {
  // Guards the three received lists: callbacks append on the callback executor while the test's
  // thread reads. It is not recursive, so Versions() and StoreVersions() must not be called while
  // a test holds it.
  std::mutex mutex;
  std::vector<PackageInfo> versions;
  std::vector<VersionUpdateInfo> storeVersions;
  std::vector<bool> busy;
  std::vector<marl::base::threading::SignalConnection> connections;

  // Can be called again for a second module: connections and results are appended, so counts and
  // indexes run on across a restart.
  void Watch(UpgradeSignals& signals) {
    auto callback = marl::base::threading::Fiber::GetCallbackExecutor();
    connections.push_back(signals.onNewVersion.Connect(
        [this](const PackageInfo& p) {
          std::lock_guard lock(mutex);
          versions.push_back(p);
        },
        callback, "test"));
    connections.push_back(signals.onNewVersionFromStore.Connect(
        [this](const VersionUpdateInfo& v) {
          std::lock_guard lock(mutex);
          storeVersions.push_back(v);
        },
        callback, "test"));
    connections.push_back(signals.onBusyStatusChanged.Connect(
        [this](bool b) {
          std::lock_guard lock(mutex);
          busy.push_back(b);
        },
        callback, "test"));
  }
  size_t Versions() {
    std::lock_guard lock(mutex);
    return versions.size();
  }
  size_t StoreVersions() {
    std::lock_guard lock(mutex);
    return storeVersions.size();
  }
  // The handlers write into this object, so they are disconnected before its lists go.
  ~Observed() {
    for (auto& c : connections) c.Disconnect();
  }
};

// A package record with just the fields these tests need. The size 10 turns up again in the push
// log line, and the query's SECRET is the marker that must not.
marl::devman::PackageInfo ServerPackage(const std::string& version, const std::string& frequency = "ONCE") {
  marl::devman::PackageInfo p;
  p.clientVersion = version;
  p.packageFileUrl = "https://127.0.0.1:1/p.bin?sig=SECRET";
  p.packageFileSize = 10;
  p.promptFrequency = frequency;
  return p;
}

// Each row writes a prompt record, asks whether version 2.0 is to be prompted, and reads the
// record back. Force wins; a known frequency prompts when the recorded version or frequency
// differs; otherwise only the day-based names prompt again, by age.
TEST_F(UpgradeTest, PromptPolicyByFrequencyVersionAgeAndForce) {
  Start();
  struct Case {
    const char* frequency;
    const char* recordedFrequency;
    const char* recordedVersion;  // nullptr: no record
    int64_t age;                  // seconds since the recorded prompt
    bool force;
    bool prompt;
  };
  // The limits are exclusive: one day is 86400 seconds, so an age of 86400 stays quiet and 86401
  // prompts. Case matters in the requested name ("once" is unknown) but not when it is compared
  // with the recorded one: were "once_one_day" taken as different, its row would prompt.
  const Case cases[] = {
      {"EVERY", "EVERY", nullptr, 0, false, true},
      {"EVERY", "EVERY", "2.0", 5, false, false},
      {"EVERY", "EVERY", "1.9", 5, false, true},     // another version
      {"ONCE", "ONCE", "2.0", 99999999, false, false},
      {"ONCE", "ONCE_ONE_DAY", "2.0", 5, false, true},  // another frequency name
      {"ONCE_ONE_DAY", "ONCE_ONE_DAY", "2.0", 86400, false, false},
      {"ONCE_ONE_DAY", "ONCE_ONE_DAY", "2.0", 86401, false, true},
      {"ONCE_ONE_DAY", "once_one_day", "2.0", 86400, false, false},  // names compared ignoring case
      {"ONCE_THREE_DAY", "ONCE_THREE_DAY", "2.0", 259200, false, false},
      {"ONCE_THREE_DAY", "ONCE_THREE_DAY", "2.0", 259201, false, true},
      {"ONCE_SEVEN_DAY", "ONCE_SEVEN_DAY", "2.0", 604800, false, false},
      {"ONCE_SEVEN_DAY", "ONCE_SEVEN_DAY", "2.0", 604801, false, true},
      {"once", "once", nullptr, 0, false, false},  // unknown name: never
      {"NEVER", "NEVER", nullptr, 0, true, true},  // unless forced
      {"ONCE", "ONCE", "2.0", 5, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.frequency) + " age " + std::to_string(c.age) + (c.force ? " forced" : ""));
    bool prompt = false;
    int64_t before = 0, after = 0;
    // With before = 1000000 and age 86400 the record says 913600; a decision made at 1000001 would
    // see 86401 and prompt where the row expects none. The record is written anew in each pass
    // because a prompting pass overwrites it.
    do {  // again when a second passed during the decision
      before = Now();
      ProfileSet("general.upgrade_notice_version", c.recordedVersion ? c.recordedVersion : "");
      ProfileSet("general.upgrade_prompt_frequency", c.recordedFrequency);
      ProfileSet("general.upgrade_notice_timestamp", c.recordedVersion ? static_cast<int>(before - c.age) : 0);
      prompt = OnLogic([&] { return module->CheckIfPrompt(c.frequency, "2.0", c.force); });
      after = Now();
    } while (before != after);
    EXPECT_EQ(prompt, c.prompt);
    // A prompt is recorded when it is decided.
    std::string version, frequency;
    int stamp = -1;
    ProfileGet("general.upgrade_notice_version", version);
    ProfileGet("general.upgrade_prompt_frequency", frequency);
    ProfileGet("general.upgrade_notice_timestamp", stamp);
    // Rows without a prompt leave the record unchecked. For the others before equals after once
    // the loop ends, so the stamp can be compared exactly.
    if (c.prompt) {
      EXPECT_EQ(version, "2.0");
      EXPECT_EQ(frequency, c.frequency);
      EXPECT_EQ(stamp, static_cast<int>(after));
    }
  }
}

TEST_F(UpgradeTest, EveryPromptsOncePerStart) {
  ProfileSet("general.upgrade_prompt_mode", 1);  // nothing downloaded
  Observed observed;
  Start();
  // Connected before Register sets off the first check, or its announcement could be missed.
  observed.Watch(module->GetSignals());
  answers.packages = [] { return ServerPackage("2.0", "EVERY"); };
  Register();
  ASSERT_TRUE(WaitUntil([&] { return observed.Versions() == 1; }));
  Advance(1800s);
  ASSERT_TRUE(WaitForChecks(2));
  ASSERT_TRUE(WaitUntil([&] { return observed.Versions() == 2; }));
  {
    // Locked in a block of its own, since Versions() takes the same mutex again further down.
    std::lock_guard lock(observed.mutex);
    EXPECT_TRUE(observed.versions[0].prompt);
    EXPECT_FALSE(observed.versions[1].prompt);  // offered again, not prompted
    EXPECT_EQ(observed.versions[0].clientVersion, "2.0");
    EXPECT_EQ(observed.versions[0].via, 0);
  }
  // The next start prompts again.
  OnLogic([&] { module->OnStop(); });
  // The test leaves the profile alone here, so the record of 2.0 is not reset by hand. The table
  // shows that such a record silences EVERY; the prompt expected below therefore depends on the
  // new module's start.
  module.reset();
  module = std::make_shared<ScriptedUpgrade>();
  answers.packages = [] { return ServerPackage("2.0", "EVERY"); };
  observed.Watch(module->GetSignals());
  OnLogic([&] { module->OnStart(); });
  Register();
  ASSERT_TRUE(WaitUntil([&] { return observed.Versions() == 3; }));
  std::lock_guard lock(observed.mutex);
  EXPECT_TRUE(observed.versions[2].prompt);
}

// A missing part counts as zero: in the first round the server's "2.0" equals the installed
// "2.0.0", and in the second "1.9.9" is below it.
TEST_F(UpgradeTest, SameOrLowerVersionsAreNotOffered) {
  ProfileSet("general.upgrade_prompt_mode", 1);
  Observed observed;
  Start();
  observed.Watch(module->GetSignals());
  answers.softwareVersion = "2.0.0";
  int round = 0;
  answers.packages = [&] { return ServerPackage(++round == 1 ? "2.0" : "1.9.9"); };
  Register();
  ASSERT_TRUE(WaitForChecks(1));
  Advance(1800s);
  ASSERT_TRUE(WaitForChecks(2));
  // An absence can be tested only when nothing is still on its way: first the check timer must be
  // started, then the callback executor is drained of any announcement already queued.
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return module->CheckTimerStarted(); }); }));
  beamora::testing::Drain(marl::base::threading::Fiber::GetCallbackExecutor());
  EXPECT_EQ(observed.Versions(), 0u);
}

TEST_F(UpgradeTest, CallsHoldTheAnnouncementUntilTheLastOneEnds) {
  ProfileSet("general.upgrade_prompt_mode", 1);
  Observed observed;
  LogCapture log;
  Start();
  observed.Watch(module->GetSignals());
  answers.packages = [] { return ServerPackage("2.0"); };
  auto& signals = module->GetSignals();
  // The calls begin before Register so that the first check already finds them. The repeated start
  // adds no second entry, so a single stop ends call 1.
  signals.onTalkStartEvent(1);
  signals.onTalkStartEvent(1);  // duplicate
  signals.onTalkStartEvent(2);
  Register();
  // Makes sure a version is being held before the calls change; otherwise the last call could end
  // with nothing to announce.
  ASSERT_TRUE(log.WaitFor("get new version,but have talk, wait for talk finished to check again."));
  EXPECT_TRUE(log.Contains("Talk #1 already exist!"));

  // The pending ids go from {1, 2} to {1, 3} with the first replacement. The second finds 3
  // present and adds nothing, stopping 1 leaves {3}, and stopping 9 changes nothing.
  signals.onTalkReplaceEvent(2, 3);
  signals.onTalkReplaceEvent(7, 3);  // old id unknown, new one present
  signals.onTalkStopEvent(1);
  signals.onTalkStopEvent(9);  // never started
  // Lets the logic executor finish the events above before the ids and log lines are read.
  beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  EXPECT_EQ(OnLogic([&] { return module->PendingTalks(); }), std::vector<int>{3});
  EXPECT_TRUE(log.Contains("Old talk #7 not exist! Insert new talk"));
  EXPECT_TRUE(log.Contains("New talk #3 already exist!"));
  EXPECT_TRUE(log.Contains("Talk #9 not exist!"));
  beamora::testing::Drain(marl::base::threading::Fiber::GetCallbackExecutor());
  EXPECT_EQ(observed.Versions(), 0u);
  EXPECT_TRUE(OnLogic([&] { return module->GetBusyStatus(); }));

  // The held version, then the check the last call's end starts at once.
  signals.onTalkStopEvent(3);
  ASSERT_TRUE(WaitUntil([&] { return observed.Versions() == 2; }));
  ASSERT_TRUE(log.WaitFor("OnTalkStopEvent all talks finished, notify new version"));
  std::lock_guard lock(observed.mutex);
  // The end of all calls is announced with the flag set.
  EXPECT_EQ(observed.busy, std::vector<bool>{true});
  EXPECT_TRUE(observed.versions[0].prompt);
  EXPECT_FALSE(observed.versions[1].prompt);  // "ONCE" told already
}

TEST_F(UpgradeTest, StoreCheckOffersTheForcedOrRecommendedVersionWithoutDownloading) {
  Observed observed;
  Start();
  observed.Watch(module->GetSignals());
  // Set before Register, so the first check already takes the store path.
  OnLogic([&] { module->SetMode(marl::upgrade::UpgradeModeStore); });
  answers.softwareVersion = "1.5";
  answers.versions = [] {
    marl::devman::VersionUpdateInfo v;
    v.upgradeCheckFlag = true;
    // With 1.5 installed, the forced 1.4 is not newer and forces nothing, while the recommended
    // 1.6 is newer and is offered, hence forceUpdate is false below.
    v.forceUpgradeVersion = "1.4";
    v.recommendUpgradeVersion = "1.6";
    v.releaseNoteEn = "notes";
    v.upgradeLink = "https://store.example/beamora";
    v.promptFrequency = "ONCE";
    return v;
  };
  Register();
  ASSERT_TRUE(WaitUntil([&] { return observed.StoreVersions() == 1; }));
  // Reads the copy the module keeps, on its own executor, rather than the one the signal
  // delivered.
  const auto stored = OnLogic([&] { return module->GetLastVersionUpdateInfo(); });
  EXPECT_EQ(stored.upgradeVersion, "1.6");
  EXPECT_FALSE(stored.forceUpdate);
  EXPECT_TRUE(stored.prompt);
  EXPECT_EQ(stored.releaseNotes.enUs, "notes");
  EXPECT_EQ(stored.upgradeLink, "https://store.example/beamora");
  EXPECT_EQ(answers.packageQueries, 0);
}

TEST_F(UpgradeTest, PushedVersionsArriveThroughTheDevmanSignal) {
  ProfileSet("general.upgrade_prompt_mode", 1);
  Observed observed;
  LogCapture log;
  Start();
  observed.Watch(module->GetSignals());
  marl::devman::PushPackageInfo push;
  push.sessionId = "s-1";
  // Differs from the package's 2.9, so the result tells which of the two is announced.
  push.version = "3.0";
  push.packageInfo = ServerPackage("2.9");
  // Register is not called in this test, so the announcement comes from this signal and not from a
  // check.
  devman->signals.onPushPackageInfo(push);
  ASSERT_TRUE(WaitUntil([&] { return observed.Versions() == 1; }));
  std::lock_guard lock(observed.mutex);
  EXPECT_EQ(observed.versions[0].clientVersion, "3.0");  // the pushed version, not the package's
  // 1 marks a pushed version; one found by a check carries 0.
  EXPECT_EQ(observed.versions[0].via, 1);
  EXPECT_EQ(observed.versions[0].sessionId, "s-1");
  // The expected text ends at the URL's question mark, because the query behind it holds the
  // SECRET that must stay out of the log.
  EXPECT_TRUE(log.Contains("new version pushed, [][3.0][10][s-1][https://127.0.0.1:1/p.bin?")) << log.All();
  EXPECT_FALSE(log.Contains("SECRET"));
}

TEST_F(UpgradeTest, FailingChecksAreLoggedClearCheckingAndTheNextOneRuns) {
  LogCapture log;
  Start();
  int round = 0;
  // Three ways to end without a version: an exception with a code, which the log repeats, a
  // standard exception logged by its text alone, and an ordinary answer whose version is empty.
  answers.packages = [&]() -> marl::devman::PackageInfo {
    ++round;
    if (round == 1) throw marl::base::exception::MarlException("server gone", 902003);
    if (round == 2) throw std::runtime_error("bad reply");
    return ServerPackage("");
  };
  Register();
  ASSERT_TRUE(log.WaitFor("check version update catch exception, code=902003,err=server gone"));
  EXPECT_FALSE(OnLogic([&] { return module->Checking(); }));
  // The next check comes due although the last one threw, so a failure must not end the periodic
  // checks.
  Advance(1800s);
  ASSERT_TRUE(log.WaitFor("check version update catch exception, err=bad reply"));
  Advance(1800s);
  ASSERT_TRUE(log.WaitFor("can not find new version from server."));
}

}  // namespace
}  // namespace marl::compact::upgrade::test
