// The audio bridge with the room-audio program in a private PulseAudio:
// what applications play into "Corvane Room Audio" reaches the playback
// callback, the talk's audio reaches the room microphone, and mutes and
// volumes travel both ways (judged by sox and pactl).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include "beamora/os/room_audio_devices.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/process.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "bridge_heard.h"
#include "marl/base/module/module_manager.h"
#include "marl/byod/driver/audio_driver_bridge.h"
#include "marl/byod/driver/driver_install.h"

namespace {

using beamora::testing::TestPulseServer;
using beamora::testing::WaitUntil;
using namespace marl::byod;

using Heard = marl::byod::test::BridgeHeard;

class RoomAudioProgram : public beamora::testing::PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ::chmod(runtime.path.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    ASSERT_TRUE(beamora::os::LoadRoomAudioDevices());
    program = beamora::testing::SpawnLogged({ROOM_AUDIO_PROGRAM}, (runtime.path / "room-audio.log").string());
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitUntil([&] { return beamora::testing::LocalSocketListens(runtime.path / "beamora" / "room-audio.sock"); }))
        << beamora::testing::ReadFile(runtime.path / "room-audio.log");
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::audio::Audio), audio);
    BridgeOptions options;
    options.checkInstalled = false;
    options.retryMs = 100;
    ASSERT_TRUE(AudioDriverInitWith(options));
    heard.Listen();
    AudioDriverSetByodState(true);  // frames unscaled
    ASSERT_TRUE(WaitUntil([] { return AudioDriverConnected(); }));
  }
  void TearDown() override {
    AudioDriverQuit();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    if (program > 0) beamora::testing::StopChild(program, std::chrono::seconds(5));
    beamora::os::UnloadRoomAudioDevices();
    ::unsetenv("XDG_RUNTIME_DIR");
    PulseTest::TearDown();
  }
  std::string Pactl(const std::vector<std::string>& args) { return TestPulseServer().Pactl(args).output; }
  // The bridge's requests for the talk's samples are answered with 1 kHz
  // while `talking`, silence otherwise. The bridge asks until TearDown quits
  // it, so the answer's state lives in the fixture.
  void AnswerWithTheTalksTone() {
    audio->SetScript([this](const auto& call) -> std::any {
      if (call.name != "GetSpkDataByTalkId") return {};
      marl::audio::AudioFrameData data;
      data.channels = 1;
      data.sampleRate = 32000;
      for (int i = 0; i < 320; ++i) {
        const double t = static_cast<double>(phase++) / 32000.0;
        data.data.push_back(talking ? static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 1000 * t)) : 0);
      }
      return data;
    });
  }

  beamora::testing::TempDir runtime{"room_audio_program"};
  pid_t program = -1;
  std::shared_ptr<beamora::testing::FakeAudio> audio = std::make_shared<beamora::testing::FakeAudio>();
  std::atomic<long> phase{0};  // of the talk's tone
  std::atomic<bool> talking{true};
  Heard heard;
};

TEST_F(RoomAudioProgram, WhatApplicationsPlayReachesThePlaybackCallback) {
  BEAMORA_REQUIRE_SOX();
  // An application plays 440 Hz into the room speaker; its stream opens the call.
  const int sine = TestPulseServer().LoadModule(
      "module-sine", std::string("sink=") + beamora::os::kRoomSinkName + " frequency=440");
  ASSERT_GE(sine, 0);
  EXPECT_TRUE(WaitUntil([&] { return heard.Has("stream 0 1"); }));
  ASSERT_TRUE(WaitUntil([&] { return heard.Frames() * 320 >= 32000; }, std::chrono::seconds(10)));
  TestPulseServer().UnloadModule(sine);
  EXPECT_TRUE(WaitUntil([&] { return heard.Has("stream 0 0"); })) << "the last stream gone ends the call";
  const auto all = heard.Samples();
  const std::vector<std::int16_t> samples(all.begin() + 3200, all.begin() + 32000);  // past the start
  const auto file = (runtime.path / "played.raw").string();
  ASSERT_TRUE(beamora::testing::WriteRawSamples(file, samples));
  const auto stat = beamora::testing::SoxRawStat(file, 32000, 1);
  EXPECT_NEAR(stat.frequency, 440, 15);
}

