// Device access under the channels, on the simulator.
#include <gtest/gtest.h>

#include "hid_descriptors.h"
#include "sim_fixture.h"
#include "step_clock.h"
#include "trace_capture.h"
#include "usblink/hid_channel_base.h"
#include "usblink/os_util.h"

namespace {

using beamora::testing::devsim::DeviceModel;

using usblink_test::StepClock;

class ChannelBase : public usblink_test::SimTest {
 protected:
  ChannelBase() {
    DeviceModel pod;
    pod.name = "pod0";
    pod.vid = 0x6993;
    pod.pid = 0xB022;
    pod.serial = "SIM0001";
    pod.manufacturer = "Maker";
    pod.product = "Pod";
    pod.hid.push_back({"km3", 0xFF02, 0, 1, usblink_test::Km3Descriptor(63), {}});
    pod.hid.push_back({"big", 0xFF03, 0, 2, usblink_test::Km3Descriptor(1023), {}});
    pod.hid.push_back({"headset", 0x000B, 5, 3, usblink_test::kHeadset, {}});
    pod.hid.push_back({"refs", 0xFF11, 0, 4, usblink_test::Km3Descriptor(63), {}});
    sim.Plug(pod);
  }
  ~ChannelBase() override { usblink::SetClockForTesting(nullptr); }
};

TEST_F(ChannelBase, ReportLengthsComeFromTheDescriptors) {
  const struct {
    const char* path;
    int length;
  } cases[] = {{"sim:pod0/km3", 64}, {"sim:pod0/big", 1024}, {"sim:pod0/headset", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    usblink::HidChannelBasePrivate channel(0xC8);
    ASSERT_TRUE(channel.Open(c.path, false));
    EXPECT_EQ(channel.m_HidInfo->ReportLen(), c.length);
    EXPECT_EQ(channel.m_HidInfo->Path(), c.path);
    EXPECT_EQ(channel.m_HidInfo->SerialNumber(), "SIM0001");
    EXPECT_EQ(channel.m_HidInfo->ProductString(), "Pod");
    EXPECT_FALSE(channel.m_Reuse);
  }
}

TEST_F(ChannelBase, OpenRetriesOnTheLibraryClockAndErrors) {
  StepClock clock;
  usblink::SetClockForTesting(&clock);
  usblink_test::TraceCapture trace;
  usblink::HidChannelBase byPath(0xC8);
  EXPECT_EQ(byPath.GetError(), nullptr) << "before any open";
  EXPECT_FALSE(byPath.Open("sim:pod0/none", false));
  EXPECT_EQ(trace.Count("[Open()]:iorw open, handle:0"), 4);
  EXPECT_EQ(clock.now, 30000);
  EXPECT_EQ(trace.Count("[Open()]:open fail, path:sim:pod0/none", usblink::LOG_WARNING), 1);
  EXPECT_EQ(byPath.GetError(), nullptr) << "a failed open by path drops the reader/writer";

  clock.now = 0;
  usblink::HidChannelBase byIds(0xC8);
  EXPECT_FALSE(byIds.Open(0x6993, 0xB022, "OTHER", false));
  EXPECT_EQ(clock.now, 60000);
  EXPECT_STREQ(byIds.GetError(), "Not open yet!");
  EXPECT_EQ(byIds.Write("x", 1), -14);
  uint8_t buffer[8];
  EXPECT_EQ(byIds.Read(buffer, 8, 0), -14);
  const unsigned char* descriptor = nullptr;
  int length = 0;
  EXPECT_EQ(byIds.GetReportDescriptors(&descriptor, &length), -1);

  EXPECT_TRUE(byIds.Open(0x6993, 0xB022, "sim0001", false));
  EXPECT_TRUE(byIds.IsOpen());
  EXPECT_EQ(byIds.GetReportDescriptors(&descriptor, &length), 0);
  EXPECT_EQ(length, static_cast<int>(usblink_test::Km3Descriptor(63).size()));
  EXPECT_TRUE(byIds.Close());
  EXPECT_FALSE(byIds.Close());
}

TEST_F(ChannelBase, TwoChannelsOnOnePathEachHaveTheirOwnAndNullPathUsesTheKeptOne) {
  usblink::HidChannelBasePrivate first(0xC8), second(0xC8);
  ASSERT_TRUE(first.Open("sim:pod0/km3", false));
  ASSERT_TRUE(second.Open("sim:pod0/km3", false));
  EXPECT_NE(first.m_Iorw, second.m_Iorw);
  EXPECT_EQ(sim.OpenCount("sim:pod0/km3"), 2);
  first.CloseChannel();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return sim.OpenCount("sim:pod0/km3") == 1; }));
  ASSERT_TRUE(first.Open(nullptr, false)) << "the HidInfo's path";
  EXPECT_EQ(first.m_Iorw->Path(), "sim:pod0/km3");

  const uint8_t report[] = {0xC8, 1, 2};
  EXPECT_EQ(first.Write(report, 3), 3);
  ASSERT_TRUE(sim.Inject("sim:pod0/km3", {0xC8, 7}));
  uint8_t in[64];
  EXPECT_EQ(first.Read(in, sizeof(in), 2000), 2);
  EXPECT_EQ(second.Read(in, sizeof(in), 2000), 2) << "every open connection sees input";
}

