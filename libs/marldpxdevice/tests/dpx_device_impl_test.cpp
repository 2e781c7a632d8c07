// The pod device module on the real framework, the real USB link library and
// the pod detector, against the simulator's pod through the device seam;
// cast connect, cast transfer and the RPC client are recording fakes filed
// by interface type.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <any>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_dir.h"
#include "marl/base/module/component_module.h"
#include "marl/alive_check/alive_check.h"
#include "marl/quenlo/quenlo.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/dpx_display/dpx_display.h"
#include "pod_module_fixture.h"

// Declared by hand with C linkage, so the name must match the exported symbol exactly.
extern "C" void GetComponentModules(marl::base::module::ComponentModules& out);

namespace {

using namespace pod_module_test;

// The second list starts with a stale version and a foreign entry. Ending with four modules rather
// than five shows that the call replaces the contents instead of appending, and the index checks
// fix the registration order.
TEST(PodModuleRegistration, AliveCheckLauncherDeviceThenDisplayForTheEmptyAppType) {
  marl::base::module::ComponentModules first, second;
  second.version = "stale";
  second.modules.push_back({typeid(int), nullptr, {"x"}});
  GetComponentModules(first);
  GetComponentModules(second);
  EXPECT_EQ(first.version, second.version);
  EXPECT_TRUE(first.version.find("(b=") != std::string::npos && first.version.find(",asan=") != std::string::npos);
  ASSERT_EQ(second.modules.size(), 4u);
  EXPECT_EQ(second.modules[0].type, std::type_index(typeid(marl::alive_check::AliveCheck)));
  EXPECT_EQ(second.modules[1].type, std::type_index(typeid(marl::quenlo::Quenlo)));
  EXPECT_EQ(second.modules[2].type, std::type_index(typeid(marl::dpx_device::DpxDevice)));
  EXPECT_EQ(second.modules[3].type, std::type_index(typeid(marl::dpx_display::DpxDisplay)));
  for (const auto& entry : second.modules) {
    EXPECT_EQ(entry.appTypes, std::set<std::string>{""});
    auto made = entry.factory();
    // The first object is still held while the second is made, so the two addresses can't match
    // through reuse of freed memory.
    EXPECT_NE(made, entry.factory()) << "a new object per call";
  }
}

TEST(PodUdevRule, RefusedHidNodeTellsTheRuleIsMissing) {
  beamora::testing::TempDir dir("pod_udev");
  const auto node = (dir.path / "hidraw0").string();
  std::ofstream(node) << "";
  ::chmod(node.c_str(), 0600);
  ::chmod(dir.path.c_str(), 0755);
  // As an unprivileged user (root is never refused).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped before the user, because after setuid the process may no longer change
    // its group. Exit code 3 marks a failed drop, distinct from 1 for refused and 0 for not
    // refused. _exit ends the child without running the exit handlers it inherited from the test
    // process.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(marl::dpx_device::HidNodeAccessDenied(node) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Neither this path nor the simulator's name below is an existing node, and absence must not be
  // taken for a refusal, or a missing udev rule would be reported wrongly.
  EXPECT_FALSE(marl::dpx_device::HidNodeAccessDenied((dir.path / "missing").string()));
  EXPECT_FALSE(marl::dpx_device::HidNodeAccessDenied("sim:pod0/km3"));
  ::chmod(node.c_str(), 0666);
  if (::geteuid() != 0) {
    EXPECT_FALSE(marl::dpx_device::HidNodeAccessDenied(node));
  }
}

// One pod setup with what it must cause: the cast connect calls and gadget calls after opening,
// and the state events expected between the arrival and the removal.
struct Profile {
  const char* name;
  PodScenario pod;
  std::vector<std::string> castConnect;  // in order
  std::vector<std::string> gadget;
  std::vector<std::string> states;
};

// Each scenario is a copy of the one before with a few fields changed, so an edit to an earlier
// one carries into the later ones. For example, notRx9 keeps the pcbyod=1 line of byod and differs
// in hardware number and virtual network support, while none also loses that line.
std::vector<Profile> Profiles() {
  PodScenario positioner;
  positioner.bPositionerType = true;
  positioner.netCfg = "hostdevice=Room 7\nqdsip=10.0.0.8\n";
  positioner.hostConf = "tmp.dpx.dev.tls=0\n";
  positioner.wpaConf = "ssid=ap\npsk=secret-key\n";
  PodScenario byod = positioner;
  byod.bPositionerType = false;
  byod.hwVersion = "270.32.0.5";
  byod.bSupportVnet = true;
  byod.hostConf = "tmp.dpx.dev.pcbyod=1\n";
  PodScenario notRx9 = byod;
  notRx9.hwVersion = "271.32.1";
  notRx9.bSupportVnet = false;
  PodScenario none = notRx9;
  none.hostConf = "";
  const std::vector<std::string> feed = {"SetHostConfigInfo", "SetDpxBaseInfo", "SetHostTlsSupportState",
                                         "SetDpxHidConnectState true"};
  // The gadget tunnel also hands cast connect the pod's audio device.
  const std::vector<std::string> gadgetFeed = {"SetHostConfigInfo", "SetDpxBaseInfo", "SetHostTlsSupportState",
                                               "SetDpxAudioDeviceInfo", "SetDpxHidConnectState true"};
  return {
      {"positioner", positioner, feed, {}, {"state 2"}},
      {"PC BYOD 270.32.0.5", byod, gadgetFeed, {"GadgetInit"}, {}},
      {"PC BYOD 271.32.1 (no link)", notRx9, {}, {}, {}},
      {"no link", none, {}, {}, {}},
  };
}

TEST_F(PodModule, SecondPodListedThenOpenedWhenTheFirstLeaves) {
  PodScenario first, second;
  first.devName = "First";
  second.devName = "Second";
  Plug("pod0", "SN-A", first);
  StartModule();
  ASSERT_TRUE(Opened());
  Plug("pod1", "SN-B", second);
  // The list grows to two while the device info stays with the first pod: listing and opening are
  // separate steps.
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->GetDpxDeviceHidInfo(); }).size() == 2; }));
  EXPECT_EQ(OnLogic([this] { return module->GetDpxDeviceInfo().strDevName; }), "First") << "listed, not opened";

  Unplug("pod0");
  // Waits for the name to switch, since the removal and the opening of the second pod run
  // asynchronously; the list is read only after that.
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->GetDpxDeviceInfo().strDevName; }) == "Second"; }));
  const auto listed = OnLogic([this] { return module->GetDpxDeviceHidInfo(); });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].strSn, "SN-B");
  EXPECT_EQ(OnLogic([this] { return module->GetDpxDeviceInfo().strSn; }), "SN-B");
}

