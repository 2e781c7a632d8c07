// The pod detector against the device simulator through the device seam and
// the real USB link library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../../usblink/tests/sim_fixture.h"
#include "../../usblink/tests/step_clock.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fiber.h"
#include "marl/dpx_hid/hid_enum.h"
#include "marl/dpx_hid/pod_models.h"

namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using beamora::testing::devsim::DeviceModel;
using marl::dpx_hid::hid_enum::CHidEnum;
using marl::dpx_hid::hid_enum::DevInterfaceHidInfo;

// Builds a pod with three HID interfaces, of which only km3 has usage page 0xFF02. One pod
// therefore gives one result when the usage page is checked and three when it is not, and the
// counts in the tests below rest on this.
DeviceModel Pod(const std::string& name, uint16_t pid, const std::string& serial, uint16_t vid = 0x6993) {
  DeviceModel pod;
  pod.name = name;
  pod.vid = vid;
  pod.pid = pid;
  pod.serial = serial;
  pod.hid.push_back({"km3", 0xFF02, 0x0001, 1, {}, {}});
  pod.hid.push_back({"ctl", 0x000C, 0x0001, 2, {}, {}});
  pod.hid.push_back({"aux", 0xFF11, 0x0003, 3, {}, {}});
  return pod;
}

// One user of the detector's hot-plug listener, also when a test fails.
class HotplugUser {
 public:
  explicit HotplugUser(bool checkUsagePage) : m_started(CHidEnum::GetInstance()->InitHotplug(checkUsagePage)) {}
  ~HotplugUser() { Stop(); }
  bool Started() const { return m_started; }
  // The flag is cleared before Uninit is called, so each object gives back its start at most once,
  // even when a test calls Stop() and the destructor follows. The listener counts its users, and a
  // second Uninit from here could take away another user's share.
  bool Stop() { return std::exchange(m_started, false) && CHidEnum::GetInstance()->Uninit(); }

 private:
  bool m_started;
};

struct Report {
  DevInterfaceHidInfo info;
  bool plugIn;
};

// Collects what the detector signals. The signal is delivered through the logic executor and not
// on the test's thread, so reports is touched only under the mutex, and tests wait for a count
// before they look at the entries.
class Detector : public usblink_test::SimTest {
 protected:
  Detector() {
    usblink::SetClockForTesting(&clock);
    NS_USBLINK::HotplugIf::SkipInitialDevicesForTesting();
    connection = CHidEnum::GetInstance()->m_sigHidDetech.Connect(
        [this](const DevInterfaceHidInfo& info, bool plugIn) {
          std::lock_guard<std::mutex> lock(mutex);
          reports.push_back({info, plugIn});
        },
        marl::base::threading::Fiber::GetLogicExecutor(), "test.hid.detech");
  }
  // The library is given its own clock back, so it does not go on using the test's.
  ~Detector() override { usblink::SetClockForTesting(nullptr); }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports.size();
  }
  // Takes the reports and leaves the list empty, so the next Count() covers only what arrives
  // afterwards.
  std::vector<Report> Taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(reports, {});
  }
  // Plugs after the listener's start-up window on the library clock.
  void PlugLater(const DeviceModel& pod) {
    clock.now += 1000000;
    sim.Plug(pod);
  }

  beamora::testing::Framework framework;
  // One clock for the program: the listener's start stays in its past.
  inline static usblink_test::StepClock clock;
  std::mutex mutex;
  std::vector<Report> reports;
  // Declared last and so destroyed first, before the mutex and the list that its callback uses.
  marl::base::threading::ScopedSignalConnection connection;
};

// The rule is called directly, without devices. An arrival needs a known vendor and product and,
// if checked, usage page 0xFF02; for a removal the usage page is ignored even when the check is
// on.
TEST(PodModels, MatchingRuleByProductVendorAndUsagePage) {
  const auto* detector = CHidEnum::GetInstance();
  struct Case {
    bool plugIn;
    int vid, pid, usagePage;
    bool check, expected;
  } cases[] = {
      {true, 0x6993, 0xB022, 0xFF02, true, true},   // matched although not a virtual-network model
      {true, 0x6993, 0xB0C1, 0xFF02, true, true},
      {true, 0x6993, 0xB06D, 0x000C, true, false},  // another interface of a pod
      {true, 0x6993, 0xB06D, 0x000C, false, true},
      {true, 0x6993, 0xB0BC, 0xFF02, true, false},  // a product not in the table
      {true, 0x046D, 0xB06D, 0xFF02, true, false},
      {false, 0x6993, 0xB090, 0x000C, true, true},  // a removal ignores the usage page
      {false, 0x046D, 0xB090, 0xFF02, true, false},
      {false, 0x6993, 0xB0BC, 0xFF02, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detector->CheckHidMatching(c.plugIn, c.vid, c.pid, c.usagePage, c.check), c.expected)
        << std::hex << c.vid << " " << c.pid << " " << c.usagePage << " plugIn " << c.plugIn << " check " << c.check;
  }
  // Confirms the remark on the first case: 0xB022 matches although the virtual-network table has
  // no row for it.
  for (const auto& row : marl::dpx_hid::kVnetPodModels) EXPECT_NE(row.pid, 0xB022);
}

