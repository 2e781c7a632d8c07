// Sound share over the private PulseAudio daemon: the default output moves to
// the virtual device while sharing and comes back after; what applications
// play reaches the share frames; sox judges the tone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/os/room_audio_devices.h"
#include "beamora/testing/command.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"
#include "marl/business/talk/media/audio_state/src/install_hal_driver.h"

namespace {

using beamora::testing::PulseClient;
using beamora::testing::TestPulseServer;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;
using namespace marl::business::talk::media::audio_state;

class LoopbackPulse : public beamora::testing::PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    if (::testing::Test::IsSkipped()) return;
    Load(TestPulseServer().LoadNullSink("Speaker", "device.description=Speaker"));
    ASSERT_TRUE(TestPulseServer().SetDefaultSink("Speaker"));
    // A null sink that nobody asks for a low latency renders 2 s ahead at
    // once and then waits that long; the user's output plays at once.
    // Recorded at low latency and restarted, "Speaker" renders in small
    // blocks as an output device does. Its monitor stays the default input,
    // so that the recorder stays on it when other sources come.
    ASSERT_TRUE(TestPulseServer().SetDefaultSource("Speaker.monitor"));
    const size_t recorders = TestPulseServer().SourceOutputs().size();
    m_speakerPace = std::make_unique<PulseClient>(
        std::vector<std::string>{"parec", "-d", "Speaker.monitor", "--raw", "--latency-msec=10"});
    ASSERT_TRUE(WaitUntil([&] { return TestPulseServer().SourceOutputs().size() > recorders; }, 5s));
    ASSERT_TRUE(TestPulseServer().SuspendSink("Speaker", true));
    ASSERT_TRUE(TestPulseServer().SuspendSink("Speaker", false));
    m_tone = TestPulseServer().Folder() + "/tone997.wav";
    ASSERT_TRUE(beamora::testing::MakeToneFile(m_tone, 997, 3.0));
    state = std::make_shared<AudioStateImpl>();
    state->OnStart();
    m_connection = state->onShareFrame.Connect([this](int channels, int rate, const int16_t* data, int bytes) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_format = {channels, rate};
      m_arrivals.push_back({m_samples.size(), std::chrono::steady_clock::now()});
      m_samples.insert(m_samples.end(), data, data + bytes / 2);
    });
  }
  void TearDown() override {
    m_connection.Disconnect();
    if (state) state->OnStop();
    state.reset();
    m_speakerPace.reset();
    PulseTest::TearDown();
  }
  size_t Shared() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples.size();
  }
  beamora::testing::SoxStat Judge(const std::string& name, const std::vector<std::string>& effects = {}) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string path = TestPulseServer().Folder() + "/" + name;
    EXPECT_TRUE(beamora::testing::WriteRawSamples(path, m_samples));
    return beamora::testing::SoxRawStat(path, m_format.second, m_format.first, effects);
  }

  std::shared_ptr<AudioStateImpl> state;
  std::unique_ptr<PulseClient> m_speakerPace;
  std::string m_tone;
  std::mutex m_mutex;
  std::pair<int, int> m_format{2, 48000};
  std::vector<int16_t> m_samples;
  std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> m_arrivals;  // first sample, when it came
  marl::base::threading::SignalConnection m_connection;
};

TEST_F(LoopbackPulse, ApplicationSoundReachesTheShareFramesAndTheDefaultComesBack) {
  state->StartSoundShare();
  ASSERT_TRUE(state->Loopback());
  EXPECT_TRUE(state->Loopback()->IsOpened());
  EXPECT_TRUE(state->Loopback()->IsStarted());
  EXPECT_EQ(TestPulseServer().DefaultSink(), "CorvaneAudioDevice");
  {
    PulseClient play({"paplay", m_tone});  // to the default: the virtual device
    ASSERT_TRUE(play.Started());
    ASSERT_TRUE(WaitUntil([&] { return Shared() >= 48000 * 2 * 2; }, 10s)) << "2 s of share frames";
  }
  state->StopSoundShare();
  EXPECT_EQ(TestPulseServer().DefaultSink(), "Speaker") << "restored";
  EXPECT_EQ(TestPulseServer().List("sinks").find("CorvaneAudioDevice"), std::string::npos) << "ours is gone";
  const auto band = Judge("share.raw", {"sinc", "950-1050"});
  EXPECT_GT(band.rms, 0.05) << "the tone is in the share frames";
  const auto all = Judge("share_all.raw", {"sinc", "900-1100"});
  EXPECT_NEAR(all.frequency, 997, 10);
}

