// The pod device module against the beamora_devsim program serving the pod
// the scenario file describes, through the device seam's simulator client.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "../../usblink/tests/devsim_program.h"
#include "../../usblink/tests/hid_descriptors.h"
#include "beamora/os/device_backend.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/module_fakes/fake_cast_connect.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/dpx_device/dpx_device_impl.h"

namespace {

using beamora::testing::OnLogic;
using beamora::testing::ReadFile;
using beamora::testing::WaitUntil;

TEST(PodScenarioProgram, ThePodOfTheScenarioFileIsReadResetAndExported) {
  beamora::testing::TempDir dir("pod_scenario_program");
  nlohmann::json pod = usblink_test::Pod().ToJson();
  pod["hid"][0]["pod"] = {{"scenario", POD_SCENARIO_FILE}, {"reportLen", 1024}};
  std::ofstream(dir.path / "devices.json") << nlohmann::json{{"devices", {pod}}}.dump();
  const std::string control = (dir.path / "control").string();
  usblink_test::DevsimProgram program(control, (dir.path / "devices.json").string(), (dir.path / "devsim.log").string());
  ASSERT_TRUE(program.Ready());
  beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend(control));

  {
    beamora::testing::Framework framework;
    auto castConnect = std::make_shared<beamora::testing::FakeCastConnect>();
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::cast_connect::CastConnect), castConnect);
    modules->Add(typeid(marl::cast_transfer::CastTransfer), std::make_shared<beamora::testing::FakeCastTransfer>());
    auto module = std::make_shared<marl::dpx_device::DpxDeviceImpl>();
    OnLogic([&] {
      module->Start();
      return module->StartDpxDeviceDetectTask();
    });
    ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return module->GetDpxDeviceInfo().strDevName; }) == "Corvane Pod 7"; }));
    const auto info = OnLogic([&] { return module->GetDpxDeviceInfo(); });
    EXPECT_EQ(info.strSn, "SIM0001") << "the interface's own serial comes first";
    EXPECT_EQ(info.strHostSiteName, "Corvane HQ");
    EXPECT_EQ(info.strWanIp, "203.0.113.9");
    EXPECT_EQ(info.strSwver, "2.4.0");
    EXPECT_TRUE(info.bSupportHardAudio);
    EXPECT_EQ(OnLogic([&] { return module->GetConnectState(); }), marl::dpx_device::ConStateConnected) << "a positioner";

    EXPECT_TRUE(OnLogic([&] { return module->SetDpxFactory(); }));
    const auto target = dir.path / "system.tar";
    ASSERT_TRUE(OnLogic([&] { return module->ExportDpxDeviceLog(target.string()); }));
    EXPECT_EQ(ReadFile(target), "ustar");
    OnLogic([&] { module->Stop(); });
    module.reset();
    modules->Clear();
  }
  beamora::os::SetDeviceBackendForTesting(nullptr);
  const int status = program.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The scenario's gadget face is a device of its own beside the pod's KM3
// interface; the pod library (under the real cast-transfer module, finding
// the program as a real process does) reads its versions and address and
// exports its log.
TEST(PodScenarioProgram, TheGadgetFaceAnswersThePodLibrary) {
  beamora::testing::TempDir dir("pod_scenario_gadget");
  nlohmann::json pod = usblink_test::Pod().ToJson();
  pod["name"] = "pod7";
  pod["hid"][0]["pod"] = {{"scenario", POD_SCENARIO_FILE}};
  std::ofstream(dir.path / "devices.json") << nlohmann::json{{"devices", {pod}}}.dump();
  const std::string control = (dir.path / "control").string();
  usblink_test::DevsimProgram program(control, (dir.path / "devices.json").string(), (dir.path / "devsim.log").string());
  ASSERT_TRUE(program.Ready());
  ::setenv("BEAMORA_DEVICE_SIM", control.c_str(), 1);
  {
    beamora::testing::Framework framework;
    beamora::testing::TempProfile profile;
    auto transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    ASSERT_NE(transfer, nullptr);
    transfer->OnStart();
    std::atomic<bool> connected{false};
    marl::base::threading::ScopedSignalConnection events = transfer->GetGadgetSignals().onSystemEvent.Connect(
        [&](const marl::cast_transfer::GadgetEventSysData& e) { if (e.eEventType == marl::cast_transfer::GadgetEventType::GG_EVENTID_SYS_CONNECT) connected = true;
        },
        marl::base::threading::Fiber::GetCallbackExecutor(), "test.onSystemEvent");
    ASSERT_TRUE(OnLogic([&] { return transfer->GadgetInit(); }));
    ASSERT_TRUE(WaitUntil([&] { return connected.load(); })) << "the pod's connect event";
    EXPECT_EQ(OnLogic([&] { return transfer->GadgetGetSwVer(); }), "2.4.0");
    EXPECT_EQ(OnLogic([&] { return transfer->GadgetGetHwVer(); }), "271.32.1");
    EXPECT_EQ(OnLogic([&] { return transfer->GadgetGetMac(); }), "020000000007");
    const auto target = dir.path / "syslog.tar";
    EXPECT_TRUE(OnLogic([&] { return transfer->GadgetExportLog(target.string()); }));
    EXPECT_EQ(ReadFile(target), "ustar") << "the same archive the KM3 face collects";
    OnLogic([&] { transfer->GadgetExit(); });
    transfer->OnStop();
  }
  ::unsetenv("BEAMORA_DEVICE_SIM");
  const int status = program.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
