// The local media switcher: the SVC engine's real layer streams switched to a
// receiver through subscription changes (ffmpeg reads the switched stream),
// key-frame requests routed to the stream's source, what is refused, and the
// two packet rewrites against hand-built packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "engine_test_support.h"
#include "rtp/frame_marking.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "zrtc/video_engine.h"
#include "zrtc/video_switch.h"

namespace zrtc {
namespace {

using beamora::testing::WaitUntil;

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// What a receiver was switched, and the forwarding unit's side of the switcher.
class Recorder final : public ISwitchReceiver, public SfuTransport, public ISwitchSender {
 public:
  int OnSwitchMediaData(const uint8_t* data, int length, const SwitchMediaInfo& info) override {
    std::lock_guard lock(mutex);
    media.emplace_back(data, data + length);
    infos.push_back(info);
    pictures += length > 1 && (data[1] & 0x80) != 0;
    return 0;
  }
  bool SendSubscribeDesc(const std::vector<SubscribeConfig>& configs, const std::vector<int32_t>& removed) override {
    std::lock_guard lock(mutex);
    subscriptions.push_back({configs, removed});
    return true;
  }
  bool SfuWrite(const uint8_t* data, int32_t length) override {
    std::vector<uint8_t> bytes(data, data + length);
    std::function<void(const std::vector<uint8_t>&)> f;
    {
      std::lock_guard lock(mutex);
      written.push_back(bytes);
      f = onWrite;
    }
    if (f) f(bytes);
    return true;
  }
  int OnSwitchSelfSubscribe(const std::vector<SwitchSubscribeRequest>& entries) override {
    std::lock_guard lock(mutex);
    requests = entries;
    return 0;
  }
  int OnSwitchCmdData(const uint8_t* data, int length) override {
    std::lock_guard lock(mutex);
    commands.emplace_back(data, data + length);
    return 0;
  }
  size_t Pictures() {
    std::lock_guard lock(mutex);
    return pictures;
  }

  std::mutex mutex;
  std::vector<std::vector<uint8_t>> media;
  std::vector<SwitchMediaInfo> infos;
  size_t pictures = 0;
  std::vector<std::pair<std::vector<SubscribeConfig>, std::vector<int32_t>>> subscriptions;
  std::vector<std::vector<uint8_t>> written;
  std::function<void(const std::vector<uint8_t>&)> onWrite;
  std::vector<SwitchSubscribeRequest> requests;
  std::vector<std::vector<uint8_t>> commands;
};

// A remote sender (user 11): its SVC engine's packets go into the switcher
// as the forwarding unit's; the switcher's key-frame requests to the unit
// come back to the engine.
class RemoteSender final : public IExtTransport, public IVideoFrameSink, public IEventSink {
 public:
  explicit RemoteSender(IVideoSwitcher& switcher) : m_switcher(switcher) {
    VideoEngineConfig config;
    config.configType = 0;
    config.ssrc = 11;
    config.videoType = 1;
    config.bitrate = 2500000;
    config.transport = this;
    config.frameSink = this;
    config.eventSink = this;
    VideoConfig video;
    video.SetMaxSize(1280, 720);
    video.SetMaxFps(30);
    config.videoConfigs.push_back(video);
    engine = IVideoEngine::Create(config);
  }
  ~RemoteSender() override {
    if (engine) engine->Stop();
  }
  bool SendData(const uint8_t* data, int32_t length) override {
    m_switcher.InputMedia(data, length, 11);
    return true;
  }
  bool SendSignal(const uint8_t*, int32_t) override { return true; }
  bool OnFrame(int32_t, IVideoFrame*) override { return false; }
  bool OnCursor(int32_t, ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, IRecvCursorInfo*) override { return false; }
  void OnEvent(uint32_t, int, const void*) override {}