struct FeedReport {
  int sequence, total, second, third;
  uint32_t first;
  std::vector<uint8_t> data;
};

// The report layout read from the bytes the device received.
FeedReport Decode(const std::vector<uint8_t>& r) {
  FeedReport out;
  out.sequence = r[1];
  out.total = r[2] | r[3] << 8;
  out.second = r[4] | r[5] << 8;
  out.third = r[6] | r[7] << 8;
  out.first = static_cast<uint32_t>(r[8] | r[9] << 8 | r[10] << 16 | r[11] << 24);
  out.data.assign(r.begin() + 12, r.end());
  return out;
}

TEST_F(ChannelBase, FeedSplitsIntoNumberedReportsAndRefusesWhatItCannotSend) {
  usblink::HidChannelRefs refs;
  ASSERT_TRUE(refs.Open(0x6993, 0xB022, nullptr, true));
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(refs.Feed(0x01020304, 0x0506, 0x0708, data.data(), 100));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return sim.Log().size() == 2; }));
  const auto log = sim.Log();
  for (const auto& written : log) {
    EXPECT_EQ(written.path, "sim:pod0/refs");
    ASSERT_EQ(written.data.size(), 64u);
    EXPECT_EQ(written.data[0], 0xC8);
  }
  const FeedReport a = Decode(log[0].data), b = Decode(log[1].data);
  EXPECT_EQ(a.sequence, 0);
  EXPECT_EQ(b.sequence, 1);
  EXPECT_EQ(a.total, 100);
  EXPECT_EQ(a.second, 0x0506);
  EXPECT_EQ(a.third, 0x0708);
  EXPECT_EQ(a.first, 0x01020304u);
  EXPECT_EQ(std::vector<uint8_t>(a.data.begin(), a.data.end()), std::vector<uint8_t>(data.begin(), data.begin() + 52));
  EXPECT_EQ(std::vector<uint8_t>(b.data.begin(), b.data.begin() + 48), std::vector<uint8_t>(data.begin() + 52, data.end()));
  EXPECT_EQ(std::vector<uint8_t>(b.data.begin() + 48, b.data.end()), std::vector<uint8_t>(4, 0));

  std::vector<uint8_t> big(4097);
  EXPECT_FALSE(refs.Feed(0, 0, 0, big.data(), 4097));
  EXPECT_TRUE(refs.Feed(0, 0, 0, big.data(), 0));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return sim.Log().size() != 2; }, std::chrono::milliseconds(50)));
  refs.Close();
}

TEST_F(ChannelBase, FeedRefusesReportsTooSmallForItsHeader) {
  DeviceModel small;
  small.name = "small";
  small.vid = 0x6993;
  small.pid = 0xB099;
  small.hid.push_back({"refs", 0xFF11, 0, 0, usblink_test::Km3Descriptor(11), {}});  // R = 12
  sim.Plug(small);
  usblink::HidChannelRefs refs;
  ASSERT_TRUE(refs.Open(0x6993, 0xB099, nullptr, false));
  uint8_t data[20] = {};
  EXPECT_FALSE(refs.Feed(0, 0, 0, data, sizeof(data)));
  EXPECT_FALSE(refs.Open(0x6993, 0xB0FF, nullptr, false)) << "no such device";
}

}  // namespace
