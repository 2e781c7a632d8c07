/*
 * Runs a live video engine into one SfuForwarder and checks the stream that comes out, then tries
 * a second forwarder on handmade packets. Source closes the loop: engine packets enter the
 * forwarder in SendData, those let through are stored, and key-frame requests go back to the
 * engine. Engine callbacks and the test body share the forwarder, the stored packets and the
 * picture count under one mutex. A subscription has to come before feeding, because without one
 * nothing is forwarded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/sfu_forwarder.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/test_picture.h"
#include "beamora/testing/wait.h"
#include "rtp/frame_marking.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "zrtc/video_engine.h"
#include "zrtc/video_frame.h"

namespace beamora::testing {
namespace {

// A sending engine whose packets go through one receiver's forwarder; the
// forwarder's key-frame needs come back to the engine as PLI.
class Source : public zrtc::IExtTransport, public zrtc::IVideoFrameSink, public zrtc::IEventSink {
 public:
  Source() : forwarder(0x5151, 2, [this](uint32_t ssrc) { Pli(ssrc); }) {
    zrtc::VideoEngineConfig config;
    config.configType = 0;
    config.ssrc = 11;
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
    // The order gives the layer numbers the tests use: 0 is 320x180, 1 is 640x360 and 2 is
    // 1280x720.
    forwarder.SetSourceLayers({{320, 180, 30}, {640, 360, 30}, {1280, 720, 30}});
  }
  ~Source() override {
    // Stopped before any member is destroyed, because the engine's packets arrive in SendData,
    // which uses the mutex and the forwarder.
    if (engine) engine->Stop();
  }

  bool SendData(const uint8_t* data, int32_t length) override {
    std::lock_guard lock(mutex);
    if (auto out = forwarder.Forward(data, static_cast<size_t>(length))) {
      // The top bit of the second RTP byte is the marker, set on a picture's last packet, so this
      // counts whole pictures rather than packets.
      pictures += (out->at(1) & 0x80) != 0;
      forwarded.push_back(std::move(*out));
    }
    // True for dropped packets as well: a layer the receiver does not want is no send failure for
    // the engine.
    return true;
  }
  bool SendSignal(const uint8_t*, int32_t) override { return true; }
  bool OnFrame(int32_t, zrtc::IVideoFrame*) override { return false; }
  bool OnCursor(int32_t, zrtc::ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, zrtc::IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, zrtc::IRecvCursorInfo*) override { return false; }
  void OnEvent(uint32_t, int, const void*) override {}

  // Takes no lock itself: SendData and Subscribe call the forwarder with the mutex held, and
  // locking it again from a callback made there would deadlock.
  void Pli(uint32_t ssrc) {
    std::vector<uint8_t> pli;
    rtp::AppendPli(0x5151, ssrc, pli);
    plis.push_back(ssrc);
    engine->InputRtcp(pli.data(), static_cast<int32_t>(pli.size()));
  }
  void Subscribe(int w, int h, int fps) {
    std::lock_guard lock(mutex);
    forwarder.Subscribe(w, h, fps);
  }
  // Pictures fed at about 30 a second until `more` pictures were forwarded
  // on `layer` since the call.
  bool FeedUntil(int layer, int more) {
    size_t start;
    {
      std::lock_guard lock(mutex);
      start = pictures;
    }
    auto next = std::chrono::steady_clock::now();
    return WaitUntil(
        [&] {
          if (std::chrono::steady_clock::now() >= next) {
            // Stepping from the planned time, not from now, lets a late poll catch up and keeps
            // the average rate.
            next += std::chrono::milliseconds(33);
            Picture picture(1280, 720, n++);
            engine->SendVideoFrame(&picture);
          }
          // Locked only after the picture is handed over, since SendData needs the same mutex if
          // the engine calls it meanwhile.
          std::lock_guard lock(mutex);
          if (forwarder.CurrentLayer() != layer) {
            // Pictures forwarded before the switch do not count. If 130 have passed when the layer
            // becomes current, a call for 20 more ends at 150.
            start = pictures;
            return false;
          }
          return pictures >= start + static_cast<size_t>(more);
        },
        std::chrono::seconds(20));
  }

  std::mutex mutex;
  SfuForwarder forwarder;
  std::shared_ptr<zrtc::IVideoEngine> engine;
  std::vector<std::vector<uint8_t>> forwarded;
  std::vector<uint32_t> plis;
  size_t pictures = 0;
  int n = 0;
};

// One receiver's stream through subscription changes: down to 320x180, a
// temporal cut at 640x360 and 15 fps, back up to 1280x720. ffmpeg reads it
// as one stream whose size changes at key frames.
TEST(SfuForwarderTest, SubscriptionChangesKeepOneStreamADecoderReads) {
  BEAMORA_REQUIRE_FFMPEG();
  Source source;
  ASSERT_TRUE(source.engine);
  source.Subscribe(1280, 720, 30);
  ASSERT_TRUE(source.FeedUntil(2, 30));
  source.Subscribe(320, 180, 30);
  ASSERT_TRUE(source.FeedUntil(0, 30));
  size_t cutFrom;
  {
    std::lock_guard lock(source.mutex);
    // Calls the forwarder directly because the lock is already held. Subscribing and noting
    // cutFrom under one lock keeps any packet from slipping in between. The layer is declared at
    // 30 fps, so asking for 15 leaves only temporal layer 0.
    source.forwarder.Subscribe(640, 360, 15);
    EXPECT_EQ(source.forwarder.MaxTemporalId(), 0);
    cutFrom = source.forwarded.size();
  }
  ASSERT_TRUE(source.FeedUntil(1, 20));
  size_t cutTo;
  {
    std::lock_guard lock(source.mutex);
    // Noted before the full rate is asked for again, so the checked range ends where the cut does.
    cutTo = source.forwarded.size();
    source.forwarder.Subscribe(1280, 720, 30);
  }
  ASSERT_TRUE(source.FeedUntil(2, 20));
  source.engine->Stop();

  std::vector<std::vector<uint8_t>> out;
  size_t pictures;
  {
    std::lock_guard lock(source.mutex);
    out = source.forwarded;
    pictures = source.pictures;
    // A layer's SSRC is the engine's 11 times 16 plus the layer number, so 176 and 177 are layers
    // 0 and 1: switching to each must have requested a key frame.
    EXPECT_NE(std::find(source.plis.begin(), source.plis.end(), 176u), source.plis.end());
    EXPECT_NE(std::find(source.plis.begin(), source.plis.end(), 177u), source.plis.end());
  }
  uint16_t sequence = 0;
  size_t index = 0;
  for (const auto& p : out) {
    auto parsed = rtp::ParseRtp(p.data(), p.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.ssrc, 0x5151u);
    if (index > 0) {
      // Numbers must run on without a gap across layer switches. The cast makes 0 the successor of
      // 65535.
      EXPECT_EQ(parsed->header.sequence, static_cast<uint16_t>(sequence + 1));
    }
    sequence = parsed->header.sequence;
    auto m = rtp::FindFrameMarking(*parsed);
    ASSERT_TRUE(m);
    // Layer 0 may still be forwarded after cutFrom, until layer 1 takes over, so only packets of
    // layer 1 are held to the cut.
    if (index >= cutFrom && index < cutTo && m->layerId == 1) {
      EXPECT_EQ(m->temporalId, 0);
    }
    ++index;
  }

  TempDir dir("sfu_forwarder");
  const std::string h264 = (dir.path / "forwarded.h264").string();
  auto ffmpeg = FfmpegReceiveH264(out, {}, static_cast<int>(pictures), dir.path, h264);
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
  auto probe = ProbeH264(h264);
  // Up to about 5% of the pictures may be missing after the trip through ffmpeg: 200 sent need at
  // least 190 read.
  ASSERT_GE(probe.frames.size(), pictures * 95 / 100) << probe.framesOutput;
  EXPECT_TRUE(probe.FirstIsKey());
  // Sizes in the order subscribed, each change at a key frame.
  std::vector<int> widths;
  for (const auto& f : probe.frames) {
    // Runs of one width collapse into a single entry, so a return to 1280 shows up as a second
    // 1280.
    if (widths.empty() || widths.back() != f.width) {
      widths.push_back(f.width);
      EXPECT_TRUE(f.key) << "size change to " << f.width << " without a key frame";
    }
  }
  EXPECT_EQ(widths, (std::vector<int>{1280, 320, 640, 1280}));
}

TEST(SfuForwarderTest, NothingPassesWithoutASubscriptionOrAMark) {
  std::vector<uint32_t> plis;
  SfuForwarder forwarder(7, 2, [&](uint32_t ssrc) { plis.push_back(ssrc); });
  forwarder.SetSourceLayers({{320, 180, 30}, {640, 360, 30}});
  uint8_t fm[rtp::kFrameMarkingSize];
  rtp::WriteFrameMarking({true, true, true, false, false, 0, 0, 0}, fm);
  const rtp::ExtensionElement element{rtp::kFrameMarkingExtensionId, fm, sizeof fm};
  std::vector<uint8_t> marked, plain;
  rtp::WriteRtpHeader({true, 96, 1, 3000, 176}, {&element, 1}, marked);
  // Same header fields and payload as the marked packet, so only the missing frame marking can
  // explain a refusal.
  rtp::WriteRtpHeader({true, 96, 1, 3000, 176}, {}, plain);
  marked.push_back(0x65);
  plain.push_back(0x65);
  EXPECT_FALSE(forwarder.Forward(marked.data(), marked.size()));  // not subscribed
  forwarder.Subscribe(100, 100, 30);                              // smaller than every layer: the smallest
  EXPECT_EQ(forwarder.TargetLayer(), 0);
  EXPECT_FALSE(forwarder.Forward(plain.data(), plain.size()));
  auto out = forwarder.Forward(marked.data(), marked.size());
  ASSERT_TRUE(out);
  // Byte 11 is the low byte of the SSRC: the source's 176 has been rewritten to the forwarder's
  // own 7.
  EXPECT_EQ((*out)[11], 7);
  // Two bytes of a fixed header that takes twelve.
  const uint8_t junk[] = {0x80, 0x60};
  EXPECT_FALSE(forwarder.Forward(junk, sizeof junk));
  // A zero size ends the subscription: the packet that passed a moment ago is refused and no layer
  // is current.
  forwarder.Subscribe(0, 0, 0);
  EXPECT_FALSE(forwarder.Forward(marked.data(), marked.size()));
  EXPECT_EQ(forwarder.CurrentLayer(), -1);
}

}  // namespace
}  // namespace beamora::testing
