// The launcher's connection state: pod-controller and host states from the
// RPC client, the gadget's events and the connect timer merged into the
// reported ConnectionInfo and the pod's lights, with recording neighbours.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "launcher_steps.h"
#include "marl/quenlo/quenlo_impl.h"

using beamora::testing::OnLogic;
using marl::rpc_client::ConnectState;

namespace {

// Cast transfer that notes gadget calls as text in the order they come. A light is written as
// type, mode and its two values: "led 0 2 1 7000" is type 0, mode 2, iVal1 1 and iVal2 7000.
class LedCastTransfer : public beamora::testing::FakeCastTransfer {
 public:
  // The comma operator notes the call and then yields true, so the gadget's start succeeds.
  bool GadgetInit() override { return Note("GadgetInit"), true; }
  void GadgetExit() override { Note("GadgetExit"); }
  bool GadgetSetLed(const marl::cast_transfer::GadgetLedParams& p) override {
    Note("led " + std::to_string(static_cast<int>(p.eType)) + " " + std::to_string(static_cast<int>(p.eMode)) + " " +
         std::to_string(p.iVal1) + " " + std::to_string(p.iVal2));
    return true;
  }
  std::string GadgetGetSwVer() override { return "270.16.0.1.5"; }
  std::string GadgetGetHwVer() override { return "hw"; }
  std::string GadgetGetMac() override { return "mac"; }
  std::vector<std::string> Seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  // Drops what was noted so far, so that a later comparison covers just the steps after it.
  void Forget() {
    std::lock_guard lock(m_mutex);
    m_seen.clear();
  }

 private:
  // The module calls in from the logic executor while the test thread reads the list, so both
  // sides take the mutex.
  void Note(std::string text) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back(std::move(text));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
};

// The seven calls that come before a new light: mode 0 for types 1, 0 and 4, then mode 2 and mode
// 1 for types 1 and 0. They are compared in this order, so a change in the module's reset sequence
// has to be made here too.
const std::vector<std::string> kReset = {"led 1 0 0 0", "led 0 0 0 0", "led 4 0 0 0", "led 1 2 0 0",
                                         "led 0 2 0 0", "led 1 1 0 0", "led 0 1 0 0"};

class QuenloConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The neighbours are filed before the module is built and started, so that it finds the
    // recording fakes from its first step on.
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Add(typeid(marl::cast_transfer::CastTransfer), m_cast);
    manager->Add(typeid(marl::rpc_client::RpcClient), m_rpc);
    m_module = std::make_shared<marl::quenlo::QuenloImpl>();
    OnLogic([this] { m_module->OnStart(); });
  }
  void TearDown() override {
    // The module is released on the logic executor, where its methods are run, and while its
    // neighbours are still filed. The manager is cleared after that.
    OnLogic([this] { m_module.reset(); });
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
  std::vector<std::string> RpcCalls() {
    std::vector<std::string> names;
    for (const auto& call : m_rpc->Calls()) names.push_back(call.name);
    return names;
  }

  // Declared first, so it is built before the other members and destroyed after them; the
  // executors outlast the module and the fakes.
  beamora::testing::Framework m_framework;
  std::shared_ptr<LedCastTransfer> m_cast = std::make_shared<LedCastTransfer>();
  std::shared_ptr<marl::rpc_client::test::FakeRpcClient> m_rpc = std::make_shared<marl::rpc_client::test::FakeRpcClient>();
  std::shared_ptr<marl::quenlo::QuenloImpl> m_module;
};

