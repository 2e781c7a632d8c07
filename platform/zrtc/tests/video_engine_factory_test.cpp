/*
 * Checks how IVideoEngine::Create picks an engine from the configuration, and how the fake engine
 * behaves when a test puts it in that place. A live FakeVideoEngineFactory takes over Create until
 * it is destroyed, after which the real engine is built again. The fake itself is driven from both
 * ends: calls into it are recorded and answered from a script, and its Fire methods push data out
 * to the Sinks object until ReleaseResources cuts them off.
 */
#include <gtest/gtest.h>

#include <thread>

#include "beamora/testing/zrtc_video_fake.h"
#include "engine_log.h"
#include "zrtc/video_engine.h"

namespace zrtc {
namespace {

using beamora::testing::FakeVideoEngine;
using beamora::testing::FakeVideoEngineFactory;

// Plays the transport, the frame sink and the event sink at once. Each callback overwrites what
// the one before it stored, and no lock guards the fields, so read them only when the firing
// thread is done.
class Sinks : public IExtTransport, public IVideoFrameSink, public IEventSink {
 public:
  bool SendData(const uint8_t* data, int32_t length) override {
    rtp.assign(data, data + length);
    rtpThread = std::this_thread::get_id();
    return true;
  }
  bool SendSignal(const uint8_t* data, int32_t length) override {
    rtcp.assign(data, data + length);
    // Differs from SendData on purpose of the checks: a false from FireSendSignal can then be told
    // from a fixed success.
    return false;
  }
  bool OnFrame(int32_t userId, IVideoFrame* frame) override {
    frameUser = userId;
    lastFrame = frame;
    return true;
  }
  bool OnCursor(int32_t, ICursorFrame*) override { return false; }
  bool OnRemoteStream(int32_t, IRecvStreamData*) override { return false; }
  bool OnRemoteStreamCursor(int32_t, IRecvCursorInfo*) override { return false; }
  bool OnEncodedFrame(int32_t, IVideoEncodedFrame* frame) override {
    encoded.assign(frame->GetData(), frame->GetData() + frame->GetDataSize());
    encodedSize = {frame->GetWidth(), frame->GetHeight(), frame->GetCodecType()};
    return true;
  }
  void OnEvent(uint32_t id, int size, const void* data) override {
    eventId = id;
    // The size is in bytes: the three values 1280, 720, 15 arrive as 12, and 12 / 4 gives three
    // entries again.
    eventPayload.assign(static_cast<const int32_t*>(data), static_cast<const int32_t*>(data) + size / 4);
  }

