#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "avc_engine.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "engine_test_support.h"
#include "marl/base/threading/fake_clock.h"
#include "rtp/frame_marking.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "zrtc/video_engine.h"

namespace zrtc {
namespace {

using beamora::testing::WaitUntil;

// One conference end: records what its engine sends and, as a forwarding
// unit would, hands the RTP of one chosen SSRC and every RTCP to the peer.
class End : public IExtTransport, public IVideoFrameSink, public IEventSink {
 public:
  struct Sent {
    std::vector<uint8_t> bytes;
    PacketOptions options;
  };
  bool SendData(const uint8_t* data, int32_t length) override { return SendData(data, length, PacketOptions{}); }
  bool SendData(const uint8_t* data, int32_t length, const PacketOptions& options) override {
    IVideoEngine* peer = nullptr;
    {
      std::lock_guard lock(mutex);
      rtp.push_back({{data, data + length}, options});
      if (options.channel == forward) peer = to;
    }
    if (peer) peer->InputRtp(data, length);
    return true;
  }
  bool SendSignal(const uint8_t* data, int32_t length) override {
    IVideoEngine* peer;
    {
      std::lock_guard lock(mutex);
      rtcp.emplace_back(data, data + length);
      peer = to;
    }
    if (peer) peer->InputRtcp(data, length);
    return true;
  }
  bool OnFrame(int32_t userId, IVideoFrame* frame) override {
    std::lock_guard lock(mutex);
    frames[userId].push_back({frame->GetWidth(), frame->GetHeight()});
    return true;
  }
  bool OnCursor(int32_t, ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, IRecvCursorInfo*) override { return false; }
  void OnEvent(uint32_t, int, const void*) override {}
  bool GetSendMetrics(NetMetrics& m) override { return Metrics(sendMetrics, m); }
  bool GetRecvMetrics(NetMetrics& m) override { return Metrics(recvMetrics, m); }
  bool Metrics(const std::optional<NetMetrics>& known, NetMetrics& m) {
    std::lock_guard lock(mutex);
    if (known) m = *known;
    return known.has_value();
  }
  size_t Plis(uint32_t mediaSsrc) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& packet : rtcp) {
      auto f = rtp::ParseRtcp(packet.data(), packet.size(), mediaSsrc);
      n += f && f->pli;
    }
    return n;
  }

  size_t FramesOf(int32_t user, int32_t width) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (auto [w, h] : frames[user]) n += w == width;
    return n;
  }
  std::vector<Sent> Rtp() {
    std::lock_guard lock(mutex);
    return rtp;
  }
  void Clear() {
    std::lock_guard lock(mutex);
    rtp.clear();
  }

  std::mutex mutex;
  IVideoEngine* to = nullptr;
  uint32_t forward = 0;
  std::vector<Sent> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
  std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> frames;
  std::optional<NetMetrics> sendMetrics, recvMetrics;
};

// Linked engines call each other from their report timers until stopped: a
// row declares one of these after its engines, so both stop before either goes.
struct StopFirst {
  ~StopFirst() {
    for (IVideoEngine* engine : engines) engine->Stop();
  }
  std::vector<IVideoEngine*> engines;
};

std::shared_ptr<IVideoEngine> MakeEngine(End& end, uint32_t user, int32_t videoType = 1, int32_t maxWidth = 1280,
                                         int32_t maxHeight = 720) {
  VideoEngineConfig config;
  config.configType = 0;
  config.ssrc = user;
  config.videoType = videoType;
  config.bitrate = 2500000;
  config.transport = &end;
  config.frameSink = &end;
  config.eventSink = &end;
  VideoConfig video;
  video.SetMaxSize(maxWidth, maxHeight);
  video.SetMaxFps(30);
  config.videoConfigs.push_back(video);
  return IVideoEngine::Create(config);
}

// Pictures fed until `done` holds (or 15 s), paced at about 30 a second;
// `afterEach` runs after each picture.
bool FeedUntil(IVideoEngine& engine, int& n, const std::function<bool()>& done,
               const std::function<void()>& afterEach = {}) {
  auto next = std::chrono::steady_clock::now();
  return WaitUntil(
      [&] {
        if (std::chrono::steady_clock::now() >= next) {
          next += std::chrono::milliseconds(33);
          auto frame = test::PatternFrame(n++, 1280, 720);
          engine.SendVideoFrame(&frame);
          if (afterEach) afterEach();
        }
        return done();
      },
      std::chrono::seconds(15));
}

struct Marked {
  uint32_t ssrc;
  rtp::FrameMarking marking;
  bool marker;
};