TEST_F(Detector, EnumerationKeepsPodInterfacesInOrderWithTheirKeys) {
  sim.Plug(Pod("first", 0xB022, "SNA"));
  sim.Plug(Pod("blank", 0xB06D, ""));
  // Two pods that must be left out: one with a product not in the table, one with a known product
  // but another vendor.
  sim.Plug(Pod("unknown", 0xB0BC, "SNB"));
  sim.Plug(Pod("foreign", 0xB06D, "SNC", 0x046D));
  auto* detector = CHidEnum::GetInstance();

  std::vector<DevInterfaceHidInfo> list;
  ASSERT_EQ(detector->EnumHidInterfaces(list, true, 0, 0, ""), 2) << "no serial is needed to enumerate";
  EXPECT_EQ(list[0].strDev, "sim:first/km3");
  EXPECT_EQ(list[0].strSn, "SNA");
  EXPECT_EQ(list[0].usUsagePage, 0xFF02);
  EXPECT_EQ(list[0].usUsage, 1);
  // The key joins vendor, product, serial, usage page and usage without separators. With an empty
  // serial, SN_ is followed directly by USAGEPAGE, as in the key checked further down.
  EXPECT_EQ(list[0].strDevKey, "VID_0x6993PID_0xB022SN_SNAUSAGEPAGE_0xFF02PAGE_0x1");
  EXPECT_EQ(list[1].strDev, "sim:blank/km3");

  // The list still holds the 2 entries from above and the result is its total size: two pods with
  // three interfaces each make 2 + 6 = 8.
  EXPECT_EQ(detector->EnumHidInterfaces(list, false, 0, 0, ""), 2 + 6) << "appends every interface of a pod";
  EXPECT_EQ(list.back().strDevKey, "VID_0x6993PID_0xB06DSN_USAGEPAGE_0xFF11PAGE_0x3");

  list.clear();
  // A path narrows the result to that one interface. The second call returns 1 because the list
  // was not cleared and the differently written path added nothing.
  EXPECT_EQ(detector->EnumHidInterfaces(list, false, 0, 0, "sim:first/ctl"), 1);
  EXPECT_EQ(list[0].usUsagePage, 0x000C);
  EXPECT_EQ(detector->EnumHidInterfaces(list, false, 0, 0, "SIM:first/ctl"), 1) << "the path is compared exactly";

  detector->EnumAndNotify(true);
  ASSERT_TRUE(WaitUntil([&] { return Count() == 2; }));
  const auto seen = Taken();
  EXPECT_TRUE(seen[0].plugIn);
  EXPECT_EQ(seen[0].info.strDev, "sim:first/km3");
  EXPECT_EQ(seen[1].info.strDev, "sim:blank/km3");
}

TEST_F(Detector, NothingAttachedRaisesNothing) {
  beamora::testing::LogCapture log;
  CHidEnum::GetInstance()->EnumAndNotify(true);
  EXPECT_TRUE(log.Contains("enum interface time="));
  // Reports arrive asynchronously, so an immediate look at the count would prove little; it has to
  // stay 0 for a while.
  EXPECT_TRUE(StaysFalse([&] { return Count() != 0; }, std::chrono::milliseconds(50)));
}

TEST_F(Detector, HotplugReportsArrivalsAndEveryRemoval) {
  beamora::testing::LogCapture log;
  HotplugUser user(true);
  ASSERT_TRUE(user.Started());
  PlugLater(Pod("pod", 0xB0BD, "SN1"));
  ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
  PlugLater(Pod("unknown", 0xB0BC, "SN2"));
  // The log line shows that the listener has handled the unknown pod. Without this wait, a wrong
  // report for it could still be on its way when the next step starts.
  ASSERT_TRUE(log.WaitFor({"check hid matching failed", "pid:0XB0BC", "sim:unknown/km3"}));
  sim.Unplug("pod");
  // One arrival plus three removals: the arrival was held to usage page 0xFF02, the removals were
  // not.
  ASSERT_TRUE(WaitUntil([&] { return Count() == 4; })) << "each interface of the pod leaves";
  EXPECT_TRUE(user.Stop());

  const auto seen = Taken();
  EXPECT_TRUE(seen[0].plugIn);
  EXPECT_EQ(seen[0].info.strDev, "sim:pod/km3");
  EXPECT_EQ(seen[0].info.strSn, "SN1");
  EXPECT_EQ(seen[0].info.strDevKey, "VID_0x6993PID_0xB0BDSN_SN1USAGEPAGE_0xFF02PAGE_0x1")
      << "the key of a hot-plug event equals the key of an enumeration";
  // The order in which the three interfaces leave is not fixed, so their usage pages are sorted
  // before the comparison.
  std::vector<uint16_t> pages;
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_FALSE(seen[i].plugIn);
    EXPECT_EQ(seen[i].info.strSn, "SN1");
    pages.push_back(seen[i].info.usUsagePage);
  }
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<uint16_t>{0x000C, 0xFF02, 0xFF11}));
  // The earlier reports were taken out above, so any report now would come from a listener that is
  // still running after Stop().
  PlugLater(Pod("after", 0xB0BD, "SN3"));
  EXPECT_TRUE(StaysFalse([&] { return Count() != 0; }, std::chrono::milliseconds(100)));
}