TEST_F(PodModule, SamePodReportedTwiceIsListedOnce) {
  Plug("pod0", "SIM0001", {});
  StartModule();
  ASSERT_TRUE(Opened());
  beamora::testing::LogCapture log;
  // Reports the pod that is already open once more. A duplicate changes no state a test could
  // poll, so the log line is the sign that it has been handled.
  OnLogic([] { marl::dpx_hid::hid_enum::CHidEnum::GetInstance()->EnumAndNotify(true); });
  ASSERT_TRUE(log.WaitFor("deal hid detch info add one Ignore, is already chache in list."));
  EXPECT_EQ(OnLogic([this] { return module->GetDpxDeviceHidInfo(); }).size(), 1u);
  // Still the single event of the first arrival: a duplicate isn't announced.
  EXPECT_EQ(Events(), std::vector<std::string>{"device"});
}

TEST_F(PodModule, OperationsOverTheHidChannel) {
  beamora::testing::TempDir dir("pod_module_ops");
  PodScenario s;
  s.bPositionerType = true;
  s.collectBytes = Bytes(200000, 4);
  s.tlsReply = Bytes(1000, 8);
  auto& pod = Plug("pod0", "SIM0001", s);
  StartModule();
  ASSERT_TRUE(Opened());

  EXPECT_TRUE(OnLogic([this] { return module->SetDpxLedMode(marl::dpx_device::LedModePairSuccess); }));
  // The pod receives the pair-success mode as the number 3.
  EXPECT_EQ(pod.LedModes(), std::vector<int>{3});
  EXPECT_TRUE(OnLogic([this] { return module->SetDpxFactory(); }));
  EXPECT_TRUE(WaitUntil([&] { return pod.Resets() == std::vector<uint32_t>{3}; }));
  const auto target = (dir.path / "system.tar").string();
  ASSERT_TRUE(OnLogic([&] { return module->ExportDpxDeviceLog(target); }));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), s.collectBytes);
  EXPECT_TRUE(castTransfer->Gadget().empty()) << "no gadget fallback while HID works";

  // The UCP library's USB-key request, answered on its own thread.
  marl::cast_transfer::UcpMessageInfo message;
  message.data = "usb key challenge";
  const auto answers = castTransfer->ucpSignals.onUsbKeyAuth(message);
  // One answer means that exactly one handler replied to the request.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0] == std::string(s.tlsReply.begin(), s.tlsReply.end()));
  const auto sent = pod.LastTlsData();
  ASSERT_EQ(sent.size(), 6168u);
  // The challenge text starts at byte 8 of the block the pod received and is 17 characters long,
  // so bytes 8 to 24 are compared.
  EXPECT_EQ(std::string(sent.begin() + 8, sent.begin() + 8 + 17), "usb key challenge");
}