std::vector<Marked> Markings(const std::vector<End::Sent>& sent) {
  std::vector<Marked> out;
  for (const auto& s : sent) {
    auto p = rtp::ParseRtp(s.bytes.data(), s.bytes.size());
    if (!p) continue;
    auto m = rtp::FindFrameMarking(*p);
    if (m) out.push_back({p->header.ssrc, *m, p->header.marker});
  }
  return out;
}

// A sends three layers of its own SSRCs, every packet marked with its layer;
// B decodes the one forwarded to it as A's user id at that size, and ffmpeg
// reads the same stream.
TEST(SvcEngineTest, LayersLeaveAsMarkedStreamsThePeerDecodes) {
  BEAMORA_REQUIRE_FFMPEG();
  End a, b;
  auto engineA = MakeEngine(a, 11);
  auto engineB = MakeEngine(b, 22);
  ASSERT_TRUE(engineA && engineB);
  const StopFirst stopFirst{{engineA.get(), engineB.get()}};
  a.to = engineB.get();
  a.forward = SvcLayerSsrc(11, 2);
  int n = 0;
  ASSERT_TRUE(FeedUntil(*engineA, n, [&] { return b.FramesOf(11, 1280) >= 20; }));

  auto sent = a.Rtp();
  std::set<uint32_t> ssrcs;
  std::map<uint32_t, bool> inFrame;
  for (const auto& s : sent) {
    ASSERT_LE(s.bytes.size(), 1200u);
    auto p = rtp::ParseRtp(s.bytes.data(), s.bytes.size());
    ASSERT_TRUE(p);
    auto m = rtp::FindFrameMarking(*p);
    ASSERT_TRUE(m);
    const uint32_t ssrc = p->header.ssrc;
    ssrcs.insert(ssrc);
    EXPECT_EQ(ssrc / 16, 11u);
    EXPECT_EQ(m->layerId, ssrc % 16);
    EXPECT_EQ(s.options.channel, ssrc);
    EXPECT_EQ(s.options.spatialId, m->layerId);
    EXPECT_EQ(s.options.temporalId, m->temporalId);
    EXPECT_EQ(s.options.priority, m->temporalId);
    EXPECT_EQ(s.options.keyFrame, m->independent);
    EXPECT_EQ(m->end, p->header.marker);
    EXPECT_EQ(m->start, !inFrame[ssrc]);  // S opens a picture, E (the marker) closes it
    inFrame[ssrc] = !m->end;
  }
  EXPECT_EQ(ssrcs, (std::set<uint32_t>{176, 177, 178}));
  std::vector<ChannelStats> layers;
  ASSERT_EQ(engineA->GetSendLayerStats(layers), 0);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].width, 320);
  EXPECT_EQ(layers[2].height, 720);
  ChannelStats recv;
  ASSERT_EQ(engineB->GetRecvChannelStats(11, recv), 0);
  EXPECT_EQ(recv.width, 1280);

  std::vector<std::vector<uint8_t>> top;
  for (const auto& s : sent) {
    if (s.options.channel == SvcLayerSsrc(11, 2)) top.push_back(s.bytes);
  }
  beamora::testing::TempDir dir("svc_engine");
  const std::string h264 = (dir.path / "top.h264").string();
  auto ffmpeg = beamora::testing::FfmpegReceiveH264(top, {}, 15, dir.path, h264);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  auto probe = beamora::testing::ProbeH264(h264);
  EXPECT_EQ(probe.stream, "h264,1280,720,15\n");
  EXPECT_TRUE(probe.FirstIsKey());
}

