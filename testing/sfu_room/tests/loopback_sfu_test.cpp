// Two real SVC engines in a conference through the loopback forwarding unit,
// each over a channel of the media transport: they see each other at the
// sizes subscribed, the forwarded stream switches layers at key frames,
// follows a frame-rate cut and ends with the subscription, and ffmpeg reads
// what one of them received as one stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/loopback_sfu.h"
#include "beamora/testing/sfu_client_link.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/test_picture.h"
#include "beamora/testing/wait.h"
#include "rtp/frame_marking.h"
#include "rtp/rtp_packet.h"
#include "zrtc/video_engine.h"

namespace beamora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A conference client: its SVC engine sends and receives through its link.
class Member : public zrtc::IExtTransport, public zrtc::IVideoFrameSink, public zrtc::IEventSink {
 public:
  Member(uint32_t user, LoopbackSfu& sfu) : userId(user), link(user, Handlers()) {
    zrtc::VideoEngineConfig config;
    config.configType = 0;
    config.ssrc = user;
    config.videoType = 1;
    config.bitrate = 2500000;
    config.transport = this;
    config.frameSink = this;
    config.eventSink = this;
    zrtc::VideoConfig video;
    video.SetMaxSize(1280, 720);
    video.SetMaxFps(30);
    config.videoConfigs.push_back(video);
    engine = zrtc::IVideoEngine::Create(config);
    connected = engine && link.Connect(sfu);
  }
  ~Member() override {
    if (engine) engine->Stop();
    link.Close();
  }

  SfuClientLink::Handlers Handlers() {
    SfuClientLink::Handlers h;
    h.joined = [this](int32_t result, uint16_t) { Record([&] { joinResults.push_back(result); }); };
    h.subscribed = [this](int32_t result, uint16_t ccid) {
      Record([&] {
        subscribeResults.push_back(result);
        subscribeCcids.push_back(ccid);
      });
    };
    h.selfSubscribe = [this](uint8_t mask, const std::vector<SfuWanted>&) { engine->SetSendLayers(mask); };
    h.left = [this](uint32_t id) { Record([&] { left.push_back(id); }); };
    h.rtp = [this](const uint8_t* data, size_t size) {
      Record([&] { received.emplace_back(data, data + size); });
      engine->InputRtp(data, static_cast<int32_t>(size));
    };
    h.rtcp = [this](const uint8_t* data, size_t size) { engine->InputRtcp(data, static_cast<int32_t>(size)); };
    return h;
  }
  template <typename F>
  void Record(F&& f) {
    std::lock_guard lock(mutex);
    f();
  }

  bool SendData(const uint8_t* data, int32_t length) override { return SendData(data, length, {}); }
  bool SendData(const uint8_t* data, int32_t length, const zrtc::PacketOptions& options) override {
    return link.SendRtp(data, static_cast<size_t>(length), options.temporalId);
  }
  bool SendSignal(const uint8_t* data, int32_t length) override {
    return link.SendRtcp(data, static_cast<size_t>(length));
  }
  bool OnFrame(int32_t user, zrtc::IVideoFrame* frame) override {
    std::lock_guard lock(mutex);
    frames[user].push_back(frame->GetWidth() * 10000 + frame->GetHeight());
    return true;
  }
  bool OnCursor(int32_t, zrtc::ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, zrtc::IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, zrtc::IRecvCursorInfo*) override { return false; }
  void OnEvent(uint32_t, int, const void*) override {}

  size_t FramesOf(int32_t user, int width, int height) {
    std::lock_guard lock(mutex);
    const auto& f = frames[user];
    return static_cast<size_t>(std::count(f.begin(), f.end(), width * 10000 + height));
  }
  size_t Received() {
    std::lock_guard lock(mutex);
    return received.size();
  }
  std::vector<int> SendWidths() {
    std::vector<zrtc::ChannelStats> layers;
    engine->GetSendLayerStats(layers);
    std::vector<int> widths;
    for (const auto& l : layers) widths.push_back(l.width);
    return widths;
  }
  zrtc::JoinDesc Join() const {
    zrtc::JoinDesc join;
    join.maxBps = 2500000;
    join.maxWidth = 1280;
    join.maxHeight = 720;
    join.userId = userId;
    join.direction = 3;
    return join;
  }

  const uint32_t userId;
  SfuClientLink link;
  std::shared_ptr<zrtc::IVideoEngine> engine;
  bool connected = false;
  std::mutex mutex;
  std::vector<int32_t> joinResults, subscribeResults;
  std::vector<uint16_t> subscribeCcids;
  std::vector<uint32_t> left;
  std::vector<std::vector<uint8_t>> received;
  std::map<int32_t, std::vector<int>> frames;  // width·10000 + height
};