// The handler is called directly, so no listener is needed and the event data can take forms that
// the simulator's pods do not produce here.
TEST_F(Detector, ArrivalWithoutSerialRaisesNothingRemovalDoes) {
  auto* detector = CHidEnum::GetInstance();
  NS_USBLINK::HotplugIf::ExtraInfo info;
  info.usagePage = 0xFF02;
  info.usage = 1;
  std::snprintf(info.identity, sizeof info.identity, "%s", "VID_0x6993PID_0xB06DSN_USAGEPAGE_0xFF02PAGE_0x1");
  detector->OnHotplugEvent(NS_USBLINK::HotplugIf::HOTPLUG_EVENT_ATTACH, 0x6993, 0xB06D, "sim:x/km3", info, true);
  EXPECT_TRUE(StaysFalse([&] { return Count() != 0; }, std::chrono::milliseconds(50)));
  // A serial that fills its whole field has no terminating zero.
  std::memset(info.serial, 'S', sizeof info.serial);
  info.usagePage = 0x000C;
  detector->OnHotplugEvent(NS_USBLINK::HotplugIf::HOTPLUG_EVENT_DETACH, 0x6993, 0xB06D, "", info, true);
  ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
  const auto seen = Taken();
  EXPECT_FALSE(seen[0].plugIn);
  EXPECT_EQ(seen[0].info.strSn, std::string(64, 'S'));
  EXPECT_EQ(seen[0].info.strDevKey, "VID_0x6993PID_0xB06DSN_USAGEPAGE_0xFF02PAGE_0x1");
  EXPECT_EQ(seen[0].info.usUsagePage, 0x000C);
}

// Two users share one listener, and the detector combines their wishes: as long as one of them
// does without the usage-page check, all interfaces are reported.
TEST_F(Detector, ListenerSharedByCountedUsers) {
  HotplugUser pod(true);
  HotplugUser launcher(false);
  ASSERT_TRUE(pod.Started() && launcher.Started());
  PlugLater(Pod("pod", 0xB090, "SN1"));
  // Three reports and not four: the km3 interface suits both users but is signalled once.
  ASSERT_TRUE(WaitUntil([&] { return Count() == 3; })) << "a user without the usage-page check hears every interface";
  Taken();
  EXPECT_TRUE(launcher.Stop());
  PlugLater(Pod("second", 0xB090, "SN2"));
  // With the launcher gone the usage-page check applies again, so the second pod gives one report
  // for its 0xFF02 interface.
  ASSERT_TRUE(WaitUntil([&] { return Count() == 1; })) << "the other user's Uninit does not silence this one";
  EXPECT_TRUE(StaysFalse([&] { return Count() != 1; }, std::chrono::milliseconds(50)));
  EXPECT_EQ(Taken()[0].info.usUsagePage, 0xFF02);
  EXPECT_TRUE(pod.Stop());
  EXPECT_TRUE(CHidEnum::GetInstance()->Uninit()) << "an Uninit too many does nothing";
  PlugLater(Pod("third", 0xB090, "SN3"));
  EXPECT_TRUE(StaysFalse([&] { return Count() != 0; }, std::chrono::milliseconds(100)));
  // Nobody listens at this point, so these removals raise no reports, and the three pods are gone
  // before the next user starts. That leaves "fourth" as the one pod it can report.
  for (const char* name : {"pod", "second", "third"}) sim.Unplug(name);
  HotplugUser again(true);
  ASSERT_TRUE(again.Started()) << "hot-plug starts again after the last Uninit";
  PlugLater(Pod("fourth", 0xB090, "SN4"));
  ASSERT_TRUE(WaitUntil([&] { return Count() >= 1; }));
  // A listener started twice over, or a user left from before, would show here as a second report.
  EXPECT_TRUE(StaysFalse([&] { return Count() != 1; }, std::chrono::milliseconds(50))) << Count();
  EXPECT_EQ(Taken()[0].info.strSn, "SN4");
}

}  // namespace
