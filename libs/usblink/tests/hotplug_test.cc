// Hot-plug over the simulator's events, on the injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "sim_fixture.h"
#include "step_clock.h"
#include "trace_capture.h"
#include "usblink/hotplug_if.h"

namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using beamora::testing::devsim::DeviceModel;
using usblink::HotplugIf;

DeviceModel Pod(const std::string& name, const std::string& serial, uint16_t vid = 0x6993) {
  DeviceModel pod;
  pod.name = name;
  pod.vid = vid;
  pod.pid = 0xB022;
  pod.serial = serial;
  pod.hid.push_back({"km3", 0xFF02, 0, 1, {}, {}});
  pod.hid.push_back({"ctl", 0x000C, 1, 2, {}, {}});
  pod.hid.push_back({"aux", 0xFF11, 0, 3, {}, {}});
  return pod;
}

struct Seen {
  HotplugIf::HotplugEvent event;
  int vid, pid;
  std::string path;
  HotplugIf::ExtraInfoFields info;
};

class Recorder {
 public:
  HotplugIf::Callback Callback() {
    return [this](HotplugIf::HotplugEvent event, int vid, int pid, const char* path, HotplugIf::ExtraInfo& info) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back({event, vid, pid, path, info});
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
  std::mutex mutex;
  std::vector<Seen> seen;
};

class Hotplug : public usblink_test::SimTest {
 protected:
  Hotplug() {
    usblink::SetClockForTesting(&clock);
    HotplugIf::SkipInitialDevicesForTesting();
  }
  ~Hotplug() override { usblink::SetClockForTesting(nullptr); }
  usblink_test::StepClock clock;
};

TEST_F(Hotplug, StartUpWindowPairsRemovalAndIgnoredDevices) {
  usblink_test::TraceCapture trace;
  sim.Plug(Pod("present", "SIM0001"));
  Recorder recorder;
  HotplugIf hotplug;
  ASSERT_TRUE(hotplug.Init(HotplugIf::HotplugDeviceType(1), recorder.Callback(), true));
  ASSERT_TRUE(WaitUntil([&] { return trace.Count("Skipping initial device (appeared at 0.00ms)", usblink::LOG_WARNING) == 3; }));
  clock.now = 299000;
  sim.Plug(Pod("early", "SIM0002"));
  ASSERT_TRUE(WaitUntil([&] { return trace.Count("Skipping initial device (appeared at 299.00ms)") == 3; }));
  clock.now = 300000;
  sim.Plug(Pod("late", "sim0003"));
  ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 3; }));
  sim.Plug(Pod("other", "X1", 0x046D));
  auto noSerial = Pod("blank", "");
  sim.Plug(noSerial);
  ASSERT_TRUE(WaitUntil([&] { return trace.Count("ignore matching get dev sn fail. vid:0x6993, pid:0xb022") == 3; }));
  sim.Unplug("late");
  ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 6; }));
  EXPECT_TRUE(StaysFalse([&] { return recorder.Count() != 6; }, std::chrono::milliseconds(50)));
  hotplug.Uninit();

  std::lock_guard<std::mutex> lock(recorder.mutex);
  const auto& s = recorder.seen;
  EXPECT_EQ(s[0].event, HotplugIf::HOTPLUG_EVENT_ATTACH);
  EXPECT_EQ(s[0].path, "sim:late/km3");
  EXPECT_EQ(s[0].info.usagePage, 0xFF02);
  EXPECT_STREQ(s[0].info.serial, "sim0003");
  EXPECT_STREQ(s[0].info.identity, "VID_0x6993PID_0xB022SN_sim0003USAGEPAGE_0xFF02PAGE_0x0");
  EXPECT_STREQ(s[1].info.identity, "VID_0x6993PID_0xB022SN_sim0003USAGEPAGE_0xCPAGE_0x1");
  EXPECT_EQ(s[3].event, HotplugIf::HOTPLUG_EVENT_DETACH);
  EXPECT_EQ(s[3].path, "") << "a removal has no path";
  EXPECT_EQ(s[3].info.usagePage, 0xFF02);
  EXPECT_EQ(trace.Count("vid:0x69930 pid:0xb022 sn:sim0003"), 6) << "the device line as written";
  EXPECT_EQ(trace.Count("0x46d"), 0) << "other vendors leave no line";
}

TEST_F(Hotplug, TwoSubscribersLongSerialsAndNoExtraInfo) {
  clock.now = 400000;
  Recorder first, second;
  HotplugIf a, b;
  ASSERT_TRUE(a.Init(HotplugIf::HotplugDeviceType(1), first.Callback(), true));
  ASSERT_TRUE(b.Init(HotplugIf::HotplugDeviceType(1), second.Callback(), false));
  EXPECT_FALSE(HotplugIf().Init(HotplugIf::HotplugDeviceType(1), nullptr, true));
  clock.now = 800000;
  const std::string serial(80, 'S');
  sim.Plug(Pod("pod", serial));
  ASSERT_TRUE(WaitUntil([&] { return first.Count() == 3 && second.Count() == 3; })) << "an Init silences no one";
  b.Uninit();
  sim.Unplug("pod");
  ASSERT_TRUE(WaitUntil([&] { return first.Count() == 6; })) << "an Uninit stops only its own";
  EXPECT_TRUE(StaysFalse([&] { return second.Count() != 3; }, std::chrono::milliseconds(50)));
  std::lock_guard<std::mutex> lock(first.mutex);
  EXPECT_EQ(std::string(first.seen[0].info.serial), serial.substr(0, 63));
  EXPECT_NE(std::string(first.seen[0].info.identity).find(serial), std::string::npos);
  std::lock_guard<std::mutex> lock2(second.mutex);
  EXPECT_EQ(second.seen[0].info.usagePage, -1);
  EXPECT_EQ(second.seen[0].info.usage, -1);
  EXPECT_STREQ(second.seen[0].info.serial, "");
}

TEST_F(Hotplug, DestroyedDuringDeliveryWaitsForIt) {
  clock.now = 400000;
  std::atomic<bool> inside{false}, release{false}, finished{false};
  auto hotplug = std::make_unique<HotplugIf>();
  ASSERT_TRUE(hotplug->Init(HotplugIf::HotplugDeviceType(1),
                            [&](HotplugIf::HotplugEvent, int, int, const char*, HotplugIf::ExtraInfo&) {
                              inside = true;
                              while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              finished = true;
                            },
                            true));
  clock.now = 800000;
  sim.Plug(Pod("pod", "SIM1"));
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
  std::thread destroyer([&] { hotplug.reset(); });
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return finished.load(); }, std::chrono::milliseconds(20)));
  release = true;
  destroyer.join();
  EXPECT_TRUE(finished) << "the destructor returned only after the delivery";
}

}  // namespace
