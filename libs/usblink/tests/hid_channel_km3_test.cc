// The KM3 HID channel over the simulator: framing set-up, a request and a
// long reply on real threads, events, and direct receives.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "beamora/testing/devsim/km3_device.h"
#include "event_sink.h"
#include "hid_descriptors.h"
#include "sim_fixture.h"
#include "trace_capture.h"
#include "usblink/hid_channel_km3.h"

namespace {

using beamora::testing::WaitUntil;
using beamora::testing::devsim::DeviceModel;
using beamora::testing::devsim::Port;

// Packets of a message, as the simulator's KM3 device encodes them.
std::vector<std::vector<uint8_t>> Packets(int reportLen, int uid, const std::vector<uint8_t>& message) {
  return beamora::testing::devsim::Km3Device::Encode(reportLen, uid, message);
}

std::vector<uint8_t> Event(uint16_t id, uint16_t size, int bodyBytes) {
  std::vector<uint8_t> e = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(size),
                            static_cast<uint8_t>(size >> 8)};
  for (int i = 0; i < bodyBytes; ++i) e.push_back(static_cast<uint8_t>(i + 1));
  return e;
}

using Sink = usblink_test::EventSink;

class Km3Channel : public usblink_test::SimTest {
 protected:
  Km3Channel() {
    sim.Plug(usblink_test::Pod({{"km3", 0xFF02, 0, 1, usblink_test::Km3Descriptor(1023), {}},
                                {"small", 0xFF03, 0, 2, usblink_test::Km3Descriptor(3), {}},
                                {"large", 0xFF04, 0, 3, usblink_test::Km3Descriptor(1024), {}},
                                {"none", 0xFF05, 0, 4, {}, {}}}));
  }
  Sink sink;
};

TEST_F(Km3Channel, UnusableReportLengthsAreRefusedAtOpen) {
  usblink_test::TraceCapture trace;
  for (const char* path : {"sim:pod0/none", "sim:pod0/small", "sim:pod0/large"}) {
    SCOPED_TRACE(path);
    usblink::HidChannelKm3 channel(&sink, 0xC8, 1, 0);
    EXPECT_FALSE(channel.Open(path, false));
    EXPECT_FALSE(channel.IsOpen());
  }
  EXPECT_EQ(trace.Count("[OnOpen()]:report length 0 unusable", usblink::LOG_ERROR), 1);
  EXPECT_EQ(trace.Count("[OnOpen()]:report length 4 unusable"), 1);
  EXPECT_EQ(trace.Count("[OnOpen()]:report length 1025 unusable"), 1);
}

TEST_F(Km3Channel, RequestAndLongScriptedReplyAndEvents) {
  // The device answers a uid-2 request with a 40000-byte reply and an event.
  std::vector<uint8_t> reply(40000);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i * 13 + 5);
  std::atomic<int> requestPackets{0};
  sim.SetHandler("sim:pod0/km3", [&](const Port& port, const std::vector<uint8_t>& data) {
    ++requestPackets;
    if (!(data[1] & 2)) return;  // until the request's last packet
    for (const auto& p : Packets(1024, 2, reply)) port.Send(p);
    for (const auto& p : Packets(1024, 7, Event(12, 3, 3))) port.Send(p);
  });
  usblink::HidChannelKm3 channel(&sink, 0xC8, 1, 0);
  ASSERT_TRUE(channel.Open(0x6993, 0xB022, "sim0001", 0xFF02, 0, false));
  EXPECT_EQ(channel.GetReportLen(), 1024);
  std::vector<uint8_t> request(3000, 0x5A);
  ASSERT_TRUE(channel.MSG_Lock(1500));
  ASSERT_EQ(channel.Send(2, request.data(), 3000, 0, nullptr, 0), 3000);
  std::vector<uint8_t> got(65536);
  ASSERT_EQ(channel.Recv(2, got.data(), static_cast<int>(got.size()), 3000, true), 40000);
  EXPECT_TRUE(std::equal(reply.begin(), reply.end(), got.begin()));
  channel.MSG_Unlock();
  EXPECT_EQ(requestPackets, 3) << "3000 bytes in 1020-byte payloads";
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 1; }));
  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.events[0].id, 12);
  EXPECT_EQ(sink.events[0].size, 3);
  EXPECT_EQ(sink.events[0].data[2], 3);
  EXPECT_EQ(sink.events[0].data[3], 0) << "a zeroed record";
}

class PassThrough : public OSMessageH {
 public:
  int OnMessage(const void*, int length, int) override {
    last = length;
    return length;
  }
  std::atomic<int> last{-1};
};

TEST_F(Km3Channel, EventSizesAndPassThrough) {
  usblink_test::TraceCapture trace;
  usblink::HidChannelKm3 channel(&sink, 0xC8, 1, 0);
  const struct {
    std::vector<uint8_t> message;
    int result;
    int deliveredSize;  // -1: not delivered
  } cases[] = {
      {{1, 0, 0}, -1, -1},  // 3 bytes
      {Event(2, 0, 0), 4, 0},
      {Event(3, 1544, 1544), 1548, 1544},
      {Event(4, 1545, 1545), -1, -1},
      {Event(5, 100, 10), 14, 10},  // a body length beyond the message: cut
      {Event(31, 2, 2), 6, 2},
  };
  for (const auto& c : cases) {
    const size_t before = sink.Count();
    EXPECT_EQ(channel.OnEvent(c.message.data(), static_cast<int>(c.message.size())), c.result);
    if (c.deliveredSize < 0) {
      EXPECT_EQ(sink.Count(), before);
    } else {
      ASSERT_EQ(sink.Count(), before + 1);
      EXPECT_EQ(sink.events.back().size, c.deliveredSize);
    }
  }
  EXPECT_EQ(trace.Count("[OnEvent()]:event ID:5 body 100 beyond the message, cut to 10", usblink::LOG_ERROR), 1);
  EXPECT_EQ(trace.Count("[OnEvent()]:event ID:31 out"), 0);
  EXPECT_EQ(trace.Count("[OnEvent()]:event ID:3 out"), 1);
  EXPECT_EQ(channel.OnEvent(nullptr, 8), -1);
  const auto passthrough = Event(63, 5, 5);
  EXPECT_EQ(channel.OnEvent(passthrough.data(), 9), 0) << "no passthrough handle";
  PassThrough handle;
  channel.SetPTEventHandle(&handle);
  EXPECT_EQ(channel.OnEvent(passthrough.data(), 9), 9);
  EXPECT_EQ(handle.last, 5);
  EXPECT_FALSE(channel.IsSupportAEC());
}

