// The AVC and custom sessions, the receive sink and the session manager over
// the scripted RTC engine.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/drain.h"
#include "cast_stream_info.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "beamora/testing/zrtc_video_fake.h"
#include "fake_camera_device.h"
#include "fake_engine_frame.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/entry2/entry2.h"
#include "marl/video/engine/zrtc_avc_engine.h"
#include "marl/video/session/avc_session.h"
#include "marl/video/session/custom_session.h"
#include "marl/video/session/session_manager.h"
#include "marl/video/session/video_sink.h"

namespace marl::business::talk::media::video {
namespace {

using beamora::testing::FakeVideoEngine;
using beamora::testing::FakeVideoEngineFactory;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::base::exception::MarlException;
using marl::base::threading::Fiber;
using marl::video::MediaDirection;
using marl::video::NetStreamType;
using marl::video::VideoType;

// Only the direction is set; the other start parameters keep the defaults of SessionStartParam.
SessionStartParam Param(MediaDirection direction) {
  SessionStartParam param;
  param.direction = direction;
  return param;
}

// Each test gets its own engine factory, executor, frame pool and frame manager. GoogleTest calls
// SetUp after the members are built and TearDown before they are destroyed, so the members are
// made without Entry2 and sessions are only created between the two calls.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { marl::entry2::Entry2::Create(); }
  void TearDown() override {
    // The manager goes first, so that the references it holds to sessions are dropped while Entry2
    // still exists. Left to the fixture's destructor, that would happen only after
    // Entry2::Destroy.
    manager.reset();
    marl::entry2::Entry2::Destroy();
  }

  // Builds a session for talk id 7 and calls Init, but does not start it. Init is a separate step
  // after make_shared, so a test that builds a session by hand has to call it as well. Without
  // arguments the result is a share with intact keys made of the letter s.
  std::shared_ptr<AvcSession> MakeAvc(VideoType type = VideoType::Share,
                                      const marl::video::VideoStreamInfo& info = marlvideo_test::CastInfo('s')) {
    auto session = std::make_shared<AvcSession>(7, type, info, executor, pool, frames);
    session->Init();
    return session;
  }

  // Declared first, so it is destroyed after the executor, the pool, the frame manager and the
  // session manager.
  FakeVideoEngineFactory engines;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.video", 1);
  std::shared_ptr<VideoFrameMemoryPool> pool = std::make_shared<VideoFrameMemoryPool>();
  // The initializer reads pool, so pool has to stay declared above this member.
  std::shared_ptr<FrameManager> frames = std::make_shared<FrameManager>(pool);
  std::shared_ptr<SessionManager> manager;
};

TEST_F(SessionTest, AvcStartConfiguresTheEngineAndRelaysPackets) {
  LogCapture log;
  auto session = MakeAvc();
  EXPECT_EQ(engines.CreateCalls(), 0u);  // the engine is made by Start
  session->Start(Param(MediaDirection::Send));
  ASSERT_TRUE(session->IsStarted());
  ASSERT_EQ(engines.CreateCalls(), 1u);
  auto engine = engines.Last();
  const auto& config = engine->Config();
  EXPECT_EQ(config.configType, 1);
  // The engine has its own numbering of video types: a share is 2 here, while the session manager
  // logs the same enumerator as type=[1].
  EXPECT_EQ(config.videoType, 2);
  EXPECT_NE(config.ssrc, 0u);
  EXPECT_NE(config.transport, nullptr);
  EXPECT_NE(config.eventSink, nullptr);
  // The engine gets the session's own sink as a plain pointer, so pictures reach the signals that
  // subscribers find through GetVideoSink.
  EXPECT_EQ(config.frameSink, session->GetVideoSink().get());
  EXPECT_EQ(config.bitrate, 2000000);

  auto descs = engine->StreamDescs();
  ASSERT_EQ(descs.size(), 1u);
  const auto& desc = descs[0];
  EXPECT_EQ(desc.localSsrc, config.ssrc);
  // Directions become numbers for the engine: sending is 1 here, a receiving custom stream gets 2
  // and SendRecv gets 3 in the tests below, so both ways is the sum of the two.
  EXPECT_EQ(desc.direction, 1);
  EXPECT_EQ(desc.sendKeys.rtpSuite, 3);
  // The key arrives as Base64 text in the stream info and must reach the engine as raw bytes.
  // Thirty bytes is what AES_CM_128_HMAC_SHA1_80 takes: a 16 byte master key followed by a 14 byte
  // salt.
  EXPECT_EQ(desc.sendKeys.rtpKey, std::vector<uint8_t>(30, 's'));
  EXPECT_EQ(desc.recvKeys.rtcpSuite, 3);
  ASSERT_EQ(desc.sendCodecs.size(), 1u);
  EXPECT_EQ(desc.sendCodecs[0].params.at(zrtc::kPolicy), zrtc::kPolicyQualityPreferred);
  EXPECT_EQ(desc.sendCodecs[0].params.at(zrtc::kKeyframeInterval), "60");
  EXPECT_EQ(desc.params.at(zrtc::kKeepalivePayloadType), "127");

  std::vector<std::pair<std::vector<unsigned char>, NetStreamType>> sent;
  std::mutex mutex;
  // The slot writes to sent and locks mutex by reference. The connection is declared after both,
  // so it is destroyed before them.
  marl::base::threading::ScopedSignalConnection connection =
      session->onSendAvcNetData.Connect([&](int talk, VideoType type, const std::vector<unsigned char>& bytes,
                                            NetStreamType netType) {
        EXPECT_EQ(talk, 7);
        EXPECT_EQ(type, VideoType::Share);
        std::lock_guard<std::mutex> lock(mutex);
        sent.emplace_back(bytes, netType);
      });
  const std::vector<uint8_t> rtp{0x80, 96, 0, 1}, rtcp{0x81, 206, 0, 2};
  // The checks after this call read sent without the lock and without waiting. They rely on
  // RunOnThread returning only once the lambda has finished, and on the slot, connected without an
  // executor, running inside the Fire calls.
  FakeVideoEngine::RunOnThread([&] {
    EXPECT_TRUE(engine->FireSendData(rtp));
    EXPECT_TRUE(engine->FireSendSignal(rtcp));
  });
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, rtp);
  EXPECT_EQ(sent[0].second, NetStreamType::Data);
  EXPECT_EQ(sent[1].second, NetStreamType::Signal);

