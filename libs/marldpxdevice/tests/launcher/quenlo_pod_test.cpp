// The launcher's pod connection over the real USB link library and pod
// detector against the simulator's pod: the HID wait, the pod's information
// over HID, and connect, disconnect, connect again in one process.

#include <gtest/gtest.h>

#include <string>

#include "../pod_module_fixture.h"
#include "marl/quenlo/quenlo_impl.h"

namespace {

using namespace pod_module_test;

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
  PodScenario scenario;
  scenario.dpOn = true;
  Plug("pod0", "SIM0001", scenario);
  OnLogic([this] {
    launcher->OnStart();
    launcher->SetCheckDpStateEnable(true);
  });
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

}  // namespace