// A PLI on one layer's SSRC brings an IDR on that layer only; a layer
// nobody wants (by the forwarding unit's self-subscription) stops and starts
// again with an IDR.
TEST(SvcEngineTest, KeyFramesAndLayerSetFollowTheReceivers) {
  End a, b;
  auto engineA = MakeEngine(a, 11);
  auto engineB = MakeEngine(b, 22);
  ASSERT_TRUE(engineA && engineB);
  const StopFirst stopFirst{{engineA.get(), engineB.get()}};
  b.to = engineA.get();  // B's RTCP reaches A
  int n = 0;
  auto idrs = [&](uint32_t ssrc) {
    size_t count = 0;
    for (const auto& m : Markings(a.Rtp())) count += m.ssrc == ssrc && m.marking.independent && m.marking.start;
    return count;
  };
  // Every layer past its opening IDR (the top layer, the slowest to encode,
  // may still be sending it when the others have sent many pictures).
  ASSERT_TRUE(FeedUntil(*engineA, n, [&] {
    std::map<uint32_t, int> starts;
    for (const auto& m : Markings(a.Rtp())) starts[m.ssrc] += m.marking.start;
    return starts[176] >= 3 && starts[177] >= 3 && starts[178] >= 3;
  }));
  a.Clear();
  engineB->RequestRecvKeyFrame(SvcLayerSsrc(11, 1));
  ASSERT_TRUE(FeedUntil(*engineA, n, [&] { return idrs(177) >= 1; }));
  ASSERT_TRUE(FeedUntil(*engineA, n, [&] {  // a few pictures on every layer after it
    std::map<uint32_t, int> starts;
    for (const auto& m : Markings(a.Rtp())) starts[m.ssrc] += m.marking.start;
    return starts[176] >= 5 && starts[178] >= 5;
  }));
  EXPECT_EQ(idrs(176), 0u);
  EXPECT_EQ(idrs(178), 0u);

  // One subscriber uses the smallest layer; another's use of the top one has ended.
  ASSERT_EQ(engineA->SetSelfSubscribe({{0, 1, 320, 22, true, 180, 30}, {2, 1, 1280, 33, false, 720, 30}}), 0);
  ASSERT_TRUE(FeedUntil(*engineA, n, [&] {
    std::vector<ChannelStats> layers;
    engineA->GetSendLayerStats(layers);
    return layers.size() == 1 && layers[0].width == 320;
  }));
  a.Clear();
  ASSERT_TRUE(FeedUntil(*engineA, n, [&] { return Markings(a.Rtp()).size() > 10; }));
  for (const auto& m : Markings(a.Rtp())) EXPECT_EQ(m.ssrc, 176u);
  ASSERT_EQ(engineA->SetSendLayers(0b101), 0);
  ASSERT_TRUE(FeedUntil(*engineA, n, [&] {
    for (const auto& m : Markings(a.Rtp())) {
      if (m.ssrc == 178) return true;
    }
    return false;
  }));
  for (const auto& m : Markings(a.Rtp())) {
    if (m.ssrc != 178) continue;
    EXPECT_TRUE(m.marking.independent && m.marking.start);  // its first packet opens an IDR
    break;
  }
  engineA->Stop();
  engineB->Stop();
}

// The bandwidth the forwarding unit suggests (bit/s, the layers' rates
// summed from the smallest) and the maximum encode size leave only the layers
// within both; the smallest layer always stays; 0 lifts a limit.
TEST(SvcEngineTest, BandwidthMaxEncodeSizeAndLocalStreamLimitTheLayersSent) {
  End a;
  auto engine = MakeEngine(a, 11);
  ASSERT_TRUE(engine);
  int n = 0;
  std::vector<ChannelStats> all;
  ASSERT_TRUE(FeedUntil(*engine, n, [&] {
    engine->GetSendLayerStats(all);
    return all.size() == 3;
  }));
  auto widths = [&] {
    std::vector<ChannelStats> layers;
    engine->GetSendLayerStats(layers);
    std::vector<int32_t> sent;
    for (const auto& l : layers) sent.push_back(l.width);
    return sent;
  };
  const std::vector<int32_t> everything{all[0].width, all[1].width, all[2].width};
  struct Step {
    const char* name;
    std::function<void()> limit;
    std::vector<int32_t> sent;
  };
  const uint32_t smallest = static_cast<uint32_t>(all[0].kbps) * 1000;
  const uint32_t twoLayers = static_cast<uint32_t>(all[0].kbps + all[1].kbps) * 1000;
  const std::vector<Step> steps = {
      {"bandwidth of the smallest layer", [&] { engine->UpdateBandwidth(smallest, 0); },
       {all[0].width}},
      {"bandwidth of two layers", [&] { engine->UpdateBandwidth(twoLayers, 0); }, {all[0].width, all[1].width}},
      {"bandwidth below the smallest layer", [&] { engine->UpdateBandwidth(1, 0); }, {all[0].width}},
      {"no bandwidth limit", [&] { engine->UpdateBandwidth(0, 0); }, everything},
      {"size of the middle layer", [&] { engine->SetMaxEncodeSize(all[1].width, all[1].height); },
       {all[0].width, all[1].width}},
      {"size and bandwidth", [&] { engine->UpdateBandwidth(smallest, 0); }, {all[0].width}},
      {"no limit", [&] {
         engine->UpdateBandwidth(0, 0);
         engine->SetMaxEncodeSize(0, 0);
       },
       everything},
      {"local stream of the middle layer", [&] { engine->SetLocalStream(all[1].width, all[1].height, 0); },
       {all[0].width, all[1].width}},
      {"local stream below the smallest layer", [&] { engine->SetLocalStream(8, 8, 0); }, {all[0].width}},
      {"local stream lifted", [&] { engine->SetLocalStream(0, 0, 0); }, everything},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.limit();
    EXPECT_TRUE(FeedUntil(*engine, n, [&] { return widths() == step.sent; }));
  }
  // What is sent is what the limits leave: after the last step only the
  // smallest layer's stream carries packets.
  engine->UpdateBandwidth(smallest, 0);
  ASSERT_TRUE(FeedUntil(*engine, n, [&] { return widths().size() == 1; }));
  a.Clear();
  ASSERT_TRUE(FeedUntil(*engine, n, [&] { return Markings(a.Rtp()).size() > 10; }));
  for (const auto& m : Markings(a.Rtp())) EXPECT_EQ(m.ssrc, 176u);
  EXPECT_EQ(engine->SetMaxEncodeSize(-1, 10), -1);
  EXPECT_EQ(engine->SetLocalStream(10, 10, -1), -1);
  engine->Stop();
}

