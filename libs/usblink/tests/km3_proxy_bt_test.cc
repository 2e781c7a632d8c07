// The Bluetooth pass-through interface against a microcontroller base of the
// simulator relaying a serial link to a second microcontroller personality:
// the three framings on the wire, the receive path, events, and a relay gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "beamora/testing/devsim/spp_relay.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "event_sink.h"
#include "km3/km3_if_proxy_bt_private.h"
#include "km3_linux_fixture.h"
#include "km3_mcu_fixture.h"
#include "trace_capture.h"
#include "usblink/km3_if_proxy.h"
#include "usblink/km3_if_proxy_bt.h"

namespace {

using beamora::testing::devsim::Km3McuDevice;
using beamora::testing::devsim::SppLink;
using beamora::testing::devsim::SppRelay;
using namespace usblink;

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(SppFraming, UnifiedAndOlderFramesAsTheTablesGiveThem) {
  uint8_t frame[64];
  const int n = Km3IfProxyBTPrivate::PackSppHdrUnified(frame, sizeof(frame), 1, 0x4e, 0, 0, nullptr, 0);
  EXPECT_EQ(std::vector<uint8_t>(frame, frame + n),
            Bytes({0xda, 0xda, 0xda, 0xda, 0x00, 0x07, 0x01, 0x88, 0x4e, 0x00, 0x00, 0x00, 0x00, 0xc0}));
  EXPECT_EQ(Km3IfProxyBTPrivate::PackSppHdrUnified(frame, sizeof(frame), 1, 0x14e, 0, 0, nullptr, 0), 14);
  EXPECT_EQ(frame[7], 0xA8) << "a command of 256 or more";

  // The simulator's packer and ours agree byte for byte on an older frame.
  const auto reports = SppRelay::Reports(std::vector<uint8_t>(60, 0x33), 64, 0);
  ASSERT_EQ(reports.size(), 1u);
  uint8_t older[202];
  const int m = Km3IfProxyBTPrivate::PackSppHdr(older, sizeof(older), 9, reports[0].data(), 1);
  EXPECT_EQ(std::vector<uint8_t>(older, older + m), SppRelay::OlderFrame(9, reports));
  EXPECT_EQ(m, 74);
  EXPECT_EQ(older[4] << 8 | older[5], 0x43);
  EXPECT_EQ(Km3IfProxyBTPrivate::PackSppHdr(older, sizeof(older), 9, reports[0].data(), 4), -1);
}

class Km3Bt : public usblink_test::Km3Mcu {
 protected:
  // Before the relay the device's handler carries through goes.
  ~Km3Bt() override { sim.Stop(); }
  // The base relays to `behind`, its link of `link`.
  std::shared_ptr<Km3IfMcu> Relay(SppLink link) {
    relay = std::make_unique<SppRelay>(behind, link, 64);
    device.AttachRelay(relay.get());
    behind.SetVersion("bt-1.0", "headset", "");
    behind.ScriptAnswer(0x1e, 0, 0);
    behind.ScriptAnswer(0x2c, 0, 0);
    return OpenBase();
  }
  // The pass-through blocks the base carried, in order.
  std::vector<std::vector<uint8_t>> Carried() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : device.Frames()) {
      if (f.cmd == 0x2e) out.push_back(f.payload);
    }
    return out;
  }
  Km3McuDevice behind{64};
  std::unique_ptr<SppRelay> relay;
  usblink_test::EventSink sink;
};