zrtc::SubDesc Sub(uint32_t user, int width, int height, int fps) {
  zrtc::SubDesc s;
  s.userId = user;
  s.width = static_cast<uint16_t>(width);
  s.height = static_cast<uint16_t>(height);
  s.fps = static_cast<uint8_t>(fps);
  return s;
}

struct Conference {
  // Camera pictures at about 30 a second into both engines until `done`
  // holds or `limit` passed.
  bool Run(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitUntil(
        [&] {
          if (Clock::now() >= next) {
            next += std::chrono::milliseconds(33);
            Picture picture(1280, 720, n++);
            a.engine->SendVideoFrame(&picture);
            b.engine->SendVideoFrame(&picture);
          }
          return done();
        },
        limit);
  }
  // True once B received nothing for `quiet` while both keep sending.
  bool RunUntilQuiet(std::chrono::milliseconds quiet) {
    size_t last = b.Received();
    auto since = Clock::now();
    return Run([&] {
      if (b.Received() != last) {
        last = b.Received();
        since = Clock::now();
      }
      return Clock::now() - since >= quiet;
    });
  }

  LoopbackSfu sfu;
  Member a{11, sfu};
  Member b{22, sfu};
  Clock::time_point next = Clock::now();
  int n = 0;
};

struct PictureMark {
  uint32_t timestamp;
  int temporalId;
};

// The pictures of spatial layer `layer` among `packets`.
std::vector<PictureMark> Pictures(const std::vector<std::vector<uint8_t>>& packets, size_t from, size_t to,
                                  int layer) {
  std::vector<PictureMark> out;
  for (size_t i = from; i < to && i < packets.size(); ++i) {
    auto p = rtp::ParseRtp(packets[i].data(), packets[i].size());
    auto m = p ? rtp::FindFrameMarking(*p) : std::nullopt;
    if (m && m->start && m->layerId == layer) out.push_back({p->header.timestamp, m->temporalId});
  }
  return out;
}