// (pod controller, host, login code, timer fired) → reported state and code,
// and the light it ends with (none for states 2 and 3).
TEST_F(QuenloConnectTest, StateTable) {
  // How the pod controller is prepared: the first two run PodControllerCheck with the RPC
  // answering true or false, kUpgrading reports upgrade state 1, and kNone leaves it untouched.
  enum Pod { kCheckOk, kCheckFailed, kUpgrading, kNone };
  // One case with its expected result. A failed login that carries the success code 900200 is
  // reported as 902610, and so is a timer that ends the attempt; a real code such as 902003 is
  // passed through. An upgrade outranks the timer: the state stays 3 with 900200.
  struct Row {
    const char* name;
    Pod pod;
    ConnectState host;
    int code;
    bool timer;
    int state;
    int bizCode;
    const char* light;  // nullptr: no light
  } rows[] = {
      {"connected", kCheckOk, ConnectState::Connected, 900200, false, 4, 900200, "led 0 2 1 7000"},
      {"login failed with success code", kCheckFailed, ConnectState::ConnectFailed, 900200, false, 5, 902610,
       "led 1 1 1500 1500"},
      {"login failed with its code", kCheckOk, ConnectState::ConnectFailed, 902003, false, 5, 902003,
       "led 1 1 1500 1500"},
      {"host connecting, timer", kCheckOk, ConnectState::Connecting, 900200, true, 5, 902610, "led 1 1 1500 1500"},
      {"host connecting", kCheckOk, ConnectState::Connecting, 900200, false, 2, 900200, nullptr},
      {"pod controller upgrading", kUpgrading, ConnectState::Connected, 900200, false, 3, 900200, nullptr},
      {"pod controller upgrading, timer", kUpgrading, ConnectState::Connecting, 900200, true, 3, 900200, nullptr},
      {"no pod controller, timer", kNone, ConnectState::Connected, 900200, true, 5, 902610, "led 1 1 1500 1500"},
      {"host reconnecting", kCheckOk, ConnectState::Reconnecting, 900200, false, 2, 900200, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The framework ran SetUp once for the whole test, but each row needs an untouched module. The
    // old one is taken down first, the fakes are replaced, and SetUp then files the new ones. The
    // last row's set is left for the regular TearDown.
    TearDown();
    m_cast = std::make_shared<LedCastTransfer>();
    m_rpc = std::make_shared<marl::rpc_client::test::FakeRpcClient>();
    const bool checkOk = row.pod == kCheckOk;
    // The flag is captured by value because the script stays in the fake after this pass of the
    // loop, when the local is gone.
    m_rpc->SetScript([checkOk](const auto& call) -> std::any {
      if (call.name == "PodCheckUpgrade") return std::any(checkOk);
      return {};
    });
    SetUp();
    OnLogic([&] {
      m_module->InitGadget();
      if (row.pod == kCheckOk || row.pod == kCheckFailed) m_module->PodControllerCheck();
      if (row.pod == kUpgrading) m_module->DealUpgradeStateChanged(1);
      // Forgets GadgetInit and the lights of the preparation. What is compared below comes from
      // the login state and the timer alone.
      m_cast->Forget();
      m_module->DealLoginConnectStateChanged(row.host, row.code);
      // Passing true plays the end of the connect timer, so no row has to wait for it.
      if (row.timer) m_module->UpdateConnectState(true);
    });
    const auto info = OnLogic([&] { return m_module->CurrentConnection(); });
    EXPECT_EQ(info.connectionState, row.state);
    EXPECT_EQ(info.bizCode, row.bizCode);
    std::vector<std::string> lights = m_cast->Seen();
    if (row.light) {
      // A light is set after the full reset, so a row with a light expects 7 + 1 = 8 calls.
      // Without one, not even the reset may appear.
      std::vector<std::string> expected = kReset;
      expected.push_back(row.light);
      EXPECT_EQ(lights, expected);
    } else {
      EXPECT_TRUE(lights.empty());
    }
    const auto calls = RpcCalls();
    // Only the failed state 5 ends the transfer, and it does so once; the other states must leave
    // it running.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StopTransfer"), row.state == 5 ? 1 : 0);
  }
}

TEST_F(QuenloConnectTest, EachChangeIsReportedOnceAndARepeatedHostStateChangesNothing) {
  std::vector<std::pair<int, int>> reported;
  // The handler runs on the logic executor and the list is read through OnLogic, so reported needs
  // no lock.
  auto c = m_module->GetSignals().onConnectionInfoChanged.Connect(
      [&](const marl::quenlo::ConnectionInfo& i) { reported.emplace_back(i.connectionState, i.bizCode); },
      marl::base::threading::Fiber::GetLogicExecutor(), "t");
  m_rpc->SetScript([](const auto& call) -> std::any {
    return call.name == "PodCheckUpgrade" ? std::any(true) : std::any();
  });
  OnLogic([&] {
    EXPECT_FALSE(m_module->SetDpxLedModeByGadget(3)) << "before the gadget starts";
    m_module->UpdateConnectState(false);  // 2
    m_module->PodControllerCheck();       // still 2: the host is down
    m_module->DealLoginConnectStateChanged(ConnectState::ConnectFailed, 902003);
    // A failure with 900200 would be reported as 902610, as the state table shows. That code is
    // missing from the expected list, so the repeated host state was dropped before its code
    // counted.
    m_module->DealLoginConnectStateChanged(ConnectState::ConnectFailed, 900200);  // same state: ignored
    m_module->DealLoginConnectStateChanged(ConnectState::Connected, 900200);
  });
  EXPECT_TRUE(m_cast->Seen().empty()) << "no light without the gadget";
  // Five steps give three reports: state 2 once although two steps lead to it, then 5 and 4. They
  // are delivered after the steps have run, so the test polls for them.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return reported.size(); }) == 3u; }));
  EXPECT_EQ(OnLogic([&] { return reported; }),
            (std::vector<std::pair<int, int>>{{2, 900200}, {5, 902003}, {4, 900200}}));
}

TEST_F(QuenloConnectTest, GadgetEventsDriveThePodControllerAndTheLogin) {
  int removed = 0;
  auto r = m_module->GetSignals().onDeviceRemove.Connect([&] { ++removed; },
                                                         marl::base::threading::Fiber::GetLogicExecutor(), "t");
  m_rpc->SetScript([](const auto& call) -> std::any {
    return call.name == "PodCheckUpgrade" ? std::any(true) : std::any();
  });
  OnLogic([&] {
    m_module->InitGadget();
    m_module->DealGadgetSystemEventData({marl::cast_transfer::GadgetEventType::GG_EVENTID_SYS_CONNECT});
  });
  ASSERT_TRUE(m_rpc->WaitFinished(2));  // SetGadgetLibInitState, PodCheckUpgrade
  // The version comes from GadgetGetSwVer of the fake and is there once the gadget has connected;
  // after the disconnect below it is empty again.
  EXPECT_EQ(OnLogic([&] { return m_module->GetDpxDeviceSwVer(); }), "270.16.0.1.5");
  marl::cast_transfer::GadgetEventNetData net;
  net.eEventType = marl::cast_transfer::GadgetEventType::GG_EVENTID_NET_CONNECTED;
  OnLogic([&] { m_module->DealGadgetNetWorkEventData(net); });
  auto calls = RpcCalls();
  // Two calls from the connect event and three from the network event make at least five. The
  // check also guards the next line, where end() - 3 on a shorter list would be undefined.
  ASSERT_GE(calls.size(), 5u);
  // Only the tail is compared, in order: the channel type and the TLS setting have to reach the
  // RPC client before Connect uses them.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"SetGadgetChannelType", "SetIsSupportTls", "Connect"}));
  OnLogic([&] {
    m_module->DealGadgetSystemEventData({marl::cast_transfer::GadgetEventType::GG_EVENTID_SYS_DISCONNECT});
  });
  // RpcCalls returns a snapshot, so it is taken again after the disconnect. The transfer is
  // stopped before the connection is closed, and the upgrade check ends last.
  calls = RpcCalls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"StopTransfer", "Disconnect", "PodStopCheckUpgrade"}));
  EXPECT_EQ(OnLogic([&] { return m_module->GetDpxDeviceSwVer(); }), "");
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return OnLogic([&] { return removed; }) == 1; }));
}

// The shared step runs a connect that no pod answers and returns the code it failed with, 902611.
TEST_F(QuenloConnectTest, NoPodAnswersTheConnectWithin2Seconds) {
  EXPECT_EQ(quenlo_test::ConnectWithoutPod(*m_module), 902611);
  // The DP promise was answered: CheckDpState does not wait.
  OnLogic([&] { m_module->SetCheckDpStateEnable(true); });
  EXPECT_FALSE(OnLogic([&] { return m_module->CheckDpState(); }));
  // Ends the connect attempt before TearDown releases the module.
  OnLogic([&] { m_module->DisconnectFromDpxDevice(); });
}

}  // namespace
