// Acceptance: the room's camera reaches the virtual camera's driver as
// decoded pictures. A room (the room simulator over TLS) on the computer's
// type-4 client channel of the real cast-transfer module gets a real soft
// session of the BYOD module; its start body names the stream-transport
// channel and the key; the room's camera (ByodCameraSender in a room
// simulator program, libsrtp2 and openh264 of its own) streams the pattern;
// the real video module decodes it and the driver fake receives the
// pictures, judged against the pattern's source pictures by PSNR.

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/byod_media.h"
#include "beamora/testing/h264_pattern.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/udp_ports.h"
#include "byod_network_fixture.h"
#include "room_steps.h"
#include "marl/audio/audio.h"
#include "marl/audio_relay/audio_relay.h"
#include "marl/byod/byod_api.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/video/video.h"

namespace marl::byod::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::ByodMediaPeer;
using beamora::testing::TestPulseServer;
using nlohmann::json;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Luma PSNR of `plane` (stride `stride`) against the pattern's best match of
// pictures `from` .. `from` + 15; `*matched` the picture found.
double BestPsnr(const uint8_t* plane, int stride, int from, int* matched) {
  static thread_local std::vector<uint8_t> source;
  double best = 0;
  for (int n = from; n < from + 16; ++n) {
    beamora::testing::H264Pattern::SourceLuma(kWidth, kHeight, n, source);
    double squares = 0;
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
      const uint8_t* want = source.data() + static_cast<std::ptrdiff_t>(y) * kWidth;
      for (int x = 0; x < kWidth; ++x) {
        const double d = static_cast<double>(row[x]) - want[x];
        squares += d * d;
      }
    }
    const double mse = squares / (kWidth * kHeight);
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    if (psnr > best) {
      best = psnr;
      *matched = n;
    }
  }
  return best;
}

struct Picture {
  int width = 0;
  int height = 0;
  bool i420 = false;
  std::vector<uint8_t> luma;  // stride = width
};

[[maybe_unused]] auto* const kPulse = ::testing::AddGlobalTestEnvironment(new beamora::testing::PulseEnvironment);