TEST(LoopbackSfuTest, TwoEnginesSeeEachOtherAndFollowTheirSubscriptions) {
  BEAMORA_REQUIRE_FFMPEG();
  Conference c;
  ASSERT_TRUE(c.a.connected && c.b.connected);
  ASSERT_TRUE(c.a.link.Join(c.a.Join()));
  ASSERT_TRUE(c.b.link.Join(c.b.Join()));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard la(c.a.mutex), lb(c.b.mutex);
    return c.a.joinResults == std::vector<int32_t>{0} && c.b.joinResults == std::vector<int32_t>{0};
  }));

  // See each other.
  ASSERT_TRUE(c.b.link.Subscribe({Sub(11, 1280, 720, 30)}));
  ASSERT_TRUE(c.a.link.Subscribe({Sub(22, 640, 360, 30)}));
  ASSERT_TRUE(c.Run([&] { return c.b.FramesOf(11, 1280, 720) >= 30 && c.a.FramesOf(22, 640, 360) >= 30; }));
  EXPECT_EQ(c.a.FramesOf(22, 1280, 720), 0u);
  const auto layers = c.sfu.SourceLayers(11);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].width, 320);
  EXPECT_EQ(layers[0].height, 180);
  EXPECT_EQ(layers[1].width, 640);
  EXPECT_EQ(layers[2].height, 720);
  EXPECT_GT(layers[2].fps, 0);
  EXPECT_EQ(c.sfu.WantedMask(22), 0b010);  // A wants B's middle layer only
  // The unit's channels report their send estimates; nobody else has one.
  EXPECT_GT(c.sfu.EstimateTo(11), 0u);
  EXPECT_GT(c.sfu.EstimateTo(22), 0u);
  EXPECT_EQ(c.sfu.EstimateTo(33), 0u);
  ASSERT_TRUE(c.Run([&] { return c.b.SendWidths() == std::vector<int>{640}; }));

  // Switch down: A keeps only the layers someone wants.
  ASSERT_TRUE(c.b.link.Subscribe({Sub(11, 320, 180, 30)}));
  ASSERT_TRUE(c.Run([&] { return c.b.FramesOf(11, 320, 180) >= 15 && c.a.SendWidths() == std::vector<int>{320}; }));
  EXPECT_EQ(c.sfu.WantedMask(11), 0b001);

  // Temporal cut.
  ASSERT_TRUE(c.b.link.Subscribe({Sub(11, 640, 360, 15)}));
  // The upper temporal layer is cut only while the layer's whole rate is
  // above the 15 asked for: a loaded machine may encode fewer pictures.
  auto middleRate = [&] {
    const auto layers = c.sfu.SourceLayers(11);
    return layers.size() > 1 ? layers[1].fps : 0;
  };
  ASSERT_TRUE(c.Run([&] { return c.b.FramesOf(11, 640, 360) >= 5; }));
  const size_t cutFrom = c.b.Received();
  const int rateFrom = middleRate();
  ASSERT_TRUE(c.Run([&] { return c.b.FramesOf(11, 640, 360) >= 35; }));
  const size_t cutTo = c.b.Received();
  const int cutFullRate = std::min(rateFrom, middleRate());

  // Switch up.
  const size_t before = c.b.FramesOf(11, 1280, 720);
  ASSERT_TRUE(c.b.link.Subscribe({Sub(11, 1280, 720, 30)}));
  ASSERT_TRUE(c.Run([&] { return c.b.FramesOf(11, 1280, 720) >= before + 5; }));
  const size_t fullFrom = c.b.Received();
  ASSERT_TRUE(c.Run([&] { return c.b.FramesOf(11, 1280, 720) >= before + 35; }));
  const size_t fullTo = c.b.Received();

  // Unsubscribe: nothing more of A reaches B, and A sends nothing nobody wants.
  ASSERT_TRUE(c.b.link.Subscribe({}, {11}));
  ASSERT_TRUE(c.RunUntilQuiet(std::chrono::milliseconds(500)));
  EXPECT_EQ(c.sfu.WantedMask(11), 0);
  ASSERT_TRUE(c.Run([&] { return c.a.SendWidths().empty(); }));
  std::vector<std::vector<uint8_t>> atB;
  {
    std::lock_guard lock(c.b.mutex);
    atB = c.b.received;
    EXPECT_EQ(c.b.subscribeResults, std::vector<int32_t>(5, 0));
  }

  // Leave.
  ASSERT_TRUE(c.b.link.Leave());
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(c.a.mutex);
    return c.a.left == std::vector<uint32_t>{22};
  }));
  EXPECT_EQ(c.sfu.Left(), std::vector<uint32_t>{22});

  // The cut keeps only the base temporal layer (checked per packet below),
  // at most 15 pictures a second, while the full stream has pictures of the
  // upper one. Rates are not compared: a loaded machine encodes fewer
  // pictures a second, and not evenly over the two windows.
  const auto cut = Pictures(atB, cutFrom, cutTo, 1);
  const auto full = Pictures(atB, fullFrom, fullTo, 2);
  ASSERT_GE(cut.size(), 20u);
  ASSERT_GE(full.size(), 20u);
  const double cutSeconds = static_cast<uint32_t>(cut.back().timestamp - cut.front().timestamp) / 90000.0;
  const double cutRate = static_cast<double>(cut.size() - 1) / cutSeconds;
  EXPECT_LE(cutRate, 15 * 1.15);
  EXPECT_GT(std::count_if(full.begin(), full.end(), [](const PictureMark& m) { return m.temporalId == 1; }), 0);
  for (size_t i = cutFrom; i < cutTo && cutFullRate > 15; ++i) {
    auto p = rtp::ParseRtp(atB[i].data(), atB[i].size());
    auto m = p ? rtp::FindFrameMarking(*p) : std::nullopt;
    if (m && m->layerId == 1) {
      EXPECT_EQ(m->temporalId, 0) << "the layer's whole rate " << cutFullRate;
    }
  }

  size_t pictures = 0;
  for (const auto& p : atB) {
    auto parsed = rtp::ParseRtp(p.data(), p.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.ssrc, 11u * 16 + LoopbackSfu::kForwardedLayer);
    pictures += parsed->header.marker;
  }
  TempDir dir("loopback_sfu");
  const std::string h264 = (dir.path / "a.h264").string();
  auto ffmpeg = FfmpegReceiveH264(atB, {}, static_cast<int>(pictures), dir.path, h264);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  auto probe = ProbeH264(h264);
  ASSERT_GE(probe.frames.size(), pictures * 95 / 100) << probe.framesOutput;
  EXPECT_TRUE(probe.FirstIsKey());
  std::vector<int> widths;
  for (const auto& f : probe.frames) {
    if (!widths.empty() && widths.back() == f.width) continue;
    widths.push_back(f.width);
    EXPECT_TRUE(f.key) << "size change to " << f.width << " without a key frame";
  }
  EXPECT_EQ(widths, (std::vector<int>{1280, 320, 640, 1280}));
}

