// The Rcc interface against the simulator's headsets: which indicators a
// descriptor offers, the output reports the setters write, key events from
// injected input reports, and the firmware-update control that refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "beamora/testing/devsim/headset_device.h"
#include "event_sink.h"
#include "sim_fixture.h"
#include "trace_capture.h"
#include "usblink/fwup_ctrl_if.h"
#include "usblink/hid_channel_rcc.h"
#include "usblink/rcc_if.h"

namespace {

using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using beamora::testing::devsim::HeadsetDevice;
using beamora::testing::devsim::HeadsetInput;
using beamora::testing::devsim::HeadsetLayout;
using std::chrono::milliseconds;

class Rcc : public usblink_test::SimTest {
 protected:
  Rcc() {
    sim.Plug(HeadsetDevice("hs0", 0x1234, 0x0001, "HS1"));
    sim.Plug(HeadsetDevice("mic0", 0x1234, 0x0002, "HS2", HeadsetLayout{0x08, {0x21, 0x2A}}));
    sim.Plug(HeadsetDevice("vnd0", 0x1234, 0x0003, "HS3", HeadsetLayout{0xFF40, {0x20, 0x09}}));
  }
  // Output reports the host wrote to `path`.
  std::vector<std::vector<uint8_t>> Written(const std::string& path) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& w : sim.Log()) {
      if (w.path == path) out.push_back(w.data);
    }
    return out;
  }
  usblink_test::EventSink sink;
};

TEST_F(Rcc, SupportFollowsTheDescriptorOnThePageInUse) {
  usblink::RccIf rcc(&sink, true);
  EXPECT_FALSE(rcc.IsHoldSupport()) << "closed";
  struct Case {
    const char* path;
    bool vendor;
    bool hold, offHook, ring, online, mute;
  } cases[] = {
      {"sim:hs0/rcc", false, true, true, true, false, true},
      {"sim:hs0/rcc", true, false, false, false, false, false},  // LED usages only
      {"sim:mic0/rcc", false, false, false, false, true, true},  // Microphone stands for Mute
      {"sim:vnd0/rcc", true, true, false, false, false, true},
      {"sim:vnd0/rcc", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.vendor ? " vendor" : " led"));
    ASSERT_TRUE(c.vendor ? rcc.OpenVendor(c.path, 0, 0, false) : rcc.Open(c.path, 0, 0, false));
    EXPECT_EQ(rcc.IsHoldSupport(), c.hold);
    EXPECT_EQ(rcc.IsOffHookSupport(), c.offHook);
    EXPECT_EQ(rcc.IsRingSupport(), c.ring);
    EXPECT_EQ(rcc.IsOnlineSupport(), c.online);
    EXPECT_EQ(rcc.IsMuteSupport(), c.mute);
    rcc.Close();
    EXPECT_FALSE(rcc.IsOpen());
    EXPECT_FALSE(rcc.IsHoldSupport());
  }
}

TEST_F(Rcc, SettersWriteTheOutputReportWithEveryStoredValue) {
  usblink::RccIf rcc(&sink, true);
  ASSERT_TRUE(rcc.Open(0x1234, 0x0001, "HS1", 0x0B, 0x05, false));
  // Report 2 bits: Off-Hook 0, Ring 1, Hold 2, Mute 3, Microphone 4.
  EXPECT_TRUE(rcc.SetHoldCache(true));
  EXPECT_TRUE(Written("sim:hs0/rcc").empty()) << "a cached value is not sent";
  EXPECT_TRUE(rcc.SetRing(true));
  EXPECT_TRUE(rcc.SetMute(true));
  EXPECT_FALSE(rcc.SetOnline(true)) << "no On-Line indicator";
  EXPECT_TRUE(rcc.SetHold(false));
  const std::vector<std::vector<uint8_t>> expected = {{0x02, 0x06}, {0x02, 0x0E}, {0x02, 0x0A}};
  EXPECT_TRUE(WaitUntil([&] { return Written("sim:hs0/rcc").size() >= expected.size(); }));
  EXPECT_EQ(Written("sim:hs0/rcc"), expected);
  EXPECT_FALSE(rcc.SetHostType(usblink::RccHostType{}, nullptr));
}

TEST_F(Rcc, MuteFallsBackToTheMicrophoneIndicator) {
  usblink::RccIf rcc(&sink, true);
  ASSERT_TRUE(rcc.Open("sim:mic0/rcc", 0, 0, false));
  EXPECT_TRUE(rcc.SetMute(true));
  EXPECT_TRUE(rcc.SetOnline(true));
  const std::vector<std::vector<uint8_t>> expected = {{0x02, 0x01}, {0x02, 0x03}};
  EXPECT_TRUE(WaitUntil([&] { return Written("sim:mic0/rcc").size() >= expected.size(); }));
  EXPECT_EQ(Written("sim:mic0/rcc"), expected);
}

TEST_F(Rcc, AClosedChannelRefusesSetters) {
  usblink::HidChannelRcc channel(&sink, true);
  EXPECT_FALSE(channel.SetUsage(0x08, 0x20, 1, false));
  usblink::RccIf rcc(&sink, true);
  EXPECT_FALSE(rcc.SetHold(true));
  EXPECT_FALSE(rcc.SetMute(true));
}

