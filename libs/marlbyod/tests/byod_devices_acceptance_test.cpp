// Acceptance: BYOD end to end through the computer's virtual devices. The
// application's modules are real (cast transfer, cast connect, cast, video,
// audio over a private PulseAudio, audio relay, BYOD and its sessions, the
// library's driver module); so are the camera extension and the room-audio
// programs, started here and stopped by pid. A camera application reads the
// virtual camera through beamora-camera-reader into ffmpeg, which keeps the
// luma of every 15th picture; the room (the room simulator) pairs by share
// code, its camera streams the H.264 pattern over SRTP, its microphone sends
// 1 kHz and its speaker records; paplay and parec stand for the applications
// on the room's sound devices; pactl, sox and ffmpeg judge.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/os/room_audio_devices.h"
#include "beamora/testing/byod_media.h"
#include "beamora/testing/h264_pattern.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/udp_ports.h"
#include "byod_network_fixture.h"
#include "room_steps.h"
#include "marl/audio_relay/audio_relay.h"
#include "marl/byod/byod_api.h"
#include "marl/byod/driver.h"
#include "marl/byod/driver/driver_install.h"
#include "marl/cast/cast_sync_api.h"
#include "marl/cast_connect/cast_connect_api.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "marl/video/video.h"

namespace marl::byod::test {
namespace {

using namespace std::chrono_literals;
using beamora::testing::ByodMediaPeer;
using beamora::testing::TestPulseServer;
using nlohmann::json;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr std::size_t kLuma = static_cast<std::size_t>(kWidth) * kHeight;
constexpr int kEvery = 15;  // ffmpeg keeps one picture in 15 (2 a second)
// The pattern repeats every 64 pictures (its bands move 4 levels and its
// block 8 pixels a picture).
constexpr int kPatternPeriod = 64;

double Psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    squares += d * d;
  }
  const double mse = squares / static_cast<double>(n);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// PSNR of a 1280 x 720 luma picture against the pattern picture closest to
// it: found on every 8th row, then measured on the whole picture.
double PatternPsnr(const std::uint8_t* luma) {
  static const std::vector<std::vector<std::uint8_t>> sources = [] {
    std::vector<std::vector<std::uint8_t>> all(kPatternPeriod);
    for (int n = 0; n < kPatternPeriod; ++n) beamora::testing::H264Pattern::SourceLuma(kWidth, kHeight, n, all[n]);
    return all;
  }();
  int best = 0;
  double bestRows = -1;
  for (int n = 0; n < kPatternPeriod; ++n) {
    double rows = 0;
    for (int y = 0; y < kHeight; y += 8) {
      rows += Psnr(luma + static_cast<std::size_t>(y) * kWidth, sources[n].data() + static_cast<std::size_t>(y) * kWidth,
                   kWidth);
    }
    if (rows > bestRows) {
      bestRows = rows;
      best = n;
    }
  }
  return Psnr(luma, sources[best].data(), kLuma);
}

[[maybe_unused]] auto* const kPulse = ::testing::AddGlobalTestEnvironment(new beamora::testing::PulseEnvironment);

enum class Seen { Placeholder, Black, Pattern, Other };

class ByodVirtualDevices : public ByodOverUcp {
 protected:
  ByodVirtualDevices() { driver = nullptr; }

