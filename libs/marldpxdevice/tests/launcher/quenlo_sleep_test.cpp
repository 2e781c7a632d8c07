// The launcher's sleep and wake handling fed by logind's PrepareForSleep from
// a mocked logind on a private system bus: the foreground connection drops
// the pod controller before sleep and connects again after the wake; the
// daemon's detect task looks at the volumes again after the wake. Its own
// program: the process-wide event listens on the bus of its first use.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/dbus_mock.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/sleep_wakeup.h"
#include "marl/quenlo/platform/bundle_paths.h"
#include "marl/quenlo/quenlo_impl.h"

using beamora::testing::OnLogic;

namespace {

class CountingMonitor : public marl::quenlo::UsbMonitor {
 public:
  void StartDeviceMonitor() override {}
  void StopDeviceMonitor() override {}
  void GetFirstDevice(std::string& model) override { model = "DPX5"; }
  void CheckUsbState() override { ++checks; }
  std::atomic<int> checks{0};
};

TEST(QuenloSleepWake, LogindsSleepAndWakeReachTheControllerAndTheVolumeCheck) {
  beamora::testing::DbusMock mock;
  if (!mock.Start("logind", "org.freedesktop.login1", "/org/freedesktop/login1")) {
    BEAMORA_FIXTURE_UNAVAILABLE(mock.Error());
    return;
  }
  beamora::testing::TempDir runtime("quenlo_sleep");
  ::chmod(runtime.path.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (runtime.path / "config").c_str(), 1);
  marl::quenlo::SetAppSupportBasePath((runtime.path / "support").string());
  beamora::testing::Framework framework;
  auto rpc = std::make_shared<marl::rpc_client::test::FakeRpcClient>();
  marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::rpc_client::RpcClient), rpc);
  auto monitor = std::make_shared<CountingMonitor>();
  marl::quenlo::SetUsbMonitorFactory([monitor] { return monitor; });
  // First use of the event: it listens on the mock's bus.
  marl::base::platform::PlatformSleepWakeupEvent();
  auto module = std::make_shared<marl::quenlo::QuenloImpl>();
  OnLogic([&] {
    module->OnStart();
    module->DetectDpxDevice();
    module->StartDpxDeviceDetectTask();
  });
  EXPECT_EQ(OnLogic([&] { return module->GetDpxDeviceName(); }), "dpx5");
  auto calls = [&] {
    std::vector<std::string> names;
    for (const auto& call : rpc->Calls()) {
      if (call.name == "Connect" || call.name == "Disconnect") names.push_back(call.name);
    }
    return names;
  };
  auto emit = [&](bool sleeping) {
    return mock.Python(std::string("mock.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', [") +
                       (sleeping ? "True" : "False") + "]); print('sent')");
  };
  // The match is installed asynchronously: repeat the sleep until it arrives.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    emit(true);
    return !calls().empty();
  })) << mock.Error();
  EXPECT_EQ(monitor->checks, 0) << "going to sleep looks at no volume";
  const std::size_t asleep = calls().size();
  EXPECT_TRUE(std::all_of(calls().begin(), calls().end(), [](const std::string& c) { return c == "Disconnect"; }));
  ASSERT_EQ(emit(false), "sent\n") << mock.Error();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return calls().size() == asleep + 1 && monitor->checks == 1; }));
  EXPECT_EQ(calls().back(), "Connect");

  OnLogic([&] {
    module->StopDpxDeviceDetectTask();
    module->OnStop();
    module.reset();
  });
  marl::quenlo::SetUsbMonitorFactory({});
  marl::quenlo::SetAppSupportBasePath("");
  marl::base::module::ModuleManager::GetInstance()->Clear();
}

}  // namespace