  // Pictures at about 30 a second until `done` holds (or 20 s).
  bool FeedUntil(const std::function<bool()>& done) {
    auto next = std::chrono::steady_clock::now();
    return WaitUntil(
        [&] {
          if (std::chrono::steady_clock::now() >= next) {
            next += std::chrono::milliseconds(33);
            auto frame = test::PatternFrame(n++, 1280, 720);
            engine->SendVideoFrame(&frame);
          }
          return done();
        },
        std::chrono::seconds(20));
  }

  std::shared_ptr<IVideoEngine> engine;

 private:
  IVideoSwitcher& m_switcher;
  int n = 0;
};

SwitchGroup Group(const std::shared_ptr<ISwitchReceiver>& receiver, int32_t user, int32_t w, int32_t h, int32_t fps) {
  return {receiver, {{user, w, h, fps, {}, false}}};
}

// One local receiver follows its subscription of a remote user from 1280x720
// down to 320x180, to 640x360 at 15 fps (the top temporal layer cut) and back
// up: one stream of one SSRC and continuous sequence numbers that ffmpeg
// reads, each size change at a key frame; the unit is asked for the largest
// wish and the layers' IDRs are asked of it.
TEST(VideoSwitcherTest, SwitchedStreamFollowsTheSubscriptionAtKeyFrames) {
  BEAMORA_REQUIRE_FFMPEG();
  auto recorder = std::make_shared<Recorder>();
  auto switcher = IVideoSwitcher::Create({false, recorder.get()});
  ASSERT_TRUE(switcher);
  RemoteSender source(*switcher);
  ASSERT_TRUE(source.engine);
  recorder->onWrite = [&](const std::vector<uint8_t>& rtcp) {
    source.engine->InputRtcp(rtcp.data(), static_cast<int32_t>(rtcp.size()));
  };
  std::vector<std::pair<int, size_t>> marks;  // (width subscribed, first packet index)
  auto subscribe = [&](int w, int h, int fps) {
    {
      std::lock_guard lock(recorder->mutex);
      marks.push_back({w, recorder->media.size()});
    }
    ASSERT_EQ(switcher->UpdateSubscription({Group(recorder, 11, w, h, fps)}, {}), 0);
  };
  auto more = [&](size_t n) {
    const size_t start = recorder->Pictures();
    return source.FeedUntil([&] { return recorder->Pictures() >= start + n; });
  };
  subscribe(1280, 720, 30);
  ASSERT_TRUE(more(40));
  subscribe(320, 180, 30);
  ASSERT_TRUE(more(40));
  subscribe(640, 360, 15);
  ASSERT_TRUE(more(25));
  subscribe(1280, 720, 30);
  ASSERT_TRUE(more(40));
  source.engine->Stop();

  std::vector<std::vector<uint8_t>> out;
  size_t pictures;
  {
    std::lock_guard lock(recorder->mutex);
    out = recorder->media;
    pictures = recorder->pictures;
    ASSERT_FALSE(recorder->subscriptions.empty());
    const auto& first = recorder->subscriptions.front().first;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].id, 11);
    EXPECT_EQ(first[0].width, 1280);
    EXPECT_EQ(recorder->subscriptions.back().first.at(0).width, 1280);
    // Key-frame requests went to the unit, each for one of the source's layers.
    ASSERT_FALSE(recorder->written.empty());
    for (const auto& w : recorder->written) {
      const uint32_t media = U32(w, 8);
      EXPECT_EQ(media / 16, 11u);
      EXPECT_LT(media % 16, 4u);
    }
    for (size_t i = 0; i < out.size(); ++i) {
      auto p = rtp::ParseRtp(out[i].data(), out[i].size());
      ASSERT_TRUE(p);
      auto m = rtp::FindFrameMarking(*p);
      ASSERT_TRUE(m);
      EXPECT_EQ(recorder->infos[i].priority, m->temporalId);
      EXPECT_EQ(recorder->infos[i].keyFlag, m->independent);
    }
  }
  // One SSRC, sequence numbers without a gap; nothing above temporal id 0
  // while 15 fps was subscribed at 640x360.
  for (size_t i = 0; i < out.size(); ++i) {
    auto p = rtp::ParseRtp(out[i].data(), out[i].size());
    EXPECT_EQ(p->header.ssrc, SvcLayerSsrc(11, kSwitchedLayer));
    if (i > 0) {
      EXPECT_EQ(p->header.sequence, static_cast<uint16_t>(rtp::ParseRtp(out[i - 1].data(), out[i - 1].size())
                                                              ->header.sequence + 1));
    }
    auto m = rtp::FindFrameMarking(*p);
    if (i >= marks[2].second && i < marks[3].second && m->layerId == 1) {
      EXPECT_EQ(m->temporalId, 0);
    }
  }