  void SetUp() override {
    BEAMORA_REQUIRE_PULSE();
    BEAMORA_REQUIRE_SOX();
    if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
    // The user's runtime folder and temporary folder, both the test's own.
    ::chmod(runtime.path.c_str(), 0700);
    std::filesystem::create_directories(tmp);
    ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    deskSink = TestPulseServer().LoadNullSink("byod_desk", "device.description=byod_desk");
    ASSERT_GE(deskSink, 0);
    ASSERT_TRUE(TestPulseServer().SetDefaultSink("byod_desk"));

    SetRoomAudioProgram(ROOM_AUDIO_PROGRAM);
    roomAudio = beamora::testing::SpawnLogged({ROOM_AUDIO_PROGRAM}, (runtime.path / "room-audio.log").string());
    ASSERT_GT(roomAudio, 0);
    extension = beamora::testing::SpawnLogged({CAMEXT_EXTENSION}, (runtime.path / "extension.log").string());
    ASSERT_GT(extension, 0);
    ASSERT_TRUE(WaitUntil([&] {
      return beamora::testing::LocalSocketListens(AudioSocket()) &&
             beamora::testing::LocalSocketListens(SinkSocket()) && beamora::testing::LocalSocketListens(ReaderSocket());
    })) << beamora::testing::ReadFile(runtime.path / "room-audio.log")
        << beamora::testing::ReadFile(runtime.path / "extension.log");

    for (const char* library : {MARLVIDEO_LIBRARY, MARLAUDIO_LIBRARY}) {
      ASSERT_NE(dlopen(library, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    }
    ByodOverUcp::SetUp();
    if (HasFatalFailure()) return;
    SetSessionFactory(nullptr);
    OnLogic([] { base::module::ModuleManager::GetInstance()->Get<video::Video>()->SetStreamIdEnable(false); });

    beamora::testing::RoomSimulatorOptions options;
    const auto server = pki.Server();
    options.tls.enabled = true;
    options.tls.certificateFile = server.certificate;
    options.tls.privateKeyFile = server.privateKey;
    room = std::make_unique<beamora::testing::RoomSimulator>(options);
    room->PlayShare({});
    room->PlayByod();
    std::string error;
    ASSERT_TRUE(room->Start(&error)) << error;

    // What the application does at start.
    std::promise<int> driverStarted;
    marl::byod::StartDriver([&](int code, const std::string&) { driverStarted.set_value(code); });
    ASSERT_EQ(driverStarted.get_future().get(), 900200);
    ASSERT_EQ(marl::cast::Start().code, 900200);
    ASSERT_EQ(marl::cast_connect::Start().code, 900200);
    ASSERT_EQ(marl::cast_connect::InitModule().code, 900200);
    realDriver = base::module::ModuleManager::GetInstance()->Get<Driver>();
    ASSERT_NE(realDriver, nullptr);
  }

  void TearDown() override {
    StopReader();
    camera.Stop();
    mic.Stop();
    speaker.Stop();
    marl::cast_connect::Stop();
    if (room) room->Stop();
    realDriver.reset();
    ByodOverUcp::TearDown();
    SetRoomAudioProgram("");
    if (extension > 0) beamora::testing::StopChild(extension, 5s);
    if (roomAudio > 0) beamora::testing::StopChild(roomAudio, 5s);
    beamora::os::UnloadRoomAudioDevices();
    if (deskSink >= 0) TestPulseServer().UnloadModule(deskSink);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
  }

  std::filesystem::path ReaderSocket() const { return runtime.path / "CorvaneRoomsCameraSocket"; }
  std::filesystem::path SinkSocket() const { return runtime.path / "beamora" / "camera-sink.sock"; }
  std::filesystem::path AudioSocket() const { return runtime.path / "beamora" / "room-audio.sock"; }

  // A camera application: the reader's UYVY into ffmpeg, which writes the
  // luma plane of every kEvery-th picture.
  void StartReader() {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    reader = beamora::testing::SpawnWithFds({CAMERA_READER_PROGRAM, "--timeout-ms", "10000"}, -1, pipe[1]);
    ::close(pipe[1]);
    ffmpeg = beamora::testing::SpawnWithFds(
        {"ffmpeg", "-y", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "1280x720", "-i", "-",
         "-vf", "select=not(mod(n\\," + std::to_string(kEvery) + ")),format=yuv422p,extractplanes=y", "-fps_mode", "passthrough",
         "-f", "rawvideo", "-pix_fmt", "gray", lumaFile.string()},
        pipe[0], -1);
    ::close(pipe[0]);
    ASSERT_GT(reader, 0);
    ASSERT_GT(ffmpeg, 0);
  }
  void StopReader() {
    if (reader > 0) beamora::testing::StopChild(reader, 5s);
    reader = -1;
    if (ffmpeg > 0 && !beamora::testing::WaitForExit(ffmpeg, 5s)) beamora::testing::StopChild(ffmpeg, 2s);
    ffmpeg = -1;
  }
  // Luma pictures ffmpeg wrote from `from` on.
  std::vector<std::vector<std::uint8_t>> Pictures(std::size_t from = 0) {
    std::vector<std::vector<std::uint8_t>> out;
    std::ifstream in(lumaFile, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from * kLuma));
    std::vector<std::uint8_t> picture(kLuma);
    while (in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(kLuma))) out.push_back(picture);
    return out;
  }
  std::size_t PictureCount() {
    std::error_code error;
    const auto size = std::filesystem::file_size(lumaFile, error);
    return error ? 0 : static_cast<std::size_t>(size / kLuma);
  }
  Seen Classify(const std::vector<std::uint8_t>& luma) {
    if (Psnr(luma.data(), placeholder.data(), kLuma) >= 35) return Seen::Placeholder;
    std::size_t dark = 0;
    for (auto y : luma) dark += y <= 20;
    if (dark == luma.size()) return Seen::Black;
    return PatternPsnr(luma.data()) >= 30 ? Seen::Pattern : Seen::Other;
  }
  // The kinds of pictures from `from` on, with runs of one kind merged.
  std::vector<Seen> Runs(std::size_t from, int* patterns) {
    std::vector<Seen> runs;
    for (const auto& picture : Pictures(from)) {
      const Seen seen = Classify(picture);
      *patterns += seen == Seen::Pattern;
      if (runs.empty() || runs.back() != seen) runs.push_back(seen);
    }
    return runs;
  }
  std::string DefaultSink() { return TestPulseServer().DefaultSink(); }

