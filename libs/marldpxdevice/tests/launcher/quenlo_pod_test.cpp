// The launcher's pod connection over the real USB link library and pod
// detector against the simulator's pod: the HID wait, the pod's information
// over HID, and connect, disconnect, connect again in one process; a HID
// task that raises still answers the connect.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "../pod_module_fixture.h"
#include "beamora/os/device_backend.h"
#include "beamora/testing/log_capture.h"
#include "marl/quenlo/quenlo_impl.h"

namespace {

using namespace pod_module_test;

// The simulator's seam with a HID open that raises while `raise` is set.
class RaisingHidBackend : public beamora::os::DeviceBackend, public beamora::os::HidBackend {
 public:
  explicit RaisingHidBackend(std::shared_ptr<beamora::os::DeviceBackend> inner) : m_inner(std::move(inner)) {}
  beamora::os::HidBackend& Hid() override { return *this; }
  beamora::os::UsbBackend& Usb() override { return m_inner->Usb(); }
  std::unique_ptr<beamora::os::HotplugSource> NewHotplugSource() override { return m_inner->NewHotplugSource(); }
  std::vector<beamora::os::HidInterfaceInfo> Enumerate(uint16_t vid, uint16_t pid) override {
    return m_inner->Hid().Enumerate(vid, pid);
  }
  std::unique_ptr<beamora::os::HidDevice> Open(const std::string& path, bool exclusive, std::string* error) override {
    if (raise) throw std::runtime_error("hid open raised");
    return m_inner->Hid().Open(path, exclusive, error);
  }
  std::optional<beamora::os::DeviceLock> TryLockDevice(const std::string& path) override {
    return m_inner->Hid().TryLockDevice(path);
  }
  std::atomic<bool> raise{true};

 private:
  std::shared_ptr<beamora::os::DeviceBackend> m_inner;
};

class QuenloPod : public PodModule {
 protected:
  ~QuenloPod() override {
    if (launcher) {
      OnLogic([this] {
        launcher->DisconnectFromDpxDevice();
        launcher->OnStop();
      });
      OnLogic([this] { launcher.reset(); });
    }
  }
  // A pod with its DP on, and the launcher started with the DP check.
  void PlugPodAndStart() {
    PodScenario scenario;
    scenario.dpOn = true;
    Plug("pod0", "SIM0001", scenario);
    OnLogic([this] {
      launcher->OnStart();
      launcher->SetCheckDpStateEnable(true);
    });
  }
  int Connect() {
    return OnLogic([this] {
      try {
        launcher->ConnectToDpxDevice();
        return 0;
      } catch (const marl::base::exception::MarlException& e) {
        return e.Code();
      }
    });
  }
  std::shared_ptr<marl::quenlo::QuenloImpl> launcher = std::make_shared<marl::quenlo::QuenloImpl>();
};

TEST_F(QuenloPod, ConnectReadsThePodThenDisconnectAndConnectAgain) {
  PlugPodAndStart();
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(OnLogic([this] { return launcher->GetDpxDeviceSn(); }), "SIM0001");
  EXPECT_TRUE(OnLogic([this] { return launcher->CheckDpState(); }));
  EXPECT_TRUE(WaitUntil([&] {
    const auto gadget = castTransfer->Gadget();
    return std::find(gadget.begin(), gadget.end(), "GadgetInit") != gadget.end();
  })) << "the connect task starts the gadget";
  EXPECT_TRUE(WaitUntil([&] { return OnLogic([this] { return launcher->CurrentConnection().connectionState; }) == 2; }));

  OnLogic([this] { launcher->DisconnectFromDpxDevice(); });
  EXPECT_EQ(Connect(), 0) << "the attached list was reset";
  EXPECT_EQ(OnLogic([this] { return launcher->GetDpxDeviceSn(); }), "SIM0001");
}

TEST_F(QuenloPod, RaisingHidTaskStillAnswersTheConnect) {
  auto backend = std::make_shared<RaisingHidBackend>(beamora::os::CurrentDeviceBackend());
  beamora::os::SetDeviceBackendForTesting(backend);
  beamora::testing::LogCapture log;
  PlugPodAndStart();
  // The connect returns (its result answered) instead of waiting for ever,
  // and the DP wait is answered too.
  EXPECT_EQ(Connect(), 0);
  EXPECT_TRUE(log.Contains("hid access failed: hid open raised")) << log.All();
  EXPECT_TRUE(log.Contains("hid get dpx device info failed:900599")) << log.All();
  EXPECT_FALSE(OnLogic([this] { return launcher->CheckDpState(); }));

  // Once the HID opens again, a new connect reads the pod.
  backend->raise = false;
  OnLogic([this] { launcher->DisconnectFromDpxDevice(); });
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(log.Count("hid get dpx device info failed"), 1) << log.All();
  EXPECT_TRUE(OnLogic([this] { return launcher->CheckDpState(); }));
}

}  // namespace