// Each second a sender report per layer sent (the first with the report
// blocks of what it receives), a receiver report from a receiving-only end;
// none after Stop.
TEST(SvcEngineTest, ReportsLeaveEachSecondOfTheClock) {
  marl::base::threading::FakeClock clock;
  End a, b;
  auto engineA = MakeEngine(a, 11);
  auto engineB = MakeEngine(b, 22);
  ASSERT_TRUE(engineA && engineB);
  const StopFirst stopFirst{{engineA.get(), engineB.get()}};
  a.to = engineB.get();
  a.forward = SvcLayerSsrc(11, 2);
  for (int n = 0; n < 3; ++n) {
    auto frame = test::PatternFrame(n, 1280, 720);
    ASSERT_EQ(engineA->SendVideoFrame(&frame), 0);
    ASSERT_TRUE(WaitUntil([&] {  // picture n has left on every layer
      std::map<uint32_t, int> ends;
      for (const auto& m : Markings(a.Rtp())) ends[m.ssrc] += m.marking.end;
      return ends.size() == 3 && ends[176] > n && ends[177] > n && ends[178] > n;
    }));
  }
  clock.Advance(std::chrono::seconds(1));
  beamora::testing::Drain(TimerExecutor());
  std::map<uint32_t, rtp::SenderInfo> reports;
  size_t blocksAboutTop = 0;
  {
    std::lock_guard lock(a.mutex);
    for (const auto& packet : a.rtcp) {
      auto f = rtp::ParseRtcp(packet.data(), packet.size(), 0);
      ASSERT_TRUE(f);
      if (f->senderReport) reports[f->senderSsrc] = *f->senderReport;
    }
  }
  {
    std::lock_guard lock(b.mutex);
    for (const auto& packet : b.rtcp) {
      auto f = rtp::ParseRtcp(packet.data(), packet.size(), 0);
      ASSERT_TRUE(f);
      EXPECT_FALSE(f->senderReport);  // B sends nothing
      EXPECT_EQ(f->senderSsrc, SvcLayerSsrc(22, 0));
      for (const auto& block : f->reports) blocksAboutTop += block.ssrc == SvcLayerSsrc(11, 2);
    }
  }
  ASSERT_EQ(reports.size(), 3u);
  size_t packets = 0;
  for (const auto& s : a.Rtp()) packets += s.options.channel == SvcLayerSsrc(11, 2);
  EXPECT_EQ(reports[SvcLayerSsrc(11, 2)].packetCount, packets);
  EXPECT_GE(blocksAboutTop, 1u);

  engineA->Stop();
  engineB->Stop();
  size_t before;
  {
    std::lock_guard lock(a.mutex);
    before = a.rtcp.size();
  }
  clock.Advance(std::chrono::seconds(3));
  beamora::testing::Drain(TimerExecutor());
  std::lock_guard lock(a.mutex);
  EXPECT_EQ(a.rtcp.size(), before);
}

// What arrives from the network is read with every length bounded: junk,
// RTCP of strangers and more sources than the engine keeps are refused.
TEST(SvcEngineTest, ReceivedJunkIsRefused) {
  End b;
  auto engine = MakeEngine(b, 22);
  ASSERT_TRUE(engine);
  const uint8_t junk[] = {0x80, 0x60, 0, 1};
  EXPECT_EQ(engine->InputRtp(junk, sizeof junk), -1);
  EXPECT_EQ(engine->InputRtp(nullptr, 10), -1);
  EXPECT_EQ(engine->InputRtcp(junk, sizeof junk), -1);
  std::vector<uint8_t> pli;
  rtp::AppendPli(1, SvcLayerSsrc(99, 0), pli);
  EXPECT_EQ(engine->InputRtcp(pli.data(), static_cast<int32_t>(pli.size())), 0);  // not ours: nothing to do
  int accepted = 0;
  for (uint32_t ssrc = 1; ssrc < 400; ++ssrc) {
    std::vector<uint8_t> packet;
    rtp::WriteRtpHeader(rtp::RtpHeader{true, 96, 1, 3000, ssrc * 16}, {}, packet);
    packet.push_back(0x41);
    packet.push_back(0x9a);
    accepted += engine->InputRtp(packet.data(), static_cast<int32_t>(packet.size())) == 0;
  }
  EXPECT_LE(accepted, 192);
  EXPECT_GT(accepted, 0);
  engine->Stop();
}