class ByodAcceptance : public ByodOverUcp {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_PULSE();
    BEAMORA_REQUIRE_SOX();
    speakerSink = TestPulseServer().LoadNullSink("byod_desk", "device.description=byod_desk");
    ASSERT_GE(speakerSink, 0);
    ASSERT_TRUE(TestPulseServer().SetDefaultSink("byod_desk"));
    // Loaded before the framework starts, which then makes and starts their
    // modules with the BYOD module's (kept loaded for the process).
    for (const char* library : {MARLVIDEO_LIBRARY, MARLAUDIO_LIBRARY}) {
      ASSERT_NE(dlopen(library, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    }
    ByodOverUcp::SetUp();
    if (HasFatalFailure()) return;
    SetSessionFactory(nullptr);
    std::string error;
    video = base::module::ModuleManager::GetInstance()->Get<video::Video>();
    ASSERT_NE(video, nullptr);
    // Decoded pictures go to the module's frame signal, as in the application.
    OnLogic([&] { video->SetStreamIdEnable(false); });
    driver->SetScript([this](const FakeDriver::Call& call) -> std::any {
      if (call.name == "GetCameraInfo") return CameraInfo{kWidth, kHeight, 1, 3};
      if (call.name == "GetSpkVol" || call.name == "GetMicVol") return 50;
      if (call.name == "PutVideoFrame") Take(std::get<0>(std::any_cast<std::tuple<video::VideoFrame>>(call.arguments)));
      if (call.name == "SetCurrentAudioTalkId") audioTalk = std::get<0>(std::any_cast<std::tuple<int>>(call.arguments));
      return {};
    });
    beamora::testing::RoomSimulatorOptions options;
    const auto server = pki.Server();
    options.tls.enabled = true;
    options.tls.certificateFile = server.certificate;
    options.tls.privateKeyFile = server.privateKey;
    room = std::make_unique<beamora::testing::RoomSimulator>(options);
    room->PlayByod();
    ASSERT_TRUE(room->Start(&error)) << error;
    transfer = base::module::ModuleManager::GetInstance()->Get<cast_transfer::CastTransfer>();
  }
  void TearDown() override {
    StopSpeaker();
    camera.Stop();
    mic.Stop();
    speaker.Stop();
    if (channel > 0) OnLogic([&] { transfer->StopUcpClient(channel); });
    if (room) room->Stop();
    {
      std::lock_guard lock(mutex);  // a picture still in decoding may come
      video.reset();
    }
    ByodOverUcp::TearDown();
    if (speakerSink >= 0) TestPulseServer().UnloadModule(speakerSink);
  }
  // The driver's speaker: 10 ms blocks of a sine on a thread of its own, as
  // the virtual speaker hands them over.
  void StartSpeaker(double frequency) {
    speakerRunning = true;
    speakerThread = std::thread([this, frequency] {
      auto next = std::chrono::steady_clock::now();
      long long n = 0;
      while (speakerRunning) {
        std::vector<int16_t> block(320);
        for (auto& sample : block) {
          sample = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * frequency * static_cast<double>(n++) / 32000)));
        }
        driver->onDriverSpkData(1, 32000, block);
        next += 10ms;
        std::this_thread::sleep_until(next);  // the device's own period
      }
    });
  }
  void StopSpeaker() {
    speakerRunning = false;
    if (speakerThread.joinable()) speakerThread.join();
  }
  // On the decoder's thread, which must not wait: the luma copied (judged
  // later), then the reference the session took for the driver given back.
  void Take(const video::VideoFrame& frame) {
    Picture picture{frame.width, frame.height, frame.format == video::PixelFormat::I420 && frame.planes.size() == 3, {}};
    if (picture.i420 && frame.width == kWidth && frame.height == kHeight && frame.planes[0].stride >= kWidth) {
      picture.luma.resize(static_cast<std::size_t>(kWidth) * kHeight);
      const auto* plane = reinterpret_cast<const uint8_t*>(frame.planes[0].data);
      for (int y = 0; y < kHeight; ++y) {
        std::memcpy(picture.luma.data() + static_cast<std::ptrdiff_t>(y) * kWidth,
                    plane + static_cast<std::ptrdiff_t>(y) * frame.planes[0].stride, kWidth);
      }
    }
    std::lock_guard lock(mutex);
    if (video) video->ReleaseFrameReference(frame.frameId, video::UserSource::Unknown);
    pictures.push_back(std::move(picture));
  }
  std::vector<Picture> Pictures() {
    std::lock_guard lock(mutex);
    return pictures;
  }
  // The type-4 session on the client channel to the room, with the room's
  // capability answered: availability 1.
  void Pair() {
    cast_transfer::NetInfo client;
    client.enableSsl = true;
    client.ip = "127.0.0.1";
    client.port = room->Port();
    channel = OnLogic([&] { return transfer->StartUcpClient(client); });
    ASSERT_GT(channel, 0);
    auto handle = room->WaitForClient(5s);
    ASSERT_TRUE(handle.has_value());
    roomHandle = *handle;
    OnLogic([&] { byod->SetByodHandle(channel, ChannelUcpClient, HostInfo{"127.0.0.1", room->Port()}); });
    ASSERT_TRUE(room->WaitForMessage("/byod/v1/capability_notify", 5s).has_value());
    ASSERT_TRUE(room->Notify(roomHandle, "/byod/v1/capability", R"({"display":true,"enable":true})"));
    ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodAvailableState(); }) == Available; }));
  }

  int speakerSink = -1;
  std::atomic<int> audioTalk{0};
  std::atomic<bool> speakerRunning{false};
  std::thread speakerThread;
  ByodMediaPeer mic;
  ByodMediaPeer speaker;
  std::shared_ptr<video::Video> video;
  std::shared_ptr<cast_transfer::CastTransfer> transfer;
  std::unique_ptr<beamora::testing::RoomSimulator> room;
  msglink::Handle roomHandle{};
  int channel = 0;
  ByodMediaPeer camera;
  std::mutex mutex;
  std::vector<Picture> pictures;
};

