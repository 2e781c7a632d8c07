// The debug and firmware-update interface: the capability read after an
// open, and the flash operations through whichever interface it holds.
#include <gtest/gtest.h>

#include <vector>

#include "beamora/testing/devsim/km3_linux_device.h"
#include "km3_mcu_fixture.h"
#include "trace_capture.h"
#include "usblink/km3_if_proxy_dbg.h"

namespace {

using namespace usblink;

TEST(Km3ProxyDbg, WithNothingHeldEveryOperationFails) {
  Km3IfProxyDbg dbg(nullptr, false);
  EXPECT_FALSE(dbg.IsOpen());
  Version version;
  EXPECT_FALSE(dbg.GetVersion(version));
  MtdInfo info;
  uint8_t bytes[4] = {};
  int result = 0;
  McuRomInfo rom{};
  EXPECT_FALSE(dbg.MtdUpgradeStart());
  EXPECT_FALSE(dbg.MtdUpgradeEnd());
  EXPECT_FALSE(dbg.MtdGetInfo(info));
  EXPECT_FALSE(dbg.MtdGetInfoExt(info));
  EXPECT_FALSE(dbg.MtdSetLock(0, 1));
  EXPECT_FALSE(dbg.MtdErase(0, 0, 4));
  EXPECT_FALSE(dbg.MtdFlush(0, 0));
  EXPECT_FALSE(dbg.MtdCheck(0, 0, 4, 1, &result));
  EXPECT_FALSE(dbg.MtdDevCheckDone(0, 0));
  EXPECT_FALSE(dbg.MtdSetRomInfo(rom));
  EXPECT_FALSE(dbg.MtdWrite(0, 0, bytes, 4, false));
  EXPECT_FALSE(dbg.MtdRead(0, 0, bytes, 4, false));
  EXPECT_FALSE(dbg.Open(std::shared_ptr<Km3IfProxy>()));
}

class Km3Dbg : public usblink_test::Km3Mcu {
 protected:
  Km3Dbg() {
    sim.Plug(usblink_test::Pod());
    sim.SetHandler("sim:pod0/km3", pod.Handler());
  }
  ~Km3Dbg() override { sim.Stop(); }
  beamora::testing::devsim::Km3LinuxDevice pod{1024};
};

TEST_F(Km3Dbg, AnOpenReadsTheCapabilityBlockOfALinuxDevice) {
  pod.SetCapability({0x40, 0, 0, 0x60});
  Km3IfProxyDbg dbg(nullptr, false);
  ASSERT_TRUE(dbg.Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  // Past the microcontroller's hello, which a Linux device leaves unanswered.
  int capability = 0;
  for (const auto& [cls, bytes] : pod.RawMessages()) capability += cls == 31;
  EXPECT_EQ(capability, 1) << "one capability exchange";
  EXPECT_TRUE(dbg.IsOpen());
  EXPECT_TRUE(dbg.Close());
  EXPECT_FALSE(dbg.IsOpen());
}

TEST_F(Km3Dbg, TheFlashSubsetReachesTheMicrocontroller) {
  Km3IfProxyDbg dbg(nullptr, true);
  usblink_test::TraceCapture trace;
  ASSERT_TRUE(dbg.Open(0x6993, 0xA001, "MCU0001", 0xFF02, 0, false));
  EXPECT_EQ(trace.Count("[Capacity()]:notice, default impl interface"), 1) << "the microcontroller has none";
  device.SetPartitions({{"certificate", 0x20000, 0x4000, {1, 2, 3, 4}}});
  MtdInfo info;
  ASSERT_TRUE(dbg.MtdGetInfoExt(info));
  EXPECT_EQ(info.table.count, 1u);
  EXPECT_STREQ(info.table.entries[0].version, "1.2.3.4");
  std::vector<uint8_t> data(174);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_TRUE(dbg.MtdWrite(0, 0x20000, data.data(), data.size(), false));
  std::vector<uint8_t> back(174);
  EXPECT_TRUE(dbg.MtdRead(0, 0x20000, back.data(), back.size(), false));
  EXPECT_EQ(back, data);
  EXPECT_TRUE(dbg.MtdErase(0, 0x20000, 0x4000));
  EXPECT_EQ(device.Flash(0x20000, 4), std::vector<uint8_t>(4, 0xFF));
  EXPECT_TRUE(dbg.MtdSetLock(0, 1)) << "the microcontroller's lock needs no exchange";
  device.ScriptSilence(0x0b);
  EXPECT_FALSE(dbg.MtdWrite(0, 0x20000, data.data(), data.size(), false)) << "no bytes written";
}

TEST_F(Km3Dbg, AFlashReadTheLinuxDeviceRefusesFails) {
  Km3IfProxyDbg dbg(nullptr, false);
  ASSERT_TRUE(dbg.Open(0x6993, 0xB022, "SIM0001", 0xFF02, 0, false));
  using beamora::testing::devsim::Km3Reply;
  using beamora::testing::devsim::Km3Request;
  // Four bytes where ten were announced: the interface answers -1.
  pod.On(0x0304, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{0, 0, 10, {1, 2, 3, 4}}); });
  uint8_t back[16] = {};
  EXPECT_FALSE(dbg.MtdRead(0, 0x1000, back, sizeof(back), false));
  pod.On(0x0304, [](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{0, 0, 4, {1, 2, 3, 4}}); });
  EXPECT_TRUE(dbg.MtdRead(0, 0x1000, back, sizeof(back), false));
  EXPECT_EQ(back[3], 4);
}

}  // namespace