TEST_F(Km3Bt, OlderFramingGreetsAndReachesTheDeviceBehind) {
  auto base = Relay(SppLink::kOlder);
  Km3IfProxyBTPrivate bt(&sink);
  ASSERT_TRUE(bt.Open(base));
  EXPECT_TRUE(bt.Greeted());
  // The hello: a 38-byte request in one 74-byte frame of one report.
  auto carried = Carried();
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_EQ(carried[0].size(), 74u);
  EXPECT_EQ(carried[0][6], 1) << "the first sequence number";
  EXPECT_EQ(carried[0][9 + 1], 0x03) << "first and last packet";
  Version version;
  ASSERT_TRUE(bt.GetVersion(version));
  EXPECT_STREQ(version.text0, "bt-1.0");
  EXPECT_STREQ(version.text1, "headset");

  // 400 bytes at 0x10000 in chunks of 174, 174 and 52.
  std::vector<uint8_t> data(400);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(bt.MtdWrite(0, 0x10000, data.data(), data.size(), false), 400);
  std::vector<std::vector<uint8_t>> writes;
  for (const auto& r : relay->Requests()) {
    if (r[0] == 0x0b) writes.push_back(r);
  }
  ASSERT_EQ(writes.size(), 3u);
  const int sizes[] = {174, 174, 52};
  const int low[] = {0x0000, 0x00AE, 0x015C};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writes[i].size(), 6u + sizes[i]);
    EXPECT_EQ(writes[i][2] | writes[i][3] << 8, 1);
    EXPECT_EQ(writes[i][4] | writes[i][5] << 8, low[i]);
  }
  EXPECT_EQ(behind.Flash(0x10000, 400), data);
  std::vector<uint8_t> back(400);
  EXPECT_EQ(bt.MtdRead(0, 0x10000, back.data(), back.size(), false), 400);
  EXPECT_EQ(back, data);

  // A 180-byte frame in one 202-byte SPP frame; 181 bytes in two, the
  // second a single report of index 3.
  const size_t before = Carried().size();
  std::vector<uint8_t> peq(175, 1);
  behind.ScriptAnswer(0x63, 0x0400, 0x0101);
  EXPECT_TRUE(bt.SetPeqParam(peq.data(), 174, nullptr, 0));
  EXPECT_TRUE(bt.SetPeqParam(peq.data(), 175, nullptr, 0));
  carried = Carried();
  ASSERT_EQ(carried.size(), before + 3);
  EXPECT_EQ(carried[before].size(), 202u);
  EXPECT_EQ(carried[before + 1].size(), 202u);
  ASSERT_EQ(carried[before + 2].size(), 74u);
  EXPECT_EQ((carried[before + 2][9 + 2] | carried[before + 2][9 + 3] << 8) >> 10, 3);
  EXPECT_EQ(relay->Requests().back().size(), 181u);
}

TEST_F(Km3Bt, SequenceNumbersWrapPerFraming) {
  auto base = Relay(SppLink::kOlder);
  Km3IfProxyBTPrivate older(&sink);
  ASSERT_TRUE(older.Open(base));
  older.SetSequence(239);
  EXPECT_TRUE(older.Audio(1, 2));
  EXPECT_EQ(Carried().back()[6], 0);
  older.Close();

  relay = std::make_unique<SppRelay>(behind, SppLink::kUnified, 64);
  device.AttachRelay(relay.get());
  Km3IfProxyBTPrivate unified(&sink);
  ASSERT_TRUE(unified.Open(base));
  unified.SetSequence(126);
  EXPECT_TRUE(unified.Audio(1, 2));
  EXPECT_EQ(Carried().back()[6], 127);
  EXPECT_TRUE(unified.Audio(1, 2));
  EXPECT_EQ(Carried().back()[6], 0);
}

TEST_F(Km3Bt, EachFramingCarriesRepliesAndEvents) {
  for (SppLink link : {SppLink::kOlder, SppLink::kUnified, SppLink::kBare}) {
    SCOPED_TRACE(static_cast<int>(link));
    auto base = Relay(link);
    Km3IfProxyBTPrivate bt(&sink);
    ASSERT_TRUE(bt.Open(base));
    EXPECT_TRUE(bt.Greeted());
    behind.SetFeatureBitmap([] {
      std::vector<uint8_t> bits(64, 0);
      bits[2] = 0x81;
      return bits;
    }());
    DeviceFeatures features;
    ASSERT_TRUE(bt.GetFeatures(features));
    ASSERT_EQ(features.count, 2u);
    EXPECT_EQ(features.features[0], 16);
    EXPECT_EQ(features.features[1], 23);
    char value[129] = {};
    behind.SetEnv("a-name-of-twenty-chars", "long value");
    EXPECT_TRUE(bt.EnvGet("a-name-of-twenty-chars", value, 0, 0));
    EXPECT_STREQ(value, "long value");

    // An event after the next answer reaches the sink; 0x95 as 0xFF95.
    sink.events.clear();
    relay->QueueEvent(0x95, Bytes({1, 2, 3, 4, 5}));
    EXPECT_TRUE(bt.MicSwitch(1));
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return sink.Count() == 1; }, std::chrono::seconds(10)));
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.events[0].id, link == SppLink::kUnified ? 0xFF95 : 0x0095);
    EXPECT_EQ(sink.events[0].size, 5);
    EXPECT_EQ(sink.events[0].data[4], 5);
  }
}

TEST_F(Km3Bt, TheProxyOpensOverAnotherProxysInterface) {
  relay = std::make_unique<SppRelay>(behind, SppLink::kUnified, 64);
  device.AttachRelay(relay.get());
  behind.SetVersion("bt-2.0", "headset", "");
  auto base = std::make_shared<Km3IfProxy>(nullptr, true);
  ASSERT_TRUE(base->Open(0x6993, 0xA001, "MCU0001", 0xFF02, 0, false));
  Km3IfProxy bt(&sink, true);
  usblink_test::TraceCapture trace;
  EXPECT_FALSE(bt.Open(std::shared_ptr<Km3IfProxy>()));
  EXPECT_EQ(trace.Count("[Open()]:open failed, pass though channel is nullptr"), 1);
  ASSERT_TRUE(bt.Open(base));
  Version version;
  ASSERT_TRUE(bt.GetVersion(version));
  EXPECT_STREQ(version.text0, "bt-2.0");
  EXPECT_TRUE(base->IsOpen()) << "the base keeps its interface";
}

TEST_F(Km3Bt, WithoutADescriptionTheSupportRecordChoosesTheOlderFraming) {
  auto base = Relay(SppLink::kOlder);
  device.ScriptSilence(0x3f);
  Km3IfProxyBTPrivate bt(&sink);
  ASSERT_TRUE(bt.Open(base));
  Version version;
  EXPECT_TRUE(bt.GetVersion(version));
  EXPECT_EQ(Carried().back()[7], 0x44);
  // A support record saying no: the open fails.
  device.ScriptAnswer(0x30, 0, 0, Bytes({0, 0, 0, 0}));
  Km3IfProxyBTPrivate refused(&sink);
  EXPECT_FALSE(refused.Open(base));
}

TEST_F(Km3Bt, BlocksThatFailTheirChecksAreDropped) {
  auto base = Relay(SppLink::kUnified);
  Km3IfProxyBTPrivate bt(&sink);
  ASSERT_TRUE(bt.Open(base));
  // Close: what arrives now goes to this object alone.
  base->SetPTEventHandle(nullptr);
  const auto good = SppRelay::UnifiedFrame(3, 0x88, 0x1e, 0, Bytes({0, 0, 0, 0}));
  EXPECT_EQ(bt.OnMessage(good.data(), static_cast<int>(good.size()), 0), 0);
  auto claim = good;
  claim[5] = 0x40;  // more than the block holds
  claim.back() = SppRelay::Xor(claim.data(), claim.size() - 1);
  EXPECT_EQ(bt.OnMessage(claim.data(), static_cast<int>(claim.size()), 0), -1);
  auto sum = good;
  sum.back() ^= 1;
  EXPECT_EQ(bt.OnMessage(sum.data(), static_cast<int>(sum.size()), 0), -1);
  const auto failed = SppRelay::UnifiedFrame(3, 0x88, 0x1e, 1, Bytes({0, 0, 0, 0}));
  EXPECT_EQ(bt.OnMessage(failed.data(), static_cast<int>(failed.size()), 0), -1);
  EXPECT_EQ(bt.OnMessage(good.data(), 10, 0), -1);
  uint16_t p1 = 7;
  EXPECT_EQ(bt.MCUMsgRecv(0x1e, &p1, nullptr, nullptr, 0, 100), 0) << "the one good block, queued";
  EXPECT_EQ(p1, 0);
}

TEST_F(Km3Bt, OlderFramesClaimingMoreThanTheyHoldAreDropped) {
  auto base = Relay(SppLink::kOlder);
  Km3IfProxyBTPrivate bt(&sink);
  ASSERT_TRUE(bt.Open(base));
  base->SetPTEventHandle(nullptr);
  const auto message = Km3McuDevice::Frame(0x1e, 0, 0, {});
  auto frame = SppRelay::OlderFrame(5, SppRelay::Reports(message, 64, 0));
  auto claim = frame;
  claim[5] = static_cast<uint8_t>(64 * 2 + 3);
  claim.back() = SppRelay::Xor(claim.data(), claim.size() - 1);
  EXPECT_EQ(bt.OnMessage(claim.data(), static_cast<int>(claim.size()), 0), -1);
  EXPECT_EQ(bt.OnMessage(frame.data(), static_cast<int>(frame.size()), 0), 0);
}

