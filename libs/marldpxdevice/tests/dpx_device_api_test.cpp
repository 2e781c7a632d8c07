#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <typeindex>

#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/dpx_device/dpx_device.h"
#include "marl/dpx_device/dpx_device_api.h"
#include "marl/entry2/entry2.h"

namespace dpx = marl::dpx_device;
using marl::base::module::ModuleManager;

namespace {

// A module that keeps its detection mode and records the thread it runs on.
class RecordingDpxDevice : public dpx::DpxDevice {
 public:
  dpx::DpxDeviceSignals& GetSignals() override { return m_signals; }
  bool StartDpxDeviceDetectTask() override { return true; }
  bool StopDpxDeviceDetectTask() override {
    m_stops.fetch_add(1);
    return true;
  }
  std::vector<dpx::DpxDeviceHidInfo> GetDpxDeviceHidInfo() override { dpx::DpxDeviceHidInfo info;
    info.strSn = "sn";
    return {info}; }
  dpx::DpxDeviceInfo GetDpxDeviceInfo() override {
    dpx::DpxDeviceInfo info;
    info.strDevName = "pod";
    return info;
  }
  bool IsDpxHardCodeType() override { return true; }
  // True for one path only, so a caller sees both outcomes and a lost or altered argument shows.
  bool ExportDpxDeviceLog(const std::string& targetPath) override { return targetPath == "/t"; }
  bool SetDpxLedMode(dpx::LedWorkMode mode) override { return mode == dpx::LedModeTrouble; }
  bool SetDpxFactory() override { return true; }
  bool SetWifiConnectResult(bool success) override { return success; }
  void Start() override {}
  void Stop() override {}
  bool CheckNeedUpdateUsbDevRules() override { return true; }
  bool UpdateUsbDevRules() override { return true; }
  void SetDetectWorkMode(dpx::DetectWorkMode mode) override {
    // Taken inside the call, on the thread that serves it, since the test's own thread couldn't
    // tell afterwards.
    m_onExecutor = marl::base::threading::detail::OnExecutorThread();
    m_mode = mode;
  }
  dpx::DetectWorkMode GetDetectWorkMode() override { return m_mode; }

  // Atomic because executor threads write these while the test's thread reads them.
  std::atomic<dpx::DetectWorkMode> m_mode{dpx::DetectModeNormal};
  std::atomic<bool> m_onExecutor{false};
  std::atomic<int> m_stops{0};
  dpx::DpxDeviceSignals m_signals;
};

class DpxDeviceApiTest : public ::testing::Test {
 protected:
  void SetUp() override { marl::entry2::Entry2::Create(); }
  void TearDown() override {
    marl::entry2::Entry2::Destroy();
    ModuleManager::GetInstance()->Clear();
  }
};

}  // namespace

TEST_F(DpxDeviceApiTest, WithoutTheModuleEveryFunctionAnswersModuleNotInit) {
  const auto set = dpx::SetDetectWorkMode(dpx::DetectModeDaemon);
  EXPECT_EQ(set.code, 902001);
  EXPECT_EQ(set.message, "module not init");
  const auto get = dpx::GetDetectWorkMode();
  EXPECT_EQ(get.code, 902001);
  // The value stays readable on failure and falls back to the normal mode, so callers must look at
  // the code to tell it from a real answer.
  EXPECT_EQ(get.value, dpx::DetectModeNormal);
  const auto stop = dpx::StopDpxDeviceDetectTask();
  EXPECT_EQ(stop.code, 902001);
  EXPECT_FALSE(stop.value);
  EXPECT_EQ(dpx::GetDpxDeviceInfo().code, 902001);
  EXPECT_EQ(dpx::Start().code, 902001);
}

TEST_F(DpxDeviceApiTest, FunctionsReachTheModuleOnTheLogicExecutor) {
  auto module = std::make_shared<RecordingDpxDevice>();
  // Filed under the interface's type, not the recording class's, because that is the key the
  // lookup needs.
  ModuleManager::GetInstance()->Add(std::type_index(typeid(dpx::DpxDevice)), module);

  // NormalDp differs from the mode the module starts with, so reading it back below proves that
  // the set arrived.
  EXPECT_EQ(dpx::SetDetectWorkMode(dpx::DetectModeNormalDp).code, 900200);
  EXPECT_TRUE(module->m_onExecutor.load());
  const auto get = dpx::GetDetectWorkMode();
  EXPECT_EQ(get.code, 900200);
  EXPECT_EQ(get.value, dpx::DetectModeNormalDp);
  EXPECT_EQ(static_cast<int>(get.value), 3);

  const auto stop = dpx::StopDpxDeviceDetectTask();
  EXPECT_EQ(stop.code, 900200);
  EXPECT_TRUE(stop.value);
  EXPECT_EQ(module->m_stops.load(), 1);

  EXPECT_EQ(dpx::GetDpxDeviceInfo().value.strDevName, "pod");
  ASSERT_EQ(dpx::GetDpxDeviceHidInfo().value.size(), 1u);
  EXPECT_TRUE(dpx::ExportDpxDeviceLog("/t").value);
  EXPECT_FALSE(dpx::ExportDpxDeviceLog("/u").value);
  EXPECT_TRUE(dpx::SetDpxLedMode(dpx::LedModeTrouble).value);
  EXPECT_FALSE(dpx::SetWifiConnectResult(false).value);
}

TEST_F(DpxDeviceApiTest, UsbRuleFunctionsHandTheCallbackOn) {
  ModuleManager::GetInstance()->Add(std::type_index(typeid(dpx::DpxDevice)), std::make_shared<RecordingDpxDevice>());
  std::atomic<int> answers{0};
  std::atomic<bool> onExecutor{false};
  dpx::CheckNeedUpdateUsbDevRules([&](int code, const std::string&, bool value) {
    // Stored before the count goes up: once the wait below sees 1, this flag is already written.
    onExecutor = marl::base::threading::detail::OnExecutorThread();
    if (code == 900200 && value) answers.fetch_add(1);
  });
  // The callback holds references to the locals above, so the test has to wait for it before they
  // go out of scope.
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return answers.load() == 1; }));
  EXPECT_TRUE(onExecutor.load());
}
