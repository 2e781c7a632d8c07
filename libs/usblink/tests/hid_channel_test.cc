// The channel core on real threads, over the simulator. The test framing is
// one report per message: 0xC8, uid, length, payload.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "hid_descriptors.h"
#include "sim_fixture.h"
#include "step_clock.h"
#include "trace_capture.h"
#include "usblink/hid_channel.h"

namespace {

using beamora::testing::WaitUntil;
using beamora::testing::devsim::DeviceModel;
using beamora::testing::devsim::Port;

constexpr const char* kPath = "sim:pod0/km3";

class OneReportChannel : public usblink::HidChannel {
 public:
  OneReportChannel() : HidChannel(0xC8, 32) {}
  ~OneReportChannel() override { CloseChannel(); }
  int RAW_Recv(const uint8_t* report, int length) override {
    if (length < 3 || report[0] != 0xC8 || report[2] > length - 3) return -1;
    return MSG_Done(report[1], report + 3, report[2]);
  }
  int MSG_SendDirect(int uid, const void* data, int length, int, const void*, int) override {
    std::vector<uint8_t> report(64, 0);
    report[0] = 0xC8;
    report[1] = static_cast<uint8_t>(uid);
    report[2] = static_cast<uint8_t>(length);
    if (length < 0 || length > 61) return -1;
    std::memcpy(report.data() + 3, data, static_cast<size_t>(length));
    return Write(report.data(), 64) == 64 ? length : -1;
  }
};

std::vector<uint8_t> Message(int uid, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> report(3 + payload.size());
  report[0] = 0xC8;
  report[1] = static_cast<uint8_t>(uid);
  report[2] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), report.begin() + 3);
  return report;
}

class Channel : public usblink_test::SimTest {
 protected:
  Channel() { PlugPod(); }
  void PlugPod() {
    sim.Plug(usblink_test::Pod({{"ctl", 0x000C, 0, 0, usblink_test::kHeadset, {}},
                                {"km3", 0xFF02, 0, 1, usblink_test::Km3Descriptor(63), {}}}));
  }
  void Echo() {
    sim.SetHandler(kPath, [](const Port& port, const std::vector<uint8_t>& data) { port.Send(data); });
  }
  OneReportChannel channel;
};