TEST_F(LoopbackPulse, WithTheRoomSpeakerAsDefaultTheLocalCopyStillPlaysOnTheUsersOutput) {
  // BYOD or the share's driver showed the room's speaker first.
  ASSERT_TRUE(beamora::os::LoadRoomAudioDevices());
  ASSERT_TRUE(TestPulseServer().SetDefaultSink(beamora::os::kRoomSinkName));
  state->RestartShareSource();
  ASSERT_TRUE(state->Loopback());
  EXPECT_EQ(TestPulseServer().DefaultSink(), "CorvaneAudioDevice");
  const std::string local = TestPulseServer().Folder() + "/local.raw";
  {
    // At low latency the recorder hands its data over as it comes.
    PulseClient recorder({"parec", "-d", "Speaker.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                          "--latency-msec=20"},
                         local);
    PulseClient play({"paplay", m_tone});
    ASSERT_TRUE(play.Started());
    ASSERT_TRUE(WaitUntil([&] { return Shared() >= 48000 * 2 * 2; }, 10s)) << "2 s of share frames";
  }
  state->StopShareSource();
  EXPECT_TRUE(beamora::os::UnloadRoomAudioDevices());
  EXPECT_EQ(TestPulseServer().DefaultSink(), "Speaker");
  const auto heard = beamora::testing::SoxRawStat(local, 48000, 1, {"sinc", "950-1050"});
  EXPECT_GT(heard.rms, 0.05) << "the user's own output plays the computer's sound";
}

// The local copy on the user's own output carries the shared sound without
// a break: ffmpeg finds no run of silence of 5 ms or more inside the tone.
TEST_F(LoopbackPulse, TheLocalCopyOnTheUsersOutputHasNoGaps) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
  const std::string tone = TestPulseServer().Folder() + "/tone440.wav";
  ASSERT_TRUE(beamora::testing::MakeToneFile(tone, 440, 12.0));
  state->StartSoundShare();
  ASSERT_TRUE(state->Loopback());
  ASSERT_EQ(TestPulseServer().DefaultSink(), "CorvaneAudioDevice");
  const std::string local = TestPulseServer().Folder() + "/local_copy.raw";
  {
    PulseClient recorder({"parec", "-d", "Speaker.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=1"},
                         local);
    PulseClient play({"paplay", tone});
    ASSERT_TRUE(play.Started());
    EXPECT_EQ(play.Wait(30s), 0);
    EXPECT_FALSE(WaitUntil([] { return false; }, 300ms));  // the copy's last blocks
  }
  state->StopSoundShare();
  // Those between the first sound and the last are gaps.
  std::string output;
  const auto silences = beamora::testing::SilentRuns(local, 48000, 1, &output);
  ASSERT_GE(silences.size(), 2u) << output;  // before the tone and after it
  EXPECT_GT(silences.back().first - silences.front().second, 11.5) << "the tone's span in the local copy";
  std::string gaps;
  for (std::size_t i = 1; i + 1 < silences.size(); ++i) {
    gaps += std::to_string(silences[i].first) + " s (" +
            std::to_string(static_cast<int>(std::lround((silences[i].second - silences[i].first) * 1000))) + " ms) ";
  }
  EXPECT_EQ(gaps, "") << "runs of silence inside the local copy's tone";
}

