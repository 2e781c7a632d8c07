// The main road over 127.0.0.1: the room simulator's share code, parsed back
// by the cast-transfer module, handed to CastConnectApi::ConnectTarget; the
// real cast-transfer module authenticates against the room, the cast-connect
// module reports its capabilities and hands the channel to the real cast
// module, whose share session runs the room's share script; the video
// reaches the room's port. A recording video module stands for the encoder,
// or the real video module captures a private Xvfb screen.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/fixture.h"
#include "beamora/testing/h264_pattern.h"
#include "beamora/testing/log_capture.h"
#include "beamora/os/x11_desktop.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/pattern_screen.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "connect_road_fixture.h"
#include "marl/cast/cast.h"
#include "marl/cast_connect/cast_connect_api.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/cast_connect/core/cast_connect_impl.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "marl/video/video_sync_api.h"

namespace marl::cast_connect::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;


struct Observer : CastConnectEventObserver {
  EventLog log;
  void onRequestLedModeChanged(LedWorkMode mode) override { log.Add("led " + std::to_string(mode)); }
  void onNotifyConnectTaskFinish(bool r) override { log.Add(std::string("finish ") + (r ? "1" : "0")); }
  void onConnecting(ConnectingState s) override { log.Add("connecting " + std::to_string(s)); }
  void onConnected() override { log.Add("connected"); }
  void onAuthError(int code) override { log.Add("auth " + std::to_string(code)); }
};