TEST_F(Km3Channel, DirectReceiveAnswersOnlyItsUidAndStashesTheOthers) {
  sim.SetHandler("sim:pod0/km3", [](const Port& port, const std::vector<uint8_t>& data) {
    if (!(data[1] & 2)) return;
    for (const auto& p : Packets(1024, 7, {7, 7})) port.Send(p);
    for (const auto& p : Packets(1024, 2, {2, 2, 2})) port.Send(p);
  });
  usblink::HidChannelKm3 direct(0, 0xC8);
  ASSERT_TRUE(direct.Open("sim:pod0/km3", false));
  const uint8_t request[] = {1};
  ASSERT_EQ(direct.Send(2, request, 1, 0, nullptr, 0), 1);
  uint8_t buffer[64] = {};
  ASSERT_EQ(direct.Recv(2, buffer, sizeof(buffer), 2000, false), 3);
  EXPECT_EQ(buffer[0], 2);
  ASSERT_EQ(direct.Recv(7, buffer, sizeof(buffer), 10, false), 2) << "uid 7 was kept";
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(direct.Recv(2, buffer, sizeof(buffer), 50, false), -1) << "nothing more";

  usblink::HidChannelKm3 polled(&sink, 0xC8, 1, 0);
  ASSERT_TRUE(polled.Open("sim:pod0/km3", false));
  EXPECT_EQ(polled.MSG_RecvDirect(2, buffer, sizeof(buffer), 100, false), 0) << "not while the thread reads";
}

TEST_F(Km3Channel, RepliesSpoiledByTheSimulatorsFaultScripts) {
  using beamora::testing::devsim::Km3Device;
  using beamora::testing::devsim::Km3Fault;
  enum Outcome { kLost, kWhole, kInverted };
  const struct {
    const char* name;
    Km3Fault fault;
    int error;  // the framing error logged, 0 none
    Outcome outcome;
  } cases[] = {
      {"short packet", Km3Fault::kShortPacket, -1, kWhole},
      {"oversize", Km3Fault::kOversize, -2, kLost},
      {"wrong report id", Km3Fault::kWrongReportId, -3, kLost},
      {"other uid", Km3Fault::kOtherUid, -4, kWhole},
      {"bad index", Km3Fault::kBadIndex, -5, kLost},
      {"restart", Km3Fault::kRestart, -6, kLost},
      {"orphan", Km3Fault::kOrphan, -7, kLost},
      {"corrupt", Km3Fault::kCorrupt, 0, kInverted},
      {"delay", Km3Fault::kDelay, 0, kWhole},
      {"drop", Km3Fault::kDrop, 0, kLost},
  };
  std::vector<uint8_t> reply(3000);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> inverted(reply);
  for (auto& b : inverted) b = static_cast<uint8_t>(~b);
  Km3Device device(1024);
  device.Script(2, reply);
  sim.SetHandler("sim:pod0/km3", device.Handler());
  usblink::HidChannelKm3 channel(&sink, 0xC8, 1, 0);
  ASSERT_TRUE(channel.Open("sim:pod0/km3", false));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usblink_test::TraceCapture trace;
    device.ScriptFault(2, c.fault, 200);
    const uint8_t request[] = {1, 2, 3};
    ASSERT_EQ(channel.Send(2, request, 3, 0, nullptr, 0), 3);
    std::vector<uint8_t> got(65536);
    const int n = channel.Recv(2, got.data(), static_cast<int>(got.size()), c.outcome == kLost ? 300 : 3000, true);
    if (c.outcome == kLost) {
      EXPECT_LE(n, 0) << "nothing delivered";
    } else {
      ASSERT_EQ(n, 3000);
      got.resize(3000);
      EXPECT_EQ(got, c.outcome == kWhole ? reply : inverted);
    }
    if (c.error != 0) {
      EXPECT_GE(trace.Count("got an error:" + std::to_string(c.error) + ",", usblink::LOG_ERROR), 1);
    } else {
      EXPECT_EQ(trace.Count("got an error:"), 0);
    }
  }
  // The channel still frames whole messages after every fault.
  const uint8_t request[] = {9};
  ASSERT_EQ(channel.Send(2, request, 1, 0, nullptr, 0), 1);
  std::vector<uint8_t> got(65536);
  ASSERT_EQ(channel.Recv(2, got.data(), static_cast<int>(got.size()), 3000, true), 3000);

  device.ScriptFault(2, Km3Fault::kClose);
  ASSERT_EQ(channel.Send(2, request, 1, 0, nullptr, 0), 1);
  EXPECT_LE(channel.Recv(2, got.data(), static_cast<int>(got.size()), 300, true), 0);
  EXPECT_TRUE(WaitUntil([&] { return sim.OpenCount("sim:pod0/km3") == 0; }));
}

}  // namespace