  // A second start warns and changes nothing.
  session->Start(Param(MediaDirection::Send));
  EXPECT_EQ(engines.CreateCalls(), 1u);
  EXPECT_TRUE(log.Contains("avc session is started already"));
  // Key material never reaches a log line.
  EXPECT_FALSE(log.Contains(marl::base::algorithm::Base64Encode(std::string(30, 's'))));
}

// The net type alone picks the engine input: Data goes to InputRtp and Signal to InputRtcp.
// Encoded frames are not accepted on this path; they enter through RecvVideoStpFrame.
TEST_F(SessionTest, AvcPushVideoNetDataByType) {
  auto session = MakeAvc();
  session->Start(Param(MediaDirection::SendRecv));
  auto engine = engines.Last();
  const std::vector<uint8_t> packet{0x80, 96, 1, 2, 3};
  session->PushVideoNetData(packet, NetStreamType::Data);
  session->PushVideoNetData(packet, NetStreamType::Signal);
  session->PushVideoNetData(packet, NetStreamType::EncodedFrame);
  // A value beyond the three kinds above is dropped without a throw, and the counts below stay at
  // one RTP and one RTCP packet.
  session->PushVideoNetData(packet, static_cast<NetStreamType>(9));
  EXPECT_EQ(engine->CountOf("InputRtp"), 1u);
  EXPECT_EQ(engine->CountOf("InputRtcp"), 1u);
  EXPECT_EQ(engine->CountOf("InputEncodedFrame"), 0u);
  EXPECT_EQ(engine->CallsNamed("InputRtp")[0].bytes, packet);

  marl::video::StpFrame stp;
  session->RecvVideoStpFrame(stp);  // empty: nothing
  stp.data = {0, 0, 0, 1, 0x65};
  session->RecvVideoStpFrame(stp);
  EXPECT_EQ(engine->CountOf("InputEncodedFrame"), 1u);
}

// Every case spoils either the stream info or the engine factory, then expects Start to throw and
// the session to remain stopped. Unusable keys give 900400, and a failure to create the engine
// gives 900599.
TEST_F(SessionTest, AvcMalformedOrRejectedStartLeavesTheSessionStopped) {
  struct Case {
    const char* name;
    std::function<void(marl::video::VideoStreamInfo&)> change;
    // Optional step run before the session is made. An empty function converts to false, so cases
    // written with {} skip it.
    std::function<void()> script;
    int code;
  };
  const std::vector<Case> cases = {
      {"short key", [](auto& info) { info.stream.channelSend.rtpKey = "AES_CM_128_HMAC_SHA1_80 inline:AAAA"; }, {}, 900400},
      {"half clear", [](auto& info) { info.stream.channelReceive.rtcpKey.clear(); }, {}, 900400},
      {"no engine", [](auto&) {}, [this] { engines.FailCreate(true); }, 900599},
      {"mjpeg short key",
       [](auto& info) {
         // The MJPEG path makes no RTC engine, yet it has to check the keys in the same way, so a
         // short key fails with the same code.
         info.remoteCodec.name = "MJPEG";
         info.stream.channelReceive.rtpKey = "AES_CM_128_HMAC_SHA1_80 inline:AAAA";
       },
       {}, 900400},
  };
  for (const auto& c : cases) {
    auto info = marlvideo_test::CastInfo('s');
    c.change(info);
    if (c.script) c.script();
    auto session = MakeAvc(VideoType::Share, info);
    try {
      session->Start(Param(MediaDirection::Send));
      // ADD_FAILURE records the failure without throwing or returning, so the handler below does
      // not swallow it and the remaining cases still run.
      ADD_FAILURE() << c.name << ": started";
    } catch (const MarlException& error) {
      EXPECT_EQ(error.Code(), c.code) << c.name;
    }
    EXPECT_FALSE(session->IsStarted()) << c.name;
    // The factory is shared by all cases, so the scripted failure is taken back before the next
    // one starts.
    engines.FailCreate(false);
  }
}

