#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <vector>

#include "avc_engine.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/wait.h"
#include "engine_frame.h"
#include "engine_log.h"
#include "engine_sinks.h"
#include "engine_test_support.h"
#include "marl/base/threading/fake_clock.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"

namespace zrtc {
namespace {

using namespace std::chrono_literals;
using beamora::testing::Drain;
using beamora::testing::WaitUntil;
using marl::base::threading::FakeClock;
using test::Key;
using test::PatternFrame;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr uint32_t kSsrcA = 0xA1A1A1A1;
constexpr uint32_t kSsrcB = 0xB2B2B2B2;

using Side = test::EngineSinks;

VideoEngineConfig ConfigOf(Side& side, uint32_t ssrc, int32_t bitrate = 2000000) {
  VideoEngineConfig c;
  c.ssrc = ssrc;
  c.videoType = 2;
  c.bitrate = bitrate;
  c.transport = &side;
  c.frameSink = &side;
  c.eventSink = &side;
  return c;
}

Codec H264Codec(int32_t maxFps = 30) {
  return {96, 90000, "H264", 0, {{kMaxFps, std::to_string(maxFps)}, {kPolicy, kPolicyQualityPreferred}}};
}

StreamDesc DescOf(uint32_t local, uint32_t remote, int32_t direction, const ChannelKeys& send,
                  const ChannelKeys& recv) {
  StreamDesc d;
  d.localSsrc = local;
  d.remoteSsrc = remote;
  d.direction = direction;
  d.sendKeys = send;
  d.recvKeys = recv;
  d.sendCodecs = {H264Codec()};
  d.recvCodecs = {H264Codec()};
  return d;
}

ChannelKeys Keys80(uint8_t seed) {
  return {kSrtpAesCm128HmacSha1_80, Key(30, seed), kSrtpAesCm128HmacSha1_80, Key(30, seed)};
}

// Two engines on one in-memory link, A sending, B receiving, time on the
// fake clock: every picture is timed by the clock, and the engines' report
// timers run when a step passes their due time.
class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.judge = nullptr;
    b.judge = [this](EngineFrame* f) { return Judge(f); };
    engineA = IVideoEngine::Create(ConfigOf(a, kSsrcA));
    engineB = IVideoEngine::Create(ConfigOf(b, kSsrcB));
    ASSERT_TRUE(engineA && engineB);
    a.to = engineB.get();
    b.to = engineA.get();
    ASSERT_EQ(engineA->UpdateStreamDesc(DescOf(kSsrcA, kSsrcB, 1, Keys80(1), Keys80(2))), 0);
    ASSERT_EQ(engineB->UpdateStreamDesc(DescOf(kSsrcB, kSsrcA, 2, Keys80(2), Keys80(1))), 0);
  }
  void TearDown() override {
    if (engineA) engineA->ReleaseResources();
    if (engineB) engineB->ReleaseResources();
  }

  double Judge(EngineFrame* f) {
    int n;
    {
      std::lock_guard lock(m_sentMutex);
      auto it = m_sent.find(f->Timestamp());
      if (it == m_sent.end()) return 0;
      n = it->second;
    }
    if (f->GetWidth() != kWidth || f->GetHeight() != kHeight) return 0;
    auto source = test::Pattern(n, kWidth, kHeight);
    return test::YPsnr(source[0].data(), kWidth, f->GetPlaneData(0), f->GetPlaneStride(0), kWidth, kHeight);
  }

  // The timestamp of B's latest decoded picture, if any.
  std::optional<uint32_t> LastDecoded() {
    std::lock_guard lock(b.mutex);
    if (b.decoded.empty()) return std::nullopt;
    return b.decoded.back().timestamp;
  }

