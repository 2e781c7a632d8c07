/*
 * Feeds generated pictures to a VideoSender and examines the RTP packets and events it hands to a
 * Collector. Pictures go in one at a time, and the packet with the marker bit tells that a picture
 * is fully sent before the next one follows. The packets are then read back by independent code,
 * libsrtp2 or ffmpeg, or directly when no keys are set. Other tests feed RTCP key frame requests
 * in and check which configurations Create refuses.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/wait.h"
#include "engine_test_support.h"
#include "rtp/rtcp.h"
#include "video_sender.h"

namespace zrtc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 30;
constexpr uint32_t kSsrc = 0x1234ABCD;

// Copies every packet and event under one mutex, because the tests poll the picture count while
// the sender may still be delivering.
class Collector : public IExtTransport, public IEventSink {
 public:
  bool SendData(const uint8_t* data, int32_t length) override {
    std::lock_guard lock(m_mutex);
    m_packets.emplace_back(data, data + length);
    // The top bit of the second RTP byte is the marker, set on a picture's last packet. SRTP
    // leaves the header unencrypted, so this counts pictures with or without keys.
    if (length > 1 && (data[1] & 0x80)) ++m_frames;
    return true;
  }
  bool SendSignal(const uint8_t*, int32_t) override { return true; }
  void OnEvent(uint32_t id, int size, const void* data) override {
    std::lock_guard lock(m_mutex);
    // Size is in bytes: a width and height pair arrives as 8 and becomes two values. An event of
    // size 0 gives an empty payload and skips the copy.
    std::vector<int32_t> payload(static_cast<size_t>(size) / sizeof(int32_t));
    if (size > 0) std::memcpy(payload.data(), data, payload.size() * sizeof(int32_t));
    m_events.emplace_back(id, payload);
  }
  // Takes the mutex itself, and std::mutex is not recursive, so never call it with m_mutex held.
  int Frames() {
    std::lock_guard lock(m_mutex);
    return m_frames;
  }
  std::mutex m_mutex;
  std::vector<std::vector<uint8_t>> m_packets;
  std::vector<std::pair<uint32_t, std::vector<int32_t>>> m_events;
  int m_frames = 0;
};

void Picture(int n, std::vector<uint8_t>& f) {
  // I420 needs one and a half bytes per pixel, here 115200; the value 128 leaves both chroma
  // planes neutral grey.
  f.assign(kWidth * kHeight * 3 / 2, 128);
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      // A box 60 wide and 80 high moves 6 columns per picture and wraps: picture 50 starts at
      // column 300 and is cut at the edge, picture 54 starts at 324 % 320 = 4.
      bool box = c >= n * 6 % kWidth && c < n * 6 % kWidth + 60 && r >= 80 && r < 160;
      // The background stays within 20 to 199, so the box at 230 stands out everywhere.
      f[r * kWidth + c] = box ? 230 : static_cast<uint8_t>(20 + (r * 3 + c) % 180);
    }
  }
}

std::vector<uint8_t> Key30() {
  // AES-128 counter mode SRTP takes a 16-byte key followed by a 14-byte salt. The bytes run 1, 8,
  // 15 up to 204, all different, so a shifted or swapped part would not match.
  std::vector<uint8_t> key(30);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  return key;
}

// Sends kFrames pictures, one at a time (each waits for its marker packet).
void SendAll(VideoSender& sender, Collector& out, int from = 0) {
  std::vector<uint8_t> f;
  for (int n = from; n < from + kFrames; ++n) {
    Picture(n, f);
    const uint8_t* y = f.data();
    // The planes lie back to back: U starts at byte 76800 and V at 96000, each with rows of 160
    // bytes.
    ASSERT_TRUE(sender.SubmitI420(y, kWidth, y + kWidth * kHeight, kWidth / 2, y + kWidth * kHeight * 5 / 4,
                                  kWidth / 2, kWidth, kHeight));
    // The count covers the collector's whole life, so `from` must equal the number of pictures it
    // already holds.
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return out.Frames() == n + 1; }, 10s)) << n;
  }
}

// libsrtp2 alone checks and strips the protection of what was sent.
std::vector<std::vector<uint8_t>> Unprotect(const std::vector<std::vector<uint8_t>>& packets,
                                            std::vector<uint8_t> key) {
  // One reader takes all packets in sending order, as SRTP derives the packet index from the
  // sequence numbers seen so far.
  test::SrtpReader reader(std::move(key));
  EXPECT_TRUE(reader.Ok());
  std::vector<std::vector<uint8_t>> clear;
  for (const auto& p : packets) {
    clear.push_back(reader.Rtp(p));
    EXPECT_FALSE(clear.back().empty());
  }
  return clear;
}

TEST(VideoSenderTest, SrtpPacketsCarryEveryPictureInOrder) {
  Collector out;
  VideoSenderConfig config;
  config.ssrc = kSsrc;
  config.payloadType = 102;
  config.screenContent = true;
  config.bitrate = 1000000;
  // Both suite and key pairs are equal, so Unprotect can use Key30() for what was sent.
  config.keys = {kSrtpAesCm128HmacSha1_80, Key30(), kSrtpAesCm128HmacSha1_80, Key30()};
  config.transport = &out;
  config.events = &out;
  auto sender = VideoSender::Create(config);
  ASSERT_TRUE(sender);
  SendAll(*sender, out);
  // Must come before the checks, which read the collector without its lock.
  sender->Stop();
  auto clear = Unprotect(out.m_packets, Key30());
  ASSERT_FALSE(clear.empty());
  uint32_t lastTimestamp = 0;
  int markers = 0;
  for (size_t i = 0; i < clear.size(); ++i) {
    const auto& p = clear[i];
    // Twelve header bytes and at least one byte of payload.
    ASSERT_GE(p.size(), 13u);
    // The limit applies to the protected packet, whose authentication tag adds 10 bytes to the
    // clear one.
    EXPECT_LE(out.m_packets[i].size(), VideoSender::kMtu);
    // Version 2 with no padding, extension or CSRC entries, so the payload starts at byte 12.
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1] & 0x7F, 102);
    // Numbering starts at 0 without gaps; the cast makes the index wrap at 65536 as the field
    // does.
    EXPECT_EQ(static_cast<uint16_t>((p[2] << 8) | p[3]), static_cast<uint16_t>(i));
    const uint32_t ts = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    const uint32_t ssrc = (uint32_t(p[8]) << 24) | (uint32_t(p[9]) << 16) | (uint32_t(p[10]) << 8) | p[11];
    EXPECT_EQ(ssrc, kSsrc);
    if (i > 0) {
      // The signed difference survives a wrap: from 0xFFFFFFF0 to 0x10 is +32. Zero is allowed
      // because the packets of one picture share a timestamp.
      EXPECT_GE(static_cast<int32_t>(ts - lastTimestamp), 0);
    }
    lastTimestamp = ts;
    if (p[1] & 0x80) ++markers;
  }
  EXPECT_EQ(markers, kFrames);
  ASSERT_FALSE(out.m_events.empty());
  EXPECT_EQ(out.m_events[0], (std::pair<uint32_t, std::vector<int32_t>>{kEventSendSizeChanged, {kWidth, kHeight}}));
}

TEST(VideoSenderTest, PeerKeyFrameRequestsForceAnIdrAndRaiseTheEvent) {
  Collector out;
  VideoSenderConfig config;
  config.ssrc = kSsrc;
  config.transport = &out;
  config.events = &out;
  auto sender = VideoSender::Create(config);  // clear text
  ASSERT_TRUE(sender);
  struct Case {
    const char* name;
    std::vector<uint8_t> rtcp;
    bool taken;
  };
  std::vector<uint8_t> pli, fir, other;
  rtp::AppendPli(0x5555, kSsrc, pli);
  rtp::AppendFir(0x5555, kSsrc, 1, fir);
  rtp::AppendPli(0x5555, kSsrc + 1, other);
  // The third request is well formed but names another SSRC: it must be accepted as input and yet
  // change nothing.
  const Case cases[] = {{"PLI", pli, true}, {"FIR", fir, true}, {"PLI for another source", other, false}};
  std::vector<uint8_t> f;
  Picture(0, f);
  auto submit = [&] {
    const uint8_t* y = f.data();
    return sender->SubmitI420(y, kWidth, y + kWidth * kHeight, kWidth / 2, y + kWidth * kHeight * 5 / 4, kWidth / 2,
                              kWidth, kHeight);
  };
  int frames = 0;
  for (int i = 0; i < 3; ++i) {  // past the first IDR
    ASSERT_TRUE(submit());
    ++frames;
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return out.Frames() == frames; }, 10s));
  }
  for (const auto& c : cases) {
    size_t events = out.m_events.size();
    size_t packets;
    {
      std::lock_guard lock(out.m_mutex);
      // The previous picture's marker has arrived, so this is the index of the next picture's
      // first packet.
      packets = out.m_packets.size();
    }
    EXPECT_TRUE(sender->InputRtcp(c.rtcp.data(), c.rtcp.size())) << c.name;
    ASSERT_TRUE(submit());
    ++frames;
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return out.Frames() == frames; }, 10s));
    std::lock_guard lock(out.m_mutex);
    // The unit's first packet: a STAP-A (24) with SPS/PPS/IDR, or an IDR (5) / FU-A of one (28, type 5).
    const auto& first = out.m_packets[packets];
    // The low five bits of the first payload byte are the NAL type: 0x65 gives 5. For an FU-A,
    // 0x7C gives 28, and the real type sits in the low bits of the next byte.
    const uint8_t type = first[12] & 0x1F;
    const bool idr = type == 24 || type == 5 || (type == 28 && (first[13] & 0x1F) == 5) ||
                     (type == 28 && (first[13] & 0x1F) == 7);
    bool sps = type == 24 || type == 7 || (type == 28 && (first[13] & 0x1F) == 7);
    EXPECT_EQ(idr || sps, c.taken) << c.name << " first NAL type " << int(type);
    // Exactly one event per honoured request, none for the foreign one.
    EXPECT_EQ(out.m_events.size() - events, c.taken ? 1u : 0u) << c.name;
    if (c.taken) {
      EXPECT_EQ(out.m_events.back(),
                (std::pair<uint32_t, std::vector<int32_t>>{kEventKeyFrameRequired, {static_cast<int32_t>(kSsrc)}}));
    }
  }
  sender->Stop();
  EXPECT_FALSE(sender->InputRtcp(pli.data(), pli.size()));  // after Stop: nothing raised
}

TEST(VideoSenderTest, RefusedKeysAndMissingTransportCreateNothing) {
  Collector out;
  VideoSenderConfig config;
  config.transport = &out;
  // One byte short of the 30 needed, while the second pair is valid, so the short key alone causes
  // the refusal.
  config.keys = {kSrtpAesCm128HmacSha1_80, std::vector<uint8_t>(29, 1), kSrtpAesCm128HmacSha1_80, Key30()};
  EXPECT_FALSE(VideoSender::Create(config));
  // Empty keys are accepted, as the clear text test shows, which leaves the missing transport as
  // the only reason to refuse.
  config.keys = {};
  config.transport = nullptr;
  EXPECT_FALSE(VideoSender::Create(config));
}

// ffmpeg, an independent receiver, reads the SRTP stream from a loopback
// socket and writes H.264 that ffprobe counts.
TEST(VideoSenderTest, FfmpegReceivesTheSrtpStream) {
  BEAMORA_REQUIRE_FFMPEG();
  Collector out;
  VideoSenderConfig config;
  config.ssrc = kSsrc;
  config.intraPeriod = 0;
  config.keys = {kSrtpAesCm128HmacSha1_80, Key30(), kSrtpAesCm128HmacSha1_80, Key30()};
  config.transport = &out;
  auto sender = VideoSender::Create(config);
  ASSERT_TRUE(sender);
  SendAll(*sender, out);
  sender->Stop();

  beamora::testing::TempDir dir("zrtc_sender");
  const std::string h264 = (dir.path / "out.h264").string();
  auto ffmpeg = beamora::testing::FfmpegReceiveH264(out.m_packets, Key30(), kFrames, dir.path, h264);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  auto probe = beamora::testing::ProbeH264(h264);
  // The probe must report the size and every one of the 30 pictures, so a single lost or
  // undecodable one fails the test.
  EXPECT_EQ(probe.stream, "h264,320,240," + std::to_string(kFrames) + "\n");
  EXPECT_TRUE(probe.FirstIsKey()) << probe.framesOutput;
}

}  // namespace
}  // namespace zrtc