// A remote codec named MJPEG (any case) starts the MJPEG decoder and no RTC
// engine; every start makes a new decoder, every stop ends it.
TEST_F(SessionTest, AvcMjpegRemoteCodecStartsTheDecoderInsteadOfTheEngine) {
  auto info = marlvideo_test::CastInfo('s');
  info.remoteCodec.name = "mjpeg";
  auto session = MakeAvc(VideoType::Share, info);
  // The second round shows that a stopped session can be started again without a new Init.
  for (int round = 0; round < 2; ++round) {
    session->Start(Param(MediaDirection::Recv));
    EXPECT_TRUE(session->IsStarted());
    // Not RTP/JPEG: the decoder drops it.
    session->PushVideoNetData({0x80, 26, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, NetStreamType::Data);
    session->Stop();
    EXPECT_FALSE(session->IsStarted());
  }
  EXPECT_EQ(engines.CreateCalls(), 0u);
  session->Release();
}

TEST_F(SessionTest, AvcRefusedStreamDescriptionFailsTheStart) {
  auto session = MakeAvc();
  // The engine is made inside Start; script the refusal on the next one.
  auto info = marlvideo_test::CastInfo('s');
  // The test drives ZrtcAvcEngine directly because a session creates and starts its engine in one
  // call, which leaves no moment to script the fake in between.
  auto engine = std::make_shared<zrtc_video_engine::ZrtcAvcEngine>(7, 1, info, executor, std::make_shared<EventSink>(7, 1));
  // CreateApi makes the fake that engines.Last() returns on the next line, so the refusal has to
  // be scripted after this call and before Start.
  engine->CreateApi();
  engines.Last()->SetResult("UpdateStreamDesc", -1);
  try {
    engine->Start(1);
    ADD_FAILURE() << "started";
  } catch (const MarlException& error) {
    // A refusal by the engine is reported with the same code as a failed creation; the message is
    // what tells the two apart.
    EXPECT_EQ(error.Code(), 900599);
    EXPECT_STREQ(error.what(), "[zrtc] failed to update stream desc");
  }
  EXPECT_FALSE(engine->IsStarted());
}

// Channels with no keys at all are allowed. Each direction logs its own warning with the talk id,
// and the engine is told suite 0 where the keyed test expects 3.
TEST_F(SessionTest, ClearChannelsWarnAndStart) {
  LogCapture log;
  auto info = marlvideo_test::CastInfo('s');
  info.stream.channelSend = {};
  info.stream.channelReceive = {};
  auto session = MakeAvc(VideoType::Share, info);
  session->Start(Param(MediaDirection::Send));
  EXPECT_TRUE(session->IsStarted());
  EXPECT_TRUE(log.Contains("video channel send of talk 7 is not encrypted"));
  EXPECT_TRUE(log.Contains("video channel receive of talk 7 is not encrypted"));
  EXPECT_EQ(engines.Last()->StreamDescs()[0].sendKeys.rtpSuite, 0);
}

TEST_F(SessionTest, AvcStopUpdateAndReleaseFollowTheEngine) {
  auto session = MakeAvc(VideoType::Video);
  std::vector<std::pair<MediaDirection, int>> events;
  // Connected before the first Start, so an event raised by either start or by the restart in
  // UpdateDirection would be recorded too.
  marl::base::threading::ScopedSignalConnection connection = session->onVideoEvent.Connect(
      [&](int, VideoType, MediaDirection direction, marl::video::VideoEvent event) {
        events.emplace_back(direction, static_cast<int>(event));
      });
  session->Start(Param(MediaDirection::Send));
  const auto firstSsrc = engines.Last()->Config().ssrc;
  // A direction change is a stop and a start: a new engine and SSRC.
  session->UpdateDirection(MediaDirection::SendRecv);
  ASSERT_EQ(engines.CreateCalls(), 2u);
  // The old engine is released as part of the direction change; it is not kept until the session
  // ends.
  EXPECT_TRUE(engines.Engines()[0]->Released());
  EXPECT_NE(engines.Last()->Config().ssrc, firstSsrc);
  EXPECT_EQ(engines.Last()->StreamDescs()[0].direction, 3);
  EXPECT_EQ(session->Direction(), MediaDirection::SendRecv);

  session->Stop();
  EXPECT_FALSE(session->IsStarted());
  EXPECT_TRUE(engines.Last()->Released());
  // One event after two starts, a restart and a stop: only the explicit Stop reports, and it
  // carries the direction in force at that time, not the one the session was first started with.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(MediaDirection::SendRecv, 1));

  session->Release();
  // After Release this call answers -1, while the calls in the list below throw. A caller has to
  // check the result here instead of catching an exception.
  EXPECT_EQ(session->RequestKeyFrame(), -1);
  // Each call gets its own try block, so one that fails to throw does not hide the others.
  for (auto call : std::vector<std::function<void()>>{
           [&] { session->Start(Param(MediaDirection::Send)); }, [&] { session->Stop(); },
           [&] { session->UpdateDirection(MediaDirection::Send); }, [&] { session->GetVideoStats(); },
           [&] { session->GetSignalBarLevel(); }, [&] { session->OnRotationChanged(1, 2, marl::video::RotationMode::Rotate0); },
           [&] { session->RequestKeyFrameToPeer(); }, [&] { session->SetAvcNetworkInfo({}); }}) {
    try {
      call();
      ADD_FAILURE() << "no failure after Release";
    } catch (const MarlException& error) {
      EXPECT_EQ(error.Code(), 902802);
      EXPECT_STREQ(error.what(), "AvcEngine is null");
    }
  }
  session->PushVideoNetData({1, 2}, NetStreamType::Data);  // ignored
}

TEST_F(SessionTest, AvcQueriesStatsAndRotation) {
  auto session = MakeAvc(VideoType::Share);
  // The session has not been started yet, so these answers do not depend on an engine: the queries
  // are refused for this kind of session with 902006, not with the 902802 used when the engine is
  // gone.
  for (auto call : std::vector<std::pair<std::function<void()>, const char*>>{
           {[&] { session->GetVideoRecvReport(); }, "avc get video recv report not support"},
           {[&] { session->GetVideoSendReport(); }, "avc get video send report not support"},
           {[&] { session->GetMssAddr(); }, "avc get video mss addr not support"},
           {[&] { session->GetFirstFrameTimeInfo(); }, "avc first frame time info not support"},
           {[&] { session->GetVideoStatsOfUser(3); }, "functionNotSupport"}}) {
    try {
      call.first();
      ADD_FAILURE() << call.second;
    } catch (const MarlException& error) {
      EXPECT_EQ(error.Code(), 902006);
      EXPECT_STREQ(error.what(), call.second);
    }
  }
  session->Start(Param(MediaDirection::Send));
  auto engine = engines.Last();
  zrtc::ChannelStats send;
  send.width = 1280;
  send.height = 720;
  // The engine reports kilobits per second and the session reports bits: 1500 becomes 1500 × 1000
  // = 1500000, both as the send bit rate and as the send bandwidth.
  send.kbps = 1500;
  send.codec = 1;
  engine->SetSendStats(send);
  auto stats = session->GetVideoStats();
  EXPECT_EQ(stats.type, VideoType::Share);
  EXPECT_TRUE(stats.send.enable);
  EXPECT_EQ(stats.send.width, 1280);
  EXPECT_EQ(stats.send.bitRate, 1500000);
  EXPECT_EQ(stats.sendBandwidth, 1500000);
  // Codec numbers are translated too: the engine's 1 comes out as 2 in the session's statistics.
  EXPECT_EQ(static_cast<int>(stats.send.codec), 2);
  EXPECT_TRUE(stats.recvList.empty());
  // Only the upper bound is checked, because the test scripts no value for the signal strength.
  EXPECT_LE(stats.signalStrength, 3);

  // A sending share answers 0 without asking the engine.
  EXPECT_EQ(session->GetSignalBarLevel(), 0);
  EXPECT_EQ(engine->CountOf("GetRecvChannelStats"), 0u);

  struct Rotation {
    marl::video::RotationMode mode;
    int width;
    int height;
  };
  // A quarter turn swaps the sides, so 1280 × 720 is encoded as 720 × 1280 at 90 and 270 degrees,
  // while a half turn keeps them. The bit rate is the same for all four.
  for (auto r : std::vector<Rotation>{{marl::video::RotationMode::Rotate0, 1280, 720},
                                      {marl::video::RotationMode::Rotate90, 720, 1280},
                                      {marl::video::RotationMode::Rotate180, 1280, 720},
                                      {marl::video::RotationMode::Rotate270, 720, 1280}}) {
    session->OnRotationChanged(1280, 720, r.mode);
    auto spec = session->Engine()->GetEncodeSpec();
    EXPECT_EQ(spec.width, r.width);
    EXPECT_EQ(spec.height, r.height);
    EXPECT_EQ(spec.bitrate, 1572864);  // level table: 1280 × 720 at 30 fps
  }
  // Unlike a rotation change, a window size change does not consult the level table. At 1920 ×
  // 1080 the table would give 2097152, but the 1572864 chosen for 1280 × 720 remains.
  session->OnWindowSizeChanged({1920, 1080});
  auto spec = session->Engine()->GetEncodeSpec();
  EXPECT_EQ(spec.width, 1920);
  EXPECT_EQ(spec.fps, 30);
  EXPECT_EQ(spec.bitrate, 1572864);  // the bitrate stays, the size follows
}

// A share session's size changes and its signal level come from another
// thread while this one changes the direction (a new RTC engine made from the
// encode settings), reads the statistics and at last releases the session: the
// settings, the direction and the engine are shared by both threads.
TEST_F(SessionTest, AvcSizeChangesFromAnotherThreadMeetRestarts) {
  auto session = MakeAvc(VideoType::Share);
  session->Start(Param(MediaDirection::Send));
  // The table values are parts of 1048576: 0.75 of it is 786432 here, and twice it is 2097152 for
  // the large size.
  constexpr int kSmall = 786432;   // level table: 640 × 360 at 30 fps
  constexpr int kLarge = 2097152;  // 1920 × 1080 at 30 fps
  std::atomic<int> changes{0};
  std::atomic<bool> stop{false};
  std::thread sizes([&] {
    for (int i = 0; !stop; ++i) {
      const bool large = i % 2 == 1;
      try {
        // The rotation call sets size and bit rate together, and the window call then repeats the
        // same size. Settings read between the two calls therefore still form a matching pair,
        // which the check on spec below depends on.
        session->OnRotationChanged(large ? 1920 : 640, large ? 1080 : 360, marl::video::RotationMode::Rotate0);
        session->OnWindowSizeChanged(large ? marl::video::Resolution{1920, 1080} : marl::video::Resolution{640, 360});
        EXPECT_EQ(session->GetSignalBarLevel(), 0);  // a share session that sends
      } catch (const MarlException& error) {
        // The thread keeps calling after the main thread has released the session, so this one
        // code is expected; any other means that a call met a half changed state.
        EXPECT_EQ(error.Code(), 902802);  // released
      }
      // Counts rounds that threw as well, so the counter keeps moving after Release and the wait
      // at the end can finish.
      ++changes;
    }
  });
  // Runs until there have been at least 20 restarts and 100 rounds on the other thread, whichever
  // takes longer, so the two really overlap on a slow machine too.
  for (int restarts = 0; restarts < 20 || changes < 100; ++restarts) {
    // The session began with Send and the first pass asks for SendRecv, so every call is a real
    // change and makes a new engine.
    session->UpdateDirection(restarts % 2 == 0 ? MediaDirection::SendRecv : MediaDirection::Send);
    session->GetVideoStats();
  }
  // Each new engine started from whole settings: the first one's, or one of
  // the two sizes'.
  const auto created = engines.Engines();
  // One engine from Start and at least twenty from the restarts make 21 or more.
  ASSERT_GT(created.size(), 20u);
  for (const auto& engine : created) {
    const int bitrate = static_cast<int>(engine->Config().bitrate);
    // An engine created before the other thread's first size change still carries the starting bit
    // rate, so that value is accepted next to the two from the table.
    EXPECT_TRUE(bitrate == kSmall || bitrate == kLarge || bitrate == created[0]->Config().bitrate) << bitrate;
  }
  // At least 100 rounds have passed, so the settings come from one of the two sizes. They have to
  // be read before Release, which takes the engine away.
  const auto spec = session->Engine()->GetEncodeSpec();
  EXPECT_EQ(spec.bitrate, spec.width == 1920 ? kLarge : kSmall);
  session->Release();
  const int released = changes;
  // Waits for more than ten further rounds, so that the other thread has certainly called into the
  // released session before the test ends.
  EXPECT_TRUE(WaitUntil([&] { return changes > released + 10; }));
  // The loop ends only on this flag, so it must be set before join. The thread uses the session
  // and the counters by reference, and they must outlive it.
  stop = true;
  sizes.join();
}

TEST_F(SessionTest, AvcKeyFrameEventReachesTheSessionSignal) {
  auto session = MakeAvc();
  session->Start(Param(MediaDirection::Send));
  std::atomic<int> ssrcSeen{0};
  // The slot is connected with this executor, so it runs there and not inside FireEvent. That is
  // why the SSRC is kept in an atomic and awaited instead of being checked at once.
  auto callback = Fiber::GetCallbackExecutor();
  marl::base::threading::ScopedSignalConnection connection = session->onRequestKeyFrame.Connect(
      [&](int talk, VideoType type, int ssrc) {
        EXPECT_EQ(talk, 7);
        EXPECT_EQ(type, VideoType::Share);
        ssrcSeen = ssrc;
      },
      callback, "test.key");
  // The first parameter of the engine event is the SSRC, which the session passes on with its own
  // talk id and type.
  FakeVideoEngine::RunOnThread([&] { engines.Last()->FireEvent(zrtc::kEventKeyFrameRequired, {4321}); });
  EXPECT_TRUE(WaitUntil([&] { return ssrcSeen == 4321; }));
}

TEST_F(SessionTest, UseAgentFollowsTheProfileOnlyForAStoppedShare) {
  beamora::testing::TempProfile temp;
  LogCapture log;
  auto share = MakeAvc(VideoType::Share);
  auto video = MakeAvc(VideoType::Video);
  EXPECT_FALSE(share->UseAgent());
  auto logic = Fiber::GetLogicExecutor();
  marl::base::profile::UserProfileSet("general.remote_desktop.use_agent", true);
  // The session learns of a profile change on the logic executor, so that queue has to run empty
  // before UseAgent shows the new value.
  beamora::testing::Drain(logic);
  EXPECT_TRUE(share->UseAgent());
  EXPECT_FALSE(video->UseAgent());
  // Exactly one line although two sessions exist: the video session does not follow the setting.
  EXPECT_EQ(log.Count("OnProfileChanged useAgent change to true"), 1);

  share->Start(Param(MediaDirection::Send));
  marl::base::profile::UserProfileSet("general.remote_desktop.use_agent", false);
  marl::base::profile::UserProfileSet("some.other.key", 1);
  beamora::testing::Drain(logic);
  EXPECT_TRUE(share->UseAgent());  // a running share picks it up when it stops
  share->Stop();
  EXPECT_FALSE(share->UseAgent());
  // The search text leaves out the new value, so it would match a change to false as well. The
  // count staying at one shows that picking up the setting on Stop does not log this line.
  EXPECT_EQ(log.Count("OnProfileChanged useAgent change to"), 1);
}

TEST_F(SessionTest, CameraInUseChangesRaiseVideoEvents) {
  {
    // Without a camera module the session is still made and only a log line tells of it. This has
    // to run before the fake is added below.
    LogCapture log;
    auto alone = MakeAvc(VideoType::Video);
    EXPECT_TRUE(log.Contains("device module not found"));
  }
  auto camera = std::make_shared<marlvideo_test::FakeCameraDevice>();
  // The module must be registered before MakeAvc, because the session looks for it while it is
  // being set up.
  marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::camera_device::Device), camera);
  auto session = MakeAvc(VideoType::Video);
  session->Start(Param(MediaDirection::SendRecv));
  struct Case {
    const char* deviceId;
    std::vector<int> events;
  };
  // The cases are one sequence, since the session remembers the last id. The move to cam-a raises
  // 9, switching to cam-b and repeating it raise nothing, and cam-c raises 9 again only after a 10
  // has come in between.
  const Case cases[] = {
      {"", {}}, {"cam-a", {9}}, {"cam-b", {}}, {"cam-b", {}}, {"", {10}}, {"", {}}, {"cam-c", {9}},
  };
  std::vector<int> events;
  {
    marl::base::threading::ScopedSignalConnection connection = session->onVideoEvent.Connect(
        [&](int, VideoType, MediaDirection direction, marl::video::VideoEvent event) {
          EXPECT_EQ(direction, MediaDirection::SendRecv);
          events.push_back(static_cast<int>(event));
        });
    for (const auto& c : cases) {
      SCOPED_TRACE(c.deviceId);
      events.clear();
      camera->GetSignals().onCurrentUsedCameraChanged(c.deviceId);
      // The camera change is handled on the callback executor. Draining it makes sure the events
      // of this case have arrived, or that none will, before the vector is compared and then
      // cleared for the next case.
      beamora::testing::Drain(Fiber::GetCallbackExecutor());
      EXPECT_EQ(events, c.events);
      EXPECT_EQ(session->CameraDeviceId(), c.deviceId);
    }
  }
  // A change after the session is gone reaches nobody.
  std::weak_ptr<AvcSession> gone = session;
  session->Release();
  session.reset();
  // The test held the only lasting reference, so the session's connection to the camera signal
  // must not keep it alive.
  EXPECT_TRUE(gone.expired());
  camera->GetSignals().onCurrentUsedCameraChanged("");
  EXPECT_NO_THROW(beamora::testing::Drain(Fiber::GetCallbackExecutor()));
}

