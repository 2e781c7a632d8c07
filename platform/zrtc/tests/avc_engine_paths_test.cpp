#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "avc_engine.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/wait.h"
#include "engine_log.h"
#include "engine_sinks.h"
#include "engine_test_support.h"
#include "h264_encoder.h"
#include "zrtc/access_unit_frame.h"
#include "libyuv/convert_argb.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/threading/fake_clock.h"
#include "rtp/rtcp.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtp_packet.h"

namespace zrtc {
namespace {

using namespace std::chrono_literals;
using beamora::testing::Drain;
using beamora::testing::WaitUntil;
using marl::base::threading::FakeClock;
using test::Key;

using Collect = test::EngineSinks;

VideoEngineConfig Config(Collect& c, bool transport = true) {
  VideoEngineConfig config;
  config.ssrc = 0x5151;
  config.videoType = 2;
  config.transport = transport ? &c : nullptr;
  config.frameSink = &c;
  config.eventSink = &c;
  return config;
}

StreamDesc Desc(int32_t direction, ChannelKeys send = {}, ChannelKeys recv = {}) {
  StreamDesc d;
  d.localSsrc = 0x5151;
  d.remoteSsrc = 0x6262;
  d.direction = direction;
  d.sendKeys = std::move(send);
  d.recvKeys = std::move(recv);
  d.sendCodecs = {{96, 90000, "H264", 0, {{kPolicy, kPolicyQualityPreferred}}}};
  return d;
}

// A share picture as the capture module gives it: bytes B, G, R, A, and a
// Clone that answers null.
test::TestFrame BgraFrame(int n, int width, int height) {
  auto yuv = test::Pattern(n, width, height);
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  libyuv::I420ToARGB(yuv[0].data(), width, yuv[1].data(), width / 2, yuv[2].data(), width / 2, bgra.data(),
                     width * 4, width, height);
  return test::TestFrame(5, width, height, {bgra}, {width * 4});
}

// Sends `count` share pictures, each once the previous one has left.
void SendPictures(IVideoEngine& engine, Collect& out, int count, int width, int height, bool encoded = false) {
  for (int n = 0; n < count; ++n) {
    auto frame = BgraFrame(n, width, height);
    const int before = encoded ? out.Get(&Collect::units) : out.Get(&Collect::markers);
    ASSERT_EQ(engine.SendVideoFrame(&frame), 0);
    ASSERT_TRUE(WaitUntil(
        [&] { return (encoded ? out.Get(&Collect::units) : out.Get(&Collect::markers)) == before + 1; }, 10s))
        << n;
  }
}

void ExpectProbe(const std::string& file, int width, int height, int frames) {
  auto probe = beamora::testing::ProbeH264(file);
  EXPECT_EQ(probe.stream, "h264," + std::to_string(width) + "," + std::to_string(height) + "," +
                              std::to_string(frames) + "\n");
  EXPECT_TRUE(probe.FirstIsKey()) << probe.framesOutput;
}

// ffmpeg receives the engine's stream, SRTP or clear; share pictures are
// converted from B, G, R, A and scaled to the largest encode size.
class AvcEngineFfmpegTest : public ::testing::TestWithParam<bool> {};

TEST_P(AvcEngineFfmpegTest, AnIndependentReceiverReadsTheStream) {
  BEAMORA_REQUIRE_FFMPEG();
  const bool protect = GetParam();
  Collect out;
  auto engine = IVideoEngine::Create(Config(out));
  ASSERT_TRUE(engine);
  ChannelKeys keys;
  if (protect) keys = {kSrtpAesCm128HmacSha1_80, Key(30), kSrtpAesCm128HmacSha1_80, Key(30)};
  ASSERT_EQ(engine->SetMaxEncodeSize(320, 240), 0);
  ASSERT_EQ(engine->UpdateStreamDesc(Desc(1, keys)), 0);
  SendPictures(*engine, out, 21, 640, 480);  // the 21st ends the 20th for ffmpeg
  engine->Stop();
  engine->ReleaseResources();
  beamora::testing::TempDir dir("zrtc_engine");
  const std::string h264 = (dir.path / "out.h264").string();
  auto ffmpeg = beamora::testing::FfmpegReceiveH264(out.rtp, protect ? Key(30) : std::vector<uint8_t>{}, 20, dir.path, h264);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  ExpectProbe(h264, 320, 240, 20);
}

INSTANTIATE_TEST_SUITE_P(Keys, AvcEngineFfmpegTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Srtp" : "Clear"; });

// Without a transport the access units go to OnEncodedFrame, one per picture,
// and nothing is sent; their concatenation is a stream ffprobe reads.
TEST(AvcEngineEncodedTest, EncodedFramesOfTheExternalTransportMode) {
  BEAMORA_REQUIRE_FFMPEG();
  Collect out;
  auto engine = IVideoEngine::Create(Config(out, false));
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->UpdateStreamDesc(Desc(1)), 0);
  SendPictures(*engine, out, 25, 320, 240, true);
  engine->ReleaseResources();
  EXPECT_TRUE(out.Get(&Collect::rtp).empty());
  beamora::testing::TempDir dir("zrtc_mode2");
  const std::string h264 = (dir.path / "out.h264").string();
  {
    std::ofstream file(h264, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.encoded.data()), static_cast<std::streamsize>(out.encoded.size()));
  }
  ExpectProbe(h264, 320, 240, 25);
}

// Keys are checked when the description comes: a refused description sends
// nothing, a clear half is warned about once, and no key byte is logged.
TEST(AvcEngineTest, StreamDescriptionKeysDecide) {
  const auto k30 = Key(30), k46 = Key(46), k29 = Key(29);
  struct Case {
    const char* name;
    ChannelKeys send, recv;
    bool accepted;
    size_t clearWarnings;
  };
  const Case cases[] = {
      {"both protected", {3, k30, 4, k30}, {5, k46, 6, k46}, true, 0},
      {"both clear", {}, {}, true, 2},
      {"receive clear", {3, k30, 3, k30}, {}, true, 1},
      {"short key", {3, k29, 3, k30}, {}, false, 0},
      {"256-bit suite with a 128-bit key", {5, k30, 5, k30}, {}, false, 0},
      {"suite 0 with key bytes", {0, k30, 0, {}}, {}, false, 0},
      {"one half clear", {3, k30, 0, {}}, {}, false, 0},
      {"unknown suite", {9, k30, 9, k30}, {}, false, 0},
  };
  const std::string key64 = marl::base::algorithm::Base64Encode(std::string(k30.begin(), k30.end()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineLog log;
    Collect out;
    auto engine = IVideoEngine::Create(Config(out));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->UpdateStreamDesc(Desc(3, c.send, c.recv)) == 0, c.accepted);
    EXPECT_EQ(engine->UpdateStreamDesc(Desc(3, c.send, c.recv)) == 0, c.accepted);  // warned once only
    EXPECT_EQ(log.Count("is not encrypted"), c.clearWarnings);
    auto frame = BgraFrame(0, 64, 64);
    EXPECT_EQ(engine->SendVideoFrame(&frame) == 0, c.accepted);
    engine->ReleaseResources();
    if (!c.accepted) {
      EXPECT_TRUE(out.Get(&Collect::rtp).empty());
    }
    for (const auto& line : log.Texts()) {
      EXPECT_EQ(line.find(key64), std::string::npos) << line;
      EXPECT_EQ(line.find(std::string(k30.begin(), k30.begin() + 8)), std::string::npos) << line;
    }
  }
}

// Received packets: only well-formed RTP of the stream's SSRC counts, SRTP
// failures are dropped, and an encoded frame given to a receiving engine is
// decoded while a sending engine packetises it.
TEST(AvcEngineTest, ReceivedPacketsAndEncodedFrames) {
  auto encoder = H264Encoder::Create({320, 240, 500000, 30, true, 0, false});
  ASSERT_TRUE(encoder);
  std::vector<std::vector<uint8_t>> units(5);
  for (int n = 0; n < 5; ++n) {
    auto p = test::Pattern(n, 320, 240);
    ASSERT_TRUE(encoder->Encode(p[0].data(), 320, p[1].data(), 160, p[2].data(), 160, n * 33, n == 0, units[n]));
  }

  // Receiving: decoded to the sink; other codecs refused.
  Collect out;
  auto receiver = IVideoEngine::Create(Config(out));
  ASSERT_EQ(receiver->UpdateStreamDesc(Desc(2)), 0);
  for (const auto& u : units) {
    AccessUnitFrame frame(u, 320, 240);
    EXPECT_EQ(receiver->InputEncodedFrame(0x6262, &frame), 0);
  }
  AccessUnitFrame h265(units[0], 320, 240, kCodecH265);
  EXPECT_NE(receiver->InputEncodedFrame(0x6262, &h265), 0);
  ASSERT_TRUE(WaitUntil([&] { return out.Decoded() == 5; }, 10s));
  EXPECT_EQ(out.Get(&Collect::decoded).front().width, 320);
  EXPECT_EQ(out.Get(&Collect::decoded).front().height, 240);

  // RTP of the stream: packetised units of SSRC 0x7777, then another SSRC,
  // malformed and cut packets.
  std::vector<std::vector<uint8_t>> packets;
  uint16_t seq = 100;
  for (int n = 0; n < 5; ++n) {
    auto payloads = rtp::PacketizeH264(units[n], 1100, 1100);
    for (size_t i = 0; i < payloads.size(); ++i) {
      std::vector<uint8_t> p;
      rtp::WriteRtpHeader({i + 1 == payloads.size(), 96, seq++, static_cast<uint32_t>(3000 * n), 0x7777}, {}, p);
      p.insert(p.end(), payloads[i].begin(), payloads[i].end());
      packets.push_back(p);
    }
  }
  Collect rx;
  auto engine = IVideoEngine::Create(Config(rx));
  ASSERT_EQ(engine->UpdateStreamDesc(Desc(2)), 0);
  for (const auto& p : packets) EXPECT_EQ(engine->InputRtp(p.data(), static_cast<int32_t>(p.size())), 0);
  ASSERT_TRUE(WaitUntil([&] { return rx.Decoded() == 5; }, 10s));
  std::vector<uint8_t> other;
  rtp::WriteRtpHeader({true, 96, 1, 1, 0x8888}, {}, other);
  other.push_back(0x41);
  EXPECT_NE(engine->InputRtp(other.data(), static_cast<int32_t>(other.size())), 0);
  EXPECT_NE(engine->InputRtp(packets[0].data(), 11), 0);
  EXPECT_NE(engine->InputRtp(packets[0].data(), static_cast<int32_t>(packets[0].size())), 0);  // repeated
  const uint8_t garbage[] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(engine->InputRtp(garbage, sizeof garbage), 0);
  EXPECT_NE(engine->InputRtcp(garbage, sizeof garbage), 0);
  ChannelStats stats;
  ASSERT_EQ(engine->GetRecvChannelStats(0, stats), 0);
  EXPECT_EQ(stats.width, 320);
  EXPECT_EQ(stats.cumulativeLost, 0);
  EXPECT_NE(engine->GetSendChannelStats(stats), 0);  // not sending

  // A fixed receive SSRC takes only its packets.
  ASSERT_EQ(engine->SetRecvSsrc(0x8888, 0), 0);
  EXPECT_EQ(engine->InputRtp(other.data(), static_cast<int32_t>(other.size())), 0);
  EXPECT_NE(engine->InputRtp(packets[1].data(), static_cast<int32_t>(packets[1].size())), 0);

  // SRTP: packets that fail authentication are dropped.
  Collect protectedRx;
  auto srtpEngine = IVideoEngine::Create(Config(protectedRx));
  ASSERT_EQ(srtpEngine->UpdateStreamDesc(Desc(2, {}, {3, Key(30), 3, Key(30)})), 0);
  EXPECT_NE(srtpEngine->InputRtp(packets[0].data(), static_cast<int32_t>(packets[0].size())), 0);

  // Sending: the pod-encode case packetises what it is given.
  Collect tx;
  auto sender = IVideoEngine::Create(Config(tx));
  ASSERT_EQ(sender->UpdateStreamDesc(Desc(1)), 0);
  for (const auto& u : units) {
    AccessUnitFrame frame(u, 320, 240);
    EXPECT_EQ(sender->InputEncodedFrame(0x5151, &frame), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return tx.Get(&Collect::markers) == 5; }, 10s));
  for (auto* e : {receiver.get(), engine.get(), srtpEngine.get(), sender.get()}) e->ReleaseResources();
}

