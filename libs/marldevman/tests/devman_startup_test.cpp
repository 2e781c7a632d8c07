// What the module decides at start and on a host change: the registration
// switch read by OnStart, the redirect answer kept in the profile, a refresh
// while off, the new registration only with registration information, and
// the data-platform report paths of its uploads.
#include <gtest/gtest.h>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "module_fixture.h"

namespace marl::connection::test {
namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using marl::devman::DispatcherHostSourceAppCommunication;
using marl::devman::DispatcherHostSourceConfig;
using nlohmann::json;

constexpr const char* kLookup = "/locator/v1/service/redirect";
constexpr const char* kDeadHost = "https://127.0.0.1:9";
constexpr const char* kRedirected = "https://127.0.0.1:13";
constexpr const char* kConfigured = "https://127.0.0.1:15";

class StartUp : public ModuleTest {
 protected:
  bool ModuleLater() const override { return true; }
  int State() { return OnLogic([&] { return static_cast<int>(m_module->GetRegisterState()); }); }
  beamora::testing::LogCapture m_log;
};

// "general.devman.register.enable" off: turned on with information the module
// never registers, schedules no retry and leaves the behaviour upload out.
TEST_F(StartUp, RegistrationSwitchOffNeverRegisters) {
  base::profile::ProfileSet("general.devman.register.enable", false);
  StartModule();
  base::threading::FakeClock clock;
  OnLogic([&] {
    m_module->SetRegisterInfos(Info());
    m_module->SetDevmanEnable(true);
  });
  EXPECT_TRUE(m_log.WaitFor("devman Register disable"));
  EXPECT_TRUE(m_log.WaitFor("upload behavior base info disable, devman:true, register:false"));
  clock.Advance(std::chrono::minutes(3));
  EXPECT_TRUE(StaysFalse([&] { return !At("/clients").empty(); }, std::chrono::milliseconds(500))) << Road();
  EXPECT_EQ(Road(), "");
  EXPECT_EQ(State(), 1);
  const auto seen = Signals();
  EXPECT_TRUE(seen.states.empty());
  EXPECT_EQ(std::count(seen.behaviours.begin(), seen.behaviours.end(), true), 0);
  EXPECT_EQ(m_log.Count("register failed, retry after"), 0);
}

// A configured redirect address empties the stored host at start; the
// lookup's answer is stored, and the next choice takes it from the profile
// without asking again or announcing a change.
TEST_F(StartUp, RedirectAnswerIsKeptInTheProfile) {
  base::profile::ProfileSet("general.devman_address", "https://127.0.0.1:11");
  base::profile::ProfileSet("general.devman.redirect_address", m_sim->Base("plain"));
  Reply(kLookup, json::parse(std::string(R"({"ret":0,"data":{"services":[{"name":"app-scheduler","addr":")") +
                             kRedirected + R"("}]}})"));
  StartModule();
  EXPECT_EQ(m_profile.StoredValue("general.devman_address"), "");
  OnLogic([&] { m_module->SetDevmanEnable(true); });
  EXPECT_EQ(OnLogic([&] { return m_module->GetDispatcherHost(); }), kRedirected);
  EXPECT_EQ(m_profile.StoredValue("general.devman_address"), kRedirected);
  EXPECT_EQ(At(kLookup).size(), 1u);

  OnLogic([&] { m_module->SetDevmanDispatcherHostBySource(kConfigured, DispatcherHostSourceConfig); });
  EXPECT_TRUE(m_log.WaitFor({"set host=", kRedirected, "from profile"}));
  EXPECT_TRUE(m_log.WaitFor({"the new host is equal to the old", kRedirected}));
  EXPECT_EQ(OnLogic([&] { return m_module->GetDispatcherHost(); }), kRedirected);
  EXPECT_EQ(At(kLookup).size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return Signals().hosts.size() == 1; }));
  EXPECT_TRUE(StaysFalse([&] { return Signals().hosts.size() > 1; }, std::chrono::milliseconds(200)));
}

// A redirect answer naming a clear-text host is refused: the host is never
// taken or stored, and a host the module had stays.
TEST_F(StartUp, AClearTextRedirectAnswerIsRefusedAndTheLastGoodHostKept) {
  constexpr const char* kClearText = "http://127.0.0.1:13";
  base::profile::ProfileSet("general.devman.redirect_address", m_sim->Base("plain"));
  Reply(kLookup, json::parse(std::string(R"({"ret":0,"data":{"services":[{"name":"app-scheduler","addr":")") +
                             kClearText + R"("}]}})"));
  StartModule();
  OnLogic([&] { m_module->SetDevmanEnable(true); });
  EXPECT_TRUE(m_log.WaitFor({"refuse dispatcher host", kClearText, "not https"}));
  EXPECT_EQ(OnLogic([&] { return m_module->GetDispatcherHost(); }), "");
  // A configured host is taken while the answer is refused ...
  OnLogic([&] { m_module->SetDevmanDispatcherHostBySource(kConfigured, DispatcherHostSourceConfig); });
  EXPECT_EQ(OnLogic([&] { return m_module->GetDispatcherHost(); }), kConfigured);
  // ... and kept when the next choice has nothing but the refused answer.
  OnLogic([&] { m_module->SetDevmanDispatcherHostBySource("", DispatcherHostSourceAppCommunication); });
  EXPECT_EQ(OnLogic([&] { return m_module->GetDispatcherHost(); }), kConfigured);
  EXPECT_GE(At(kLookup).size(), 3u);
  EXPECT_EQ(m_profile.StoredValue("general.devman_address"), "");
  for (const auto& host : Signals().hosts) EXPECT_NE(host, kClearText);
  EXPECT_EQ(m_log.Count(std::string("set host=") + kClearText), 0);
}