  // What the application does with a typed share code.
  void PairByShareCode() {
    const std::string code = marl::cast_transfer::GenerateCode("127.0.0.1").value;
    ASSERT_FALSE(code.empty());
    room->SetExpectedAuthValue(code);
    cast_connect::ConnectInfo info;
    info.remoteIp = marl::cast_transfer::ParseCode(code).value;
    ASSERT_EQ(info.remoteIp, "127.0.0.1");
    info.authType = 1;
    info.pcClientAuthType = 2;
    info.shareCode = code;
    info.remotePort = room->Port();
    std::promise<int> answered;
    cast_connect::CastConnectApi::ConnectTarget(info, [&](int result, const std::string&) { answered.set_value(result); });
    ASSERT_EQ(answered.get_future().get(), 900200);
    auto capability = room->WaitForMessage("/castproxy/v1/capability/report", 10s);
    ASSERT_TRUE(capability.has_value());
    EXPECT_NE(capability->message.body.find("byod"), std::string::npos) << capability->message.body;
    roomHandle = capability->handle;
    room->Notify(roomHandle, "/castproxy/v1/capability/report", "{}");
    ASSERT_TRUE(room->WaitForMessage("/byod/v1/capability_notify", 10s).has_value());
    ASSERT_TRUE(room->Notify(roomHandle, "/byod/v1/capability", R"({"display":true,"enable":true})"));
    ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodAvailableState(); }) == Available; }, 10s));
  }

  beamora::testing::TempDir runtime{"byod_devices"};
  std::filesystem::path tmp = runtime.path / "tmp";
  std::filesystem::path lumaFile = runtime.path / "camera.y";
  int deskSink = -1;
  pid_t roomAudio = -1;
  pid_t extension = -1;
  pid_t reader = -1;
  pid_t ffmpeg = -1;
  std::vector<std::uint8_t> placeholder;
  std::shared_ptr<Driver> realDriver;
  std::unique_ptr<beamora::testing::RoomSimulator> room;
  msglink::Handle roomHandle{};
  ByodMediaPeer camera;
  ByodMediaPeer mic;
  ByodMediaPeer speaker;
};