// On the fake clock: keepalives after the interval without media, one
// broken event after the timeout without packets from the peer, and again
// only after the peer was heard and fell silent once more. Cursor frames
// are taken and dropped.
TEST(AvcEngineTest, KeepaliveAndBrokenDetectionOnTheClock) {
  FakeClock clock;
  EngineLog log;
  Collect out;
  auto engine = IVideoEngine::Create(Config(out));
  StreamDesc desc = Desc(1);
  desc.params = {{kKeepalivePayloadType, "127"}, {kKeepaliveInterval, "20"}, {kBrokenTimeout, "20"}};
  ASSERT_EQ(engine->UpdateStreamDesc(desc), 0);
  auto seconds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(1s);
      Drain(TimerExecutor());
    }
  };
  auto keepalives = [&] {
    std::lock_guard lock(out.mutex);
    return std::count_if(out.rtp.begin(), out.rtp.end(),
                         [](const auto& p) { return p.size() == 12 && (p[1] & 0x7F) == 127; });
  };
  seconds(19);
  EXPECT_EQ(keepalives(), 0);
  EXPECT_EQ(out.Events(kEventBroken), 0u);
  seconds(1);
  EXPECT_EQ(keepalives(), 1);
  EXPECT_EQ(out.Events(kEventBroken), 1u);
  EXPECT_EQ(log.Count("broken"), 1u);
  seconds(20);
  EXPECT_EQ(keepalives(), 2);
  EXPECT_EQ(out.Events(kEventBroken), 1u);
  // Sender reports every second while sending.
  EXPECT_GE(out.Get(&Collect::rtcp).size(), 39u);

  std::vector<uint8_t> rr;
  rtp::AppendReceiverReport(0x6262, std::nullopt, rr);
  ASSERT_EQ(engine->InputRtcp(rr.data(), static_cast<int32_t>(rr.size())), 0);
  seconds(19);
  EXPECT_EQ(out.Events(kEventBroken), 1u);
  seconds(1);
  EXPECT_EQ(out.Events(kEventBroken), 2u);

  // Pictures count as media: no keepalive while they flow.
  const auto before = keepalives();
  for (int i = 0; i < 25; ++i) {
    auto frame = BgraFrame(i, 64, 64);
    const int markers = out.Get(&Collect::markers);
    ASSERT_EQ(engine->SendVideoFrame(&frame), 0);
    ASSERT_TRUE(WaitUntil([&] { return out.Get(&Collect::markers) == markers + 1; }, 10s));
    seconds(1);
  }
  EXPECT_EQ(keepalives(), before);
  EXPECT_EQ(engine->SendCursorFrame(nullptr), -1);
  engine->ReleaseResources();
  for (const auto& [id, payload] : out.Get(&Collect::events)) {
    EXPECT_TRUE(id == kEventSendSizeChanged || id == kEventBroken) << id;
  }
}

}  // namespace
}  // namespace zrtc