TEST_F(RoomAudioProgram, TheTalksAudioReachesTheRoomMicrophone) {
  BEAMORA_REQUIRE_SOX();
  AnswerWithTheTalksTone();
  const auto file = (runtime.path / "mic.raw").string();
  {
    beamora::testing::PulseClient parec({"parec", std::string("--device=") + beamora::os::kRoomSourceName,
                                         "--format=s16le", "--rate=32000", "--channels=1", "--raw"},
                                        file);
    ASSERT_TRUE(parec.Started());
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 64000 * 2; },
                          std::chrono::seconds(15)));
  }
  const auto stat = beamora::testing::SoxRawStat(file, 32000, 1, {"trim", "0.5"});
  EXPECT_NEAR(stat.frequency, 1000, 30);
  EXPECT_TRUE(heard.Has("stream 1 1")) << "the recording application opened the call";
}

// A call application records the room microphone as the session starts;
// the talk speaks a while later. In each of two sessions the talk's sound
// reaches the recording within a few tens of milliseconds and plays on
// without a gap (ffmpeg's silencedetect judges).
TEST_F(RoomAudioProgram, TheTalksAudioReachesTheRoomMicrophoneAtOnceInEachSession) {
  BEAMORA_REQUIRE_SOX();
  using Clock = std::chrono::steady_clock;
  talking = false;
  AnswerWithTheTalksTone();
  constexpr std::uintmax_t kBytesPerSecond = 32000 * 2;
  for (int session = 1; session <= 2; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    talking = false;
    ASSERT_TRUE(beamora::os::UnloadRoomAudioDevices());
    ASSERT_TRUE(WaitUntil([&] { return TestPulseServer().StreamsOf(program).empty(); }));
    ASSERT_TRUE(beamora::os::LoadRoomAudioDevices());
    ASSERT_TRUE(WaitUntil([&] { return TestPulseServer().StreamsOf(program).size() == 2; }));
    const auto file = (runtime.path / ("mic" + std::to_string(session) + ".raw")).string();
    const auto size = [&] {
      std::error_code error;
      const auto bytes = std::filesystem::file_size(file, error);
      return error ? std::uintmax_t{0} : bytes;
    };
    double latency = -1;
    {
      beamora::testing::PulseClient parec({"parec", std::string("--device=") + beamora::os::kRoomSourceName,
                                           "--latency-msec=10", "--format=s16le", "--rate=32000", "--channels=1",
                                           "--raw"},
                                          file);
      ASSERT_TRUE(parec.Started());
      ASSERT_TRUE(WaitUntil([&] { return size() >= kBytesPerSecond / 2; }, std::chrono::seconds(10)));
      const auto spoken = Clock::now();
      talking = true;
      // The first loud sample in the recording, looked for as it grows.
      std::uintmax_t looked = 0;
      ASSERT_TRUE(WaitUntil(
          [&] {
            const std::string bytes = beamora::testing::ReadFile(file);
            for (std::size_t at = looked & ~std::uintmax_t{1}; at + 1 < bytes.size(); at += 2) {
              std::int16_t sample;
              std::memcpy(&sample, bytes.data() + at, 2);
              if (std::abs(sample) > 1000) {
                latency = std::chrono::duration<double>(Clock::now() - spoken).count();
                looked = at;
                return true;
              }
            }
            looked = bytes.size();
            return false;
          },
          std::chrono::seconds(10)))
          << "the talk's sound never reached the room microphone";
      const std::uintmax_t onset = looked;
      ASSERT_TRUE(WaitUntil([&] { return size() >= onset + 2 * kBytesPerSecond; }, std::chrono::seconds(10)));
      // The talk's two seconds from their start.
      const std::string bytes = beamora::testing::ReadFile(file);
      std::vector<std::int16_t> spokenPart((2 * kBytesPerSecond) / 2);
      std::memcpy(spokenPart.data(), bytes.data() + onset, spokenPart.size() * 2);
      const auto part = (runtime.path / ("spoken" + std::to_string(session) + ".raw")).string();
      ASSERT_TRUE(beamora::testing::WriteRawSamples(part, spokenPart));
      std::string output;
      const auto silences = beamora::testing::SilentRuns(part, 32000, 1, &output);
      EXPECT_TRUE(silences.empty()) << silences.size() << " gaps, the first at " << silences.front().first << " s\n"
                                    << output;
    }
    std::printf("session %d: the talk reached the room microphone's recording %.3f s after it spoke\n", session, latency);
    EXPECT_LT(latency, 0.2);
  }
}