  beamora::testing::TempDir dir("video_switcher");
  const std::string h264 = (dir.path / "switched.h264").string();
  auto ffmpeg = beamora::testing::FfmpegReceiveH264(out, {}, static_cast<int>(pictures), dir.path, h264);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  auto probe = beamora::testing::ProbeH264(h264);
  ASSERT_GE(probe.frames.size(), pictures * 95 / 100) << probe.framesOutput;
  EXPECT_TRUE(probe.FirstIsKey());
  std::vector<int> widths;
  for (const auto& f : probe.frames) {
    if (widths.empty() || widths.back() != f.width) {
      widths.push_back(f.width);
      EXPECT_TRUE(f.key) << "size change to " << f.width << " without a key frame";
    }
  }
  EXPECT_EQ(widths, (std::vector<int>{1280, 320, 640, 1280}));
  ChannelStats recv;
  ASSERT_EQ(switcher->GetRecvStats(11, recv), 0);
  EXPECT_EQ(recv.width, 1280);
  EXPECT_GT(recv.frameRate, 0);

  // Dropping the user tells the unit and switches nothing more.
  ASSERT_EQ(switcher->UpdateSubscription({}, {Group(recorder, 11, 0, 0, 0)}), 0);
  std::lock_guard lock(recorder->mutex);
  EXPECT_EQ(recorder->subscriptions.back().second, (std::vector<int32_t>{11}));
}

// Bits of an H.264 parameter set, ue(v) included.
class BitWriter {
 public:
  void Bits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1u);
  }
  void Ue(uint32_t value) {
    const uint32_t v = value + 1;
    int n = 0;
    while ((v >> n) > 1) ++n;
    Bits(0, n);
    Bits(v, n + 1);
  }
  std::vector<uint8_t> Finish() {
    Bit(1);  // rbsp stop bit
    while (m_bit != 0) Bit(0);
    return m_bytes;
  }

 private:
  void Bit(uint32_t b) {
    if (m_bit == 0) m_bytes.push_back(0);
    if (b) m_bytes.back() |= static_cast<uint8_t>(0x80u >> m_bit);
    m_bit = (m_bit + 1) % 8;
  }
  std::vector<uint8_t> m_bytes;
  int m_bit = 0;
};

// A baseline sequence parameter set of 320x180 (20x12 macroblocks, 12 rows
// cropped at the bottom).
std::vector<uint8_t> Sps320x180() {
  BitWriter w;
  w.Bits(0x67, 8);
  w.Bits(66, 8);    // profile
  w.Bits(0xc0, 8);  // constraints
  w.Bits(30, 8);    // level
  w.Ue(0);          // id
  w.Ue(0);          // log2_max_frame_num_minus4
  w.Ue(2);          // pic_order_cnt_type
  w.Ue(1);          // max_num_ref_frames
  w.Bits(0, 1);     // gaps
  w.Ue(19);         // width in macroblocks - 1
  w.Ue(11);         // height in map units - 1
  w.Bits(1, 1);     // frame_mbs_only
  w.Bits(1, 1);     // direct_8x8_inference
  w.Bits(1, 1);     // cropping
  w.Ue(0);
  w.Ue(0);
  w.Ue(0);
  w.Ue(6);
  w.Bits(0, 1);  // no VUI
  return w.Finish();
}

