// The pod service's road end to end against the beamora_devsim program,
// chosen through BEAMORA_DEVICE_SIM: hot-plug, enumeration, a KM3 exchange
// with a long scripted reply and an event, then the unplug.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "beamora/os/hex_text.h"
#include "beamora/testing/devsim/simulator.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "devsim_program.h"
#include "event_sink.h"
#include "hid_descriptors.h"
#include "trace_capture.h"
#include "usblink/hid_channel_km3.h"
#include "usblink/hid_enum.h"
#include "usblink/hotplug_if.h"

namespace {

using beamora::testing::WaitUntil;
using nlohmann::json;

using usblink_test::ControlOp;

using Sink = usblink_test::EventSink;

// Runs the simulator as a separate process and drives it through its control socket while the
// library's listener, enumerator and channel work against it. The steps depend on each other: the
// plugs need a running listener, the exchange needs the plugged pod, and the final checks rely on
// the order of the hot-plug events.
TEST(UsblinkAcceptance, PodThroughTheDeviceSimulatorProgram) {
  beamora::testing::TempDir dir("usblink_acceptance");
  const std::string control = (dir.path / "control").string();
  // Two little-endian 16-bit fields, id 0x000C = 12 and size 4, then four payload bytes. The sink
  // checks below expect these values.
  const std::vector<uint8_t> event = {0x0C, 0x00, 0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
  const auto pod = usblink_test::Pod();
  // A second device, so that the listener has two arrivals to report while the enumeration must
  // pick out just the pod.
  beamora::testing::devsim::DeviceModel headset;
  headset.name = "headset0";
  headset.vid = 0x6993;
  headset.pid = 0xB0A0;
  headset.serial = "HS01";
  headset.hid.push_back({"rcc", 0x000B, 5, 0, usblink_test::kHeadset, {}});
  json podEntry = pod.ToJson();
  // Both devices start detached, so their arrival is seen as hot-plug events and not as devices
  // already present.
  podEntry["attached"] = false;
  // A reply of 40000 bytes needs at least 40 reports of 1024, so the channel has to put it
  // together from many pieces.
  podEntry["hid"][0]["km3"] = {{"reportLen", 1024},
                               {"replies", {{"2", {{"size", 40000}}}}},
                               {"events", {{"2", beamora::os::ToHex(event)}}}};
  json headsetEntry = headset.ToJson();
  headsetEntry["attached"] = false;
  std::ofstream(dir.path / "devices.json") << json{{"devices", {podEntry, headsetEntry}}}.dump();

  usblink_test::DevsimProgram program(control, (dir.path / "devices.json").string(), (dir.path / "devsim.log").string());
  ASSERT_TRUE(program.Ready()) << "the program serves its control socket";
  // Set before the first library object is used, so that the listener already talks to the
  // simulator.
  setenv("BEAMORA_DEVICE_SIM", control.c_str(), 1);

  usblink_test::TraceCapture trace(usblink::LOG_INFO);
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> hotplugEvents;  // event, identity
  // Declared after the mutex and the list its callback refers to, so it is destroyed before them.
  usblink::HotplugIf hotplug;
  ASSERT_TRUE(hotplug.Init(usblink::HotplugIf::HotplugDeviceType(1),
                           [&](usblink::HotplugIf::HotplugEvent e, int, int, const char*, usblink::HotplugIf::ExtraInfo& info) {
                             std::lock_guard<std::mutex> lock(mutex);
                             hotplugEvents.emplace_back(e, info.identity);
                           },
                           true));
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return hotplugEvents.size();
  };
  // Devices that arrive after the listener's start-up window.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  ASSERT_TRUE(ControlOp(control, {{"op", "plug"}, {"device", "pod0"}}));
  ASSERT_TRUE(ControlOp(control, {{"op", "plug"}, {"device", "headset0"}}));
  // The callback may run on another thread, hence the polling through a locked count.
  ASSERT_TRUE(WaitUntil([&] { return count() == 2; }));

  usblink::HidEnumIf enumerator;
  // The serial is given in lower case although the device reports SIM0001, so the search has to
  // ignore case.
  ASSERT_TRUE(enumerator.Enum(0x6993, 0xB022, "sim0001"));
  ASSERT_EQ(enumerator.Count(), 1);
  EXPECT_EQ(enumerator.Index(0)->UsagePage(), 0xFF02);

  Sink sink;
  usblink::HidChannelKm3 channel(&sink, 0xC8, 1, 0);
  ASSERT_TRUE(channel.Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  EXPECT_EQ(channel.GetReportLen(), 1024);
  ASSERT_TRUE(channel.MSG_Lock(1500));
  // Larger than one report, so the request has to be split as well. Its bytes count up and wrap at
  // 256: byte 300 is 44.
  std::vector<uint8_t> request(3000);
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(channel.Send(2, request.data(), 3000, 0, nullptr, 0), 3000);
  // Bigger than the reply, so the returned 40000 is the reply's own length and not the buffer's
  // limit.
  std::vector<uint8_t> reply(65536);
  ASSERT_EQ(channel.Recv(2, reply.data(), static_cast<int>(reply.size()), 5000, true), 40000);
  // The scripted pattern modulo 256: byte 0 is 5 and byte 20 is 265 - 256 = 9. A byte lost on the
  // way would shift the ones after it and show up here.
  for (size_t i = 0; i < 40000; ++i) ASSERT_EQ(reply[i], static_cast<uint8_t>(i * 13 + 5)) << i;
  channel.MSG_Unlock();
  // The event reaches the sink separately from the reply, so it is waited for.
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 1; }));
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.events[0].id, 12);
    EXPECT_EQ(sink.events[0].size, 4);
    EXPECT_EQ(sink.events[0].data[3], 0xEF);
  }

  ASSERT_TRUE(ControlOp(control, {{"op", "unplug"}, {"device", "pod0"}}));
  // Only the pod is unplugged, so exactly one more event is due, at index 2.
  ASSERT_TRUE(WaitUntil([&] { return count() == 3; }));
  uint8_t buffer[16];
  const auto start = std::chrono::steady_clock::now();
  // With the device gone the read must give 0 and not hang. The 3 s bound is loose next to the 300
  // ms time-out, to allow for a slow machine.
  EXPECT_EQ(channel.Recv(2, buffer, sizeof(buffer), 300, false), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "fails in time";
  EXPECT_TRUE(channel.CloseChannel());
  EXPECT_FALSE(channel.IsRunning());
  hotplug.Uninit();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(hotplugEvents[0].first, usblink::HotplugIf::HOTPLUG_EVENT_ATTACH);
    // The pod was plugged first, so index 0 is its arrival. The identity joins vendor, product,
    // serial, usage page and page.
    EXPECT_EQ(hotplugEvents[0].second, "VID_0x6993PID_0xB022SN_SIM0001USAGEPAGE_0xFF02PAGE_0x0");
    EXPECT_EQ(hotplugEvents[2].first, usblink::HotplugIf::HOTPLUG_EVENT_DETACH);
  }
  EXPECT_GT(trace.Count("[Enum()]:device found, sn:SIM0001"), 0);
  // The simulator must also end normally with exit code 0; death by a signal fails the test.
  const int status = program.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
