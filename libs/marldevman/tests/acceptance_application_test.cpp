// The device-management module in the framework as the application starts
// it: switched on with the computer's registration record it registers on
// the verify port, keeps its heartbeat, polls the push channel, applies a
// pushed configuration, posts its log archive when told, and registers again
// after the server hung; in the application's order of calls (on, then the
// record) it registers once and carries out each pushed command once.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "acceptance_world.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/dispatcher/dispatcher.h"
#include "marl/devman/devman.h"

namespace marl::connection::test {
namespace {

using beamora::testing::OnLogic;
using beamora::testing::WaitUntil;
using nlohmann::json;
namespace fs = std::filesystem;

// The management, access (and with `zlap` the data-platform) services on the
// verify port, and the dispatcher as the module's host.
bool Serve(beamora::testing::DevmanSim& sim, bool zlap) {
  json services = {{"devman", {{{"name", "M"}, {"verifyPort", true}}}}, {"zga", {{{"name", "A"}, {"verifyPort", true}}}}};
  if (zlap) services["zlap"] = {{{"name", "Z"}}};
  base::profile::ProfileSet("general.devman_address", sim.Base("dispatcher"));
  return sim.Command({{"cmd", "services"}, {"services", services}}).value("done", "") == "services";
}

// The framework started as the application starts it, and its module; null
// when the start failed.
std::shared_ptr<marl::devman::Devman> StartedDevman() {
  if (AcceptanceWorld::StartFramework() != 900200) return nullptr;
  return base::module::ModuleManager::GetInstance()->Get<marl::devman::Devman>();
}

// The requests of `path` answered so far.
std::vector<json> At(beamora::testing::DevmanSim& sim, const std::string& path) {
  sim.Sync();
  return sim.Requests([&](const json& r) { return r.value("path", "") == path; });
}

TEST(DevmanApplicationAcceptance, RegistersBeatsPollsObeysAndRegistersAgainAfterAHang) {
  AcceptanceWorld world("Devman Application Acceptance CA");
  auto& sim = world.sim;
  if (!sim.Started()) BEAMORA_FIXTURE_UNAVAILABLE(sim.Why());
  beamora::testing::TempDir dir("devman_application");
  std::ofstream(dir.path / "config.json") << json{{"extraSetting", R"({"general.feature.remote":"on"})"}}.dump();
  const std::string md5 = beamora::testing::ShellOutput("md5sum " + (dir.path / "config.json").string()).substr(0, 32);
  ASSERT_TRUE(Serve(sim, true));
  const auto requests = [&](const std::string& path) { return At(sim, path); };
  // Referencing the library keeps it loaded, as the application links it.
  ASSERT_NE(&typeid(dispatcher::Dispatcher), nullptr);
  {
    beamora::testing::Framework framework;
    const auto devman = StartedDevman();
    ASSERT_NE(devman, nullptr);
    base::threading::FakeClock clock;
    const auto started = std::chrono::steady_clock::now();
    OnLogic([&] {
      devman->SetRegisterInfos(AcceptanceWorld::ThisComputer());
      devman->SetDevmanEnable(true);
    });
    const std::string base = "/clients/" + entry2::Entry2::GetClientId();
    EXPECT_TRUE(sim.WaitForRequest("POST", "/clients", std::chrono::seconds(10)).is_object());
    EXPECT_TRUE(sim.WaitForRequest("POST", base + "/heart", std::chrono::seconds(10)).is_object());
    EXPECT_TRUE(sim.WaitForRequest("POST", "/zpush/api/v1/polling", std::chrono::seconds(10)).is_object());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(OnLogic([&] { return static_cast<int>(devman->GetRegisterState()); }), 0);
    // The behaviour base information under the data platform's report path.
    const auto behaviours =
        sim.WaitForRequest("POST", "/api/v1/report/buried_point/behaviors", std::chrono::seconds(10));
    ASSERT_TRUE(behaviours.is_object());
    EXPECT_EQ(behaviours["verdicts"]["zlap"], "ok") << behaviours.dump();

    // A pushed configuration: polled, downloaded, its allowed key applied.
    sim.Command({{"cmd", "file"}, {"name", "config.json"}, {"path", (dir.path / "config.json").string()}});
    sim.Command({{"cmd", "config"},
                 {"record", {{"configId", "c1"}, {"downloadUrl", sim.Base("upload") + "/files/config.json"}, {"fileMd5", md5}}}});
    const json command = {{"header", {{"action", "/client/updateConfig"}}}, {"body", {{"sessionId", "s-cfg"}}}};
    sim.Command({{"cmd", "push"}, {"sid", 3}, {"msgType", 65536},
                 {"items", {{{"sender", "server"}, {"content", command.dump()}, {"stime", 1}}}}});
    const auto moveUntil = [&](const std::function<bool()>& done) {
      return WaitUntil([&] {
        clock.Advance(std::chrono::milliseconds(100));
        return done();
      }, std::chrono::seconds(15));
    };
    EXPECT_TRUE(moveUntil([&] { return world.profile.StoredValue("general.feature.remote") == "on"; }));
    EXPECT_EQ(requests(base + "/pollConfig").size(), 1u);

    // A pushed log upload without URL: the log folder's archive posted to
    // "/logs". The application writes its own log there.
    const fs::path logFolder = base::filesystem::GetAppWorkPath().Append("log").GetUtf8String();
    EXPECT_EQ(fs::path(base::log::LogManager::GetLogDirectory()), logFolder);
    fs::create_directories(logFolder / "acceptance_devman");
    std::ofstream(logFolder / "acceptance_app.log") << std::string(3000, 'a');
    std::ofstream(logFolder / "acceptance_devman" / "acceptance_device.log") << std::string(1000, 'h');
    std::vector<std::string> logFiles;
    for (const auto& entry : fs::recursive_directory_iterator(logFolder)) {
      if (entry.is_regular_file()) logFiles.push_back("log/" + fs::relative(entry.path(), logFolder).string());
    }
    beamora::testing::TempDir forms("devman_application_forms");
    sim.Command({{"cmd", "form_capture"}, {"folder", forms.path.string()}});
    const json uploadLog = {{"header", {{"action", "/client/uploadLog"}}}, {"body", {{"sessionId", "s-log"}}}};
    sim.Command({{"cmd", "push"}, {"sid", 3}, {"msgType", 65536},
                 {"items", {{{"sender", "server"}, {"content", uploadLog.dump()}, {"stime", 2}}}}});
    EXPECT_TRUE(moveUntil([&] { return !requests(base + "/logs").empty(); }));
    const auto logPosts = requests(base + "/logs");
    ASSERT_EQ(logPosts.size(), 1u);
    EXPECT_EQ(logPosts[0]["status"], 200);
    EXPECT_EQ(logPosts[0]["verdicts"]["keys"], "ok") << logPosts[0].dump();
    std::string archive;
    for (const auto& part : logPosts[0]["body"]["parts"]) {
      if (part["name"] == "param") {
        EXPECT_EQ(json::parse(part["text"].get<std::string>())["sessionId"], "s-log");
      }
      if (part["name"] == "log") archive = part.value("file", "");
    }
    ASSERT_FALSE(archive.empty()) << logPosts[0].dump();
    int status = 0;
    const std::string listing = beamora::testing::ShellOutput("7z l -slt '" + archive + "'", &status);
    EXPECT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find("Type = 7z"), std::string::npos) << listing;
    for (const auto& file : logFiles) EXPECT_NE(listing.find("Path = " + file + "\n"), std::string::npos) << file;
    // The application's log file itself, with what the framework wrote at its start.
    EXPECT_NE(listing.find("Path = log/marl.log\n"), std::string::npos) << listing;
    const std::string appLog = beamora::testing::ShellOutput("7z x -so '" + archive + "' log/marl.log", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(appLog.find("Entry2 created"), std::string::npos) << appLog.substr(0, 2000);

    // Every route hangs: the next heartbeat fails, registration is tried
    // again and, once the server answers, succeeds within the retry wait.
    http::test::SetDefaultBounds(2000, 1);
    sim.Command({{"cmd", "fault"}, {"route", "/"}, {"kind", "hang"}, {"seconds", 3}, {"count", -1}});
    clock.Advance(std::chrono::minutes(3));
    EXPECT_TRUE(WaitUntil([&] { return world.log.Count("register failed, retry after 1 minutes") == 1; },
                          std::chrono::seconds(20)));
    const size_t before = requests("/clients").size();
    sim.Command({{"cmd", "clear"}});
    EXPECT_TRUE(moveUntil([&] {
      const auto all = requests("/clients");
      return all.size() > before && all.back().value("status", 0) == 200;
    }));
    EXPECT_TRUE(WaitUntil([&] { return OnLogic([&] { return static_cast<int>(devman->GetRegisterState()); }) == 0; }));
    entry2::Entry2::Stop();
  }
  http::test::SetDefaultBounds(10000, 30);

  sim.Sync();
  const auto registrations = requests("/clients");
  ASSERT_FALSE(registrations.empty());
  const auto& first = registrations.front();
  EXPECT_EQ(first["role"], "verify");
  EXPECT_NE(first.value("peerSubject", json("")).get<std::string>().find("beamora-test-client"), std::string::npos);
  EXPECT_EQ(first["verdicts"].value("keys", ""), "ok") << first.dump();
  EXPECT_EQ(first["body"].size(), 17u);
  EXPECT_EQ(first["body"]["clientName"], AcceptanceWorld::ThisComputer().clientName);
  EXPECT_EQ(first["body"]["clientOs"], AcceptanceWorld::ThisComputer().clientOs);
  EXPECT_EQ(first["body"]["clientArch"], base::platform::GetCpuArchitecture());
  const auto polls = requests("/zpush/api/v1/polling");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls.front()["verdicts"]["sig"], "ok");