TEST_F(ByodAcceptance, TheRoomsCameraReachesTheDriverAsDecodedPictures) {
  beamora::testing::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(Pair());
  const json start = StartByodAndReadStartBody(*room);
  ASSERT_TRUE(start.is_object());
  const int videoPort = start["video_format"]["port"];
  EXPECT_GE(videoPort, 65321);
  EXPECT_LE(videoPort, 65340);
  const std::string key = start["video_format"]["enc_key"];
  ASSERT_EQ(key.rfind("1 AES_256_CM_HMAC_SHA1_80 inline:", 0), 0u);
  EXPECT_EQ(key.size(), std::string("1 AES_256_CM_HMAC_SHA1_80 inline:").size() + 64);
  EXPECT_EQ(start["video_format"]["width"], kWidth);
  EXPECT_EQ(start["video_format"]["height"], kHeight);
  EXPECT_EQ(start["video_format"]["transport"], "stp");
  EXPECT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodState(); }) == ByodStateOn; }));

  std::string detail;
  // Frame 45 loses a packet for good: the computer asks for it (NACK), then
  // for a key frame (PLI), which the camera answers with an IDR.
  ASSERT_TRUE(camera.Start(ROOM_SIMULATOR_PROGRAM,
                           {"--camera-key", key, "--camera-port", std::to_string(videoPort), "--width",
                            std::to_string(kWidth), "--height", std::to_string(kHeight), "--lost-frame", "45"},
                           &detail))
      << detail;
  ASSERT_TRUE(WaitUntil([&] { return camera.Counter("camera.frames") >= 90; }, 10s))
      << camera.Log() << " frames " << camera.Counter("camera.frames") << " plis " << camera.Counter("camera.plis")
      << " update " << camera.Counter("update");
  ASSERT_TRUE(WaitUntil([&] { return Pictures().size() >= 60; }, 10s))
      << Pictures().size() << " pictures of " << camera.Counter("camera.frames") << " frames, PLIs "
      << camera.Counter("camera.plis") << " NACKs " << camera.Counter("camera.nacks") << " IDRs "
      << camera.Counter("camera.key_frames");
  const auto got = Pictures();
  int sharp = 0;
  int source = 0;
  for (const auto& picture : got) {
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
    EXPECT_TRUE(picture.i420);
    if (!picture.luma.empty()) sharp += BestPsnr(picture.luma.data(), kWidth, source, &source) >= 30;
  }
  EXPECT_EQ(sharp, static_cast<int>(got.size())) << "pictures within 30 dB of the pattern";
  ASSERT_TRUE(camera.Settle());  // its counters are rewritten every 50 ms
  EXPECT_EQ(camera.Counter("camera.unauthentic"), 0);
  EXPECT_GE(camera.Counter("camera.nacks"), 1);
  EXPECT_GE(camera.Counter("camera.plis"), 1);
  EXPECT_GE(camera.Counter("camera.idrs_for_pli"), 1);

  // The user's stop: W1 "off", W3, the channel released.
  std::atomic<int> code{0};
  ByodApi::StopByod([&](int c, const std::string&) { code = c; });
  ASSERT_TRUE(WaitUntil([&] { return code != 0; }));
  auto off = room->WaitForMessage("/byod/v1/status/notify", 5s);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(json::parse(off->message.body)["byod_button"], "off");
  auto stop = room->WaitForMessage("/byod/v1/status/control", 5s);
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(json::parse(stop->message.body),
            json::parse(R"({"audio_switch":"off","camera_state":"","mic_alt":"disable","spk_alt":"disable",)"
                        R"("video_switch":"off"})"));
  EXPECT_TRUE(WaitUntil([&] { return !beamora::testing::UdpPortBoundHere(static_cast<uint16_t>(videoPort)); }));
  // Pictures stop with the session, and nothing more reaches the room.
  ASSERT_TRUE(camera.Settle());
  const std::size_t after = Pictures().size();
  const long long rtcp = camera.Counter("camera.rtcp");
  EXPECT_GT(rtcp, 0);
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return Pictures().size() > after; }, 500ms));
  ASSERT_TRUE(camera.Settle());
  EXPECT_EQ(camera.Counter("camera.rtcp"), rtcp);

  // A second start: the next ports and a fresh key.
  camera.Stop();
  const json again = StartByodAndReadStartBody(*room);
  ASSERT_TRUE(again.is_object());
  EXPECT_NE(again["video_format"]["port"], videoPort);
  EXPECT_NE(again["audio_format"]["port"], start["audio_format"]["port"]);
  const std::string second = again["video_format"]["enc_key"];
  EXPECT_NE(second, key);
  for (const auto& line : {key, second}) EXPECT_FALSE(log.Contains(line.substr(line.find("inline:"))));
}