TEST_F(Channel, OpenByIdsChoosesByUsageAndPage) {
  EXPECT_TRUE(channel.Open(0x6993, 0xB022, "SIM0001", 0, 0, false));
  EXPECT_EQ(channel.GetHidInfo()->Path(), "sim:pod0/ctl") << "page 0: the first with the usage";
  channel.CloseChannel();
  EXPECT_TRUE(channel.Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  EXPECT_EQ(channel.GetHidInfo()->Path(), kPath);
  EXPECT_EQ(channel.GetHidInfo()->ReportLen(), 64);
  channel.CloseChannel();
  EXPECT_FALSE(channel.Open(0x6993, 0xB022, "SIM0001", 0xFF03, 0, false));
  EXPECT_FALSE(channel.Open(nullptr, false));
}

TEST_F(Channel, RepliesRoutedByUidAndOnlyWhenAwaited) {
  // The device answers uid 3 with an unasked uid-5 message first.
  sim.SetHandler(kPath, [](const Port& port, const std::vector<uint8_t>& data) {
    port.Send(Message(5, {0x55}));
    port.Send(Message(data[1], {data[3], 0xAA}));
  });
  ASSERT_TRUE(channel.Open(kPath, false));
  uint8_t buffer[64];
  EXPECT_EQ(channel.Recv(32, buffer, sizeof(buffer), 10, false), -1);
  const uint8_t request[] = {0x42};
  ASSERT_EQ(channel.Send(3, request, 1, 0, nullptr, 0), 1);
  ASSERT_EQ(channel.Recv(3, buffer, sizeof(buffer), 2000, true), 2) << "a reply inside Send is delivered";
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_EQ(channel.Recv(5, buffer, sizeof(buffer), 50, false), 0) << "uid 5 was not awaited: dropped";
  EXPECT_EQ(channel.Recv(3, buffer, sizeof(buffer), 50, false), 0);
}

TEST_F(Channel, FullQueueLosesItsOldestAndNeverStallsTheReceiveThread) {
  usblink_test::TraceCapture trace;
  sim.SetHandler(kPath, [](const Port& port, const std::vector<uint8_t>& data) {
    for (uint8_t i = 0; i < 15; ++i) port.Send(Message(data[1], {i}));
  });
  ASSERT_TRUE(channel.Open(kPath, false));
  const uint8_t request[] = {1};
  ASSERT_EQ(channel.Send(2, request, 1, 0, nullptr, 0), 1);
  ASSERT_TRUE(WaitUntil([&] { return trace.Count("full, oldest message dropped") == 5; }));
  uint8_t buffer[8];
  for (uint8_t expected = 5; expected < 15; ++expected) {
    ASSERT_EQ(channel.Recv(2, buffer, sizeof(buffer), 1000, false), 1);
    EXPECT_EQ(buffer[0], expected);
  }
}

class CountingHook : public OSMessageH {
 public:
  int OnMessage(const void*, int length, int) override {
    if (removed) called_after_removal = true;
    ++calls;
    return length;
  }
  int OnRelease() override {
    ++releases;
    return 0;
  }
  std::atomic<int> calls{0}, releases{0};
  std::atomic<bool> removed{false}, called_after_removal{false};
};

TEST_F(Channel, HookTakesItsUidAndIsNeverCalledAfterItsRemoval) {
  ASSERT_TRUE(channel.Open(kPath, false));
  CountingHook hook, other;
  EXPECT_TRUE(channel.MSG_Hook(7, &hook, true));
  EXPECT_FALSE(channel.MSG_Hook(7, &other, true)) << "one hook per uid";
  EXPECT_FALSE(channel.MSG_Hook(32, &other, true));
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    while (!stop) sim.Inject(kPath, Message(7, {1, 2, 3}));
  });
  ASSERT_TRUE(WaitUntil([&] { return hook.calls > 20; }));
  EXPECT_FALSE(channel.MSG_Hook(7, &other, false)) << "not the registered one";
  EXPECT_TRUE(channel.MSG_Hook(7, &hook, false));
  hook.removed = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  stop = true;
  flood.join();
  EXPECT_FALSE(hook.called_after_removal);
  EXPECT_TRUE(channel.MSG_Hook(7, &other, true));
  EXPECT_TRUE(channel.MSG_Hook(7, &other, false));  // before the hooks leave scope
}

TEST_F(Channel, HooksStillRegisteredAreReleasedWithTheChannel) {
  CountingHook hook;
  {
    OneReportChannel temporary;
    ASSERT_TRUE(temporary.MSG_Hook(4, &hook, true));
  }
  EXPECT_EQ(hook.releases, 1);
}

TEST_F(Channel, ExchangeLockIsImmediateNestedAndSharedWithOtherHolders) {
  usblink_test::StepClock clock;
  usblink::SetClockForTesting(&clock);
  EXPECT_FALSE(channel.MSG_Lock(1500)) << "closed";
  EXPECT_EQ(channel.m_LastStatus, 0);
  ASSERT_TRUE(channel.Open(kPath, false));
  EXPECT_TRUE(channel.MSG_Lock(1500));
  EXPECT_EQ(clock.now, 0) << "the first lock waits for nothing";
  EXPECT_TRUE(channel.MSG_Lock(1500)) << "nested";

  std::atomic<int> other{-1};
  std::thread([&] { other = channel.MSG_Lock(100) ? 1 : 0; }).join();
  EXPECT_EQ(other, 0) << "another thread waits out its time-out";
  EXPECT_EQ(channel.m_LastStatus, 1);

  // Another process holding the device lock: a second client of the simulator.
  auto elsewhere = beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); });
  EXPECT_FALSE(elsewhere->Hid().TryLockDevice(kPath)) << "the channel holds the device lock";
  EXPECT_TRUE(channel.MSG_Unlock());
  EXPECT_FALSE(elsewhere->Hid().TryLockDevice(kPath)) << "still held once";
  EXPECT_TRUE(channel.MSG_Unlock());
  EXPECT_FALSE(channel.MSG_Unlock()) << "not held";

  auto held = elsewhere->Hid().TryLockDevice(kPath);
  ASSERT_TRUE(held);
  channel.m_LastStatus = 0;
  clock.now = 0;
  EXPECT_FALSE(channel.MSG_Lock(1500));
  EXPECT_EQ(channel.m_LastStatus, 1);
  EXPECT_GE(clock.now, 1500000) << "polled to its time-out";
  held.reset();
  EXPECT_TRUE(WaitUntil([&] {
    if (!channel.MSG_Lock(0)) return false;
    channel.MSG_Unlock();
    return true;
  }));
  usblink::SetClockForTesting(nullptr);
}