  const std::string all = world.log.All();
  EXPECT_EQ(all.find(beamora::testing::TestPki::KeyPassword()), std::string::npos);
  EXPECT_EQ(all.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(all.find("sign=\""), std::string::npos);
  http::test::SetDefaultCaBundle("");
}

// The application's own order: switched on, then handed the registration
// record while the first registration is still under way (its answer is
// held). One registration carries the record, one poll run starts per
// registration, and a command queued before the start is carried out once.
TEST(DevmanApplicationAcceptance, InTheApplicationsOrderOneRegistrationAndEachCommandOnce) {
  AcceptanceWorld world("Devman Start Order CA");
  auto& sim = world.sim;
  if (!sim.Started()) BEAMORA_FIXTURE_UNAVAILABLE(sim.Why());
  ASSERT_TRUE(Serve(sim, false));
  const auto requests = [&](const std::string& path) { return At(sim, path); };
  const json uploadLog = {{"header", {{"action", "/client/uploadLog"}}}, {"body", {{"sessionId", "s-once"}}}};
  sim.Command({{"cmd", "push"}, {"sid", 3}, {"msgType", 65536},
               {"items", {{{"sender", "server"}, {"content", uploadLog.dump()}, {"stime", 1}}}}});
  sim.Command({{"cmd", "fault"}, {"route", "/clients"}, {"kind", "delay_ms"}, {"ms", 1500}, {"count", 1}});
  ASSERT_NE(&typeid(dispatcher::Dispatcher), nullptr);
  {
    beamora::testing::Framework framework;
    const auto devman = StartedDevman();
    ASSERT_NE(devman, nullptr);
    base::threading::FakeClock clock;
    OnLogic([&] { devman->SetDevmanEnable(true); });
    // The first registration is on the wire, its answer held.
    ASSERT_TRUE(world.log.WaitFor({">>> Post https://", "/clients\n"}, std::chrono::seconds(10))) << world.log.All();
    OnLogic([&] { devman->SetRegisterInfos(AcceptanceWorld::ThisComputer()); });
    const std::string base = "/clients/" + entry2::Entry2::GetClientId();
    const auto moveUntil = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
      return WaitUntil([&] {
        clock.Advance(std::chrono::milliseconds(100));
        return done();
      }, limit);
    };
    EXPECT_TRUE(moveUntil([&] { return !requests(base + "/logs").empty(); }, std::chrono::seconds(20)));
    // Polling goes on for a while: the command is not carried out again.
    moveUntil([&] { return requests("/zpush/api/v1/polling").size() >= 6 || requests(base + "/logs").size() > 1; },
              std::chrono::seconds(10));
    EXPECT_EQ(requests(base + "/logs").size(), 1u);
    EXPECT_EQ(OnLogic([&] { return static_cast<int>(devman->GetRegisterState()); }), 0);
    entry2::Entry2::Stop();
  }
  const auto registrations = requests("/clients");
  int withRecord = 0;
  for (const auto& registration : registrations) {
    if (registration["body"].value("clientName", "") == AcceptanceWorld::ThisComputer().clientName) ++withRecord;
  }
  // The one that went out without the record is followed by one with it,
  // never overlapped by it.
  EXPECT_EQ(withRecord, 1) << registrations.size() << " registrations";
  EXPECT_LE(registrations.size(), 2u);
  EXPECT_EQ(world.log.Count("StartPollTask: "), static_cast<int>(registrations.size())) << "one poll run per registration";
  int inFlight = 0, most = 0;
  std::istringstream lines(world.log.All());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(">>> Post https://") != std::string::npos && line.ends_with("/clients")) most = std::max(most, ++inFlight);
    if (line.find("<<< Post https://") != std::string::npos && line.find("/clients ") != std::string::npos) --inFlight;
  }
  EXPECT_EQ(most, 1) << "registrations at once";
  http::test::SetDefaultCaBundle("");
}

}  // namespace
}  // namespace marl::connection::test