// The user's own output across a share's start and stop: a tone playing
// from before the share to after it, on the real output's monitor as ffmpeg
// hears it (runs of silence of 5 ms or more). At the stop its stream is back
// on the output before the local copy ends: no run at all. At the start the
// stream leaves the output for the virtual device and is heard again through
// the copy, once recorded, cushioned and buffered: one run there (about
// 0.1 s; the 2 s of a device that renders ahead with nobody recording it
// fails), shorter than 0.3 s, and none anywhere else.
TEST_F(LoopbackPulse, TheUsersOwnSoundGoesOnAcrossTheSharesStartAndStop) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
  const std::string tone = TestPulseServer().Folder() + "/tone440.wav";
  ASSERT_TRUE(beamora::testing::MakeToneFile(tone, 440, 6.0));
  const std::string local = TestPulseServer().Folder() + "/across_share.raw";
  using Seconds = std::chrono::duration<double>;
  Seconds startedAt{}, stoppedAt{};
  {
    const auto recording = std::chrono::steady_clock::now();
    PulseClient recorder({"parec", "-d", "Speaker.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=1"},
                         local);
    PulseClient play({"paplay", tone});
    ASSERT_TRUE(play.Started());
    ASSERT_TRUE(WaitUntil([] { return !TestPulseServer().SinkInputs().empty(); }, 5s));
    EXPECT_FALSE(WaitUntil([] { return false; }, 1s));  // playing for a while
    startedAt = std::chrono::steady_clock::now() - recording;
    state->StartSoundShare();
    ASSERT_TRUE(state->Loopback());
    ASSERT_EQ(TestPulseServer().DefaultSink(), "CorvaneAudioDevice");
    EXPECT_FALSE(WaitUntil([] { return false; }, 2s));
    stoppedAt = std::chrono::steady_clock::now() - recording;
    state->StopSoundShare();
    ASSERT_EQ(TestPulseServer().DefaultSink(), "Speaker");
    EXPECT_EQ(play.Wait(30s), 0);
    EXPECT_FALSE(WaitUntil([] { return false; }, 1s));  // silence after the tone
  }
  std::string output;
  const auto silences = beamora::testing::SilentRuns(local, 48000, 1, &output);
  const double length = static_cast<double>(std::filesystem::file_size(local)) / (48000 * 2);
  ASSERT_GT(length, 6.0) << output;
  // Inside the tone: after a leading run (from 0) and before the tone's end
  // (the run to the end of the recording).
  std::string startHole, elsewhere;
  for (const auto& [from, to] : silences) {
    if (from <= 0.001 || to < 0 || to > length - 0.05) continue;
    const std::string text = std::to_string(from) + " s (" + std::to_string(std::lround((to - from) * 1000)) + " ms) ";
    if (from > startedAt.count() - 0.1 && from < startedAt.count() + 0.5 && startHole.empty() && to - from < 0.3) {
      startHole = text;
    } else {
      elsewhere += text;
    }
  }
  EXPECT_EQ(elsewhere, "") << "runs of silence in the tone on the user's output; the share ran from "
                           << startedAt.count() << " s to " << stoppedAt.count() << " s (" << startHole << "at its start)";
}

// Sound already playing when the share starts is in the share frames at once:
// ffmpeg finds its first sound, which must have come within 0.3 s of the
// start (the virtual device must not first render ahead with nobody
// recording it and then wait that long).
TEST_F(LoopbackPulse, SoundPlayingWhenTheShareStartsReachesTheShareFramesWithinAFewHundredMs) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
  const std::string tone = TestPulseServer().Folder() + "/tone440.wav";
  ASSERT_TRUE(beamora::testing::MakeToneFile(tone, 440, 8.0));
  PulseClient play({"paplay", tone});  // on the user's output
  ASSERT_TRUE(play.Started());
  ASSERT_TRUE(WaitUntil([] { return !TestPulseServer().SinkInputs().empty(); }, 5s));
  EXPECT_FALSE(WaitUntil([] { return false; }, 300ms));  // playing for a while
  const auto start = std::chrono::steady_clock::now();
  state->StartSoundShare();
  ASSERT_TRUE(state->Loopback());
  ASSERT_EQ(TestPulseServer().DefaultSink(), "CorvaneAudioDevice");
  EXPECT_TRUE(WaitUntil([&] { return Shared() >= 48000 * 2 * 1; }, 6s)) << "1 s of share frames";
  state->StopSoundShare();
  std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> arrivals;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ASSERT_FALSE(m_arrivals.empty());
    arrivals = m_arrivals;
    path = TestPulseServer().Folder() + "/share_start.raw";
    ASSERT_TRUE(beamora::testing::WriteRawSamples(path, m_samples));
  }
  std::string output;
  const auto silences = beamora::testing::SilentRuns(path, m_format.second, m_format.first, &output);
  // A leading run ends at the first sound; none: the frames begin with it.
  const double firstSound = !silences.empty() && silences.front().first <= 0.001 ? silences.front().second : 0.0;
  ASSERT_GE(firstSound, 0.0) << "no sound in the share frames: " << output;
  const auto sample = static_cast<size_t>(firstSound * m_format.second) * static_cast<size_t>(m_format.first);
  auto holder = arrivals.begin();
  for (auto it = arrivals.begin(); it != arrivals.end() && it->first <= sample; ++it) holder = it;
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(holder->second - start);
  EXPECT_LT(delay.count(), 300) << "ms from the share's start to its first sound (" << firstSound
                                << " s into the share frames)";
}

