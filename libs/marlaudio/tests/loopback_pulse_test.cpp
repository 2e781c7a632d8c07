// Sound share over the private PulseAudio daemon: the default output moves to
// the virtual device while sharing and comes back after; what applications
// play reaches the share frames; sox judges the tone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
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
    m_tone = TestPulseServer().Folder() + "/tone997.wav";
    ASSERT_TRUE(beamora::testing::MakeToneFile(m_tone, 997, 3.0));
    state = std::make_shared<AudioStateImpl>();
    state->OnStart();
    m_connection = state->onShareFrame.Connect([this](int channels, int rate, const int16_t* data, int bytes) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_format = {channels, rate};
      m_samples.insert(m_samples.end(), data, data + bytes / 2);
    });
  }
  void TearDown() override {
    m_connection.Disconnect();
    if (state) state->OnStop();
    state.reset();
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
  std::string m_tone;
  std::mutex m_mutex;
  std::pair<int, int> m_format{2, 48000};
  std::vector<int16_t> m_samples;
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
    PulseClient recorder({"parec", "-d", "Speaker.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=1"},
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
  // ffmpeg's silencedetect: every run of 5 ms or more below -50 dBFS; those
  // between the first sound and the last are gaps.
  const auto r = beamora::testing::RunCommand({"ffmpeg", "-hide_banner", "-nostdin", "-f", "s16le", "-ar", "48000", "-ac",
                                               "1", "-i", local, "-af", "silencedetect=n=-50dB:d=0.005", "-f", "null", "-"},
                                              {}, 60s);
  std::vector<std::pair<double, double>> silences;  // start, end (end -1: to the file's end)
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find("silence_start: "); at != std::string::npos) {
      silences.push_back({std::stod(line.substr(at + 15)), -1});
    } else if (const auto end = line.find("silence_end: "); end != std::string::npos && !silences.empty()) {
      silences.back().second = std::stod(line.substr(end + 13));
    }
  }
  ASSERT_GE(silences.size(), 2u) << r.output;  // before the tone and after it
  EXPECT_GT(silences.back().first - silences.front().second, 11.5) << "the tone's span in the local copy";
  std::string gaps;
  for (std::size_t i = 1; i + 1 < silences.size(); ++i) {
    gaps += std::to_string(silences[i].first) + " s (" +
            std::to_string(static_cast<int>(std::lround((silences[i].second - silences[i].first) * 1000))) + " ms) ";
  }
  EXPECT_EQ(gaps, "") << "runs of silence inside the local copy's tone";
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