TEST_F(Channel, ExclusiveOpenTakesNoDeviceLockButKeepsTheThreadLock) {
  ASSERT_TRUE(channel.Open(kPath, true));
  EXPECT_TRUE(channel.MSG_Lock(1500));
  std::atomic<int> other{-1};
  std::thread([&] { other = channel.MSG_Lock(50) ? 1 : 0; }).join();
  EXPECT_EQ(other, 0);
  EXPECT_TRUE(channel.MSG_Unlock());
}

TEST_F(Channel, TwoThreadsNeverSwapReplies) {
  Echo();
  ASSERT_TRUE(channel.Open(kPath, false));
  std::atomic<int> wrong{0}, done{0};
  auto worker = [&](int uid) {
    for (int i = 0; i < 50; ++i) {
      if (!channel.MSG_Lock(5000)) {
        ++wrong;
        continue;
      }
      const uint8_t request[] = {static_cast<uint8_t>(uid), static_cast<uint8_t>(i)};
      uint8_t reply[8] = {};
      if (channel.Send(uid, request, 2, 0, nullptr, 0) != 2 || channel.Recv(uid, reply, sizeof(reply), 2000, true) != 2 ||
          reply[0] != uid || reply[1] != i) {
        ++wrong;
      }
      channel.MSG_Unlock();
      ++done;
    }
  };
  std::thread a(worker, 2), b(worker, 9);
  a.join();
  b.join();
  EXPECT_EQ(done, 100);
  EXPECT_EQ(wrong, 0);
}

TEST_F(Channel, UnplugEndsReceivesInTimeAndCloseJoins) {
  Echo();
  ASSERT_TRUE(channel.Open(kPath, false));
  sim.Unplug("pod0");
  const uint8_t request[] = {1};
  EXPECT_LT(channel.Send(1, request, 1, 0, nullptr, 0), 0);
  uint8_t buffer[8];
  EXPECT_EQ(channel.Recv(1, buffer, sizeof(buffer), 100, false), 0);
  EXPECT_TRUE(channel.CloseChannel());
  EXPECT_FALSE(channel.IsRunning());
}

// A plug-out ends the receive thread by itself. Closing the channel then, or
// opening it again on the pod plugged back, joins that thread at once: the
// one-second wait for a body still running is not taken.
TEST_F(Channel, AfterAPlugOutTheEndedReceiveThreadIsJoinedAtOnce) {
  constexpr auto kExitWait = std::chrono::milliseconds(1000);
  bool plugged = true;
  const struct {
    const char* what;
    std::function<bool()> close;
  } cases[] = {
      {"close", [&] { return channel.CloseChannel(); }},
      {"reopen",
       [&] {
         PlugPod();
         plugged = true;
         return channel.Open(kPath, false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!plugged) PlugPod();
    Echo();
    ASSERT_TRUE(channel.Open(kPath, false));
    ASSERT_TRUE(channel.IsRunning());
    sim.Unplug("pod0");
    plugged = false;
    ASSERT_TRUE(WaitUntil([&] { return !channel.IsRunning(); })) << "the receive thread ends by itself";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.close());
    EXPECT_LT(std::chrono::steady_clock::now() - start, kExitWait / 2) << "the exit wait was taken";
    channel.CloseChannel();
  }
}

}  // namespace