// What the conference signalling tells the engine, A's smallest layer
// forwarded to B as a unit would, B's RTCP back to A.
class SvcEngineSignalling : public ::testing::Test {
 protected:
  void SetUp() override {
    engineA = MakeEngine(a, 11);
    engineB = MakeEngine(b, 22);
    ASSERT_TRUE(engineA && engineB);
    a.to = engineB.get();
    a.forward = kSmall;
    b.to = engineA.get();
  }
  void TearDown() override {
    if (engineA) engineA->Stop();
    if (engineB) engineB->Stop();
  }
  bool Decoded(size_t more) {
    const size_t target = b.FramesOf(11, 320) + more;
    return FeedUntil(*engineA, n, [&] { return b.FramesOf(11, 320) >= target; });
  }
  // Waits until A has sent nothing more for a while.
  void Settle() {
    size_t before = a.Rtp().size();
    for (int i = 0; i < 50; ++i) {
      beamora::testing::StaysFalse([] { return false; }, std::chrono::milliseconds(100));
      const size_t now = a.Rtp().size();
      if (now == before) return;
      before = now;
    }
  }
  static constexpr uint32_t kSmall = SvcLayerSsrc(11, 0);
  End a, b;
  std::shared_ptr<IVideoEngine> engineA, engineB;
  int n = 0;
};

// Stop ends sending (pictures are refused), Start begins again with an IDR
// on every layer, and a Start while running changes nothing.
TEST_F(SvcEngineSignalling, StopAndStartEndAndResumeTheLayers) {
  ASSERT_TRUE(Decoded(5));
  EXPECT_EQ(engineA->Start(), 0) << "running already";
  ASSERT_EQ(engineA->Stop(), 0);
  Settle();
  a.Clear();
  auto frame = test::PatternFrame(n++, 1280, 720);
  EXPECT_EQ(engineA->SendVideoFrame(&frame), -1);
  EXPECT_TRUE(a.Rtp().empty());
  ASSERT_EQ(engineA->Start(), 0);
  ASSERT_TRUE(Decoded(5)) << "B decodes A again";
  std::map<uint32_t, rtp::FrameMarking> first;
  for (const auto& m : Markings(a.Rtp())) first.try_emplace(m.ssrc, m.marking);
  ASSERT_EQ(first.size(), 3u);
  for (const auto& [ssrc, marking] : first) {
    EXPECT_TRUE(marking.start && marking.independent) << "layer " << ssrc % 16 << " resumes at an IDR";
  }
}

// A refused or dropped subscription ends the user's stream at once and its
// packets are refused until it is subscribed again; an accepted answer
// changes nothing.
TEST_F(SvcEngineSignalling, ARefusedOrDroppedSubscriptionEndsTheUsersStream) {
  ASSERT_TRUE(Decoded(5));
  ASSERT_EQ(engineB->SetSubscribeResult(11, true), 0);
  ASSERT_TRUE(Decoded(3)) << "accepted: nothing changes";
  struct Case {
    const char* name;
    std::function<int32_t()> end;
  };
  for (const auto& c : std::vector<Case>{{"refused", [&] { return engineB->SetSubscribeResult(11, false); }},
                                         {"unsubscribed", [&] { return engineB->Unsubscribe(11); }}}) {
    ASSERT_EQ(c.end(), 0) << c.name;
    ChannelStats stats;
    EXPECT_EQ(engineB->GetRecvChannelStats(11, stats), -1) << c.name;
    const size_t frames = b.FramesOf(11, 320);
    a.Clear();
    ASSERT_TRUE(FeedUntil(*engineA, n, [&] { return a.Rtp().size() > 20; }));
    EXPECT_EQ(b.FramesOf(11, 320), frames) << c.name << ": nothing of 11 decoded";
    const auto sent = a.Rtp();
    EXPECT_EQ(engineB->InputRtp(sent.back().bytes.data(), static_cast<int32_t>(sent.back().bytes.size())), -1)
        << c.name;
    std::vector<MediaSyncRecord> sync;
    ASSERT_EQ(engineB->GetMediaSync({11}, sync), 0);
    EXPECT_TRUE(sync.empty()) << c.name << ": nothing received of 11";
    ASSERT_EQ(engineB->Subscribe(11, 320, 180), 0);
    ASSERT_TRUE(Decoded(5)) << c.name << ": subscribed again, B decodes A from its next IDR";
  }
}

