// The module's life on the simulator: the enable switch, registration with
// its retry on the fake clock, the heartbeat's failure, stop; and the choice
// of the dispatcher host.
#include <gtest/gtest.h>

#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "module_fixture.h"

namespace marl::connection::test {
namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;

// One step and the registrations the simulator has seen once it settled.
struct Step {
  char op;  // X the first management server dead, I infos, E on, D off, F refuse the next registration, M one minute, h fail the next heartbeat
  // The total since the start of the test, not the number this step adds: in {'E', 1}, {'D', 1},
  // {'E', 2} the switch-off adds none.
  size_t registrations;
};

// A row is a script of steps with the total expected after each, and the signals expected over the
// whole run. Only changes are signalled: a second accepted registration adds nothing to states,
// and a refusal before the first success adds nothing either.
struct LifeRow {
  const char* name;
  std::vector<Step> steps;
  // 0 follows an accepted registration, 1 a refusal after one. 1 is also the state read when
  // nothing was signalled.
  std::vector<int> states;     // onRegisterStateChanged, in order
  std::vector<bool> enables;   // onDevmanEnableChanged, in order
  bool polling;                // checksyncs at the end
};

class ModuleLife : public ModuleTest, public ::testing::WithParamInterface<LifeRow> {};

TEST_P(ModuleLife, FollowsItsSteps) {
  const LifeRow& row = GetParam();
  // Retries run on this clock, which moves only in step M, so the real time spent in the waits
  // below cannot trigger one.
  base::threading::FakeClock clock;
  const auto registrations = [&] { return At("/clients").size(); };
  for (const auto& step : row.steps) {
    switch (step.op) {
      case 'X':
        // The first entry of the list is dead, so a registration has to go on to the second. The
        // step must come before the one that enables the module.
        Services({{"devman", {{{"name", "dead"}, {"dead", true}}, {{"name", "M"}}}},
                  {"zga", {{{"name", "A"}, {"verifyPort", true}}}}});
        break;
      case 'I':
        OnLogic([&] { m_module->SetRegisterInfos(Info()); });
        break;
      case 'E':
      case 'D':
        OnLogic([&] { m_module->SetDevmanEnable(step.op == 'E'); });
        break;
      case 'F':
        // The count of 1 refuses a single registration. Two F steps queue two refusals: with F, F,
        // I, E, M, M the enable and the first minute are refused and the second minute succeeds,
        // as registration 3.
        Reply("/clients", {{"ret", -1}, {"bizCode", 900401}}, 1);
        break;
      case 'h':
        // The route ends in a slash, so it covers the paths below /clients/ and not the
        // registration itself, which goes to "/clients". The fault hits once; the next heartbeat
        // is answered normally.
        m_sim->Command({{"cmd", "fault"}, {"route", "/clients/"}, {"kind", "status"}, {"code", 500}, {"count", 1}});
        break;
      case 'M':
        // Pins the retry to the full minute. For {'M', 2} the count must still be 1 after 59
        // seconds, and the last second brings the second registration. The total of such a step
        // must be at least 1, since the subtraction is unsigned.
        clock.Advance(std::chrono::seconds(59));
        EXPECT_TRUE(StaysFalse([&] { return registrations() > step.registrations - 1; },
                               std::chrono::milliseconds(200)));
        clock.Advance(std::chrono::seconds(1));
        break;
    }
    // The two checks together make the total exact: first it has to be reached, then it must not
    // be passed for 300 ms.
    EXPECT_TRUE(WaitUntil([&] { return registrations() >= step.registrations; })) << step.op;
    EXPECT_TRUE(StaysFalse([&] { return registrations() > step.registrations; }, std::chrono::milliseconds(300)))
        << step.op << " " << Road();
  }
  // Letters in the road stand for the requests seen: R a registration, H a heartbeat, P polling.
  // This copy serves the messages and the check that no polling took place; where polling is
  // expected, the road is read afresh until it shows up.
  const std::string road = Road();
  if (row.polling) {
    EXPECT_TRUE(WaitUntil([&] { return Road().find('P') != std::string::npos; })) << Road();
  } else {
    EXPECT_EQ(road.find('P'), std::string::npos) << road;
  }
  // Polling and heartbeats only follow a registration.
  EXPECT_TRUE(Road().find_first_of("PH") == std::string::npos || Road().find_first_of("PH") > Road().find('R'));
  EXPECT_TRUE(WaitUntil([&] { return Signals().states.size() >= row.states.size(); }));
  EXPECT_TRUE(StaysFalse([&] { return Signals().states.size() > row.states.size(); }, std::chrono::milliseconds(200)));
  const auto seen = Signals();
  EXPECT_EQ(seen.states, row.states) << road;
  EXPECT_EQ(seen.enables, row.enables);
  // The getter has to agree with the last signal.
  EXPECT_EQ(OnLogic([&] { return static_cast<int>(m_module->GetRegisterState()); }),
            row.states.empty() ? 1 : row.states.back());
}

// RefusedAfterRegisteredReportsTheChange traces all of it: the enable registers (state 0), F arms
// a refusal, the new information registers again and is refused (state 1), and a minute later the
// retry is accepted (state 0). HeartBeatFailureRegistersAgain arms its fault first, so one enable
// leads to two registrations while the state stays 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, ModuleLife,
    ::testing::Values(
        LifeRow{"InformationWhileOff", {{'I', 0}}, {}, {}, false},
        LifeRow{"EnableWithoutInformation", {{'E', 1}}, {0}, {true}, true},
        LifeRow{"InformationThenEnable", {{'I', 0}, {'E', 1}}, {0}, {true}, true},
        LifeRow{"EnableThenInformation", {{'E', 1}, {'I', 2}}, {0}, {true}, true},
        LifeRow{"OffAndOnRegistersAgain", {{'X', 0}, {'I', 0}, {'E', 1}, {'D', 1}, {'E', 2}}, {0}, {true, false, true}, true},
        LifeRow{"RefusedThenRetriedEveryMinute", {{'F', 0}, {'F', 0}, {'I', 0}, {'E', 1}, {'M', 2}, {'M', 3}},
                {0}, {true}, true},
        LifeRow{"RefusedAfterRegisteredReportsTheChange", {{'I', 0}, {'E', 1}, {'F', 1}, {'I', 2}, {'M', 3}},
                {0, 1, 0}, {true}, true},
        LifeRow{"HeartBeatFailureRegistersAgain", {{'h', 0}, {'I', 0}, {'E', 2}}, {0}, {true}, true}),
    [](const ::testing::TestParamInfo<LifeRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marl::connection::test

namespace marl::connection::test {
namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;

// Each source has a port of its own, so the chosen address tells which source won.
constexpr const char* kAppHost = "https://127.0.0.1:9";
constexpr const char* kProfileHost = "https://127.0.0.1:11";
constexpr const char* kRedirected = "https://127.0.0.1:13";
constexpr const char* kConfigured = "https://127.0.0.1:15";

// Which sources offer a host, and what must come of it. The rows fix the order: the app channel,
// the redirect lookup, the profile, the configured host.
struct HostRow {
  const char* name;
  bool app;
  bool profile;
  const char* redirect;  // the lookup's answer (JSON); null: no redirect address
  bool configured;
  const char* chosen;
  const char* stored;  // "general.devman_address" afterwards
};

class HostChoice : public ModuleTest, public ::testing::WithParamInterface<HostRow> {
 protected:
  // The test starts the module itself, since the profile and the simulator's reply have to be in
  // place before it runs.
  bool ModuleLater() const override { return true; }
};

TEST_P(HostChoice, TakesTheFirstSourceThatGivesOne) {
  const HostRow& row = GetParam();
  // Written in both cases, so a row without a profile host gets an empty value and not one left
  // from the fixture.
  base::profile::ProfileSet("general.devman_address", row.profile ? kProfileHost : "");
  const std::string lookup = "/locator/v1/service/redirect";
  if (row.redirect != nullptr) {
    base::profile::ProfileSet("general.devman.redirect_address", m_sim->Base("plain"));
    Reply(lookup, nlohmann::json::parse(row.redirect));
  }
  StartModule();
  // The sources are set while the module is still off and the enable comes last, so the choice
  // sees all of them.
  OnLogic([&] {
    if (row.app) m_module->SetDevmanDispatcherHostBySource(kAppHost, marl::devman::DispatcherHostSourceAppCommunication);
    if (row.configured) m_module->SetDevmanDispatcherHostBySource(kConfigured, marl::devman::DispatcherHostSourceConfig);
    m_module->SetDevmanEnable(true);
  });
  EXPECT_EQ(OnLogic([&] { return m_module->GetDispatcherHost(); }), row.chosen);
  EXPECT_EQ(m_profile.StoredValue("general.devman_address"), row.stored);
  const auto lookups = At(lookup);
  // One lookup at most, and none when the app channel already gave a host, even if a redirect
  // address is set.
  EXPECT_EQ(lookups.size(), row.redirect != nullptr && !row.app ? 1u : 0u);
  for (const auto& request : lookups) {
    // No register information was set, so the three fields go out empty but present.
    EXPECT_EQ(request["body"], nlohmann::json::parse(R"({"mac":"","partyNum":"","sn":""})")) << request.dump();
  }
  // Only the row without a source chooses nothing, and then no host change may be signalled; in
  // the others there is exactly one.
  const bool changed = std::string(row.chosen) != "";
  EXPECT_TRUE(WaitUntil([&] { return Signals().hosts.size() == (changed ? 1u : 0u); }));
  EXPECT_TRUE(StaysFalse([&] { return Signals().hosts.size() > 1; }, std::chrono::milliseconds(200)));
  if (changed) {
    EXPECT_EQ(Signals().hosts.front(), row.chosen);
    EXPECT_TRUE(WaitUntil([&] { return !Signals().behaviours.empty(); }));
    EXPECT_FALSE(Signals().behaviours.front());
  }
}

// The wanted entry comes second, so it has to be found by its name. Its address is the one in
// kRedirected.
constexpr const char* kScheduler =
    R"({"ret":0,"data":{"services":[{"name":"other","addr":"x"},{"name":"app-scheduler","addr":"https://127.0.0.1:13"}]}})";
// A successful answer without the wanted service; it counts like a refusal and the next source is
// asked.
constexpr const char* kNoScheduler = R"({"ret":0,"data":{"services":[{"name":"other","addr":"x"}]}})";
constexpr const char* kRefused = R"({"ret":-1})";

// Note the first row: the profile holds kProfileHost at the start and must be empty at the end, as
// the app channel's host replaces it without being stored. In the third row the redirect wins over
// a filled profile and overwrites it.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostChoice,
    ::testing::Values(HostRow{"AppChannelFirst", true, true, kScheduler, true, kAppHost, ""},
                      HostRow{"ProfileBeforeConfiguration", false, true, nullptr, true, kProfileHost, kProfileHost},
                      HostRow{"RedirectWrittenToTheProfile", false, true, kScheduler, true, kRedirected, kRedirected},
                      HostRow{"RedirectRefusedGoesOn", false, false, kRefused, true, kConfigured, ""},
                      HostRow{"RedirectWithoutSchedulerGoesOn", false, false, kNoScheduler, true, kConfigured, ""},
                      HostRow{"Configuration", false, false, nullptr, true, kConfigured, ""},
                      HostRow{"None", false, false, nullptr, false, "", ""}),
    [](const ::testing::TestParamInfo<HostRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marl::connection::test

namespace marl::connection::test {
namespace {

class RedirectHang : public ModuleTest {
 protected:
  bool ModuleLater() const override { return true; }
};

// A redirect service that never answers holds the choice at most 15 s; the
// configured host follows and nothing is written to the profile.
TEST_F(RedirectHang, GivesUpWithinItsBound) {
  base::profile::ProfileSet("general.devman.redirect_address", m_sim->Base("plain"));
  // The hang lasts 40 s, well over the 20 s allowed below, so the test passes only if the module
  // gives up by itself and not because the reply came.
  m_sim->Command({{"cmd", "fault"}, {"route", "/locator/"}, {"kind", "hang"}, {"seconds", 40}, {"count", 1}});
  StartModule();
  const auto began = std::chrono::steady_clock::now();
  OnLogic([&] {
    m_module->SetDevmanDispatcherHostBySource(kConfigured, marl::devman::DispatcherHostSourceConfig);
    m_module->SetDevmanEnable(true);
  });
  const auto spent = std::chrono::steady_clock::now() - began;
  // Real time, not the fake clock; the margin over the 15 s bound leaves room for a slow machine.
  EXPECT_LT(spent, std::chrono::seconds(20));
  EXPECT_EQ(OnLogic([&] { return m_module->GetDispatcherHost(); }), kConfigured);
  EXPECT_EQ(m_profile.StoredValue("general.devman_address"), "");
}

}  // namespace
}  // namespace marl::connection::test
