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

#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/encoding.h"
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

class Collector : public IExtTransport, public IEventSink {
 public:
  bool SendData(const uint8_t* data, int32_t length) override {
    std::lock_guard lock(m_mutex);
    m_packets.emplace_back(data, data + length);
    if (length > 1 && (data[1] & 0x80)) ++m_frames;
    return true;
  }
  bool SendSignal(const uint8_t*, int32_t) override { return true; }
  void OnEvent(uint32_t id, int size, const void* data) override {
    std::lock_guard lock(m_mutex);
    std::vector<int32_t> payload(static_cast<size_t>(size) / sizeof(int32_t));
    if (size > 0) std::memcpy(payload.data(), data, payload.size() * sizeof(int32_t));
    m_events.emplace_back(id, payload);
  }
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
  f.assign(kWidth * kHeight * 3 / 2, 128);
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      bool box = c >= n * 6 % kWidth && c < n * 6 % kWidth + 60 && r >= 80 && r < 160;
      f[r * kWidth + c] = box ? 230 : static_cast<uint8_t>(20 + (r * 3 + c) % 180);
    }
  }
}

std::vector<uint8_t> Key30() {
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
    ASSERT_TRUE(sender.SubmitI420(y, kWidth, y + kWidth * kHeight, kWidth / 2, y + kWidth * kHeight * 5 / 4,
                                  kWidth / 2, kWidth, kHeight));
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return out.Frames() == n + 1; }, 10s)) << n;
  }
}

// libsrtp2 alone checks and strips the protection of what was sent.
std::vector<std::vector<uint8_t>> Unprotect(const std::vector<std::vector<uint8_t>>& packets,
                                            std::vector<uint8_t> key) {
  srtp_init();  // may be initialised already in this process
  srtp_policy_t policy{};
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = ssrc_any_inbound;
  policy.key = key.data();
  policy.window_size = 1024;
  srtp_t session = nullptr;
  EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
  std::vector<std::vector<uint8_t>> clear;
  for (auto p : packets) {
    int len = static_cast<int>(p.size());
    EXPECT_EQ(srtp_unprotect(session, p.data(), &len), srtp_err_status_ok);
    p.resize(static_cast<size_t>(len));
    clear.push_back(std::move(p));
  }
  srtp_dealloc(session);
  return clear;
}

TEST(VideoSenderTest, SrtpPacketsCarryEveryPictureInOrder) {
  Collector out;
  VideoSenderConfig config;
  config.ssrc = kSsrc;
  config.payloadType = 102;
  config.screenContent = true;
  config.bitrate = 1000000;
  config.keys = {kSrtpAesCm128HmacSha1_80, Key30(), kSrtpAesCm128HmacSha1_80, Key30()};
  config.transport = &out;
  config.events = &out;
  auto sender = VideoSender::Create(config);
  ASSERT_TRUE(sender);
  SendAll(*sender, out);
  sender->Stop();
  auto clear = Unprotect(out.m_packets, Key30());
  ASSERT_FALSE(clear.empty());
  uint32_t lastTimestamp = 0;
  int markers = 0;
  for (size_t i = 0; i < clear.size(); ++i) {
    const auto& p = clear[i];
    ASSERT_GE(p.size(), 13u);
    EXPECT_LE(out.m_packets[i].size(), VideoSender::kMtu);
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1] & 0x7F, 102);
    EXPECT_EQ(static_cast<uint16_t>((p[2] << 8) | p[3]), static_cast<uint16_t>(i));
    const uint32_t ts = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    const uint32_t ssrc = (uint32_t(p[8]) << 24) | (uint32_t(p[9]) << 16) | (uint32_t(p[10]) << 8) | p[11];
    EXPECT_EQ(ssrc, kSsrc);
    if (i > 0) {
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
      packets = out.m_packets.size();
    }
    EXPECT_TRUE(sender->InputRtcp(c.rtcp.data(), c.rtcp.size())) << c.name;
    ASSERT_TRUE(submit());
    ++frames;
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return out.Frames() == frames; }, 10s));
    std::lock_guard lock(out.m_mutex);
    // The unit's first packet: a STAP-A (24) with SPS/PPS/IDR, or an IDR (5) / FU-A of one (28, type 5).
    const auto& first = out.m_packets[packets];
    const uint8_t type = first[12] & 0x1F;
    const bool idr = type == 24 || type == 5 || (type == 28 && (first[13] & 0x1F) == 5) ||
                     (type == 28 && (first[13] & 0x1F) == 7);
    bool sps = type == 24 || type == 7 || (type == 28 && (first[13] & 0x1F) == 7);
    EXPECT_EQ(idr || sps, c.taken) << c.name << " first NAL type " << int(type);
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
  config.keys = {kSrtpAesCm128HmacSha1_80, std::vector<uint8_t>(29, 1), kSrtpAesCm128HmacSha1_80, Key30()};
  EXPECT_FALSE(VideoSender::Create(config));
  config.keys = {};
  config.transport = nullptr;
  EXPECT_FALSE(VideoSender::Create(config));
}

// ffmpeg, an independent receiver, reads the SRTP stream from a loopback
// socket and writes H.264 that ffprobe counts.
TEST(VideoSenderTest, FfmpegReceivesTheSrtpStream) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/ffprobe", X_OK) != 0) {
    BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg or ffprobe is missing (scripts/setup installs ffmpeg)");
  }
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

  const fs::path dir = fs::temp_directory_path() / ("zrtc_sender_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const uint16_t port = beamora::testing::FreePortPair();
  ASSERT_NE(port, 0);
  const std::vector<uint8_t> key = Key30();
  const std::string inlineKey = marl::base::algorithm::Base64Encode(std::string(key.begin(), key.end()));
  {
    std::ofstream sdp(dir / "stream.sdp");
    sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=zrtc\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        << "m=video " << port << " RTP/SAVP 96\r\n"
        << "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
        << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << inlineKey << "\r\n";
  }
  const std::string h264 = (dir / "out.h264").string();
  beamora::testing::CommandResult ffmpeg;
  std::thread receiver([&] {
    ffmpeg = beamora::testing::RunCommand({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist",
                                           "file,udp,rtp", "-analyzeduration", "100000", "-reorder_queue_size", "0", "-i",
                                           (dir / "stream.sdp").string(), "-c", "copy", "-frames:v",
                                           std::to_string(kFrames), "-f", "h264", "-y", h264},
                                          {}, 30s);
  });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return beamora::testing::UdpPortBound(port); }, 10s));
  ASSERT_TRUE(beamora::testing::SendPaced(port, out.m_packets));
  receiver.join();
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  auto probe = beamora::testing::RunCommand({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                             "stream=codec_name,width,height,nb_read_frames", "-of", "default=nw=1",
                                             h264},
                                            {}, 30s);
  EXPECT_NE(probe.output.find("codec_name=h264"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("width=320"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("height=240"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("nb_read_frames=" + std::to_string(kFrames)), std::string::npos) << probe.output;
  auto keys = beamora::testing::RunCommand(
      {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "frame=key_frame", "-of", "csv=p=0", h264}, {}, 30s);
  EXPECT_EQ(keys.output.substr(0, 2), "1\n") << keys.output;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zrtc