// B's media sync: the latest RTP timestamp B received of A, and with A's
// relation of clock and timestamps the wall-clock time of it.
TEST_F(SvcEngineSignalling, MediaSyncGivesTheLatestTimestampOnTheSendersClock) {
  ASSERT_TRUE(Decoded(5));
  Settle();
  uint32_t latest = 0;
  for (const auto& s : a.Rtp()) {
    if (s.options.channel == kSmall) latest = rtp::ParseRtp(s.bytes.data(), s.bytes.size())->header.timestamp;
  }
  std::vector<MediaSyncRecord> sync;
  ASSERT_EQ(engineB->GetMediaSync({99, 11}, sync), 0);
  ASSERT_EQ(sync.size(), 1u) << "99 is not received";
  EXPECT_EQ(sync[0].id, 11);
  EXPECT_EQ(sync[0].time2, latest);
  EXPECT_FALSE(sync[0].set) << "no relation known yet";
  EXPECT_EQ(sync[0].time1, 0);

  // 9000 units (100 ms) before the latest picture A's clock read 5 000 000 ms.
  ASSERT_EQ(engineB->SetMediaSync({{11, 11, 5000000, static_cast<int64_t>(latest - 9000u), 0, true}}), 0);
  ASSERT_EQ(engineB->GetMediaSync({11}, sync), 0);
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_TRUE(sync[0].set);
  EXPECT_EQ(sync[0].time1, 5000100);
  EXPECT_EQ(sync[0].time2, latest);
  ASSERT_EQ(engineB->SetMediaSync({{11, 11, 0, 0, 0, false}}), 0);
  ASSERT_EQ(engineB->GetMediaSync({11}, sync), 0);
  EXPECT_FALSE(sync.at(0).set) << "the relation dropped";
}

// The channel figures: the sender's largest layer with the network figures
// its transport knows, the receiver's own counts with the round trips and
// estimate of the receive direction; without metrics the engine's alone.
TEST_F(SvcEngineSignalling, ChannelFiguresJoinTheTransportsMetrics) {
  ASSERT_TRUE(Decoded(5));
  ChannelStats send, recv;
  ASSERT_EQ(engineA->GetSendChannelStats(send), 0);
  EXPECT_EQ(send.width, 1280);
  EXPECT_EQ(send.rttMs, 0) << "no metrics";
  NetMetrics up;
  up.rttMs = 41;
  up.peerRttMs = 43;
  up.jitter = 7;
  up.lossRate = 12;
  up.totalLost = 9;
  up.bitrateKbps = 1900;
  up.bandwidthEstimateKbps = 1500;
  up.allocatedKbps = 1200;
  {
    std::lock_guard lock(a.mutex);
    a.sendMetrics = up;
  }
  ASSERT_EQ(engineA->GetSendChannelStats(send), 0);
  EXPECT_EQ(send.width, 1280);
  EXPECT_EQ(send.height, 720);
  EXPECT_EQ(send.rttMs, 41);
  EXPECT_EQ(send.peerRttMs, 43);
  EXPECT_EQ(send.jitter, 7u);
  EXPECT_EQ(send.lossFraction, 12);
  EXPECT_EQ(send.cumulativeLost, 9);
  EXPECT_EQ(send.bandwidthEstimateKbps, 1500);
  EXPECT_EQ(send.allocatedKbps, 1200);

  NetMetrics down;
  down.rttMs = 17;
  down.peerRttMs = 19;
  down.jitter = 999;     // the receiver counts its own
  down.totalLost = 999;
  down.bandwidthEstimateKbps = 2500;
  {
    std::lock_guard lock(b.mutex);
    b.recvMetrics = down;
  }
  ASSERT_EQ(engineB->GetRecvChannelStats(11, recv), 0);
  EXPECT_EQ(recv.width, 320);
  EXPECT_EQ(recv.rttMs, 17);
  EXPECT_EQ(recv.peerRttMs, 19);
  EXPECT_EQ(recv.bandwidthEstimateKbps, 2500);
  EXPECT_EQ(recv.cumulativeLost, 0) << "nothing lost on the way";
  EXPECT_LT(recv.jitter, 999u);
}