// The key check must finish while the export is still blocked on the slow pod. That fails if both
// have to queue for the same thread or lock.
TEST_F(PodModule, UsbKeyCheckAnsweredWhileALogPullWaitsForThePod) {
  beamora::testing::TempDir dir("pod_module_pull");
  PodScenario s;
  s.bPositionerType = true;
  s.collectBytes = Bytes(5000, 2);
  s.collectDelayMs = 3000;  // the pod takes its time to collect
  s.tlsReply = Bytes(64, 1);
  Plug("pod0", "SIM0001", s);
  StartModule();
  ASSERT_TRUE(Opened());

  const auto target = (dir.path / "system.tar").string();
  // std::launch::async forces a thread of its own; a deferred task would not start before get()
  // and the wait below would never see a request.
  auto pull = std::async(std::launch::async, [&] { return OnLogic([&] { return module->ExportDpxDeviceLog(target); }); });
  // Once the pod has the collect request, the pull is surely under way, so the check below really
  // overlaps it.
  ASSERT_TRUE(WaitUntil([&] { return pods[0]->CollectRequests().size() == 1; }));
  marl::cast_transfer::UcpMessageInfo message;
  message.data = "challenge";
  const auto answers = castTransfer->ucpSignals.onUsbKeyAuth(message);
  // A zero wait only polls: timeout means that the pull was still running when the answer came
  // back.
  EXPECT_EQ(pull.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the check did not wait behind the pull";
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0] == std::string(s.tlsReply.begin(), s.tlsReply.end()));
  // Ten seconds leave ample room for the pod's delay of 3000 ms.
  ASSERT_EQ(pull.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(pull.get());
}

TEST_F(PodModule, DaemonRetriesOfAPodThatCannotBeReadEvery500MsThenQuit) {
  // The pod's interface opens, but its base information cannot be read.
  Plug("pod0", "SIM0001", {}).Km3().On(0x02BB, [](const auto&) {
    return std::optional<beamora::testing::devsim::Km3Reply>({0, -1});
  });
  beamora::testing::LogCapture log;
  // Made before the module so that the retry delays run on fake time: the three waits take 1500 ms
  // on this clock and need no real sleeping.
  marl::base::threading::FakeClock fake;
  module = std::make_shared<DpxDeviceImpl>();
  OnLogic([this] {
    module->Start();
    module->SetDetectWorkMode(marl::dpx_device::DetectModeDaemon);
    return module->StartDpxDeviceDetectTask();
  });
  // The pod was plugged before the daemon started, and the daemon doesn't list such a pod by
  // itself, so it is reported by hand to set off the first attempt.
  OnLogic([] { marl::dpx_hid::hid_enum::CHidEnum::GetInstance()->EnumAndNotify(true); });
  for (int tick = 1; tick <= 3; ++tick) {
    ASSERT_TRUE(WaitUntil([&] { return log.Count("HID retry in 500 ms") == tick; })) << "every retry 500 ms apart";
    // Counts retry lines with whatever delay. Matching the count of 500 ms lines rules out a retry
    // logged with another interval.
    EXPECT_EQ(log.Count("HID retry in"), tick) << log.All();
    EXPECT_EQ(OnLogic([this] { return module->GetDetectWorkMode(); }), marl::dpx_device::DetectModeDaemon);
    ASSERT_TRUE(WaitUntil([&] { return fake.PendingWaits() == 0; }));
    // Steps to 499 ms, where nothing may happen, then one more to reach exactly 500 ms and release
    // the retry.
    fake.Advance(std::chrono::milliseconds(499));
    EXPECT_EQ(log.Count("HID retry in"), tick) << "not before its 500 ms";
    fake.Advance(std::chrono::milliseconds(1));
  }
  // The third tick finds one attempt left: it asks to quit instead of reopening.
  ASSERT_TRUE(WaitUntil([&] {
    return OnLogic([this] { return module->GetDetectWorkMode(); }) == marl::dpx_device::DetectModeNeedQuitApp;
  }));
  // No fourth line: quitting takes the place of another wait.
  EXPECT_EQ(log.Count("HID retry in"), 3);
}