// A marked layer packet of user `user`, spatial id `layer`: an IDR carries
// the parameter set before its slice (STAP-A).
std::vector<uint8_t> LayerPacket(uint32_t user, uint32_t layer, bool idr, uint16_t sequence, uint32_t timestamp) {
  uint8_t fm[rtp::kFrameMarkingSize];
  rtp::WriteFrameMarking({true, true, idr, false, false, 0, static_cast<uint8_t>(layer), 0}, fm);
  const rtp::ExtensionElement element{rtp::kFrameMarkingExtensionId, fm, sizeof fm};
  std::vector<uint8_t> out;
  rtp::WriteRtpHeader({true, 96, sequence, timestamp, SvcLayerSsrc(static_cast<int32_t>(user),
                                                                   static_cast<int32_t>(layer))},
                      {&element, 1}, out);
  if (!idr) {
    out.push_back(0x41);
    return out;
  }
  const auto sps = Sps320x180();
  out.push_back(24);  // STAP-A
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(sps.size()));
  out.insert(out.end(), sps.begin(), sps.end());
  out.insert(out.end(), {0, 2, 0x65, 0x88});
  return out;
}

// What the switcher refuses or holds back: unreadable packets, users nobody
// subscribed, a subscription before the source's first key frame (nothing
// until the IDR, which is asked for), groups without a receiver, signals
// without a sender; and the local sender's own streams, whose key frames are
// asked of the sender and which the unit is not asked for.
TEST(VideoSwitcherTest, RefusalsAndTheLocalSender) {
  auto recorder = std::make_shared<Recorder>();
  auto sender = std::make_shared<Recorder>();
  auto switcher = IVideoSwitcher::Create({false, recorder.get()});

  const uint8_t junk[] = {0x80, 0x60, 0, 1};
  EXPECT_EQ(switcher->InputMedia(junk, sizeof junk, 11), -1);
  EXPECT_EQ(switcher->InputMedia(nullptr, 10, 11), -1);
  std::vector<uint8_t> plain;
  rtp::WriteRtpHeader({true, 96, 1, 3000, SvcLayerSsrc(11, 0)}, {}, plain);
  plain.push_back(0x65);
  EXPECT_EQ(switcher->InputMedia(plain.data(), static_cast<int32_t>(plain.size()), 11), -1) << "no frame marking";
  auto beyond = LayerPacket(11, 5, true, 1, 3000);
  EXPECT_EQ(switcher->InputMedia(beyond.data(), static_cast<int32_t>(beyond.size()), 11), -1) << "not a layer SSRC";
  auto unknown = LayerPacket(33, 0, true, 1, 3000);
  EXPECT_EQ(switcher->InputMedia(unknown.data(), static_cast<int32_t>(unknown.size()), 33), 0) << "nobody subscribed";
  EXPECT_EQ(switcher->UnroutedPackets(), 4u);
  EXPECT_EQ(switcher->UpdateSubscription({{nullptr, {{11, 320, 180, 30, {}, false}}}}, {}), -1);

  // User 11's first picture and three more pass unsubscribed: its layer is
  // known (size and rate) before anyone wants it.
  uint16_t sequence = 1;
  uint32_t timestamp = 3000;
  auto send = [&](bool idr) {
    auto p = LayerPacket(11, 0, idr, sequence++, timestamp += 3000);
    return switcher->InputMedia(p.data(), static_cast<int32_t>(p.size()), 11);
  };
  EXPECT_EQ(send(true), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send(false), 0);
  // Subscribed between key frames: nothing passes before the next IDR, which
  // is asked of the unit once.
  ASSERT_EQ(switcher->UpdateSubscription({Group(recorder, 11, 320, 180, 30)}, {}), 0);
  EXPECT_EQ(send(false), 0);
  EXPECT_EQ(send(false), 0);
  {
    std::lock_guard lock(recorder->mutex);
    EXPECT_TRUE(recorder->media.empty());
    ASSERT_EQ(recorder->written.size(), 1u);
    auto pli = rtp::ParseRtcp(recorder->written[0].data(), recorder->written[0].size(), SvcLayerSsrc(11, 0));
    ASSERT_TRUE(pli);
    EXPECT_TRUE(pli->pli);
  }
  EXPECT_EQ(send(true), 1);
  EXPECT_EQ(send(false), 1);
  ChannelStats switched;
  ASSERT_EQ(switcher->GetRecvStats(11, switched), 0);
  EXPECT_EQ(switched.width, 320);
  EXPECT_EQ(switched.height, 180);
  EXPECT_EQ(switched.frameRate, 30);
  {
    std::lock_guard lock(recorder->mutex);
    ASSERT_EQ(recorder->media.size(), 2u);
    EXPECT_TRUE(recorder->infos[0].keyFlag);
    EXPECT_EQ(U32(recorder->media[0], 8), SvcLayerSsrc(11, kSwitchedLayer));
  }

  // Signals need a sender; a key-frame request for the sender's switched
  // stream asks each of its layers.
  std::vector<uint8_t> pli;
  rtp::AppendPli(SvcLayerSsrc(22, 0), SvcLayerSsrc(7, kSwitchedLayer), pli);
  EXPECT_EQ(switcher->InputSignal(pli.data(), static_cast<int32_t>(pli.size())), -1);
  EXPECT_EQ(switcher->SetSelfSubscribe({}), -1);
  switcher->SetSender(7, sender);
  ASSERT_EQ(switcher->InputSignal(pli.data(), static_cast<int32_t>(pli.size())), 0);
  {
    std::lock_guard lock(sender->mutex);
    ASSERT_EQ(sender->commands.size(), 1u);
    for (uint32_t layer = 0; layer < 4; ++layer) {
      auto f = rtp::ParseRtcp(sender->commands[0].data(), sender->commands[0].size(), SvcLayerSsrc(7, layer));
      ASSERT_TRUE(f);
      EXPECT_TRUE(f->pli) << layer;
    }
  }
  SelfSubscribeRecord record{1, 0, 640, 22, true, 360, 15};
  ASSERT_EQ(switcher->SetSelfSubscribe({record}), 0);
  {
    std::lock_guard lock(sender->mutex);
    ASSERT_EQ(sender->requests.size(), 1u);
    const auto* v = sender->requests[0].values;
    EXPECT_EQ((std::vector<int32_t>(v, v + 7)), (std::vector<int32_t>{640, 360, 15, 1, 0, 22, 1}));
  }

  // The local sender's own streams: the receiver's key-frame needs go to the
  // sender, the unit hears nothing of user 7.
  const size_t subscriptionsBefore = recorder->subscriptions.size();
  const size_t writtenBefore = recorder->written.size();
  ASSERT_EQ(switcher->UpdateSubscription({Group(recorder, 7, 640, 360, 30)}, {}), 0);
  for (uint32_t i = 0; i < 5; ++i) {
    auto own = LayerPacket(7, 0, i == 0, static_cast<uint16_t>(i), 3000 * i);
    EXPECT_EQ(switcher->InputMedia(own.data(), static_cast<int32_t>(own.size()), 7), 0) << "subscribed mid-picture run";
  }
  EXPECT_EQ(recorder->subscriptions.size(), subscriptionsBefore);
  EXPECT_EQ(recorder->written.size(), writtenBefore);
  {
    std::lock_guard lock(sender->mutex);
    ASSERT_EQ(sender->commands.size(), 2u);
    EXPECT_EQ(U32(sender->commands[1], 8), SvcLayerSsrc(7, 0));
  }
  ChannelStats sent;
  EXPECT_EQ(switcher->GetSendStats(sent), 0);
  std::vector<ChannelStats> layers;
  EXPECT_EQ(switcher->GetSendLayerStats(layers), 0);
  EXPECT_EQ(layers.size(), 1u);

  // A flood of users nobody subscribed is counted and switched nowhere.
  const uint64_t unroutedBefore = switcher->UnroutedPackets();
  for (uint32_t user = 100; user < 200; ++user) {
    auto flood = LayerPacket(user, 0, true, 1, 3000);
    EXPECT_EQ(switcher->InputMedia(flood.data(), static_cast<int32_t>(flood.size()), static_cast<int32_t>(user)), 0);
  }
  EXPECT_EQ(switcher->UnroutedPackets(), unroutedBefore + 100);

  // A receiver dropped whole gets nothing more.
  ASSERT_EQ(switcher->UpdateSubscription({}, {{recorder, {}}}), 0);
  EXPECT_EQ(send(true), 0);
}