// What a client may not do: join as someone else or twice, or send another
// user's layers; junk on the signal path is dropped and the channel goes on.
// A refused user's subscriptions are answered one by one with the result
// and the user as ccid; the rest of the message has its usual answer, and a
// message of refused subscriptions alone has no other.
TEST(LoopbackSfuTest, RefusedSubscriptionsAreAnsweredOnTheirOwn) {
  Conference c;
  ASSERT_TRUE(c.a.connected && c.b.connected);
  ASSERT_TRUE(c.a.link.Join(c.a.Join()));
  ASSERT_TRUE(c.b.link.Join(c.b.Join()));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lb(c.b.mutex);
    return c.b.joinResults == std::vector<int32_t>{0};
  }));
  c.sfu.RefuseSubscriptionsOf(33, 1007);
  auto answers = [&] {
    std::lock_guard lock(c.b.mutex);
    std::vector<std::pair<int32_t, uint16_t>> out;
    for (size_t i = 0; i < c.b.subscribeResults.size(); ++i) {
      out.push_back({c.b.subscribeResults[i], c.b.subscribeCcids[i]});
    }
    return out;
  };
  ASSERT_TRUE(c.b.link.Subscribe({Sub(11, 640, 360, 30), Sub(33, 640, 360, 30)}));
  ASSERT_TRUE(WaitUntil([&] { return answers().size() == 2; }));
  ASSERT_TRUE(c.b.link.Subscribe({Sub(33, 320, 180, 30)}));
  ASSERT_TRUE(WaitUntil([&] { return answers().size() >= 3; }));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return answers().size() > 3; }, std::chrono::milliseconds(300)));
  EXPECT_EQ(answers(), (std::vector<std::pair<int32_t, uint16_t>>{{1007, 33}, {0, 0}, {1007, 33}}));
}

TEST(LoopbackSfuTest, ClientsAreHeldToTheirOwnUser) {
  LoopbackSfu sfu;
  std::mutex mutex;
  std::map<uint32_t, std::vector<int32_t>> joins;
  std::vector<int32_t> answers;
  size_t media = 0;
  auto handlers = [&](uint32_t user) {
    SfuClientLink::Handlers h;
    h.joined = [&, user](int32_t result, uint16_t) {
      std::lock_guard lock(mutex);
      joins[user].push_back(result);
    };
    h.subscribed = [&](int32_t result, uint16_t) {
      std::lock_guard lock(mutex);
      answers.push_back(result);
    };
    h.rtp = [&](const uint8_t*, size_t) {
      std::lock_guard lock(mutex);
      ++media;
    };
    return h;
  };
  SfuClientLink x(33, handlers(33)), twin(33, handlers(330)), r(44, handlers(44));
  ASSERT_TRUE(x.Connect(sfu) && twin.Connect(sfu) && r.Connect(sfu));
  zrtc::JoinDesc join;
  join.userId = 34;  // not the sender
  ASSERT_TRUE(x.Join(join));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return joins[33] == std::vector<int32_t>{-1};
  }));
  join.userId = 33;
  ASSERT_TRUE(x.Join(join));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return joins[33] == std::vector<int32_t>{-1, 0};
  }));
  ASSERT_TRUE(twin.Join(join));
  join.userId = 44;
  ASSERT_TRUE(r.Join(join));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return joins[330] == std::vector<int32_t>{-1} && joins[44] == std::vector<int32_t>{0};
  }));
  EXPECT_EQ(sfu.Joined(), (std::vector<uint32_t>{33, 44}));

  const uint8_t junk[] = {0x03, 0x01, 0xff, 0xff, 0, 0, 0, 0};
  ASSERT_TRUE(r.SendRtcp(junk, sizeof junk));
  ASSERT_TRUE(r.Subscribe({Sub(11, 1280, 720, 30)}));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return answers == std::vector<int32_t>{0};
  }));
  // X sends an IDR start in user 11's name.
  uint8_t fm[rtp::kFrameMarkingSize];
  rtp::WriteFrameMarking({true, true, true, false, false, 0, 0, 0}, fm);
  const rtp::ExtensionElement element{rtp::kFrameMarkingExtensionId, fm, sizeof fm};
  for (uint16_t seq = 0; seq < 10; ++seq) {
    std::vector<uint8_t> packet;
    rtp::WriteRtpHeader({true, 96, seq, seq * 3000u, 11 * 16}, {&element, 1}, packet);
    packet.push_back(0x65);
    ASSERT_TRUE(x.SendRtp(packet.data(), packet.size(), 0));
  }
  EXPECT_TRUE(StaysFalse(
      [&] {
        std::lock_guard lock(mutex);
        return media > 0;
      },
      std::chrono::milliseconds(300)));
  EXPECT_TRUE(sfu.SourceLayers(11).empty());
  EXPECT_EQ(sfu.ForwardedTo(44), 0u);
}

}  // namespace
}  // namespace beamora::testing