// A visible cursor of 32 × 32 pixels at four bytes each, 4096 bytes in all. GetData points into
// bytes, so the object has to live through the OnCursor call.
struct FakeCursor final : zrtc::ICursorFrame {
  int32_t GetFormat() const override { return 0; }
  int32_t GetLeft() const override { return 0; }
  int32_t GetRight() const override { return 32; }
  int32_t GetTop() const override { return 0; }
  int32_t GetBottom() const override { return 32; }
  int32_t GetMonitorWidth() const override { return 1920; }
  int32_t GetMonitorHeight() const override { return 1080; }
  const uint8_t* GetData() const override { return bytes.data(); }
  int32_t GetDataSize() const override { return static_cast<int32_t>(bytes.size()); }
  int32_t Reserved9() const override { return 0; }
  bool IsVisible() const override { return true; }
  bool IsShapeChanged() const override { return false; }
  int32_t GetHotSpotX() const override { return 0; }
  int32_t GetHotSpotY() const override { return 0; }
  std::vector<uint8_t> bytes = std::vector<uint8_t>(32 * 32 * 4, 7);
};

TEST_F(SessionTest, SinkLogCadenceAndFrameRelease) {
  struct Case {
    VideoType type;
    int frames;
    int debugLines;
    int infoLines;
  };
  // Share: pictures 0, 5, 10 … logged, 0, 300 with strides at info.
  for (const auto& c : std::vector<Case>{{VideoType::Share, 301, 61 - 2, 2}, {VideoType::Video, 301, 11 - 2, 2}}) {
    LogCapture log;
    // The debug lines appear only at this level. It is a global setting, so it is put back to info
    // at the end of each case.
    marl::base::log::LogManager::SetLevel(marl::base::log::Level::kDebug);
    // A new sink for every case, because the cadence counts the pictures of one sink from zero.
    auto sink = std::make_shared<VideoSink>(7, c.type, pool, frames, nullptr);
    int delivered = 0;
    marl::base::threading::ScopedSignalConnection connection = sink->onVideoFrame.Connect(
        [&](int, int userId, const marl::video::VideoFrameProperties& properties, const marl::video::VideoFrame& frame,
            zrtc::IVideoFrame*) {
          EXPECT_EQ(userId, 3);
          EXPECT_EQ(properties.type, c.type);
          EXPECT_EQ(frames->ReferenceCount(frame.frameId), 1);  // held for the emission
          ++delivered;
          // Thrown after the count goes up, so delivered can still reach 301. The sink has to
          // catch it, log it once, free the frame and go on with the next picture.
          if (delivered == 2) throw std::runtime_error("slot failure");
        });
    marlvideo_test::EngineFrameCounts counts;
    std::vector<uint8_t> plane(16, 1);
    auto description = std::make_shared<marlvideo_test::EngineFrameDescription>();
    description->planes = {{plane.data(), 16, 4}};
    marlvideo_test::FakeEngineFrame frame(counts, description);
    for (int i = 0; i < c.frames; ++i) sink->OnFrame(3, &frame);
    EXPECT_EQ(delivered, c.frames);
    // The sink works on clones of the engine's frame. Equal counts show that the clone held during
    // the throwing delivery was returned as well.
    EXPECT_EQ(counts.clones, counts.releases);  // every held clone went back
    EXPECT_EQ(frames->FrameCount(), 0u);
    EXPECT_EQ(log.Count({"on frame recv", "stride0="}), c.infoLines);
    // The info lines contain dataSize=16 too, so they are subtracted to leave only the debug
    // lines.
    EXPECT_EQ(log.Count({"on frame recv", "dataSize=16"}) - c.infoLines, c.debugLines);
    EXPECT_EQ(log.Count("exception with onVideoFrame"), 1);
    marl::base::log::LogManager::SetLevel(marl::base::log::Level::kInfo);
  }
}