TEST_F(PodModule, GadgetFallbacksAndLedPatterns) {
  PodScenario s;
  s.hwVersion = "270.32.0.5";
  s.hostConf = "tmp.dpx.dev.pcbyod=1\n";
  s.collectStatus = 1;  // the pod cannot collect its log
  Plug("pod0", "SIM0001", s);
  StartModule();
  ASSERT_TRUE(Opened());
  ASSERT_TRUE(WaitUntil([&] { return castTransfer->Gadget() == std::vector<std::string>{"GadgetInit"}; }));

  EXPECT_TRUE(OnLogic([this] { return module->SetDpxLedMode(marl::dpx_device::LedModeTrouble); }));
  // The recorded list is cumulative, so GadgetInit from the opening comes first, followed by the
  // nine LED calls that the one trouble mode expands to, in order.
  const std::vector<std::string> trouble = {
      "GadgetInit",           "GadgetSetLed 1 0 0 0", "GadgetSetLed 0 0 0 0", "GadgetSetLed 4 0 0 0",
      "GadgetSetLed 1 2 0 0", "GadgetSetLed 0 2 0 0", "GadgetSetLed 1 1 0 0", "GadgetSetLed 0 1 0 0",
      "GadgetSetLed 3 0 1 0", "GadgetSetLed 4 0 1 0"};
  EXPECT_EQ(castTransfer->Gadget(), trouble);
  // The pod refuses to collect, so the export moves on to the gadget; the result is false, yet the
  // gadget call must have been made.
  EXPECT_FALSE(OnLogic([this] { return module->ExportDpxDeviceLog("/nonexistent/system.tar"); }));
  EXPECT_EQ(castTransfer->Gadget().back(), "GadgetExportLog");

  // Without the pod the factory reset goes to the gadget.
  Unplug("pod0");
  // The reset may only follow once the removal has been processed, as it would otherwise still go
  // to the pod over HID.
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->GetDpxDeviceHidInfo(); }).empty(); }));
  EXPECT_FALSE(OnLogic([this] { return module->SetDpxFactory(); }));
  EXPECT_EQ(castTransfer->Gadget().back(), "GadgetFactoryReset");
}

TEST_F(PodModule, DaemonModeReportsNothingUntilTheModeChanges) {
  Plug("pod0", "SIM0001", {});
  module = std::make_shared<DpxDeviceImpl>();
  OnLogic([this] {
    module->Start();
    module->SetDetectWorkMode(marl::dpx_device::DetectModeDaemon);
    return module->StartDpxDeviceDetectTask();
  });
  EXPECT_TRUE(OnLogic([this] { return module->GetDpxDeviceHidInfo(); }).empty());
  beamora::testing::LogCapture log;
  OnLogic([this] { module->SetDetectWorkMode(marl::dpx_device::DetectModeDaemon); });
  // Setting the mode it already has is logged as 1 to 1 and leaves the pod unreported; the change
  // to normal below is what gets it opened.
  EXPECT_TRUE(log.Contains("SetDetectWorkMode old:1 DetectWorkMode::DetectModeDaemon -> new:1 DetectWorkMode::DetectModeDaemon"));
  OnLogic([this] { module->SetDetectWorkMode(marl::dpx_device::DetectModeNormal); });
  ASSERT_TRUE(Opened());
  EXPECT_EQ(OnLogic([this] { return module->GetDetectWorkMode(); }), marl::dpx_device::DetectModeNormal);
}