TEST_F(ByodVirtualDevices, TheRoomBecomesTheComputersCameraMicrophoneAndSpeaker) {
  beamora::testing::LogCapture log;
  // A camera application opens the camera: the placeholder, and the driver
  // sees a streaming reader.
  ASSERT_NO_FATAL_FAILURE(StartReader());
  ASSERT_TRUE(WaitUntil([&] { return PictureCount() >= 1; }, 10s))
      << beamora::testing::ReadFile(runtime.path / "extension.log");
  placeholder = Pictures().front();
  ASSERT_TRUE(WaitUntil([&] {
    const auto info = realDriver->GetCameraInfo();
    return info.width == kWidth && info.height == kHeight && info.state == 1 && info.format == 3;
  }));

  ASSERT_NO_FATAL_FAILURE(PairByShareCode());
  const std::string before = DefaultSink();
  EXPECT_EQ(before, "byod_desk");
  const int relayPort = StartRelayServer();
  ASSERT_GT(relayPort, 0);

  const std::size_t startedAt = PictureCount();
  const json start = StartByodAndReadStartBody(*room);
  ASSERT_TRUE(start.is_object());
  EXPECT_EQ(start["video_format"]["width"], kWidth);
  EXPECT_EQ(start["video_format"]["height"], kHeight);
  const int videoPort = start["video_format"]["port"];
  const int micPort = start["audio_format"]["port"];
  const std::string videoKey = start["video_format"]["enc_key"];
  ASSERT_EQ(videoKey.rfind("1 AES_256_CM_HMAC_SHA1_80 inline:", 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodState(); }) == ByodStateOn; }));
  EXPECT_TRUE(WaitUntil([&] { return DefaultSink() == beamora::os::kRoomSinkName; })) << DefaultSink();

  // The room's camera: the reader's pictures become the pattern.
  std::string detail;
  ASSERT_TRUE(camera.Start(ROOM_SIMULATOR_PROGRAM,
                           {"--camera-key", videoKey, "--camera-port", std::to_string(videoPort), "--width",
                            std::to_string(kWidth), "--height", std::to_string(kHeight)},
                           &detail))
      << detail;
  int patterns = 0;
  ASSERT_TRUE(WaitUntil([&] {
    patterns = 0;
    Runs(startedAt, &patterns);
    return patterns >= 6;
  }, 20s)) << patterns << " pattern pictures, " << camera.Counter("camera.frames") << " frames sent";

  // The room's relays: its speaker records, its microphone sends 1 kHz.
  const std::string audioKey = beamora::testing::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  std::unique_ptr<beamora::testing::AudioRelayClient> relay;
  ASSERT_NO_FATAL_FAILURE(
      StartRoomRelays(ROOM_SIMULATOR_PROGRAM, relayPort, micPort, audioKey, pki.CaCertificate(), speaker, relay));
  ASSERT_TRUE(mic.Start(ROOM_SIMULATOR_PROGRAM,
                        {"--mic-key", audioKey, "--mic-port", std::to_string(micPort), "--mic-hz", "1000"}, &detail))
      << detail;

  // A recording application on the room microphone hears the room.
  const auto micFile = (runtime.path / "room_mic.raw").string();
  {
    beamora::testing::PulseClient parec({"parec", std::string("--device=") + beamora::os::kRoomSourceName,
                                         "--format=s16le", "--rate=32000", "--channels=1", "--raw"},
                                        micFile);
    ASSERT_TRUE(parec.Started());
    // The room's sound may reach the device only once the driver has opened
    // its call path: the last 2 s of the recording are judged, each time
    // another half second has been recorded, until they carry the tone.
    constexpr std::uintmax_t kBytesPerSecond = 32000 * 2;
    std::uintmax_t judged = 0;
    double heard = 0;
    EXPECT_TRUE(WaitUntil([&] {
      std::error_code error;
      const std::uintmax_t bytes = std::filesystem::file_size(micFile, error);
      if (error || bytes < 4 * kBytesPerSecond || bytes < judged + kBytesPerSecond / 2) return false;
      judged = bytes;
      const double start = static_cast<double>(bytes) / kBytesPerSecond - 2;
      heard = beamora::testing::SoxRawStat(micFile, 32000, 1, {"trim", std::to_string(start)}).frequency;
      return std::abs(heard - 1000) <= 30;
    }, 20s)) << "the room microphone's recording heard " << heard << " Hz in its last 2 s; the room sent "
             << mic.Counter("mic.packets") << " microphone packets";
  }

  // A player on the room speaker reaches the room at its own level: 5 s of
  // 440 Hz at half scale (a level that holds, not only at first), then steps
  // from 100 Hz to near the band edge, 0.5 s each. sox judges the room's
  // recording from its first sound on.
  // Meanwhile the user plugs in a headset whose microphone (660 Hz) becomes
  // the default input: the audio devices are looked at anew, and neither the
  // room's speaker nor its sound changes.
  const int refreshes = log.Count("Device support bypass refresh");
  const int headset = TestPulseServer().LoadSineSource("byod_headset", 660);
  ASSERT_GE(headset, 0);
  ASSERT_TRUE(TestPulseServer().SetDefaultSource("byod_headset"));
  EXPECT_TRUE(WaitUntil([&] { return log.Count("Device support bypass refresh") > refreshes; }, 10s));
  const auto tone = (runtime.path / "tone.wav").string();
  const std::vector<std::pair<int, double>> steps{{440, 5},    {100, 0.5},  {300, 0.5},   {1000, 0.5},
                                                  {3000, 0.5}, {6000, 0.5}, {10000, 0.5}, {14000, 0.5}};
  ASSERT_TRUE(beamora::testing::MakeToneSteps(tone, steps, 32000, 1, 0.5));
  {
    ASSERT_TRUE(speaker.Settle());
    const long long before = speaker.Counter("speaker.packets");
    beamora::testing::PulseClient paplay({"paplay", std::string("--device=") + beamora::os::kRoomSinkName, tone});
    ASSERT_TRUE(paplay.Started());
    EXPECT_EQ(paplay.Wait(30s), 0);
    EXPECT_TRUE(WaitUntil([&] { return speaker.Counter("speaker.packets") >= before + 900; }, 20s))
        << speaker.Counter("speaker.packets") - before << " packets at the room's speaker";
    speaker.Stop();
  }
  const auto recorded = speaker.SpeakerFile();
  ASSERT_GE(beamora::testing::ReadFile(recorded).size(), 32000u * 2 * 8);
  struct Window {
    double from, length;
    int hz;
  };
  std::vector<Window> windows{{0.2, 1, 440}, {3.8, 1, 440}};
  double at = 0;
  for (const auto& [hz, seconds] : steps) {
    if (at > 0) windows.push_back({at + 0.1, seconds - 0.2, hz});
    at += seconds;
  }
  const double played = 0.5 / std::sqrt(2.0);  // a sine's RMS at half scale
  for (const auto& w : windows) {
    const auto heard = beamora::testing::SoxRawStat(
        recorded, 32000, 1, {"silence", "1", "0.005", "2%", "trim", std::to_string(w.from), std::to_string(w.length)});
    const double db = heard.rms > 0 ? 20 * std::log10(heard.rms / played) : -100;
    EXPECT_NEAR(db, 0, 1) << w.hz << " Hz from " << w.from << " s: " << heard.rms << " RMS at the room";
    if (w.hz == 440) {
      EXPECT_NEAR(heard.frequency, 440, 15) << "from " << w.from << " s";
    }
  }
  // Nothing of the headset's microphone: the steady 440 Hz band-passed at 660 Hz.
  const auto headsetHeard = beamora::testing::SoxRawStat(
      recorded, 32000, 1, {"silence", "1", "0.005", "2%", "sinc", "-t", "30", "600-720", "trim", "0.5", "4"});
  EXPECT_LT(headsetHeard.rms, 0.001) << "the headset's microphone at the room's speaker";
  TestPulseServer().UnloadModule(headset);

  // The user's stop: the old default output back, the placeholder again.
  const std::size_t stoppedAt = PictureCount();
  std::atomic<int> code{0};
  ByodApi::StopByod([&](int c, const std::string&) { code = c; });
  ASSERT_TRUE(WaitUntil([&] { return code != 0; }));
  ASSERT_TRUE(WaitUntil([&] { return OnLogic([&] { return byod->GetByodState(); }) == ByodStateOff; }));
  EXPECT_TRUE(WaitUntil([&] { return DefaultSink() == "byod_desk"; })) << DefaultSink();
  camera.Stop();
  mic.Stop();
  ASSERT_TRUE(WaitUntil([&] {
    const auto after = Pictures(std::max(PictureCount(), stoppedAt + 1) - 1);
    return !after.empty() && Classify(after.back()) == Seen::Placeholder;
  }, 10s)) << "the placeholder after the stop";
  StopReader();

  // Before the room's first picture the reader saw the placeholder or the
  // black waiting picture; then the pattern; then the placeholder.
  patterns = 0;
  auto runs = Runs(startedAt, &patterns);
  ASSERT_FALSE(runs.empty());
  const auto firstPattern = std::find(runs.begin(), runs.end(), Seen::Pattern);
  ASSERT_NE(firstPattern, runs.end());
  for (auto it = runs.begin(); it != firstPattern; ++it) EXPECT_NE(*it, Seen::Other) << "before the room's pictures";
  EXPECT_EQ(runs.back(), Seen::Placeholder);
  EXPECT_GE(patterns, 6);

  // The user's own sockets, and nothing left behind in the temporary folder.
  for (const auto& socket : {ReaderSocket(), SinkSocket(), AudioSocket()}) {
    struct stat info{};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0) << socket;
    EXPECT_TRUE(S_ISSOCK(info.st_mode)) << socket;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << socket;
    EXPECT_EQ(info.st_uid, ::getuid()) << socket;
  }
  std::vector<std::string> secrets;
  for (const auto& key : {videoKey, audioKey}) secrets.push_back(key.substr(key.find("inline:") + 7));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp)) {
    const auto name = entry.path().filename().string();
    EXPECT_NE(name, "byodcapdata.pcm");
    EXPECT_NE(name, "byodplaybackdata.pcm");
    if (!entry.is_regular_file()) continue;
    const auto text = beamora::testing::ReadFile(entry.path());
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
  }
  for (const auto& secret : secrets) EXPECT_FALSE(log.Contains(secret));
}

