#pragma once
// The pod device module on the real framework, the real USB link library and
// the pod detector, against the simulator's pod through the device seam;
// cast connect, cast transfer and the RPC client are recording fakes filed
// by interface type.

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "../../usblink/tests/hid_descriptors.h"
#include "../../usblink/tests/sim_fixture.h"
#include "../../usblink/tests/step_clock.h"
#include "beamora/testing/devsim/pod_device.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/fake_cast_connect.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/dpx_device/dpx_device_impl.h"
#include "usblink/hotplug_if.h"

namespace pod_module_test {

using beamora::testing::OnLogic;
using beamora::testing::WaitUntil;
using beamora::testing::devsim::PodDevice;
using beamora::testing::devsim::PodScenario;
using marl::dpx_device::ConnectionState;
using marl::dpx_device::DpxDeviceImpl;


// Cast transfer with the gadget calls recorded.
class GadgetCastTransfer : public beamora::testing::FakeCastTransfer {
 public:
  bool GadgetInit() override { return Note("GadgetInit"), gadgetInit; }
  void GadgetExit() override { Note("GadgetExit"); }
  bool GadgetSetLed(const marl::cast_transfer::GadgetLedParams& p) override {
    Note("GadgetSetLed " + std::to_string(static_cast<int>(p.eType)) + " " + std::to_string(static_cast<int>(p.eMode)) +
         " " + std::to_string(p.iVal1) + " " + std::to_string(p.iVal2));
    return true;
  }
  bool GadgetFactoryReset() override { return Note("GadgetFactoryReset"), false; }
  bool GadgetExportLog(const std::string&) override { return Note("GadgetExportLog"), false; }
  std::vector<std::string> Gadget() {
    std::lock_guard lock(m_gadgetMutex);
    return m_gadget;
  }
  bool gadgetInit = true;

 private:
  void Note(std::string call) {
    std::lock_guard lock(m_gadgetMutex);
    m_gadget.push_back(std::move(call));
  }
  std::mutex m_gadgetMutex;
  std::vector<std::string> m_gadget;
};

inline std::vector<uint8_t> Bytes(size_t n, unsigned seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 7));
  return bytes;
}

inline beamora::testing::devsim::DeviceModel PodModel(const std::string& name, const std::string& serial) {
  auto pod = usblink_test::Pod();
  pod.name = name;
  pod.serial = serial;
  return pod;
}

class PodModule : public usblink_test::SimTest {
 protected:
  PodModule() {
    usblink::SetClockForTesting(&clock);
    NS_USBLINK::HotplugIf::SkipInitialDevicesForTesting();
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Add(typeid(marl::cast_connect::CastConnect), castConnect);
    manager->Add(typeid(marl::cast_transfer::CastTransfer), castTransfer);
    manager->Add(typeid(marl::rpc_client::RpcClient), rpcClient);
  }
  ~PodModule() override {
    if (module) {
      OnLogic([this] { module->Stop(); });
      module.reset();
    }
    pods.clear();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    usblink::SetClockForTesting(nullptr);
  }

  PodDevice& Plug(const std::string& name, const std::string& serial, PodScenario scenario) {
    clock.now += 1000000;  // after the listener's start-up window
    sim.Plug(PodModel(name, serial));
    pods.push_back(std::make_unique<PodDevice>(sim, "sim:" + name + "/km3", std::move(scenario)));
    return *pods.back();
  }
  void Unplug(const std::string& name) {
    clock.now += 1000000;
    sim.Unplug(name);
  }
  // Start, the module's signals recorded, detection started.
  void StartModule() {
    module = std::make_shared<DpxDeviceImpl>();
    OnLogic([this] {
      module->Start();
      auto& s = module->GetSignals();
      const auto logic = marl::base::threading::Fiber::GetLogicExecutor();
      connections.emplace_back(s.onDeviceChanged.Connect([this] { Note("device"); }, logic, "test.device"));
      connections.emplace_back(s.onConnectionStateChanged.Connect(
          [this](ConnectionState c) { Note("state " + std::to_string(static_cast<int>(c))); }, logic, "test.state"));
      connections.emplace_back(s.onDetectWorkModeChanged.Connect(
          [this](marl::dpx_device::DetectWorkMode m) { Note("mode " + std::to_string(static_cast<int>(m))); }, logic,
          "test.mode"));
      return module->StartDpxDeviceDetectTask();
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<std::string> CastConnectCalls() {
    std::vector<std::string> names;
    for (const auto& call : castConnect->Calls()) {
      std::string name = call.name;
      if (name == "SetDpxHidConnectState") {
        name += std::get<0>(std::any_cast<std::tuple<bool>>(call.arguments)) ? " true" : " false";
      }
      names.push_back(name);
    }
    return names;
  }
  bool Opened() {
    return WaitUntil([&] { return OnLogic([this] { return module->GetDpxDeviceInfo().strDevName; }) != ""; });
  }

  inline static usblink_test::StepClock clock;
  beamora::testing::Framework framework;
  std::shared_ptr<beamora::testing::FakeCastConnect> castConnect = std::make_shared<beamora::testing::FakeCastConnect>();
  std::shared_ptr<GadgetCastTransfer> castTransfer = std::make_shared<GadgetCastTransfer>();
  std::shared_ptr<marl::rpc_client::test::FakeRpcClient> rpcClient = std::make_shared<marl::rpc_client::test::FakeRpcClient>();
  std::vector<std::unique_ptr<PodDevice>> pods;
  std::shared_ptr<DpxDeviceImpl> module;
  std::vector<marl::base::threading::ScopedSignalConnection> connections;

 private:
  void Note(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

}  // namespace pod_module_test