TEST_F(PodModule, DaemonModePluggedPodServedOverTheVirtualNetworkByItsDpState) {
  // Each round builds a new module in daemon mode and plugs the pod only afterwards, so the
  // arrival itself drives the choice: DP on leads to NormalDp, DP off to Normal.
  for (const bool dpOn : {true, false}) {
    SCOPED_TRACE(dpOn);
    module = std::make_shared<DpxDeviceImpl>();
    OnLogic([this] {
      module->Start();
      module->SetDetectWorkMode(marl::dpx_device::DetectModeDaemon);
      return module->StartDpxDeviceDetectTask();
    });
    PodScenario s;
    s.bSupportVnet = true;
    s.localIp = "192.168.100.2";
    s.routerIp = "192.168.100.1";
    s.maskIp = "255.255.255.0";
    s.dpxIp = "192.168.100.100";
    s.dpOn = dpOn;
    s.hostConf = "tmp.dpx.dev.pcucp=1\n";
    Plug("pod0", "SIM0001", s);
    const auto expected = dpOn ? marl::dpx_device::DetectModeNormalDp : marl::dpx_device::DetectModeNormal;
    ASSERT_TRUE(WaitUntil([&] { return OnLogic([this] { return module->GetDetectWorkMode(); }) == expected; }));
    // The module is stopped through OnLogic and released before its pod goes away, and the pod
    // list is emptied so that the next round can plug pod0 afresh.
    OnLogic([this] { module->Stop(); });
    module.reset();
    Unplug("pod0");
    pods.clear();
  }
}

// A default scenario doesn't turn on virtual network support, so the daemon can't serve the pod.
// It asks to quit and leaves the HID channel closed, though the pod remains in the list.
TEST_F(PodModule, DaemonModePodWithoutTheVirtualNetworkAsksToQuit) {
  module = std::make_shared<DpxDeviceImpl>();
  OnLogic([this] {
    module->Start();
    module->SetDetectWorkMode(marl::dpx_device::DetectModeDaemon);
    return module->StartDpxDeviceDetectTask();
  });
  Plug("pod0", "SIM0001", {});
  ASSERT_TRUE(WaitUntil([&] {
    return OnLogic([this] { return module->GetDetectWorkMode(); }) == marl::dpx_device::DetectModeNeedQuitApp;
  }));
  EXPECT_EQ(OnLogic([this] { return module->GetDpxDeviceHidInfo(); }).size(), 1u) << "the pod stays listed";
  EXPECT_FALSE(OnLogic([this] { return module->IsHidOpen(); }));
}

class PodProfiles : public PodModule, public ::testing::WithParamInterface<Profile> {};

TEST_P(PodProfiles, LinkChosenCastConnectFedUnplugReported) {
  const Profile& profile = GetParam();
  Plug("pod0", "SIM0001", profile.pod);
  StartModule();
  ASSERT_TRUE(Opened());
  // Waiting for at least the expected number lets a surplus call fail the exact comparison below
  // instead of a timeout. For profiles with an empty list the condition holds at once.
  ASSERT_TRUE(WaitUntil([&] { return CastConnectCalls().size() >= profile.castConnect.size(); }));
  EXPECT_EQ(CastConnectCalls(), profile.castConnect);
  EXPECT_EQ(castTransfer->Gadget(), profile.gadget);
  const auto info = OnLogic([this] { return module->GetDpxDeviceInfo(); });
  EXPECT_EQ(info.strSn, "SIM0001");
  EXPECT_EQ(info.strDevName, "Corvane Pod");
  EXPECT_EQ(info.strHwver, profile.pod.hwVersion);
  const auto listed = OnLogic([this] { return module->GetDpxDeviceHidInfo(); });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].iPid, 0xB022);
  EXPECT_EQ(listed[0].strSn, "SIM0001");

  // Unplugged: listed no more, not connected, cast connect told.
  Unplug("pod0");
  // Builds the full event order: the positioner gives device, state 2, device, state 0, while a
  // profile without states gives just device twice.
  std::vector<std::string> expected = {"device"};
  expected.insert(expected.end(), profile.states.begin(), profile.states.end());
  expected.push_back("device");
  if (!profile.states.empty()) expected.push_back("state 0");
  ASSERT_TRUE(WaitUntil([&] { return Events().size() >= expected.size(); })) << Events().size();
  EXPECT_EQ(Events(), expected);
  // Expected of every profile, even those whose cast connect feed was empty. It is polled because
  // the call may come after the last event.
  EXPECT_TRUE(WaitUntil([&] {
    const auto calls = CastConnectCalls();
    return !calls.empty() && calls.back() == "SetDpxHidConnectState false";
  }));
  EXPECT_TRUE(OnLogic([this] { return module->GetDpxDeviceHidInfo(); }).empty());
}

INSTANTIATE_TEST_SUITE_P(Pods, PodProfiles, ::testing::ValuesIn(Profiles()), [](const auto& info) {
  std::string name;
  // The cast matters because isalnum is undefined for negative char values.
  for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace
