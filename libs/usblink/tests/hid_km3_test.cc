// KM3 framing: messages out through the simulator and back, the first
// packets against the golden vectors of testing/devsim/tools/km3_vectors.py,
// the error codes and the scramble switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "beamora/os/hex_text.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "hid_descriptors.h"
#include "sim_fixture.h"
#include "trace_capture.h"
#include "usblink/hid_km3.h"

namespace {

using beamora::testing::devsim::DeviceModel;
using beamora::testing::devsim::Port;

std::vector<uint8_t> Pattern(int size, int prefix) {
  std::vector<uint8_t> out;
  for (int i = 0; i < prefix; ++i) out.push_back(static_cast<uint8_t>(0xA0 + i));
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(i * 7 + 3));
  return out;
}

// Sends into a device of the simulator that echoes every packet back.
class Km3Framing : public usblink_test::SimTest {
 protected:
  Km3Framing() {
    sim.Plug(usblink_test::Pod());
    sim.SetHandler("sim:pod0/km3", [](const Port& port, const std::vector<uint8_t>& data) { port.Send(data); });
    std::string error;
    device = beamora::os::CurrentDeviceBackend()->Hid().Open("sim:pod0/km3", false, &error);
  }
  static int Write(void* self, int, const uint8_t* packet, int length, int) {
    auto* test = static_cast<Km3Framing*>(self);
    test->firstPackets.emplace_back(packet, packet + length);
    const int written = test->device->Write(packet, static_cast<size_t>(length));
    // Read each echo at once: the socket buffers hold far less than a message.
    std::vector<uint8_t> echo(1024);
    const int n = test->device->Read(echo.data(), echo.size(), 2000);
    echo.resize(static_cast<size_t>(std::max(n, 0)));
    test->echoed.push_back(std::move(echo));
    return written;
  }
  std::unique_ptr<beamora::os::HidDevice> device;
  std::vector<std::vector<uint8_t>> firstPackets;
  std::vector<std::vector<uint8_t>> echoed;
};

std::vector<std::string> Vectors(int reportLen, int uid, int size, int prefix) {
  const std::string command = std::string("python3 ") + BEAMORA_KM3_VECTORS + " " + std::to_string(reportLen) + " " +
                              std::to_string(uid) + " " + std::to_string(size) + " " + std::to_string(prefix) + " 2";
  int status = 0;
  std::istringstream lines(beamora::testing::ShellOutput(command, &status));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return status == 0 ? out : std::vector<std::string>();
}

TEST_F(Km3Framing, MessagesRoundTripByteExactAndFirstPacketsMatchTheTable) {
  if (Vectors(64, 1, 16, 0).empty()) BEAMORA_FIXTURE_UNAVAILABLE("python3 with the vector script");
  ASSERT_TRUE(device);
  usblink_test::TraceCapture trace(usblink::LOG_ERROR);
  std::vector<uint8_t> tx(1024), rx(65536);
  for (int reportLen : {64, 1024}) {
    for (int prefix : {0, 16, 100}) {
      for (int size : {0, 1, 59, 60, 61, 3000, 4000, 65520, 65536, 65537}) {
        SCOPED_TRACE(::testing::Message() << "L=" << reportLen << " prefix=" << prefix << " size=" << size);
        HID_KM3_Ctrl sender, receiver;
        HID_KM3_Init(&sender, this, nullptr, &Km3Framing::Write, 0xC8, reportLen, 1);
        HID_KM3_SendSetup(&sender, tx.data(), static_cast<uint32_t>(tx.size()));
        HID_KM3_Init(&receiver, nullptr, nullptr, nullptr, 0xC8, reportLen, 1);
        HID_KM3_RecvSetup(&receiver, rx.data(), static_cast<uint32_t>(rx.size()));
        firstPackets.clear();
        echoed.clear();
        const auto message = Pattern(size, prefix);
        ASSERT_EQ(HID_KM3_Send(&sender, message.data() + prefix, size, 2, message.data(), prefix), size);
        const size_t packets = std::max<size_t>(1, (message.size() + reportLen - 5) / static_cast<size_t>(reportLen - 4));
        ASSERT_EQ(firstPackets.size(), packets);
        const auto golden = Vectors(reportLen, 2, size, prefix);
        ASSERT_FALSE(golden.empty());
        for (size_t p = 0; p < golden.size(); ++p) {
          const auto& packet = firstPackets[p];
          EXPECT_EQ(beamora::os::ToHex(packet.data(), golden[p].size() / 2), golden[p]) << "packet " << p;
          EXPECT_EQ(static_cast<int>(packet.size()), reportLen) << "full report length always";
        }
        int result = 0, uid = -1;
        ASSERT_EQ(echoed.size(), packets);
        for (const auto& packet : echoed) {
          ASSERT_EQ(static_cast<int>(packet.size()), reportLen);
          result = HID_KM3_Recv(&receiver, packet.data(), reportLen, &uid);
          ASSERT_GE(result, 0);
        }
        if (message.size() <= rx.size()) {
          ASSERT_EQ(result, static_cast<int>(message.size()));
          EXPECT_EQ(uid, 2);
          EXPECT_TRUE(std::equal(message.begin(), message.end(), rx.begin()));
        } else {
          EXPECT_EQ(result, 0) << "a message longer than the buffer is never delivered";
          EXPECT_EQ(trace.Count("msg uid[2] longer than 65536, dropped", usblink::LOG_ERROR), 1);
          trace.Clear();
        }
      }
    }
  }
}