// The 13-byte body of event 5.
std::vector<uint8_t> KeyEvent(uint16_t page, uint16_t usage, uint8_t value, uint32_t key) {
  std::vector<uint8_t> body(13, 0);
  std::memcpy(body.data(), &page, 2);
  std::memcpy(body.data() + 2, &usage, 2);
  body[4] = value;
  std::memcpy(body.data() + 9, &key, 4);
  return body;
}

TEST_F(Rcc, InputChangesBecomeKeyEvents) {
  usblink::RccIf rcc(&sink, true);
  ASSERT_TRUE(rcc.Open("sim:hs0/rcc", 0, 0, false));
  ASSERT_TRUE(sim.Inject("sim:hs0/rcc", HeadsetInput(true, false, 0)));   // hook off
  ASSERT_TRUE(sim.Inject("sim:hs0/rcc", HeadsetInput(true, false, 0)));   // unchanged: nothing
  ASSERT_TRUE(sim.Inject("sim:hs0/rcc", HeadsetInput(true, false, 3)));   // Key2 pressed
  ASSERT_TRUE(sim.Inject("sim:hs0/rcc", HeadsetInput(true, false, 0)));   // Key2 released
  ASSERT_TRUE(sim.Inject("sim:hs0/rcc", HeadsetInput(true, false, 13)));  // beyond the logical range
  ASSERT_TRUE(sim.Inject("sim:hs0/rcc", HeadsetInput(false, false, 0)));  // hook on
  const std::vector<std::vector<uint8_t>> expected = {
      KeyEvent(0x0B, 0x20, 1, usblink::KEY_OFFHOOK), KeyEvent(0x0B, 0xB2, 1, 16), KeyEvent(0x0B, 0xB2, 0, 16),
      KeyEvent(0x0B, 0x20, 0, usblink::KEY_OFFHOOK)};
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= expected.size(); }));
  EXPECT_TRUE(StaysFalse([&] { return sink.Count() > expected.size(); }, milliseconds(100)));
  std::lock_guard<std::mutex> lock(sink.mutex);
  ASSERT_EQ(sink.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sink.events[i].id, usblink::kRccKeyEvent);
    ASSERT_EQ(sink.events[i].size, 13);
    EXPECT_EQ(std::vector<uint8_t>(sink.events[i].data, sink.events[i].data + 13), expected[i]);
  }
  EXPECT_STREQ(usblink::RccIf::KeyToStr(static_cast<usblink::KEY_T>(16)), "Key2");
}

TEST_F(Rcc, ThePageFilterDropsOtherPagesInput) {
  struct Case {
    uint16_t filter;
    bool raised;
  } cases[] = {{0x0C, false}, {0x0B, true}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    usblink_test::EventSink events;
    usblink::RccIf rcc(&events, true);
    ASSERT_TRUE(rcc.Open("sim:hs0/rcc", c.filter, 0, false));
    ASSERT_TRUE(sim.Inject("sim:hs0/rcc", HeadsetInput(false, true, 0)));
    if (c.raised) {
      EXPECT_TRUE(WaitUntil([&] { return events.Count() == 1; }));
    } else {
      EXPECT_TRUE(StaysFalse([&] { return events.Count() > 0; }, milliseconds(200)));
    }
  }
}

TEST_F(Rcc, WithoutTheQueueFlagNoInputIsRead) {
  usblink::RccIf rcc(&sink, false);
  ASSERT_TRUE(rcc.Open("sim:hs0/rcc", 0, 0, false));
  EXPECT_TRUE(rcc.SetRing(true)) << "setters work in direct mode";
  sim.Inject("sim:hs0/rcc", HeadsetInput(true, false, 0));
  EXPECT_TRUE(StaysFalse([&] { return sink.Count() > 0; }, milliseconds(100)));
}

TEST(RccKeys, NamesOfTheKeyCodes) {
  struct Case {
    uint32_t code;
    const char* name;
  } cases[] = {{0, "Undefined"}, {1, "OffHook"}, {9, "Reject"}, {13, "LineBusyTone"}, {14, "Key0"},
               {25, "KeyPound"}, {26, ""},       {27, "KeyVolumeUp"}, {28, "KeyVolumeDown"}, {29, ""}, {1000, ""}};
  for (const auto& c : cases) EXPECT_STREQ(usblink::RccIf::KeyToStr(static_cast<usblink::KEY_T>(c.code)), c.name) << c.code;
}

TEST(Fwup, EveryOperationRefusesWithItsLine) {
  usblink_test::TraceCapture trace;
  bool called = false;
  {
    usblink::FwupCtrlIf fwup([&](usblink::FwupEvent, const void*) { called = true; });
    EXPECT_FALSE(fwup.Init());
    EXPECT_FALSE(fwup.Uninit());
    EXPECT_FALSE(fwup.Upgrade(usblink::FwupInfo{}));
    EXPECT_FALSE(fwup.Clean());
  }
  EXPECT_FALSE(called);
  for (const char* line : {"[Init()]:Can't init, fwup feautre not support", "[Uninit()]:Can't uninit, fwup feautre not support",
                           "[Upgrade()]:Can't upgrade , fwup feautre not support",
                           "[Clean()]:Can't clean, fwup feautre not support"}) {
    EXPECT_EQ(trace.Count(line, usblink::LOG_WARNING), 1) << line;
  }
}

}  // namespace