// The media cache decides how long a gap waits for its late packet: 100 ms
// late is given up (a PLI) with the default 50 ms, taken with 500 ms.
TEST(SvcEngineTest, TheMediaCacheKeepsAGapOpenForALatePacket) {
  marl::base::threading::FakeClock clock;
  End a;
  auto engineA = MakeEngine(a, 11);
  ASSERT_TRUE(engineA);
  constexpr uint32_t kSmall = SvcLayerSsrc(11, 0);
  std::vector<std::vector<uint8_t>> packets;
  for (int n = 0; n < 4; ++n) {
    auto frame = test::PatternFrame(n, 1280, 720);
    ASSERT_EQ(engineA->SendVideoFrame(&frame), 0);
    ASSERT_TRUE(WaitUntil([&] {
      int ends = 0;
      for (const auto& m : Markings(a.Rtp())) ends += m.ssrc == kSmall && m.marking.end;
      return ends > n;
    }));
  }
  engineA->Stop();
  for (const auto& s : a.Rtp()) {
    if (s.options.channel == kSmall) packets.push_back(s.bytes);
  }
  // Picture 0 is the IDR; the first packet of picture 1 comes late.
  size_t late = 0;
  while (late < packets.size() && !rtp::ParseRtp(packets[late].data(), packets[late].size())->header.marker) ++late;
  ++late;
  ASSERT_LT(late + 2, packets.size());
  EXPECT_EQ(engineA->SetMediaCache(1, 500), -1) << "video only";
  for (int cache : {0, 500}) {
    End b;
    auto engineB = MakeEngine(b, 22);
    ASSERT_TRUE(engineB);
    ASSERT_EQ(engineB->SetMediaCache(0, cache), 0);
    auto input = [&](size_t i) {
      return engineB->InputRtp(packets[i].data(), static_cast<int32_t>(packets[i].size()));
    };
    for (size_t i = 0; i < late; ++i) ASSERT_EQ(input(i), 0);
    ASSERT_EQ(input(late + 1), 0);
    clock.Advance(std::chrono::milliseconds(100));
    ASSERT_EQ(input(late + 2), 0);
    const size_t plis = b.Plis(kSmall);
    if (cache == 0) {
      EXPECT_GE(plis, 1u) << "the gap was given up";
      EXPECT_EQ(input(late), -1) << "too late";
    } else {
      EXPECT_EQ(plis, 0u) << "the gap waits";
      EXPECT_EQ(input(late), 0) << "the late packet fills it";
      for (size_t i = late + 3; i < packets.size(); ++i) ASSERT_EQ(input(i), 0);
      EXPECT_TRUE(WaitUntil([&] { return b.FramesOf(11, 320) >= 3; })) << "the pictures after it decode";
      EXPECT_EQ(b.Plis(kSmall), 0u);
    }
    engineB->Stop();
  }
}

// Stopped delivery: pictures are taken and dropped, no RTP and no sender
// report leaves; started again, every layer begins at an IDR and the peer
// decodes again.
TEST_F(SvcEngineSignalling, StoppedDeliverySendsNothingUntilStartedAgainAtAnIdr) {
  ASSERT_TRUE(Decoded(5));
  ASSERT_EQ(engineA->StopDelivery(), 0);
  Settle();
  a.Clear();
  size_t reportsBefore;
  {
    std::lock_guard lock(a.mutex);
    reportsBefore = a.rtcp.size();
  }
  const int until = n + 45;  // more than a report interval
  ASSERT_TRUE(FeedUntil(*engineA, n, [&] { return n >= until; }));
  EXPECT_TRUE(a.Rtp().empty());
  {
    std::lock_guard lock(a.mutex);
    for (size_t i = reportsBefore; i < a.rtcp.size(); ++i) {
      auto f = rtp::ParseRtcp(a.rtcp[i].data(), a.rtcp[i].size(), 0);
      ASSERT_TRUE(f);
      EXPECT_FALSE(f->senderReport) << "no sender report while not delivering";
    }
  }
  ASSERT_EQ(engineA->StartDelivery(), 0);
  ASSERT_TRUE(Decoded(5)) << "B decodes A again";
  std::map<uint32_t, rtp::FrameMarking> first;
  for (const auto& m : Markings(a.Rtp())) first.try_emplace(m.ssrc, m.marking);
  ASSERT_EQ(first.size(), 3u);
  for (const auto& [ssrc, marking] : first) {
    EXPECT_TRUE(marking.start && marking.independent) << "layer " << ssrc % 16 << " resumes at an IDR";
  }
}

// The local stream's frame rate: pictures offered every 10 ms of the clock
// leave no closer than its interval allows, and at about its rate.
TEST(SvcEngineTest, TheLocalFrameRateSpacesThePicturesSent) {
  marl::base::threading::FakeClock clock;
  struct Row {
    int32_t fps;
    size_t least, most;  // pictures of the smallest layer out of 60 offered
    uint32_t spacing;    // least RTP timestamp step between two of them
  };
  const Row rows[] = {{0, 10, 60, 900}, {25, 5, 16, 3600 - 900}, {10, 2, 7, 9000 - 900}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fps);
    End a;
    auto engine = MakeEngine(a, 11);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->SetLocalStream(0, 0, row.fps), 0);
    int n = 0;
    ASSERT_TRUE(FeedUntil(*engine, n, [&] { return n >= 60; }, [&] { clock.Advance(std::chrono::milliseconds(10)); }));
    std::vector<uint32_t> stamps;
    ASSERT_TRUE(WaitUntil([&] {
      stamps.clear();
      for (const auto& sent : a.Rtp()) {
        auto p = rtp::ParseRtp(sent.bytes.data(), sent.bytes.size());
        if (p && p->header.ssrc == SvcLayerSsrc(11, 0) && p->header.marker) stamps.push_back(p->header.timestamp);
      }
      return stamps.size() >= row.least;
    }));
    EXPECT_LE(stamps.size(), row.most);
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i] - stamps[i - 1], row.spacing) << i;
    engine->Stop();
  }
}