class CastConnectRoad : public ConnectRoad {
 protected:
  std::shared_ptr<cast::Cast> CastModule() override {
    if (!m_castLibrary) m_castLibrary = dlopen(MARLCAST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (m_castLibrary && !realCast) realCast = beamora::testing::ModuleFromLibrary<cast::Cast>(MARLCAST_LIBRARY);
    return realCast;
  }
  bool WithManager() const override { return false; }
  void SetUp() override {
    ConnectRoad::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(realCast, nullptr) << dlerror();
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Add(typeid(audio::Audio), audio);
    if (RealVideo()) {
      std::string error;
      screen = beamora::testing::PatternScreen::Start(1280, 720, &error);
      if (!screen) BEAMORA_FIXTURE_UNAVAILABLE("Xvfb cannot start: " + error);
      videoModules = beamora::testing::FileModulesOfLibrary(MARLVIDEO_LIBRARY, &error);
      ASSERT_FALSE(videoModules.empty()) << error;
      OnLogic([this] {
        for (auto& m : videoModules) m->OnStart();
      });
    } else {
      AddVideoFake();
    }
    room->PlayShare({});
    module = std::make_shared<CastConnectImpl>();
    modules->Add(typeid(CastConnect), module);
    OnLogic([this] {
      realCast->Start();
      realCast->SetCastVideoInfo({1280, 720, 30, "bt709_limit"});
    });
    ASSERT_EQ(marl::cast_connect::Start().code, 900200);
    ASSERT_EQ(marl::cast_connect::InitModule().code, 900200);
    AddCastConnectEventObserver(observer);
    code = marl::cast_transfer::GenerateCode("127.0.0.1").value;
    ASSERT_FALSE(code.empty());
    room->SetExpectedAuthValue(code);
  }
  // Whether the video module is the real one of the built library (under a
  // private Xvfb) instead of a recording module fed by an H.264 pattern.
  virtual bool RealVideo() const { return false; }
  void AddVideoFake() {
    base::module::ModuleManager::GetInstance()->Add(typeid(video::Video), video);
    // The video module: a share session the cast asks for is encoded at its
    // size and emitted under its id.
    video->SetScript([this](const video::test::FakeVideo::Call& call) -> std::any {
      if (call.name == "CreateAvcSession") {
        const auto& [id, type, info] =
            std::any_cast<const std::tuple<int, video::VideoType, video::VideoStreamInfo>&>(call.arguments);
        emitter->Resize(info.remoteCodec.width, info.remoteCodec.height);
        talkId = id;
      } else if (call.name == "RequestKeyFrame") {
        emitter->RequestKeyFrame();
      } else if (call.name == "ReleaseSession" || call.name == "StopVideoSession") {
        talkId = 0;  // a released session emits no more
      }
      return {};
    });
    emitter = std::make_unique<beamora::testing::H264PatternEmitter>(
        640, 360, 30, [this](const std::vector<unsigned char>& frame, bool) {
          if (talkId.load() > 0) {
            video->dataSignals.onSendAvcNetData(talkId.load(), video::VideoType::Share, frame,
                                                video::NetStreamType::EncodedFrame);
          }
        });
  }
  void TearDown() override {
    if (emitter) emitter->Stop();
    RemoveCastConnectEventObserver(observer);
    marl::cast_connect::Stop();
    if (realCast) OnLogic([this] { realCast->Stop(); });
    module.reset();
    realCast.reset();
    if (!videoModules.empty()) {
      OnLogic([this] {
        for (auto it = videoModules.rbegin(); it != videoModules.rend(); ++it) (*it)->OnStop();
      });
    }
    videoModules.clear();
    ConnectRoad::TearDown();
    screen.reset();
  }

  // What the application does with a typed code.
  void Connect(const std::string& typed) {
    ConnectInfo info;
    info.remoteIp = marl::cast_transfer::ParseCode(typed).value;
    ASSERT_EQ(info.remoteIp, "127.0.0.1");
    info.authType = 1;
    info.pcClientAuthType = 2;
    info.shareCode = typed;
    info.remotePort = room->Port();
    std::promise<int> answered;
    CastConnectApi::ConnectTarget(info, [&](int result, const std::string&) { answered.set_value(result); });
    ASSERT_EQ(answered.get_future().get(), 900200);
  }

  std::shared_ptr<cast::Cast> realCast;
  std::shared_ptr<video::test::FakeVideo> video = std::make_shared<video::test::FakeVideo>();
  std::shared_ptr<beamora::testing::FakeAudio> audio = std::make_shared<beamora::testing::FakeAudio>();
  std::shared_ptr<CastConnectImpl> module;
  std::shared_ptr<Observer> observer = std::make_shared<Observer>();
  std::unique_ptr<beamora::testing::H264PatternEmitter> emitter;
  std::atomic<int> talkId{0};
  std::vector<std::shared_ptr<base::module::Module>> videoModules;
  std::unique_ptr<beamora::testing::PatternScreen> screen;
  std::string code;
  void* m_castLibrary = nullptr;
};


// Pictures decoded so far of `width` x `height`.
int PicturesOf(const std::vector<beamora::testing::SharePicture>& pictures, int width, int height) {
  int n = 0;
  for (const auto& picture : pictures) n += picture.width == width && picture.height == height;
  return n;
}
int PicturesOf(const beamora::testing::ShareVideoPeer& receiver, int width, int height) {
  return PicturesOf(receiver.Pictures(), width, height);
}

class CastConnectRoadVideo : public CastConnectRoad, public ::testing::WithParamInterface<std::vector<std::string>> {};

// A start asking for other formats still gets the encoder's 4:2:0 stream.
TEST_P(CastConnectRoadVideo, ShareCodeToPicturesDecodedAtTheRoom) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
  LogCapture log;
  Connect(code);
  auto& events = observer->log;
  ASSERT_TRUE(events.WaitFor("finish 1"));
  EXPECT_EQ(events.Count("connected"), 1);

  // The capability report, echoed by the room: the resend ends.
  auto capability = room->WaitForMessage("/castproxy/v1/capability/report", 5s);
  ASSERT_TRUE(capability);
  auto report = nlohmann::json::parse(capability->message.body);
  EXPECT_EQ(report["capability"], nlohmann::json::array({"share", "byod", "audio"}));
  room->Notify(capability->handle, "/castproxy/v1/capability/report", "{}");
  ASSERT_TRUE(WaitUntil([&] { return module->GetSessionManager()->StoredCapabilities() == 0; }));