// The extension also feeds a v4l2loopback device when one exists; without
// one it says so once.
TEST_F(ByodVirtualDevices, AV4l2LoopbackDeviceCarriesTheCameraWhereOneExists) {
  ASSERT_TRUE(WaitUntil([&] {
    return beamora::testing::ReadFile(runtime.path / "extension.log").find("v4l2loopback") != std::string::npos;
  }));
  const auto said = beamora::testing::ReadFile(runtime.path / "extension.log");
  if (said.find("v4l2loopback not available: no loopback device") != std::string::npos) {
    GTEST_SKIP() << "v4l2loopback not available: no loopback device (the kernel module is not loaded here)";
  }
  const std::string writing = "writing to the v4l2loopback device ";
  const auto at = said.find(writing);
  ASSERT_NE(at, std::string::npos) << said;
  const std::string device = said.substr(at + writing.size(), said.find('\n', at) - at - writing.size());
  ASSERT_NO_FATAL_FAILURE(StartReader());  // a streaming reader runs the extension's pictures
  int status = 0;
  const auto probe = beamora::testing::ShellOutput(
      "timeout 10 ffprobe -v error -f v4l2 -show_entries stream=width,height,pix_fmt -of csv=p=0 " + device, &status);
  EXPECT_NE(probe.find("1280,720,uyvy422"), std::string::npos) << probe;
}

}  // namespace
}  // namespace marl::byod::test