  std::vector<uint8_t> rtp, rtcp, encoded;
  std::thread::id rtpThread;
  int32_t frameUser = -1;
  IVideoFrame* lastFrame = nullptr;
  std::vector<int32_t> encodedSize;
  uint32_t eventId = 0;
  std::vector<int32_t> eventPayload;
};

TEST(VideoEngineCreateTest, ConfigTypeDecidesTheEngine) {
  EngineLog log;
  VideoEngineConfig config;
  config.configType = 0;
  EXPECT_EQ(IVideoEngine::Create(config), nullptr);
  EXPECT_EQ(log.Count("[zrtc] SVC engine needs a transport"), 1u);  // conference layers need a network
  config.configType = 7;
  EXPECT_EQ(IVideoEngine::Create(config), nullptr);
  config.configType = 1;
  auto engine = IVideoEngine::Create(config);
  ASSERT_NE(engine, nullptr);
  // The cast yields null for any engine that is not the fake; no fake factory lives in this test.
  EXPECT_EQ(dynamic_cast<FakeVideoEngine*>(engine.get()), nullptr);
}

TEST(VideoEngineCreateTest, TheFakeFactoryStandsInWhileItLives) {
  VideoEngineConfig config;
  config.ssrc = 77;
  {
    // The block sets the factory's lifetime: the Create after the closing brace must reach the
    // real engine again.
    FakeVideoEngineFactory factory;
    // Only one factory may live at a time. The refused second one must leave the first in charge,
    // which the next Create calls show.
    EXPECT_THROW(FakeVideoEngineFactory second, std::logic_error);
    auto a = IVideoEngine::Create(config);
    config.configType = 0;  // the factory decides, also for configurations the engine refuses
    auto b = IVideoEngine::Create(config);
    factory.FailCreate(true);
    EXPECT_EQ(IVideoEngine::Create(config), nullptr);
    ASSERT_EQ(factory.Engines().size(), 2u);
    // The failed Create counts as a call but adds no engine, hence three calls and two engines.
    EXPECT_EQ(factory.CreateCalls(), 3u);
    EXPECT_EQ(factory.Engines()[0], a);
    EXPECT_EQ(factory.Last(), b);
    EXPECT_EQ(factory.Last()->Config().ssrc, 77u);
    EXPECT_EQ(factory.Last()->Config().configType, 0);
  }
  // Type 1 again, because the real engine refuses type 0 without a transport.
  config.configType = 1;
  auto real = IVideoEngine::Create(config);
  EXPECT_EQ(dynamic_cast<FakeVideoEngine*>(real.get()), nullptr);
}

TEST(FakeVideoEngineTest, RecordsCallsAndAnswersWhatWasScripted) {
  FakeVideoEngine engine{VideoEngineConfig{}};
  StreamDesc desc;
  desc.localSsrc = 5;
  desc.remoteSsrc = 6;
  desc.direction = 3;
  desc.sendKeys.rtpSuite = kSrtpAesCm128HmacSha1_80;
  // Results are scripted by method name; the call is still recorded, and its description kept,
  // when the answer is an error.
  engine.SetResult("UpdateStreamDesc", -3);
  ChannelStats stats;
  stats.kbps = 1234;
  engine.SetSendStats(stats);
  engine.SetResult("GetRecvChannelStats", 1);

  const uint8_t packet[] = {0x80, 0x60, 1, 2};
  EXPECT_EQ(engine.UpdateStreamDesc(desc), -3);
  EXPECT_EQ(engine.UpdateBandwidth(300000, 1), 0);
  EXPECT_EQ(engine.InputRtp(packet, 4), 0);
  EXPECT_EQ(engine.RequestRecvKeyFrame(6), 0);
  ChannelStats out;
  EXPECT_EQ(engine.GetSendChannelStats(out), 0);
  EXPECT_EQ(out.kbps, 1234);
  ChannelStats untouched;
  // A marker value: a nonzero scripted result must leave the caller's struct unwritten, so -1 has
  // to survive.
  untouched.kbps = -1;
  EXPECT_EQ(engine.GetRecvChannelStats(2, untouched), 1);
  EXPECT_EQ(untouched.kbps, -1);
  engine.Stop();
  engine.StopTransport();
  engine.ReleaseStreams();
  engine.ReleaseResources();

  // Names come in call order, and the scripting calls SetResult and SetSendStats do not appear
  // among them.
  EXPECT_EQ(engine.CallNames(),
            (std::vector<std::string>{"UpdateStreamDesc", "UpdateBandwidth", "InputRtp", "RequestRecvKeyFrame",
                                      "GetSendChannelStats", "GetRecvChannelStats", "Stop", "StopTransport",
                                      "ReleaseStreams", "ReleaseResources"}));
  // The arguments are flattened to localSsrc, remoteSsrc and direction.
  EXPECT_EQ(engine.CallsNamed("UpdateStreamDesc")[0].args, (std::vector<int64_t>{5, 6, 3}));
  EXPECT_EQ(engine.StreamDescs().at(0).sendKeys.rtpSuite, kSrtpAesCm128HmacSha1_80);
  EXPECT_EQ(engine.CallsNamed("UpdateBandwidth")[0].args, (std::vector<int64_t>{300000, 1}));
  EXPECT_EQ(engine.CallsNamed("InputRtp")[0].bytes, std::vector<uint8_t>(packet, packet + 4));
  // Only the input argument is recorded, not the stats output.
  EXPECT_EQ(engine.CallsNamed("GetRecvChannelStats")[0].args, (std::vector<int64_t>{2}));
  EXPECT_TRUE(engine.Released());
}

TEST(FakeVideoEngineTest, FiresCallbacksOnTheCallersThreadUntilReleased) {
  Sinks sinks;
  VideoEngineConfig config;
  config.transport = &sinks;
  config.frameSink = &sinks;
  config.eventSink = &sinks;
  FakeVideoEngine engine(config);
  const std::vector<uint8_t> packet{0x80, 0x60, 9};
  std::thread::id worker;
  FakeVideoEngine::RunOnThread([&] {
    // Taken inside the thread so that the id seen by SendData can be compared with it afterwards.
    worker = std::this_thread::get_id();
    EXPECT_TRUE(engine.FireSendData(packet));
  });
  EXPECT_EQ(sinks.rtp, packet);
  EXPECT_EQ(sinks.rtpThread, worker);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_FALSE(engine.FireSendSignal(packet));  // the transport's own answer
  EXPECT_EQ(sinks.rtcp, packet);
  EXPECT_TRUE(engine.FireEvent(kEventCaptureRequired, {1280, 720, 15}));
  EXPECT_EQ(sinks.eventId, kEventCaptureRequired);
  EXPECT_EQ(sinks.eventPayload, (std::vector<int32_t>{1280, 720, 15}));
  const std::vector<uint8_t> unit{0, 0, 0, 1, 0x65, 0x88};
  EXPECT_TRUE(engine.FireEncodedFrame(0, unit, 640, 360));
  EXPECT_EQ(sinks.encoded, unit);
  EXPECT_EQ(sinks.encodedSize, (std::vector<int32_t>{640, 360, 2}));
  // A null frame is passed on as it is, since OnFrame stores the pointer without reading through
  // it.
  EXPECT_TRUE(engine.FireFrame(3, nullptr));
  EXPECT_EQ(sinks.frameUser, 3);

  engine.ReleaseResources();
  // Emptied first, so that a delivery after the release would show up in the last check of rtp.
  sinks.rtp.clear();
  EXPECT_FALSE(engine.FireSendData(packet));
  EXPECT_FALSE(engine.FireEvent(kEventBroken, {}));
  EXPECT_TRUE(sinks.rtp.empty());

  // With no sinks configured there is nobody to call, and firing answers false.
  FakeVideoEngine bare{VideoEngineConfig{}};
  EXPECT_FALSE(bare.FireSendData(packet));
  EXPECT_FALSE(bare.FireFrame(0, nullptr));
}

}  // namespace
}  // namespace zrtc