// Each end's signal level rides its reports of the second; the peer answers
// the latest it received by user id, and keeps it when the level is gone.
TEST(SvcEngineTest, SignalLevelsReachThePeerWithTheReports) {
  marl::base::threading::FakeClock clock;
  End a, b;
  auto engineA = MakeEngine(a, 11);
  auto engineB = MakeEngine(b, 22);
  ASSERT_TRUE(engineA && engineB);
  const StopFirst stopFirst{{engineA.get(), engineB.get()}};
  a.to = engineB.get();
  b.to = engineA.get();
  std::map<int32_t, uint8_t> levels{{1, 1}};
  ASSERT_EQ(engineA->GetRemoteSignalLevels(levels), 0);
  EXPECT_TRUE(levels.empty());
  struct Row {
    int32_t levelA, levelB;
    std::map<int32_t, uint8_t> atA, atB;
    bool aReports;  // A receives nothing: it reports only a level
  };
  const Row rows[] = {
      {2, 1, {{22, 1}}, {{11, 2}}, true},
      {0, 3, {{22, 3}}, {{11, 0}}, true},
      {-1, -1, {{22, 3}}, {{11, 0}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.levelA);
    ASSERT_EQ(engineA->SetSignalLevel(row.levelA), 0);
    ASSERT_EQ(engineB->SetSignalLevel(row.levelB), 0);
    size_t before;
    {
      std::lock_guard lock(a.mutex);
      before = a.rtcp.size();
    }
    clock.Advance(std::chrono::seconds(1));
    beamora::testing::Drain(TimerExecutor());
    {
      std::lock_guard lock(a.mutex);
      EXPECT_EQ(a.rtcp.size() > before, row.aReports);
    }
    ASSERT_EQ(engineA->GetRemoteSignalLevels(levels), 0);
    EXPECT_EQ(levels, row.atA);
    ASSERT_EQ(engineB->GetRemoteSignalLevels(levels), 0);
    EXPECT_EQ(levels, row.atB);
  }
  EXPECT_EQ(engineA->SetSignalLevel(4), -1);
  engineA->Stop();
  engineB->Stop();
}

// A share stream is coded as screen content except in smooth mode (in one
// spatial layer: the encoder codes several as motion video): a mode that
// changes the coding restarts every layer at an IDR, one that keeps it
// changes nothing sent.
TEST(SvcEngineTest, AShareModeChangingTheCodingRestartsTheLayers) {
  struct Row {
    int32_t mode;
    bool restart;
  };
  struct Stream {
    int32_t width, height;
    size_t layers;
    std::vector<Row> rows;
  };
  const Stream streams[] = {
      {320, 180, 1, {{1, true}, {1, false}, {2, true}, {0, false}, {-1, false}, {1, true}}},
      {1280, 720, 3, {{1, false}, {0, false}}},
  };
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.width);
    End a;
    auto engine = MakeEngine(a, 11, 2, stream.width, stream.height);
    ASSERT_TRUE(engine);
    int n = 0;
    auto everyLayer = [&](size_t pictures) {
      std::map<uint32_t, size_t> ends;
      for (const auto& m : Markings(a.Rtp())) ends[m.ssrc] += m.marking.end;
      return ends.size() == stream.layers &&
             std::all_of(ends.begin(), ends.end(), [&](const auto& e) { return e.second >= pictures; });
    };
    ASSERT_TRUE(FeedUntil(*engine, n, [&] { return everyLayer(3); }));
    for (const auto& row : stream.rows) {
      SCOPED_TRACE(row.mode);
      ASSERT_EQ(engine->SetShareMode(row.mode, 0), 0);
      a.Clear();
      ASSERT_TRUE(FeedUntil(*engine, n, [&] { return everyLayer(4); }));
      std::set<uint32_t> restarted;
      for (const auto& m : Markings(a.Rtp())) {
        if (m.marking.start && m.marking.independent) restarted.insert(m.ssrc);
      }
      EXPECT_EQ(restarted.size(), row.restart ? stream.layers : 0u);
    }
    EXPECT_EQ(engine->SetShareMode(5, 0), -1);
    engine->Stop();
  }
}

}  // namespace
}  // namespace zrtc