TEST_F(SessionTest, SinkMemoryFullOnTheFirstAndEveryThirtiethCursor) {
  // A pool that cannot supply memory even for the 4096 byte cursor, so storing it fails every
  // time.
  auto tinyPool = std::make_shared<VideoFrameMemoryPool>(std::vector<MemLevelConfig>{{1 << 24, 0, 0}});
  auto sink = std::make_shared<VideoSink>(7, VideoType::Share, tinyPool, frames, nullptr);
  auto callback = Fiber::GetCallbackExecutor();
  std::atomic<int> full{0};
  marl::base::threading::ScopedSignalConnection connection =
      sink->onMemoryFull.Connect([&](int, VideoType) { ++full; }, callback, "test.full");
  LogCapture log;
  FakeCursor cursor;
  // Indexes 0 to 31: the failure is reported for index 0 and index 30, and the other thirty
  // cursors fail without a signal or a log line.
  for (int i = 0; i < 32; ++i) sink->OnCursor(3, &cursor);
  beamora::testing::Drain(callback);
  EXPECT_EQ(full, 2);  // cursors 1 and 31
  EXPECT_EQ(log.Count("on cursor recv exception"), 2);

  // With memory, the cursor is emitted with its user id unchanged.
  auto roomy = std::make_shared<VideoSink>(7, VideoType::Share, pool, frames, nullptr);
  int seen = 0;
  marl::base::threading::ScopedSignalConnection cursorConnection =
      roomy->onRemoteCursor.Connect([&](int, VideoType, const marl::video::CursorFrame& frame, int user) {
        EXPECT_EQ(user, 3);
        EXPECT_EQ(frame.data.size, 32 * 32 * 4);
        ++seen;
      });
  roomy->OnCursor(3, &cursor);
  // This slot was connected without an executor, so it has already run when OnCursor returns and a
  // plain int is enough.
  EXPECT_EQ(seen, 1);
  // The stored cursor is held only for the emission, just like a picture.
  EXPECT_EQ(frames->FrameCount(), 0u);
}