  // The cast session on the same connection: query, report, capability notice.
  auto query = room->WaitForMessage(beamora::testing::kShareInfoQuery, 5s);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->handle, capability->handle);
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareCapabilityNotify, 5s));
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return realCast->GetConnectionState(); }) == cast::ConStateConnected; }));
  ASSERT_TRUE(events.WaitFor("led 1"));

  const int castId = OnLogic([&] { return realCast->StartCast(); });
  ASSERT_GT(castId, 0);
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareIncoming, 5s));
  beamora::testing::ShareStartTemplate start;
  start.encKey = beamora::testing::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  start.iocontrolKey = "IOKEYMARKER";
  start.formats = GetParam();
  beamora::testing::ShareVideoPeer receiver;
  std::string detail;
  ASSERT_TRUE(receiver.Start(ROOM_SIMULATOR_PROGRAM, *start.encKey, &detail)) << detail;
  start.port = receiver.Port();
  room->Notify(query->handle, beamora::testing::kShareStart, beamora::testing::StartBody(start));
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareUpdate, 5s));
  ASSERT_TRUE(events.WaitFor("led 2"));

  // At least 30 pictures at the started size, the first a key frame.
  ASSERT_TRUE(WaitUntil([&] { return PicturesOf(receiver, 1280, 720) >= 30; }, 20s)) << receiver.FfmpegLog();
  // One reading of the pictures: the stream goes on meanwhile.
  auto pictures = receiver.Pictures();
  EXPECT_TRUE(pictures.front().key) << receiver.FfmpegLog();
  EXPECT_EQ(PicturesOf(pictures, 1280, 720), static_cast<int>(pictures.size()));

  OnLogic([&] { realCast->StopCast(castId); });
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareRelease, 5s));
  ASSERT_TRUE(WaitUntil([&] { return events.Count("led 1") == 2; }));
  // The stream ends: what was in flight arrives, then 500 ms stay silent.
  EXPECT_TRUE(beamora::testing::FallsSilent([&] { return receiver.Datagrams(); }, 500ms, 5s));
  EXPECT_TRUE(marl::cast_connect::DisconnectTarget().value);

  // No share code, key or touch key in the log.
  EXPECT_FALSE(log.Contains(code));
  EXPECT_FALSE(log.Contains(start.encKey->substr(start.encKey->find("inline:") + 7)));
  EXPECT_FALSE(log.Contains("IOKEYMARKER"));
}

INSTANTIATE_TEST_SUITE_P(Formats, CastConnectRoadVideo,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"YUV444"}));

// The road with the real video module sharing a private Xvfb screen: on the
// cast's onCastStartVideoCapture the application's share call goes through
// the video library's synchronous functions, the room decodes what the
// module's encoder made of the screen at the start's size, and the stop
// silences the stream.
class CastConnectRoadCapture : public CastConnectRoad, public ::testing::WithParamInterface<std::vector<std::string>> {
 protected:
  bool RealVideo() const override { return true; }
};

// A start asking for 4:4:4 still gets a stream the room decodes.
TEST_P(CastConnectRoadCapture, ShareCodeToTheCapturedScreenDecodedAtTheRoom) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
  LogCapture log;
  std::atomic<int> captureId{0};
  std::atomic<cast::CastState> castState{cast::CastStateIdle};
  auto& signals = realCast->GetSignals();
  auto executor = Fiber::GetCallbackExecutor();
  base::threading::ScopedSignalConnection started =
      signals.onCastStartVideoCapture.Connect([&](int id) { captureId = id; }, executor, "test.capture");
  base::threading::ScopedSignalConnection state =
      signals.onCastStateChanged.Connect([&](cast::CastState s) { castState = s; }, executor, "test.state");

  Connect(code);
  auto& events = observer->log;
  ASSERT_TRUE(events.WaitFor("finish 1"));
  auto capability = room->WaitForMessage("/castproxy/v1/capability/report", 5s);
  ASSERT_TRUE(capability);
  room->Notify(capability->handle, "/castproxy/v1/capability/report", "{}");
  auto query = room->WaitForMessage(beamora::testing::kShareInfoQuery, 5s);
  ASSERT_TRUE(query);
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareCapabilityNotify, 5s));
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return realCast->GetConnectionState(); }) == cast::ConStateConnected; }));

  const int castId = OnLogic([&] { return realCast->StartCast(); });
  ASSERT_GT(castId, 0);
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareIncoming, 5s));
  beamora::testing::ShareStartTemplate start;
  start.encKey = beamora::testing::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  start.formats = GetParam();
  beamora::testing::ShareVideoPeer receiver;
  std::string detail;
  ASSERT_TRUE(receiver.Start(ROOM_SIMULATOR_PROGRAM, *start.encKey, &detail)) << detail;
  start.port = receiver.Port();
  room->Notify(query->handle, beamora::testing::kShareStart, beamora::testing::StartBody(start));
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareUpdate, 5s));

  // The application's share call for the cast id it was given.
  ASSERT_TRUE(WaitUntil([&] { return captureId.load() == castId; }, 10s)) << captureId.load();
  std::vector<beamora::os::X11Monitor> monitors;
  ASSERT_EQ(beamora::os::X11Desktop::Monitors(&monitors), beamora::os::X11Status::kOk);
  ASSERT_FALSE(monitors.empty());
  video::ShareWindow share;
  share.handle = monitors.front().id;
  share.screenWidth = 1280;
  share.screenHeight = 720;
  share.maxSampleRate = 30;
  // The module captures itself only with stream ids off.
  ASSERT_EQ(marl::video::SetStreamIdEnable(false).code, 900200);
  ASSERT_EQ(marl::video::StartShareCapture(castId, share).code, 900200);

  // The window moves while the room takes pictures: at least 30 of the
  // start's size, the first a key picture.
  auto decoded = [&] { return PicturesOf(receiver, start.width, start.height); };
  for (int i = 0; decoded() < 30; ++i) {
    const int before = receiver.Datagrams();
    ASSERT_TRUE(screen->Step());
    ASSERT_TRUE(WaitUntil([&] { return receiver.Datagrams() > before; }, 10s))
        << "picture " << i << "\n" << receiver.FfmpegLog();
    ASSERT_LT(i, 600) << receiver.FfmpegLog();
  }
  // One reading of the pictures: the capture goes on sending meanwhile.
  auto pictures = receiver.Pictures();
  EXPECT_TRUE(pictures.front().key) << receiver.FfmpegLog();
  EXPECT_EQ(PicturesOf(pictures, start.width, start.height), static_cast<int>(pictures.size()));
  EXPECT_EQ(receiver.Unauthentic(), 0);

  OnLogic([&] { realCast->StopCast(castId); });
  ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareRelease, 5s));
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == cast::CastStateIdle; }));
  // The application ends its capture after its own stop (the share session
  // is gone already, which the module answers with its error).
  marl::video::StopShareCapture(castId);
  EXPECT_TRUE(beamora::testing::FallsSilent([&] { return receiver.Datagrams(); }, 500ms, 5s));
  EXPECT_TRUE(marl::cast_connect::DisconnectTarget().value);
  EXPECT_FALSE(log.Contains(code));
  EXPECT_FALSE(log.Contains(start.encKey->substr(start.encKey->find("inline:") + 7)));
}