// Off, a given host only logs: the dispatcher keeps its host, nothing is announced.
TEST_F(StartUp, HostGivenWhileOffChangesNothing) {
  StartModule();
  const std::string before = OnLogic([&] { return m_module->GetDispatcherHost(); });
  OnLogic([&] { m_module->SetDevmanDispatcherHostBySource(kConfigured, DispatcherHostSourceConfig); });
  EXPECT_TRUE(m_log.WaitFor("devman disable, not RefreshDispatcherHost"));
  EXPECT_EQ(OnLogic([&] { return m_module->GetDispatcherHost(); }), before);
  EXPECT_TRUE(StaysFalse([&] { return !Signals().hosts.empty(); }, std::chrono::milliseconds(200)));
  EXPECT_EQ(Road(), "");
}

// A host change while registered: announced in both cases, and registration
// runs again (here against a dead host, so it fails) only when the module
// holds registration information.
class HostChangeRegistration : public StartUp, public ::testing::WithParamInterface<bool> {};

TEST_P(HostChangeRegistration, RunsOnlyWithInformation) {
  const bool information = GetParam();
  StartModule();
  OnLogic([&] {
    if (information) m_module->SetRegisterInfos(Info());
    m_module->SetDevmanEnable(true);
  });
  ASSERT_TRUE(WaitUntil([&] { return Signals().states == std::vector<int>{0}; })) << Road();
  // The first heartbeat follows the registration at once, and a heartbeat that
  // fails registers again whatever the module holds: the host changes once the
  // heartbeat has reached the live host.
  ASSERT_TRUE(WaitUntil([&] { return Road().find('H') != std::string::npos; })) << Road();
  const size_t registrations = At("/clients").size();
  m_log.Clear();
  OnLogic([&] { m_module->SetDevmanDispatcherHostBySource(kDeadHost, DispatcherHostSourceAppCommunication); });
  EXPECT_TRUE(WaitUntil([&] { return Signals().hosts.size() == 2 && Signals().hosts.back() == kDeadHost; }));
  EXPECT_TRUE(WaitUntil([&] {
    const auto b = Signals().behaviours;
    return !b.empty() && std::find(b.begin(), b.end(), false) != b.end();
  }));
  if (information) {
    EXPECT_TRUE(m_log.WaitFor("register failed, retry after 1 minutes"));
    EXPECT_TRUE(WaitUntil([&] { return Signals().states == std::vector<int>{0, 1}; }));
  } else {
    EXPECT_TRUE(StaysFalse([&] { return m_log.Contains("devman RegisterTask catch"); }, std::chrono::milliseconds(500)));
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(Signals().states, std::vector<int>{0});
  }
  EXPECT_EQ(At("/clients").size(), registrations);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostChangeRegistration, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithInformation" : "WithoutInformation");
                         });

// The module's data-platform uploads under "/api/v1/report": the behaviour
// base information after a host change and after registration information
// while on, and the
// two report slots with the caller's path, each signed as the platform checks.
TEST_F(StartUp, ReportsGoUnderTheReportPath) {
  Services({{"devman", {{{"name", "M"}}}},
            {"zga", {{{"name", "A"}, {"verifyPort", true}}}},
            {"zlap", {{{"name", "Z"}}}}});
  StartModule();
  OnLogic([&] {
    m_module->SetDevmanEnable(true);
    m_module->SetRegisterInfos(Info());
  });
  const std::string prefix = "/api/v1/report";
  EXPECT_TRUE(m_sim->WaitForRequest("POST", prefix + "/buried_point/behaviors", std::chrono::seconds(10)).is_object());
  EXPECT_TRUE(WaitUntil([&] {
    const auto b = Signals().behaviours;
    return std::find(b.begin(), b.end(), true) != b.end();
  }));
  const auto media = OnLogic([&] { return m_module->UploadMediaTrackInfo("/media/quality", std::string("\x08\x01", 2), 0); });
  EXPECT_EQ(media.result, 0);
  const auto events = OnLogic([&] { return m_module->UploadBuriedPointInfo(std::string("\x08\x02", 2)); });
  EXPECT_EQ(events.result, 0);
  // The behaviour base information twice: after the first host choice and
  // after the information.
  for (const auto& [path, count] : {std::pair<std::string, size_t>{"/buried_point/behaviors", 2},
                                    {"/media/quality", 1}, {"/buried_point/behaviors_event", 1}}) {
    EXPECT_TRUE(WaitUntil([&] { return At(prefix + path).size() >= count; })) << path;
    const auto logged = At(prefix + path);
    ASSERT_EQ(logged.size(), count) << path;
    EXPECT_EQ(logged[0]["verdicts"]["zlap"], "ok") << logged[0].dump();
    EXPECT_EQ(logged[0]["entry"], "Z");
  }
  EXPECT_TRUE(At("/media/quality").empty());
}

}  // namespace
}  // namespace marl::connection::test