TEST_F(SessionTest, CustomStreamsRecreateAfterReleaseAndDropUnknownSsrc) {
  // A custom session takes no stream info when it is made; each receive stream brings its own and
  // gets its own engine.
  auto session = std::make_shared<CustomSession>(9, VideoType::Video, executor, pool, frames);
  session->Init();
  marl::video::CustomStreamInfo info;
  info.codec.name = "H264";
  info.codec.payload = 96;
  EXPECT_TRUE(session->CreateRecvStream(100, info));
  // The remote SSRC identifies a stream. A second request for a live one answers false and leaves
  // the existing engine alone, as the create count shows.
  EXPECT_FALSE(session->CreateRecvStream(100, info));
  ASSERT_EQ(engines.CreateCalls(), 1u);
  auto engine = engines.Last();
  EXPECT_EQ(engine->StreamDescs()[0].direction, 2);
  EXPECT_EQ(engine->StreamDescs()[0].remoteSsrc, 100u);
  EXPECT_EQ(engine->CountOf("SetRecvSsrc"), 1u);

  session->PushRecvStreamNetData(100, {0x80, 96, 0, 1}, NetStreamType::Data);
  session->PushRecvStreamNetData(101, {0x80, 96, 0, 1}, NetStreamType::Data);
  // Only the packet for SSRC 100 arrived. The one for 101 is dropped; it neither creates a stream
  // nor goes to the existing one.
  EXPECT_EQ(engine->CountOf("InputRtp"), 1u);

  session->ReleaseRecvStream(100);
  EXPECT_TRUE(engine->Released());
  EXPECT_EQ(session->StreamCount(), 0u);
  // Releasing a stream frees its SSRC, so the same number can be used again, with a new engine.
  EXPECT_TRUE(session->CreateRecvStream(100, info));
  EXPECT_EQ(engines.CreateCalls(), 2u);
  session->ReleaseRecvStream(555);  // unknown: ignored

  LogCapture log;
  // An AVC session throws for this query. The custom session catches the failure and logs it, so
  // the caller sees no exception.
  EXPECT_NO_THROW(session->GetVideoRecvReport());
  EXPECT_TRUE(log.Contains("avc get video recv report not support"));
  EXPECT_EQ(session->RequestKeyFrame(), 0);
  session->Release();
}