// The program's streams are bound to the room devices: when BYOD ends and
// the devices go, the streams go with them (never moved to the user's
// microphone or speakers), and when the devices come again so do the
// streams, on them alone. Three rounds, as three BYOD sessions of a run.
TEST_F(RoomAudioProgram, ItsStreamsLiveOnTheRoomDevicesOnlyAcrossSessions) {
  BEAMORA_REQUIRE_SOX();
  // The user's own devices, the defaults: a microphone playing 660 Hz and speakers.
  const int microphone = Load(TestPulseServer().LoadSineSource("users_microphone", 660));
  const int speakers = Load(TestPulseServer().LoadNullSink("users_speakers"));
  ASSERT_GE(microphone, 0);
  ASSERT_GE(speakers, 0);
  ASSERT_TRUE(TestPulseServer().SetDefaultSource("users_microphone"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("users_speakers"));
  // The device of each stream of the program: "source NAME" or "sink NAME".
  const auto devicesOfProgram = [&] {
    std::map<std::string, std::string> names;  // "source 3" -> its name
    for (const char* kind : {"sources", "sinks"}) {
      std::istringstream lines(Pactl({"list", "short", kind}));
      for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name) names[std::string(kind) == "sources" ? "source " + index : "sink " + index] = name;
      }
    }
    std::vector<std::string> devices;
    for (const char* what : {"source-outputs", "sink-inputs"}) {
      std::istringstream lines(Pactl({"list", what}));
      std::string device;
      for (std::string line; std::getline(lines, line);) {
        const auto text = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (text.rfind("Source Output #", 0) == 0 || text.rfind("Sink Input #", 0) == 0) device.clear();
        if (text.rfind("Source: ", 0) == 0) device = names["source " + text.substr(8)];
        if (text.rfind("Sink: ", 0) == 0) device = names["sink " + text.substr(6)];
        if (text == "application.process.id = \"" + std::to_string(program) + "\"") devices.push_back(device);
      }
    }
    std::sort(devices.begin(), devices.end());
    return devices;
  };
  const std::vector<std::string> onTheRoom{std::string(beamora::os::kRoomSinkName) + ".monitor",
                                           beamora::os::kRoomMicFeedName};  // sorted
  for (int round = 1; round <= 3; ++round) {
    std::vector<std::string> seen;
    EXPECT_TRUE(WaitUntil([&] { return (seen = devicesOfProgram()) == onTheRoom; })) << "round " << round;
    for (const auto& device : seen) EXPECT_TRUE(beamora::os::IsRoomAudioDevice(device)) << device << ", round " << round;
    // What plays into the room speaker reaches the bridge: 440 Hz, not the
    // user's 660 Hz.
    const std::size_t from = heard.Frames();
    const int sine = TestPulseServer().LoadModule("module-sine",
                                                  std::string("sink=") + beamora::os::kRoomSinkName + " frequency=440");
    ASSERT_GE(sine, 0);
    EXPECT_TRUE(WaitUntil([&] { return heard.Frames() >= from + 150; }, std::chrono::seconds(10)));
    TestPulseServer().UnloadModule(sine);
    const auto all = heard.Samples();
    ASSERT_GE(all.size(), (from + 150) * 320);
    const std::vector<std::int16_t> samples(all.begin() + static_cast<std::ptrdiff_t>((from + 50) * 320),
                                            all.begin() + static_cast<std::ptrdiff_t>((from + 150) * 320));
    const auto file = (runtime.path / ("round" + std::to_string(round) + ".raw")).string();
    ASSERT_TRUE(beamora::testing::WriteRawSamples(file, samples));
    EXPECT_NEAR(beamora::testing::SoxRawStat(file, 32000, 1).frequency, 440, 15) << "round " << round;
    // BYOD ends: the streams end with the devices, none moves to the user's.
    ASSERT_TRUE(beamora::os::UnloadRoomAudioDevices());
    EXPECT_TRUE(WaitUntil([&] { return (seen = devicesOfProgram()).empty(); })) << "round " << round;
    EXPECT_FALSE(WaitUntil([&] { return !(seen = devicesOfProgram()).empty(); }, std::chrono::milliseconds(1500)))
        << (seen.empty() ? "" : seen.front()) << " in round " << round;
    ASSERT_TRUE(beamora::os::LoadRoomAudioDevices());
  }
}