// The room's relays name its speaker's socket and the computer's microphone
// port; the room's 1 kHz microphone reaches the session's talk, the driver's
// 440 Hz speaker reaches the room's speaker, both through the real audio
// module and its engine, judged by zero crossings and by sox.
TEST_F(ByodAcceptance, TheRoomsMicrophoneAndTheDriversSpeakerCrossTheRelays) {
  beamora::testing::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(Pair());
  const int relayPort = StartRelayServer();
  ASSERT_GT(relayPort, 0);
  const json start = StartByodAndReadStartBody(*room);
  ASSERT_TRUE(start.is_object());
  const int micPort = start["audio_format"]["port"];
  ASSERT_GE(micPort, 65341);

  const std::string key = beamora::testing::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  std::string detail;
  std::unique_ptr<beamora::testing::AudioRelayClient> relay;
  ASSERT_NO_FATAL_FAILURE(
      StartRoomRelays(ROOM_SIMULATOR_PROGRAM, relayPort, micPort, key, pki.CaCertificate(), speaker, relay));
  ASSERT_TRUE(WaitUntil([&] { return audioTalk > 0; }));

  ASSERT_TRUE(mic.Start(ROOM_SIMULATOR_PROGRAM,
                        {"--mic-key", key, "--mic-port", std::to_string(micPort), "--mic-hz", "1000"}, &detail))
      << detail;
  StartSpeaker(440);
  ASSERT_TRUE(WaitUntil([&] { return speaker.Counter("speaker.packets") >= 150; }, 10s))
      << speaker.Counter("speaker.packets") << " packets, " << speaker.Counter("speaker.unauthentic")
      << " unauthentic";
  ASSERT_TRUE(speaker.Settle());
  EXPECT_NEAR(speaker.Counter("speaker.hz"), 440, 10);
  EXPECT_EQ(speaker.Counter("speaker.unauthentic"), 0);

  // The room's microphone as the talk's speaker data.
  auto audio = base::module::ModuleManager::GetInstance()->Get<audio::Audio>();
  std::vector<int16_t> heard;
  ASSERT_TRUE(WaitUntil([&] {
    const auto frame = audio->GetSpkDataByTalkId(audioTalk, 1, 32000);
    heard.insert(heard.end(), frame.data.begin(), frame.data.end());
    return heard.size() >= 32000;
  }, 10s)) << heard.size() << " samples";
  // Past the jitter buffer's start.
  const std::vector<int16_t> steady(heard.end() - 16000, heard.end());
  EXPECT_NEAR(beamora::testing::ZeroCrossingFrequency(steady), 1000, 20);

  // The user's stop while the driver still plays: the room's speaker port
  // hears nothing more.
  std::atomic<int> code{0};
  ByodApi::StopByod([&](int c, const std::string&) { code = c; });
  ASSERT_TRUE(WaitUntil([&] { return code != 0; }));
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodState(); }) == ByodStateOff; }));
  ASSERT_TRUE(speaker.Settle());
  const long long packets = speaker.Counter("speaker.packets");
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return speaker.Counter("speaker.packets") > packets; }, 500ms));
  ASSERT_TRUE(speaker.Settle());
  EXPECT_EQ(speaker.Counter("speaker.packets"), packets);

  StopSpeaker();
  mic.Stop();
  speaker.Stop();
  const auto stat = beamora::testing::SoxRawStat(speaker.SpeakerFile(), 32000, 1);
  EXPECT_NEAR(stat.frequency, 440, 10);
  EXPECT_FALSE(log.Contains(key.substr(key.find("inline:"))));
}

TEST_F(ByodAcceptance, ABusyRoomGetsNoStartBody) {
  beamora::testing::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(Pair());
  ASSERT_TRUE(room->Notify(roomHandle, "/byod/v1/status/notify", R"({"busy_status":"calling","dev_status":"busy"})"));
  ASSERT_TRUE(log.WaitFor("OnEnterBYOD Busy, Type 2"));
  std::atomic<int> code{0};
  ByodApi::StartByod("127.0.0.1", [&](int c, const std::string&) { code = c; });
  ASSERT_TRUE(WaitUntil([&] { return code != 0; }));
  EXPECT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodState(); }) == ByodStateBusy; }));
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return room->CountMessages("/byod/v1/status/control") > 0; }, 500ms));
}

TEST_F(ByodAcceptance, TheRoomClosingTheLinkEndsTheSessionAndItsChannels) {
  ASSERT_NO_FATAL_FAILURE(Pair());
  const json start = StartByodAndReadStartBody(*room);
  ASSERT_TRUE(start.is_object());
  const int videoPort = start["video_format"]["port"];
  ASSERT_TRUE(beamora::testing::UdpPortBoundHere(static_cast<uint16_t>(videoPort)));
  OnLogic([&] { byod->SetByodHandle(0, ChannelUcpClient, HostInfo{}); });  // cast connect's end of the link
  room->Stop();
  EXPECT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodState(); }) == ByodStateOff; }));
  EXPECT_TRUE(WaitUntil([&] { return !beamora::testing::UdpPortBoundHere(static_cast<uint16_t>(videoPort)); }));
  EXPECT_EQ(SessionCount(), 0u);
}

}  // namespace
}  // namespace marl::byod::test