TEST_F(SessionTest, ManagerReplacementAndDestroy) {
  // Kept in the fixture's member and not in a local, so that TearDown can drop it before Entry2 is
  // destroyed.
  manager = std::make_shared<SessionManager>(pool, frames);
  // Set before any session is created, since a new session takes the value over from the manager.
  manager->SetStreamIdEnable(false);
  LogCapture log;
  auto first = manager->CreateAvcSession(7, VideoType::Share, marlvideo_test::CastInfo('s'), executor);
  EXPECT_FALSE(first->IsStreamIdEnable());
  first->Start(Param(MediaDirection::Send));
  // Sessions are keyed by talk id and video type, not by kind, so a custom session pushes out the
  // AVC session with the same key.
  auto replacement = manager->CreateCustomSession(7, VideoType::Share, executor);
  EXPECT_TRUE(log.Contains("SessionManager::CreateAvcSession:Destroy old session"));
  EXPECT_FALSE(first->IsStarted());  // stopped before release
  // The test still holds a reference, so the object itself is alive, but the manager has released
  // it and its engine is gone.
  EXPECT_EQ(std::static_pointer_cast<AvcSession>(first)->Engine(), nullptr);
  EXPECT_EQ(manager->GetSession(7, VideoType::Share), replacement);
  // The session exists under this key but is of another kind, so the typed lookup answers null
  // instead of a wrongly cast pointer.
  EXPECT_EQ(manager->GetAvcSession(7, VideoType::Share), nullptr);

  auto video = manager->CreateAvcSession(7, VideoType::Video, marlvideo_test::CastInfo('s'), executor);
  EXPECT_EQ(manager->GetSessionsByTalkId(7).size(), 2u);
  EXPECT_EQ(manager->GetSessionsByType(VideoType::Video).size(), 1u);
  EXPECT_EQ(manager->GetAllSessions().size(), 2u);

  manager->DestroySession(7, VideoType::Share);
  EXPECT_FALSE(manager->HasSession(7, VideoType::Share));
  EXPECT_TRUE(manager->HasSession(7, VideoType::Video));
  // Clears earlier lines, so the message found below must come from the failed lookup that
  // follows.
  log.Clear();
  EXPECT_EQ(manager->GetSession(7, VideoType::Share), nullptr);
  EXPECT_TRUE(log.Contains("video session is null, talkId=[7], type=[1]"));
  manager->DestroySession(8, VideoType::Video);  // missing: only logged

  // Three ways to miss: a destroyed session, a talk id never used, and a session of the wrong
  // kind, as talk 7 has an AVC video and no SVC one. All give the same error. Talk 8 gets its
  // custom session only after this loop, so the order matters.
  for (auto lookup : std::vector<std::function<void()>>{
           [&] { GetSessionOrThrow(*manager, 7, VideoType::Share); },
           [&] { GetAvcSessionOrThrow(*manager, 8, VideoType::Video); },
           [&] { GetSvcSessionOrThrow(*manager, 7, VideoType::Video); }}) {
    try {
      lookup();
      ADD_FAILURE();
    } catch (const MarlException& error) {
      EXPECT_EQ(error.Code(), 902802);
      EXPECT_STREQ(error.what(), "mediaSessionNotExist");
    }
  }
  // An AVC session has a video input to hand out. A custom session has none, so the same helper
  // reports an invalid parameter below instead of returning null.
  EXPECT_NE(GetSessionVideoInput(video), nullptr);
  auto custom = manager->CreateCustomSession(8, VideoType::Video, executor);
  try {
    GetSessionVideoInput(custom);
    ADD_FAILURE();
  } catch (const MarlException& error) {
    EXPECT_EQ(error.Code(), 900400);
    EXPECT_STREQ(error.what(), "invalidParam");
  }

  manager->AddMultiStreamTalkId(1, 2);
  manager->AddMultiStreamTalkId(1, 3);
  // The lookup goes from a secondary talk id back to its main one: 3 was added under 1, so the
  // answer is 1. Once the pair is removed the answer is -1.
  EXPECT_EQ(manager->GetMultiStreamMainTalkId(3), 1);
  manager->RemoveMultiStreamTalkId(1, 2);
  manager->RemoveMultiStreamTalkId(1, 3);
  EXPECT_EQ(manager->GetMultiStreamMainTalkId(3), -1);
  // Talk 5 was never added as a main id, so removing a pair under it must do nothing.
  manager->RemoveMultiStreamTalkId(5, 3);
}

}  // namespace
}  // namespace marl::business::talk::media::video