TEST_F(LoopbackPulse, AVirtualDeviceWeDidNotMakeStaysAndTheOtherSinkBecomesDefault) {
  Load(TestPulseServer().LoadNullSink("CorvaneAudioDevice", "device.description=CorvaneAudioDevice"));
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("CorvaneAudioDevice"));
  state->StartSoundShare();
  ASSERT_TRUE(state->Loopback());
  EXPECT_TRUE(state->Loopback()->IsOpened()) << "plays to the device module's default";
  EXPECT_EQ(TestPulseServer().DefaultSink(), "CorvaneAudioDevice");
  state->StopSoundShare();
  EXPECT_NE(TestPulseServer().List("sinks").find("CorvaneAudioDevice"), std::string::npos) << "not ours: kept";
  EXPECT_NE(TestPulseServer().DefaultSink(), "CorvaneAudioDevice") << "the second listed sink";
}

TEST_F(LoopbackPulse, ABluetoothDefaultWhileSharingIsSwitchedBackAWiredOneIsLeft) {
  Load(TestPulseServer().LoadNullSink("headset", "device.description=Headset device.bus=bluetooth"));
  Load(TestPulseServer().LoadNullSink("wired", "device.description=Wired device.bus=usb"));
  state->StartSoundShare();
  ASSERT_EQ(TestPulseServer().DefaultSink(), "CorvaneAudioDevice");
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("headset"));
  state->OnSystemDefaultSpeakerChanged("headset");
  EXPECT_EQ(TestPulseServer().DefaultSink(), "CorvaneAudioDevice") << "Bluetooth switched back";
  ASSERT_TRUE(TestPulseServer().SetDefaultSink("wired"));
  state->OnSystemDefaultSpeakerChanged("wired");
  EXPECT_EQ(TestPulseServer().DefaultSink(), "wired") << "wired left";
  state->StopSoundShare();
  EXPECT_EQ(TestPulseServer().DefaultSink(), "Speaker") << "the saved default restored";
}

void ExpectInstallFails(const std::string& plugin, const std::string& folder, const std::string& text) {
  try {
    InstallHalDriver(plugin, folder, "Beamora shares your sound");
    ADD_FAILURE() << "no failure for " << plugin << " / " << folder;
  } catch (const marl::base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), 900400);
    EXPECT_EQ(std::string(e.what()), text) << plugin << " / " << folder;
  }
}

TEST_F(LoopbackPulse, InstallerChecksItsArgumentsAndTheServer) {
  const std::string folder = TestPulseServer().Folder();
  std::filesystem::create_directories(folder + "/Corvane.driver");
  std::filesystem::create_directories(folder + "/plain");
  struct Row {
    std::string plugin, installFolder, failure;  // "" passes
  };
  const std::vector<Row> rows = {
      {folder + "/missing.driver", "", "pluginPath not exist"},
      {folder + "/plain", "", "invalid driver install argument"},
      {"relative.driver", "", "pluginPath not exist"},
      {folder + "/Corvane.driver", "/tmp/elsewhere", "invalid driver install argument"},
      {folder + "/Corvane.driver", "", ""},
      {folder + "/Corvane.driver", "/Library/Audio/Plug-Ins/HAL/", ""},
      {folder + "/Corvane.driver", "/Library/Audio/Plug-Ins/HAL", ""},
  };
  for (const auto& row : rows) {
    if (row.failure.empty()) {
      EXPECT_NO_THROW(InstallHalDriver(row.plugin, row.installFolder, "prompt")) << row.plugin;
    } else {
      ExpectInstallFails(row.plugin, row.installFolder, row.failure);
    }
  }
}

TEST_F(LoopbackPulse, WithoutAServerOpenFails) {
  beamora::testing::LogCapture log;
  TestPulseServer().Stop();
  ForgetModules();
  auto source = CreateLoopbackAudioSource("");
  EXPECT_FALSE(source->Open());
  const std::string driver = TestPulseServer().Folder() + "/Corvane.driver";
  std::filesystem::create_directories(driver);
  ExpectInstallFails(driver, "", "virtual audio device not available");
  EXPECT_TRUE(log.WaitFor("loopback audio source mac open failed"));
  source.reset();
  ASSERT_TRUE(TestPulseServer().Start());
}

}  // namespace