TEST_F(Km3Bt, ARelayGoneFailsCommandsWithoutTouchingIt) {
  auto base = Relay(SppLink::kUnified);
  auto bt = std::make_unique<Km3IfProxyBTPrivate>(&sink);
  ASSERT_TRUE(bt->Open(base));
  base.reset();
  Version version;
  EXPECT_FALSE(bt->GetVersion(version));
  EXPECT_FALSE(bt->IsOpen());
  EXPECT_EQ(bt->GetLastError(), 0);
  bt.reset();
}

// A dump size beyond the one cap for announced sizes, through the relay: the
// dump is ended once, nothing is read.
TEST_F(Km3Bt, ALogDumpSizeBeyondTheCapIsRefusedBeforeAnyRead) {
  auto base = Relay(SppLink::kUnified);
  Km3IfProxyBT bt(&sink);
  ASSERT_TRUE(bt.Open(base));
  behind.SetLogDump(std::vector<uint8_t>(600, 9));
  behind.ScriptAnswer(0x45, 0, 0, {0x00, 0x00, 0x00, 0x7F});
  beamora::testing::TempDir dir("km3_bt_log_cap");
  usblink_test::TraceCapture trace(LOG_WARNING);
  EXPECT_FALSE(bt.LogExport((dir.path / "log.bin").c_str(), 0));
  EXPECT_EQ(trace.Count("announced size 2130706432 refused", LOG_WARNING), 1);
  int ends = 0, reads = 0;
  for (const auto& r : relay->Requests()) {
    ends += r[0] == 0x46;
    reads += r[0] == 0x47;
  }
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(reads, 0);
}

TEST_F(Km3Bt, TheLogDumpAndTheCertificateThroughTheRelay) {
  auto base = Relay(SppLink::kUnified);
  Km3IfProxyBT bt(&sink);
  ASSERT_TRUE(bt.Open(base));
  std::vector<uint8_t> log(600);
  for (size_t i = 0; i < log.size(); ++i) log[i] = static_cast<uint8_t>(i * 13);
  behind.SetLogDump(log);
  beamora::testing::TempDir dir("km3_bt_log");
  const auto path = (dir.path / "log.bin").string();
  const auto ends = [&] {
    int n = 0;
    for (const auto& r : relay->Requests()) n += r[0] == 0x46;
    return n;
  };
  ASSERT_TRUE(bt.LogExport(path.c_str(), 0));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), log);
  // Asked in chunks of 255 (the device offers none).
  std::vector<int> asked;
  for (const auto& r : relay->Requests()) {
    if (r[0] == 0x47) asked.push_back(r[2] | r[3] << 8);
  }
  EXPECT_EQ(asked, (std::vector<int>{255, 255, 90}));
  EXPECT_EQ(ends(), 1);

  behind.SetLogDump(log, true);
  EXPECT_FALSE(bt.LogExport(path.c_str(), 0)) << "the device's CRC differs";
  EXPECT_EQ(ends(), 2);
  behind.SetLogDump(log, false, 1);
  EXPECT_FALSE(bt.LogExport(path.c_str(), 0)) << "more delivered than asked";
  EXPECT_EQ(ends(), 3) << "ended once";

  behind.SetLogDump(log);
  bt.GetLogDumpSize(nullptr);
  std::vector<uint8_t> part(300);
  EXPECT_EQ(bt.FlashlogRead(part.data(), 300, 100), 300);
  EXPECT_EQ(part, std::vector<uint8_t>(log.begin(), log.begin() + 300));

  behind.SetPartitions({{"certificate", 0x30000, 0x2000, {1, 0, 0, 0}}});
  std::vector<char> certificate(500, 'c');
  EXPECT_TRUE(bt.MtdCertificateWrite(certificate.data(), 500));
  const auto flash = behind.Flash(0x30000, 500);
  EXPECT_EQ(std::vector<char>(flash.begin(), flash.end()), certificate);
  std::vector<char> back(500);
  EXPECT_TRUE(bt.MtdCertificateRead(back.data(), 500));
  EXPECT_EQ(back, certificate);
  std::vector<char> large(0x2001);
  EXPECT_FALSE(bt.MtdCertificateRead(large.data(), 0x2001)) << "larger than the partition";
}