// A call application starts its player into the room speaker as a session
// loads the room devices. In each of three sessions, as into the stream
// that runs afterwards, the player runs for its file's length (it is not
// held), its first sound reaches the bridge within a few hundred
// milliseconds of the start, and the bridge hears the whole tone but for
// the sound server's own start of a stream, without a gap (ffmpeg's
// silencedetect judges).
TEST_F(RoomAudioProgram, APlayerStartedWithASessionIsHeardAtOnceAndNeverHeld) {
  BEAMORA_REQUIRE_SOX();
  using Clock = std::chrono::steady_clock;
  constexpr double kToneSeconds = 2.0;
  const auto tone = (runtime.path / "tone.wav").string();
  ASSERT_TRUE(beamora::testing::MakeToneFile(tone, 440, kToneSeconds, 32000, 1, 0.5));
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  struct Row {
    const char* name;
    bool newSession;  // else the player starts into the last session's running stream
  };
  const Row rows[] = {{"session 1", true}, {"session 2", true}, {"session 3", true}, {"running stream", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.newSession) {
      // The room devices of the session before (or of SetUp) go, with the program's streams.
      ASSERT_TRUE(beamora::os::UnloadRoomAudioDevices());
      ASSERT_TRUE(WaitUntil([&] { return TestPulseServer().StreamsOf(program).empty(); }));
    }
    const std::size_t from = heard.Frames();
    const auto start = Clock::now();
    if (row.newSession) ASSERT_TRUE(beamora::os::LoadRoomAudioDevices());
    const auto playing = Clock::now();
    {
      beamora::testing::PulseClient paplay({"paplay", std::string("--device=") + beamora::os::kRoomSinkName, tone});
      ASSERT_TRUE(paplay.Started());
      EXPECT_EQ(paplay.Wait(std::chrono::seconds(15)), 0);
    }
    const double held = seconds(Clock::now() - playing) - kToneSeconds;
    // The tone and 0.3 s of what follows it.
    const auto frameCount = static_cast<std::size_t>((kToneSeconds + 0.3) * 100);
    ASSERT_TRUE(WaitUntil([&] { return heard.Frames() >= from + frameCount; }, std::chrono::seconds(10)))
        << heard.Frames() - from << " frames";
    const auto all = heard.Samples();
    const std::vector<std::int16_t> samples(all.begin() + static_cast<std::ptrdiff_t>(from * 320), all.end());
    const auto loud = std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return std::abs(s) > 1000; });
    ASSERT_NE(loud, samples.end()) << "the tone never reached the bridge";
    const auto firstSound = heard.Arrival(from + static_cast<std::size_t>(loud - samples.begin()) / 320);
    const double reached = seconds(firstSound - start);

    const auto file = (runtime.path / (std::string(row.name) + ".raw")).string();
    ASSERT_TRUE(beamora::testing::WriteRawSamples(file, samples));
    std::string output;
    const auto silences = beamora::testing::SilentRuns(file, 32000, 1, &output);
    // Silence before the tone (when the recording starts with it) and after it; nothing between.
    const double length = static_cast<double>(samples.size()) / 32000;
    double toneFrom = 0;
    double toneTo = length;
    std::vector<std::pair<double, double>> inner;
    for (const auto& [begin, end] : silences) {
      if (begin <= 0.001) {
        toneFrom = end;
      } else if (end < 0 || end >= length - 0.005) {
        toneTo = begin;
      } else {
        inner.emplace_back(begin, end);
      }
    }
    const double lost = kToneSeconds - (toneTo - toneFrom);
    std::printf("%s: player held %.3f s, first sound at the bridge %.3f s after the start, %.1f ms of the tone lost\n",
                row.name, held, reached, lost * 1000);
    EXPECT_LT(held, 0.3) << "the player was held";
    EXPECT_LT(reached, 0.4) << "the first sound came late";
    EXPECT_LT(lost, 0.025) << "more than the sound server's own start lost\n" << output;
    EXPECT_TRUE(inner.empty()) << inner.size() << " gaps, the first at " << inner.front().first << " s\n" << output;
  }
}