  // Sends pictures from..from+count, `fps` a second of clock time, each
  // once the previous one has left as packets (none lost in the slot).
  // The clock runs only as fast as the test, so without `lossy` each picture
  // also waits for B to decode it when B decoded the one before: B's decode
  // queue is sized for real time and would drop pictures sent faster than
  // its decoder keeps up.
  void Send(int from, int count, int fps, bool lossy = false) {
    for (int n = from; n < from + count; ++n) {
      m_clockUs += 1000000 / fps;
      clock.Advance(std::chrono::microseconds(m_clockUs - m_advancedUs));
      m_advancedUs = m_clockUs;
      const uint32_t timestamp = VideoSender::Timestamp90k();
      {
        std::lock_guard lock(m_sentMutex);
        m_sent[timestamp] = n;
      }
      auto frame = PatternFrame(n, kWidth, kHeight);
      const int markers = a.Get(&Side::markers);
      ASSERT_EQ(engineA->SendVideoFrame(&frame), 0);
      ASSERT_TRUE(WaitUntil([&] { return a.Get(&Side::markers) == markers + 1; }, 10s)) << n;
      const bool caughtUp = !m_lastSent || LastDecoded() == m_lastSent;
      m_lastSent = timestamp;
      if (!lossy && caughtUp) {
        ASSERT_TRUE(WaitUntil([&] { return LastDecoded() == timestamp; }, 10s)) << n;
      }
    }
    Drain(TimerExecutor());
  }

  FakeClock clock;
  Side a, b;
  std::shared_ptr<IVideoEngine> engineA, engineB;
  std::mutex m_sentMutex;
  std::map<uint32_t, int> m_sent;
  int64_t m_clockUs = 0;
  int64_t m_advancedUs = 0;
  std::optional<uint32_t> m_lastSent;
};

// The framework's Destroy stops every thread pool of the process; engines
// made after it still tick.
TEST(TimerExecutor, RunsAgainAfterTheFrameworkStoppedEveryThreadPool) {
  Drain(TimerExecutor());
  { beamora::testing::Framework framework; }
  const auto timer = TimerExecutor();
  EXPECT_FALSE(timer->Stopped());
  Drain(timer);
}