INSTANTIATE_TEST_SUITE_P(Formats, CastConnectRoadCapture,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"YUV444"}));

TEST_F(CastConnectRoad, AWrongCodeAndARefusingRoomEndWithTheirCodes) {
  struct Row {
    const char* name;
    bool wrongCode;
    int roomCode;
    const char* error;
  } rows[] = {{"wrong share code", true, 0, "auth 902612"}, {"room refuses", false, -7, "auth 902616"}};
  auto& events = observer->log;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    room->SetAuthCode(row.roomCode);
    const int failed = events.Count("finish 0");
    ConnectInfo info;
    info.remoteIp = "127.0.0.1";
    info.authType = 1;
    info.pcClientAuthType = 2;
    info.shareCode = row.wrongCode ? code + "X" : code;
    info.remotePort = room->Port();
    ASSERT_EQ(marl::cast_connect::ConnectTarget(info).code, 900200);
    ASSERT_TRUE(events.WaitFor(row.error));
    ASSERT_TRUE(WaitUntil([&] { return events.Count("finish 0") == failed + 1; }));
    EXPECT_EQ(events.Count(row.error), 1);
    EXPECT_EQ(events.Count("finish 1"), 0);
    EXPECT_TRUE(marl::cast_connect::DisconnectTarget().value);
  }
}

TEST_F(CastConnectRoad, TheRoomVanishingMidCastEndsCleanly) {
  Connect(code);
  auto& events = observer->log;
  ASSERT_TRUE(events.WaitFor("finish 1"));
  auto query = room->WaitForMessage("/share/v1/info/query", 5s);
  ASSERT_TRUE(query);
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return realCast->GetConnectionState(); }) == cast::ConStateConnected; }));
  const auto vanished = std::chrono::steady_clock::now();
  room->Stop();
  // The client gives up after its reconnection attempts; the channel is
  // dropped from the cast module, which is no longer connected.
  ASSERT_TRUE(WaitUntil(
      [&] { return OnLogic([&] { return module->GetSessionManager()->ClientChannel(); }) == 0; }, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - vanished, 50s);
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return realCast->GetConnectionState(); }) != cast::ConStateConnected; }));
  ASSERT_TRUE(events.WaitFor("led 4"));
}

}  // namespace
}  // namespace marl::cast_connect::test