std::vector<uint8_t> Rr(uint32_t sender, std::vector<uint32_t> sources) {
  std::vector<rtp::ReportBlock> blocks;
  for (uint32_t s : sources) blocks.push_back({s, 3, 1, 100, 5, 0, 0});
  std::vector<uint8_t> out;
  rtp::AppendReceiverReport(sender, blocks, out);
  return out;
}

// RePackCmdData on hand-built compounds: the sender SSRC becomes the own
// user's, media and report SSRCs move to the stored user with their low bits
// kept; a malformed compound is refused whole and left as it was.
TEST(VideoSwitcherTest, RePackCmdDataRewritesEveryNamedSource) {
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
    std::vector<std::pair<size_t, uint32_t>> expect;  // offset, value after
  };
  std::vector<uint8_t> pli, compound, fir, nack;
  rtp::AppendPli(0x1234, SvcLayerSsrc(99, kSwitchedLayer), pli);
  compound = Rr(0x1234, {SvcLayerSsrc(99, kSwitchedLayer), SvcLayerSsrc(98, 2)});
  rtp::AppendPli(0x1234, SvcLayerSsrc(99, 1), compound);
  rtp::AppendFir(0x1234, SvcLayerSsrc(99, 0), 3, fir);
  rtp::AppendNack(0x1234, SvcLayerSsrc(99, kSwitchedLayer), {5, 6}, nack);
  std::vector<uint8_t> sr;
  rtp::AppendSenderReport(0x1234, rtp::SenderInfo{1, 2, 3, 4}, std::vector<rtp::ReportBlock>{{SvcLayerSsrc(99, 3)}},
                          sr);
  const std::vector<Row> rows = {
      {"PLI", pli, {{4, SvcLayerSsrc(5, 0)}, {8, SvcLayerSsrc(11, kSwitchedLayer)}}},
      {"RR with two blocks and a PLI",
       compound,
       {{4, SvcLayerSsrc(5, 0)},
        {8, SvcLayerSsrc(11, kSwitchedLayer)},
        {32, SvcLayerSsrc(11, 2)},
        {56 + 4, SvcLayerSsrc(5, 0)},
        {56 + 8, SvcLayerSsrc(11, 1)}}},
      {"FIR", fir, {{4, SvcLayerSsrc(5, 0)}, {12, SvcLayerSsrc(11, 0)}}},
      {"NACK", nack, {{4, SvcLayerSsrc(5, 0)}, {8, SvcLayerSsrc(11, kSwitchedLayer)}}},
      {"SR with a block", sr, {{4, SvcLayerSsrc(5, 0)}, {28, SvcLayerSsrc(11, 3)}}},
  };
  for (const auto& row : rows) {
    auto bytes = row.packet;
    ASSERT_EQ(IVideoSwitcher::RePackCmdData(bytes.data(), static_cast<int32_t>(bytes.size()), 5, 11), 0) << row.name;
    ASSERT_EQ(bytes.size(), row.packet.size());
    for (const auto& [at, value] : row.expect) EXPECT_EQ(U32(bytes, at), value) << row.name << " @" << at;
    // Nothing else moved.
    for (size_t i = 0; i < bytes.size(); ++i) {
      const bool named = std::any_of(row.expect.begin(), row.expect.end(),
                                     [&](const auto& e) { return i >= e.first && i < e.first + 4; });
      if (!named) {
        EXPECT_EQ(bytes[i], row.packet[i]) << row.name << " byte " << i;
      }
    }
  }

  auto cutLength = compound;
  cutLength.pop_back();  // the PLI's length field points past the end
  auto version1 = pli;
  version1[0] = static_cast<uint8_t>((version1[0] & 0x3f) | 0x40);
  auto tooManyBlocks = Rr(0x1234, {1});
  tooManyBlocks[0] = static_cast<uint8_t>((tooManyBlocks[0] & 0xe0) | 3);  // claims 3 blocks, holds 1
  auto shortFeedback = pli;
  shortFeedback[3] = 1;  // 8 bytes: no media SSRC
  shortFeedback.resize(8);
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
      {"empty", {}},
      {"cut", cutLength},
      {"version 1", version1},
      {"block count beyond length", tooManyBlocks},
      {"feedback without media SSRC", shortFeedback},
      {"four bytes", {0x80, 0xc9, 0x00, 0x00}},
  };
  for (const auto& [name, packet] : bad) {
    auto bytes = packet;
    EXPECT_EQ(IVideoSwitcher::RePackCmdData(bytes.data(), static_cast<int32_t>(bytes.size()), 5, 11), -1) << name;
    EXPECT_EQ(bytes, packet) << name;
  }
  EXPECT_EQ(IVideoSwitcher::RePackCmdData(nullptr, 12, 5, 11), -1);
}