struct Packet {
  uint8_t id = 0xC8, flags;
  int index, length;
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> Make(uint8_t id, int uid, bool first, bool last, int index, std::vector<uint8_t> payload,
                          int reportLen = 64, int lengthField = -1) {
  std::vector<uint8_t> report(static_cast<size_t>(reportLen), 0);
  report[0] = id;
  report[1] = static_cast<uint8_t>((first ? 1 : 0) | (last ? 2 : 0) | uid << 3);
  const int n = lengthField >= 0 ? lengthField : static_cast<int>(payload.size());
  report[2] = static_cast<uint8_t>(n | (index & 63) << 10);
  report[3] = static_cast<uint8_t>(((index & 63) << 10 | n) >> 8);
  std::copy(payload.begin(), payload.end(), report.begin() + 4);
  return report;
}

TEST(Km3Errors, CodesFromBrokenPacketStreams) {
  std::vector<uint8_t> rx(256);
  HID_KM3_Ctrl c;
  HID_KM3_Init(&c, nullptr, nullptr, nullptr, 0xC8, 64, 1);
  int uid = -1;
  auto recv = [&](const std::vector<uint8_t>& p) { return HID_KM3_Recv(&c, p.data(), static_cast<int>(p.size()), &uid); };
  EXPECT_EQ(recv(Make(0xC8, 1, true, true, 0, {1})), -1) << "no buffer";
  HID_KM3_RecvSetup(&c, rx.data(), static_cast<uint32_t>(rx.size()));
  EXPECT_EQ(recv(Make(0xC9, 1, true, true, 0, {1})), -3);
  EXPECT_EQ(HID_KM3_Recv(&c, Make(0xC8, 1, true, true, 0, {}).data(), 4, &uid), -1);
  EXPECT_EQ(recv(Make(0xC8, 1, true, true, 0, {}, 8, 5)), -2);
  EXPECT_EQ(recv(Make(0xC8, 1, false, false, 1, {9})), -7) << "a second packet with nothing in progress";
  EXPECT_EQ(rx[0], 0);
  EXPECT_EQ(recv(Make(0xC8, 1, true, false, 0, {1, 2})), 0);
  EXPECT_EQ(recv(Make(0xC8, 9, false, false, 1, {7})), -4) << "another uid: dropped";
  EXPECT_EQ(recv(Make(0xC8, 1, false, true, 1, {3})), 3) << "the uid-1 message survived";
  EXPECT_EQ(uid, 1);
  EXPECT_EQ(std::vector<uint8_t>(rx.begin(), rx.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(recv(Make(0xC8, 1, true, false, 0, {1})), 0);
  EXPECT_EQ(recv(Make(0xC8, 1, false, false, 2, {1})), -5) << "index skipped";
  EXPECT_EQ(recv(Make(0xC8, 1, true, false, 0, {1})), 0);
  EXPECT_EQ(recv(Make(0xC8, 1, false, false, 0, {1})), -6) << "index 0 without the first flag";
  EXPECT_EQ(recv(Make(0xC8, 1, true, false, 0, {4})), 0);
  EXPECT_EQ(recv(Make(0xC8, 1, true, true, 0, {5})), 1) << "index 0 with the first flag starts anew";
  EXPECT_EQ(rx[0], 5);
  const struct {
    int code;
    const char* text;
  } texts[] = {{0, "none error"}, {-1, "recv data size less then sizeof hdr"}, {-2, "hdr flag length max then real data size"},
               {-3, "report id unexpect"}, {-4, "msg undefined"}, {-5, "pkg index not match"},
               {-6, "pkg index is restart flag, recv pkg for new pkg"}, {-7, "current pkg is require start flag"},
               {-8, "msg undefined"}};
  for (const auto& t : texts) EXPECT_STREQ(HID_KM3_ErrStr(t.code), t.text);
}

TEST(Km3Errors, UnusableReportLengthsAndShortWrites) {
  std::vector<uint8_t> tx(1024);
  static int writes = 0;
  for (int reportLen : {0, 4, 1025}) {
    HID_KM3_Ctrl c;
    HID_KM3_Init(&c, nullptr, nullptr, [](void*, int, const uint8_t*, int length, int) { return ++writes, length; }, 0xC8,
                 reportLen, 1);
    HID_KM3_SendSetup(&c, tx.data(), static_cast<uint32_t>(tx.size()));
    EXPECT_EQ(HID_KM3_Send(&c, "abc", 3, 1, nullptr, 0), -1) << reportLen;
  }
  EXPECT_EQ(writes, 0);
  HID_KM3_Ctrl c;
  HID_KM3_Init(&c, nullptr, nullptr, [](void*, int, const uint8_t*, int, int index) { return index < 1 ? 64 : 3; }, 0xC8, 64, 1);
  HID_KM3_SendSetup(&c, tx.data(), static_cast<uint32_t>(tx.size()));
  std::vector<uint8_t> data(200);
  EXPECT_EQ(HID_KM3_Send(&c, data.data(), 200, 1, nullptr, 0), 60) << "stops at the short write";
}

TEST(Km3Scramble, APeerThatScramblesIsAnsweredScrambledUntilItStops) {
  std::vector<uint8_t> tx(1024), rx(4096), echo(4096);
  static std::vector<std::vector<uint8_t>> written;
  written.clear();
  auto write = [](void*, int, const uint8_t* p, int length, int) {
    written.emplace_back(p, p + length);
    return length;
  };
  // The peer is another framing state that scrambles towards uid 1.
  HID_KM3_Ctrl peer, host;
  HID_KM3_Init(&peer, nullptr, nullptr, write, 0xC8, 64, 0);
  HID_KM3_SendSetup(&peer, tx.data(), static_cast<uint32_t>(tx.size()));
  HID_KM3_RecvSetup(&peer, echo.data(), static_cast<uint32_t>(echo.size()));
  HID_KM3_Init(&host, nullptr, nullptr, write, 0xC8, 64, 1);
  HID_KM3_SendSetup(&host, tx.data(), static_cast<uint32_t>(tx.size()));
  HID_KM3_RecvSetup(&host, rx.data(), static_cast<uint32_t>(rx.size()));
  const auto message = Pattern(150, 0);
  auto deliver = [&](HID_KM3_Ctrl& to) {
    int uid = -1, result = 0;
    for (const auto& p : written) result = HID_KM3_Recv(&to, p.data(), static_cast<int>(p.size()), &uid);
    written.clear();
    return result;
  };
  peer.scrambleMask = 1u << 1;
  ASSERT_EQ(HID_KM3_Send(&peer, message.data(), 150, 1, nullptr, 0), 150);
  EXPECT_TRUE(written[0][1] & 4);
  EXPECT_NE(std::vector<uint8_t>(written[0].begin() + 4, written[0].begin() + 64),
            std::vector<uint8_t>(message.begin(), message.begin() + 60)) << "scrambled on the wire";
  ASSERT_EQ(deliver(host), 150);
  EXPECT_TRUE(std::equal(message.begin(), message.end(), rx.begin())) << "descrambled";
  ASSERT_EQ(HID_KM3_Send(&host, message.data(), 150, 1, nullptr, 0), 150);
  EXPECT_TRUE(written[0][1] & 4) << "the host answers scrambled";
  ASSERT_EQ(deliver(peer), 150);
  EXPECT_TRUE(std::equal(message.begin(), message.end(), echo.begin()));
  peer.scrambleMask = 0;
  HID_KM3_Send(&peer, message.data(), 10, 1, nullptr, 0);
  ASSERT_EQ(deliver(host), 10);
  HID_KM3_Send(&host, message.data(), 10, 1, nullptr, 0);
  EXPECT_FALSE(written[0][1] & 4) << "and back to plain";
}

}  // namespace