TEST_F(RoomAudioProgram, MutesAndVolumesTravelBothWays) {
  Pactl({"set-sink-volume", beamora::os::kRoomSinkName, "35%"});
  EXPECT_TRUE(WaitUntil([&] { return heard.Has("spkvol 35"); }));
  Pactl({"set-source-mute", beamora::os::kRoomSourceName, "1"});
  EXPECT_TRUE(WaitUntil([&] { return heard.Has("tel 3 1"); }));
  EXPECT_TRUE(WaitUntil([] { return AudioDriverGetMute(3); }));

  AudioDriverSpkVolumeUp(25);  // 35 -> 60
  EXPECT_TRUE(WaitUntil([&] { return Pactl({"get-sink-volume", beamora::os::kRoomSinkName}).find("60%") != std::string::npos; }));
  AudioDriverSendSpkMute();
  EXPECT_TRUE(WaitUntil([&] { return Pactl({"get-sink-mute", beamora::os::kRoomSinkName}).find("yes") != std::string::npos; }));
  AudioDriverSendMicMute(false);
  EXPECT_TRUE(WaitUntil([&] { return Pactl({"get-source-mute", beamora::os::kRoomSourceName}).find("no") != std::string::npos; }));
}

// Every device of the room is listed under a name of its own, as pactl
// shows them to the user's device lists.
TEST_F(RoomAudioProgram, TheRoomDevicesAreListedUnderTheirOwnNames) {
  const std::string sinks = Pactl({"list", "sinks"});
  const std::string sources = Pactl({"list", "sources"});
  // The "Description:" line after the device's "Name:" line.
  auto described = [](const std::string& listing, const std::string& name) {
    const auto at = listing.find("Name: " + name + "\n");
    if (at == std::string::npos) return std::string("(not listed)");
    const auto line = listing.find("Description: ", at);
    if (line == std::string::npos) return std::string("(no description)");
    const auto from = line + std::string("Description: ").size();
    return listing.substr(from, listing.find('\n', from) - from);
  };
  const std::vector<std::tuple<std::string, std::string, std::string>> rows{
      {sinks, beamora::os::kRoomSinkName, "Corvane Room Audio"},
      {sinks, beamora::os::kRoomMicFeedName, "Corvane Room Microphone Feed"},
      {sources, beamora::os::kRoomSourceName, "Corvane Room Audio"},
      {sources, std::string(beamora::os::kRoomMicFeedName) + ".monitor", "Monitor of Corvane Room Microphone Feed"},
  };
  for (const auto& [listing, name, description] : rows) EXPECT_EQ(described(listing, name), description) << name;
}

TEST(RoomAudioInstalled, TheStandInCountsWhenItIsOfOurVersionAndTheSoundServerAnswers) {
  beamora::testing::TempDir dir{"room_audio_installed"};
  SetRoomAudioProgram((dir.path / "missing").string());
  EXPECT_FALSE(had_install_hal());
  const auto other = dir.path / "other-version";
  { std::ofstream(other) << "#!/bin/sh\necho 0.0.1\n"; }
  ::chmod(other.c_str(), 0700);
  SetRoomAudioProgram(other.string());
  EXPECT_FALSE(had_install_hal());
  SetRoomAudioProgram(ROOM_AUDIO_PROGRAM);
  EXPECT_TRUE(had_install_hal()) << "the program of this build, with the test's sound server";
  SetRoomAudioProgram("");
}

}  // namespace