// SetMediaDataSsrc keeps the spatial id and refuses what is not RTP.
TEST(VideoSwitcherTest, SetMediaDataSsrcMovesTheUserAndKeepsTheLayer) {
  for (uint32_t layer : {0u, 2u, kSwitchedLayer}) {
    auto packet = LayerPacket(99, layer, true, 7, 1234);
    auto before = packet;
    ASSERT_EQ(IVideoSwitcher::SetMediaDataSsrc(packet.data(), static_cast<int32_t>(packet.size()), 11), 0);
    auto parsed = rtp::ParseRtp(packet.data(), packet.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.ssrc, SvcLayerSsrc(11, static_cast<int32_t>(layer)));
    EXPECT_EQ(parsed->header.sequence, 7);
    EXPECT_EQ(parsed->header.timestamp, 1234u);
    EXPECT_TRUE(std::equal(packet.begin() + 12, packet.end(), before.begin() + 12)) << "payload untouched";
  }
  std::vector<uint8_t> pli;
  rtp::AppendPli(1, 2, pli);
  auto rtcp = pli;
  EXPECT_EQ(IVideoSwitcher::SetMediaDataSsrc(rtcp.data(), static_cast<int32_t>(rtcp.size()), 11), -1);
  EXPECT_EQ(rtcp, pli);
  uint8_t shortPacket[11] = {0x80, 96};
  EXPECT_EQ(IVideoSwitcher::SetMediaDataSsrc(shortPacket, sizeof shortPacket, 11), -1);
  auto v1 = LayerPacket(99, 0, true, 7, 1234);
  v1[0] = 0x40;
  EXPECT_EQ(IVideoSwitcher::SetMediaDataSsrc(v1.data(), static_cast<int32_t>(v1.size()), 11), -1);
  EXPECT_EQ(IVideoSwitcher::SetMediaDataSsrc(nullptr, 20, 11), -1);
}

}  // namespace
}  // namespace zrtc