TEST_F(RoundTripTest, PicturesKeyFramesBandwidthLossAndStatistics) {
  // 90 pictures at 30 fps, 2 Mbit/s: all decoded at full size and close to the source.
  Send(0, 90, 30);
  {
    std::lock_guard lock(a.mutex);
    size_t bytes = 0;
    for (auto& p : a.rtp) bytes += p.size();
    std::printf("at 2 Mbit/s: %.0f kbit/s sent over 3 s\n", bytes * 8 / 3.0 / 1000);
  }
  ASSERT_TRUE(WaitUntil([&] { return b.Decoded() == 90; }, 20s)) << b.Decoded();
  {
    std::lock_guard lock(b.mutex);
    double sum = 0, least = 99;
    for (const auto& p : b.decoded) {
      EXPECT_EQ(p.width, kWidth);
      EXPECT_EQ(p.height, kHeight);
      sum += p.psnr;
      least = std::min(least, p.psnr);
    }
    const double mean = sum / b.decoded.size();
    std::printf("round trip: mean Y-PSNR %.2f dB, least %.2f dB over %zu pictures\n", mean, least, b.decoded.size());
    EXPECT_GE(mean, 35.0);
  }
  {
    std::lock_guard lock(a.mutex);
    ASSERT_FALSE(a.events.empty());
    EXPECT_EQ(a.events.front(), (std::pair<uint32_t, std::vector<int32_t>>{kEventSendSizeChanged, {kWidth, kHeight}}));
  }

  // A PLI from B: one event 2005 at A and an IDR within the next 3 pictures.
  const size_t packetsBefore = a.Get(&Side::rtp).size();
  ASSERT_EQ(engineB->RequestRecvKeyFrame(0), 0);
  Drain(TimerExecutor());
  EXPECT_EQ(a.Events(kEventKeyFrameRequired), 1u);
  Send(90, 3, 30);
  test::SrtpReader readA(Key(30, 1));
  ASSERT_TRUE(readA.Ok());
  bool keyUnit = false;
  {
    std::lock_guard lock(a.mutex);
    for (size_t i = 0; i < a.rtp.size(); ++i) {
      auto clear = readA.Rtp(a.rtp[i]);
      ASSERT_FALSE(clear.empty()) << i;
      if (i >= packetsBefore && test::StartsKeyUnit(clear)) keyUnit = true;
    }
  }
  EXPECT_TRUE(keyUnit);

  // 300 kbit/s: one event 2007 asking for 15 fps, and about that rate sent.
  ASSERT_EQ(engineA->UpdateBandwidth(300000, 0), 0);
  Drain(TimerExecutor());
  ASSERT_EQ(a.Events(kEventCaptureRequired), 1u);
  {
    std::lock_guard lock(a.mutex);
    auto it = std::find_if(a.events.begin(), a.events.end(), [](auto& e) { return e.first == kEventCaptureRequired; });
    EXPECT_EQ(it->second, (std::vector<int32_t>{kWidth, kHeight, 15}));
  }
  size_t from;
  {
    std::lock_guard lock(a.mutex);
    from = a.rtp.size();
  }
  Send(93, 30, 15);  // 2 s
  {
    std::lock_guard lock(a.mutex);
    size_t bytes = 0;
    for (size_t i = from; i < a.rtp.size(); ++i) bytes += a.rtp[i].size();
    const double kbps = bytes * 8 / 2.0 / 1000;
    std::printf("after the update to 300 kbit/s: %.0f kbit/s sent over 2 s\n", kbps);
    // Never above the target by more than a quarter; openh264's screen-content
    // rate control spends about 0.6 of its target at 15 fps on this picture.
    EXPECT_GE(kbps, 150);
    EXPECT_LE(kbps, 375);
  }
  EXPECT_EQ(engineA->UpdateBandwidth(280000, 0), 0);  // the target frame rate stays: no event
  Drain(TimerExecutor());
  EXPECT_EQ(a.Events(kEventCaptureRequired), 1u);

  // 5 % loss: B asks for key frames, A sends them, and the loss shows in A's figures.
  const size_t keyRequests = a.Events(kEventKeyFrameRequired);
  {
    std::lock_guard lock(a.mutex);
    a.lossPercent = 5;
  }
  Send(123, 45, 15, /*lossy=*/true);
  {
    std::lock_guard lock(a.mutex);
    EXPECT_GT(a.dropped, 0);
    a.lossPercent = 0;
  }
  EXPECT_GT(a.Events(kEventKeyFrameRequired), keyRequests);
  ChannelStats sent;
  ASSERT_EQ(engineA->GetSendChannelStats(sent), 0);
  EXPECT_GT(sent.rttMs, 0);
  EXPECT_GT(sent.cumulativeLost, 0);
  EXPECT_GT(sent.lossFraction, 0);
  EXPECT_EQ(sent.width, kWidth);
  EXPECT_EQ(sent.codec, 0);
  ChannelStats received;
  ASSERT_EQ(engineB->GetRecvChannelStats(0, received), 0);
  EXPECT_GT(received.cumulativeLost, 0);
  EXPECT_EQ(received.width, kWidth);
  EXPECT_GT(received.kbps, 0);

  // Decoding recovers: after the loss every picture is decoded again.
  const size_t decoded = b.Decoded();
  Send(168, 30, 15);
  // The next key frame follows B's request within the request interval
  // (500 ms); from there on every picture is decoded, the last one as well.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(b.mutex);
        return b.decoded.size() >= decoded + 20 && b.decoded.back().timestamp == VideoSender::Timestamp90k();
      },
      20s))
      << b.Decoded() - decoded;
  {
    std::lock_guard lock(b.mutex);
    EXPECT_GE(b.decoded.back().psnr, 20.0);
  }

  // After the release steps nothing reaches a sink.
  engineA->Stop();
  engineA->StopTransport();
  engineA->ReleaseStreams();
  engineA->ReleaseResources();
  engineB->Stop();
  engineB->ReleaseResources();
  const size_t rtcpA = a.rtcp.size(), rtcpB = b.rtcp.size(), events = a.events.size();
  auto frame = PatternFrame(0, kWidth, kHeight);
  EXPECT_NE(engineA->SendVideoFrame(&frame), 0);
  clock.Advance(5s);
  Drain(TimerExecutor());
  std::lock_guard lockA(a.mutex);
  std::lock_guard lockB(b.mutex);
  EXPECT_EQ(a.rtcp.size(), rtcpA);
  EXPECT_EQ(b.rtcp.size(), rtcpB);
  EXPECT_EQ(a.events.size(), events);
}

}  // namespace
}  // namespace zrtc
