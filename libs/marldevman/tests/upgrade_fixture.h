#pragma once
// The real upgrade module on a framework of the test's own, a private
// profile and the fake clock, beside a scripted device-management module.
// The server's answers come from the test's functions.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <tuple>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "marl/upgrade/upgrade_impl.h"

namespace marl::compact::upgrade::test {

// The real module, with the state the tests set reachable.
class ScriptedUpgrade : public UpgradeImpl {
 public:
  using UpgradeImpl::latestPackage;
  using UpgradeImpl::shouldDownload;
  // Bytes free for the working folder as the test sets them (0: the disk's).
  std::atomic<uint64_t> available{0};
  uint64_t AvailableStorage() override { return available ? available.load() : UpgradeImpl::AvailableStorage(); }
  // The slave's confirmation taken, read under the lock that takes it.
  bool SlaveConfirmed() {
    std::lock_guard lock(m_confirmMutex);
    return confirmReceived;
  }
};

// The device-management module as the upgrade module meets it: the server's
// answers come from the test's functions, failure reports are recorded.
struct DevmanAnswers {
  std::function<marl::devman::PackageInfo()> packages = [] { return marl::devman::PackageInfo{}; };
  std::function<marl::devman::VersionUpdateInfo()> versions = [] { return marl::devman::VersionUpdateInfo{}; };
  std::function<void(const marl::devman::DownloadInfo&)> download = [](const marl::devman::DownloadInfo&) {};
  std::string softwareVersion = "1.0.0";
  std::atomic<marl::devman::RegisterState> registerState{marl::devman::RegisterStateRegistered};
  std::atomic<int> packageQueries{0};

  void Install(beamora::testing::FakeDevman& devman) {
    devman.SetScript([this](const beamora::testing::FakeDevman::Call& call) -> std::any {
      if (call.name == "GetRegisterState") return registerState.load();
      if (call.name == "GetPackagesInfo") {
        ++packageQueries;
        return packages();
      }
      if (call.name == "GetVersionUpdateInfo") return versions();
      if (call.name == "GetSoftwareVersion") return softwareVersion;
      if (call.name == "DownloadFile") {
        download(std::get<0>(std::any_cast<std::tuple<marl::devman::DownloadInfo>>(call.arguments)));
      }
      return {};
    });
  }
  // The ReportUpgradeFailure calls: (session, status text).
  static std::vector<std::pair<std::string, std::string>> Statuses(beamora::testing::FakeDevman& devman) {
    std::vector<std::pair<std::string, std::string>> statuses;
    for (const auto& call : devman.Calls()) {
      if (call.name != "ReportUpgradeFailure") continue;
      const auto args = std::any_cast<std::tuple<std::string, std::string>>(call.arguments);
      statuses.emplace_back(std::get<0>(args), std::get<1>(args));
    }
    return statuses;
  }
};

class UpgradeTest : public ::testing::Test {
 protected:
  UpgradeTest() {
    answers.Install(*devman);
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::devman::Devman)), devman);
  }
  ~UpgradeTest() override {
    if (module) beamora::testing::OnLogic([&] { module->OnStop(); });
    UpgradeImpl::SetMinimumCheckIntervalForTesting(60);
  }

  // Starts the framework under `appType` (no library modules) and the module.
  void Start(const std::string& appType = "zm") {
    std::atomic<int> code{0};
    marl::entry2::Entry2::Start(appType, [&](int result, const std::string&) { code = result; });
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return code != 0; }));
    module = std::make_shared<ScriptedUpgrade>();
    beamora::testing::OnLogic([&] { module->OnStart(); });
  }
  // Moves the clock and lets the logic executor run what fell due.
  void Advance(std::chrono::nanoseconds step) {
    // What is queued arms its timers from the present first.
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
    clock.Advance(step);
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  }
  // Registration as the device-management module reports it after start:
  // a check at once.
  void Register() {
    answers.registerState = marl::devman::RegisterStateRegistered;
    devman->signals.onRegisterStateChanged(marl::devman::RegisterStateRegistered);
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
    Advance(std::chrono::milliseconds(1));
  }
  bool WaitForChecks(int count) {
    return beamora::testing::WaitUntil([&] { return answers.packageQueries >= count; });
  }

  beamora::testing::TempProfile profile;
  marl::base::threading::FakeClock clock;
  beamora::testing::Framework framework;
  std::shared_ptr<beamora::testing::FakeDevman> devman = std::make_shared<beamora::testing::FakeDevman>();
  std::shared_ptr<ScriptedUpgrade> module;
  DevmanAnswers answers;
};

}  // namespace marl::compact::upgrade::test