TEST_F(Km3Bt, AfterACloseAReopenWorksWithoutTheSink) {
  auto base = Relay(SppLink::kUnified);
  Km3IfProxyBTPrivate bt(&sink);
  ASSERT_TRUE(bt.Open(base));
  EXPECT_TRUE(bt.Close());
  EXPECT_FALSE(bt.IsOpen());
  EXPECT_FALSE(bt.Close()) << "no channel left";
  ASSERT_TRUE(bt.Open(base));
  EXPECT_TRUE(bt.IsOpen());
  relay->QueueEvent(0x21, Bytes({1, 2, 3, 4, 5}));
  int result = -1;
  behind.ScriptAnswer(0x27, 5, 0);
  EXPECT_TRUE(bt.GetParamResetable(static_cast<DeviceParamType>(9), 0, result));
  EXPECT_EQ(result, 1);
  behind.ScriptAnswer(0x27, 0, 0);
  EXPECT_TRUE(bt.GetParamResetable(static_cast<DeviceParamType>(9), 0, result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sink.Count(), 0u) << "the sink went with the close";
}

// A Linux-protocol pod relays too: its pass-through command carries the
// frames, its events of id 63 bring the answers back.
using usblink_test::Km3Linux;

TEST_F(Km3Linux, APodRelaysTheSerialLinkToo) {
  using beamora::testing::devsim::Km3Reply;
  using beamora::testing::devsim::Km3Request;
  Km3McuDevice behind(64);
  behind.SetVersion("bt-pod", "speaker", "");
  SppRelay relay(behind, SppLink::kOlder, 64);
  device.On(0x02BE, [&](const Km3Request&) { return std::optional<Km3Reply>(Km3Reply{0, 0, 0, relay.Description()}); });
  device.On(0x02BF, [&](const Km3Request& r) {
    Km3Reply reply;
    for (const auto& block : relay.Carry(r.payload)) {
      std::vector<uint8_t> event = {63, 0, static_cast<uint8_t>(block.size()), static_cast<uint8_t>(block.size() >> 8)};
      event.insert(event.end(), block.begin(), block.end());
      reply.after.push_back({7, std::move(event)});
    }
    return std::optional<Km3Reply>(reply);
  });
  Km3IfProxyBTPrivate bt(nullptr);
  ASSERT_TRUE(bt.Open(k3));
  EXPECT_TRUE(bt.Greeted());
  Version version;
  ASSERT_TRUE(bt.GetVersion(version));
  EXPECT_STREQ(version.text0, "bt-pod");
  EXPECT_STREQ(version.text1, "speaker");
}

TEST_F(Km3Bt, ADroppedReplyIsAskedForOnceMoreWithTheSameSequence) {
  auto base = Relay(SppLink::kUnified);
  Km3IfProxyBTPrivate bt(&sink);
  ASSERT_TRUE(bt.Open(base));
  relay->SpoilNext(SppRelay::Spoil::kErrorCode);
  const size_t before = Carried().size();
  uint16_t p1 = 0xFFFF;
  EXPECT_EQ(bt.MCUMsgSendAndRecv(0x1e, 1, 2, nullptr, 0, &p1, nullptr, nullptr, 0, 300), 0);
  EXPECT_EQ(p1, 0);
  const auto carried = Carried();
  ASSERT_EQ(carried.size(), before + 2);
  EXPECT_EQ(carried[before][6], carried[before + 1][6]) << "resent as it was";
  EXPECT_EQ(carried[before], carried[before + 1]);
  // Both answers spoiled: a time-out after the one resend.
  behind.ScriptSilence(0x1e);
  EXPECT_EQ(bt.MCUMsgSendAndRecv(0x1e, 1, 2, nullptr, 0, nullptr, nullptr, nullptr, 0, 300), -2);
  EXPECT_EQ(Carried().size(), before + 4);
}

}  // namespace
