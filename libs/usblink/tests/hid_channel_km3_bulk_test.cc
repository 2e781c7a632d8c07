// The KM3 bulk channel over the simulator's USB devices.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "beamora/testing/devsim/km3_device.h"
#include "sim_fixture.h"
#include "trace_capture.h"
#include "usblink/hid_channel_km3_bulk.h"

namespace {

using beamora::testing::devsim::DeviceModel;
using beamora::testing::devsim::Km3Device;
using beamora::testing::devsim::UsbModel;
using nlohmann::json;

DeviceModel BulkPod(const std::string& name, const std::string& serial, const char* configs) {
  DeviceModel pod;
  pod.name = name;
  pod.vid = 0x6993;
  pod.pid = 0xB023;
  pod.serial = serial;
  UsbModel usb;
  usb.configs = json::parse(configs);
  pod.usb = usb;
  return pod;
}

// OUT listed before IN; a three-endpoint setting that must not be taken.
constexpr const char* kGood = R"([{"value":1,"interfaces":[
  [{"number":0,"alt":0,"class":255,"subclass":66,"endpoints":[{"address":1,"attributes":2},{"address":129,"attributes":2},{"address":130,"attributes":2}]}],
  [{"number":1,"alt":0,"class":255,"subclass":66,"endpoints":[{"address":2,"attributes":2},{"address":131,"attributes":2}]}]]}])";
constexpr const char* kBroken = R"([{"failed":true}])";

class Km3Bulk : public usblink_test::SimTest {
 protected:
  Km3Bulk() : device(1024) {
    sim.Plug(BulkPod("broken", "OTHER", kBroken));
    sim.Plug(BulkPod("pod0", "SIMBULK", kGood));
    device.Script(2, std::vector<uint8_t>(3000, 0x22));
    device.Script(3, {3, 3, 3});
    device.ScriptEvent(3, {0x0C, 0, 1, 0, 9});
    sim.SetHandler("sim:pod0/usb", device.Handler());
  }
  ~Km3Bulk() override { sim.Stop(); }
  Km3Device device;
};

TEST_F(Km3Bulk, OpensByDirectionBitsPastABrokenDeviceAndRefusesAWrongSerial) {
  usblink::HidChannelKm3Bulk wrong(false, 200);
  EXPECT_FALSE(wrong.Open(0x6993, 0xB023, "NOBODY", 0, 0, false));
  usblink::HidChannelKm3Bulk channel(false, 200);
  ASSERT_TRUE(channel.Open(0x6993, 0xB023, "simbulk", 0, 0, false));
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(channel.GetReportLen(), 1024);
  std::vector<uint8_t> request(2500, 0x11);
  ASSERT_TRUE(channel.MSG_Lock(1500));
  ASSERT_EQ(channel.Send(2, request.data(), 2500, 0, nullptr, 0), 2500);
  std::vector<uint8_t> reply(8192);
  ASSERT_EQ(channel.Recv(2, reply.data(), static_cast<int>(reply.size()), 2000, false), 3000);
  EXPECT_EQ(reply[2999], 0x22);
  channel.MSG_Unlock();
  const auto received = device.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].second, request) << "the device decoded the 1024-byte packets";
  for (const auto& written : sim.Log()) EXPECT_EQ(written.data.size(), 1024u);
  EXPECT_TRUE(channel.CloseChannel());
  EXPECT_FALSE(channel.IsOpen());
}

TEST_F(Km3Bulk, AnEventArrivingWhileAReplyIsAwaitedIsKept) {
  usblink::HidChannelKm3Bulk channel(false, 200);
  ASSERT_TRUE(channel.Open(0x6993, 0xB023, nullptr, 0, 0, false));
  const uint8_t one[] = {1};
  uint8_t buffer[4096];
  ASSERT_EQ(channel.Send(3, one, 1, 0, nullptr, 0), 1);
  ASSERT_EQ(channel.Recv(3, buffer, sizeof(buffer), 2000, false), 3);  // the event stays in the pipe
  ASSERT_EQ(channel.Send(2, one, 1, 0, nullptr, 0), 1);
  ASSERT_EQ(channel.Recv(2, buffer, sizeof(buffer), 2000, false), 3000) << "uid 7 first, then the awaited reply";
  ASSERT_EQ(channel.Recv(7, buffer, sizeof(buffer), 10, false), 5) << "the event was kept";
  EXPECT_EQ(buffer[4], 9);
}

TEST_F(Km3Bulk, LockIsInProcessOnly) {
  usblink::HidChannelKm3Bulk channel(false, 200);
  EXPECT_TRUE(channel.MSG_Lock(0)) << "taken whether open or not";
  EXPECT_TRUE(channel.MSG_Lock(0)) << "nested";
  std::atomic<int> other{-1};
  std::thread([&] { other = channel.MSG_Lock(30) ? 1 : 0; }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(channel.GetLastError(), 1);
  EXPECT_TRUE(channel.MSG_Unlock());
  EXPECT_TRUE(channel.MSG_Unlock());
  EXPECT_FALSE(channel.MSG_Unlock());
}

}  // namespace
