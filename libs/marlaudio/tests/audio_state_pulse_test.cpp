// The state module over the real device wrapper on the test's PulseAudio
// server: the capture tap's formats, the microphone test played back and
// file playback, each judged by sox on what the speaker's monitor heard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "admwrap/stable_id.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"
#include "marl/entry2/entry2.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace {

using beamora::testing::PulseClient;
using beamora::testing::TestPulseServer;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;
using marl::business::talk::media::audio_state::AudioStateImpl;
using marl::business::webrtcdevice::WebRtcDevice;

// This is an RMS as a fraction of full scale, 10^(-30/20) = 0.0316. It is compared with the level
// left after a band-pass around the expected tone, so silence and a tone at the wrong pitch both
// fall below it.
constexpr double kFloor = 0.0316;  // -30 dBFS

// Gives each test a Speaker null sink to listen to and a Mic source that hears a steady 440 Hz
// sine, with the device wrapper pointed at both. The capture tap's slot runs while the test body
// polls, so formats, tapped and tapBlocks are touched only under the mutex.
class StatePulse : public beamora::testing::PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked again here
    // before any module is loaded.
    if (::testing::Test::IsSkipped()) return;
    if (access("/usr/bin/sox", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");
    marl::entry2::Entry2::Create();
    Load(TestPulseServer().LoadNullSink("Speaker", "device.description=Speaker"));
    ASSERT_TRUE(TestPulseServer().SetDefaultSink("Speaker"));
    // A sine played into a null sink, read over its monitor: it runs in
    // real time (module-sine-source posts 2 s blocks).
    Load(TestPulseServer().LoadNullSink("MicFeed", "device.description=MicFeed"));
    Load(TestPulseServer().LoadModule("module-sine", "sink=MicFeed frequency=440"));
    // The remap gives the feed's monitor a source name of its own, Mic, which is the name the
    // stable id below is computed from.
    Load(TestPulseServer().LoadRemapSource("Mic", "MicFeed.monitor"));
    device = std::make_shared<WebRtcDevice>();
    // Registered before the state module is made and started, so that a lookup through the manager
    // finds this instance.
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(WebRtcDevice)), device);
    device->OnStart();
    ASSERT_TRUE(device->SetRecordDevice(std::to_string(admwrap::StableDeviceId("Mic")), false));
    ASSERT_TRUE(device->SetPlayOutDevice(std::to_string(admwrap::StableDeviceId("Speaker")), false));
    device->EnumAudioRecordDevices();
    device->EnumAudioPlayOutDevices();
    state = std::make_shared<AudioStateImpl>();
    state->OnStart();
    tap = state->onCaptureData.Connect([this](int channels, int rate, const int16_t* data) {
      std::lock_guard<std::mutex> lock(mutex);
      formats.insert({channels, rate});
      ++tapBlocks;
      // One mono block is 10 ms, so rate / 100 samples: 160 at 16 kHz. Other rates are counted but
      // not stored, because mixing them in would spoil the raw file that sox reads at a single
      // rate.
      if (rate == 16000 && channels == 1) tapped.insert(tapped.end(), data, data + rate / 100);
    });
  }
  void TearDown() override {
    // Cut first, since the slot writes to the fixture's members.
    tap.Disconnect();
    // TearDown also runs after a skip or a failed assertion in SetUp, so device and state may
    // still be null.
    if (device) {
      device->StopRecord();
      device->StopPlayOut();
    }
    if (state) state->OnStop();
    state.reset();
    if (device) device->OnStop();
    device.reset();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    marl::entry2::Entry2::Destroy();
    PulseTest::TearDown();
  }
  int TapBlocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return tapBlocks;
  }
  // Records the speaker's monitor until it holds `seconds` of sound.
  std::string HearSpeaker(const std::string& name, double seconds) {
    const std::string heard = TestPulseServer().Folder() + "/" + name;
    PulseClient monitor({"parec", "-d", "Speaker.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                         "--latency-msec=10", heard});
    EXPECT_TRUE(monitor.Started());
    // A frame is 4 bytes, two channels of 16 bits, so 1.5 s asks for 288000 bytes.
    const auto bytes = static_cast<std::uintmax_t>(seconds * 48000 * 4);
    EXPECT_TRUE(WaitUntil(
        [&] {
          // The file may not exist yet when the first poll comes; the error code turns that into
          // another try instead of an exception.
          std::error_code ec;
          const auto size = std::filesystem::file_size(heard, ec);
          return !ec && size >= bytes;
        },
        15s));
    return heard;
  }

  beamora::testing::TempProfile profile;
  std::shared_ptr<WebRtcDevice> device;
  std::shared_ptr<AudioStateImpl> state;
  marl::base::threading::SignalConnection tap;
  std::mutex mutex;
  std::set<std::pair<int, int>> formats;
  std::vector<int16_t> tapped;
  int tapBlocks = 0;
};

TEST_F(StatePulse, CaptureTapGivesMonoBlocksAtTheAskedRate) {
  // Set before capture starts, so the 100 blocks waited for hold 160 samples each. That makes the
  // 16000 samples required further down.
  state->SetRecordCallbackSampleRate(16000);
  state->EnableRecordCallback(true);
  ASSERT_TRUE(device->StartRecord());
  ASSERT_TRUE(WaitUntil([&] { return TapBlocks() >= 100; }, 10s)) << "1 s of 10 ms blocks";
  state->SetRecordCallbackSampleRate(48000);
  {
    // Cleared after the rate change, so that the 16 kHz blocks already seen do not enter the
    // format check. The samples in tapped stay for sox.
    std::lock_guard<std::mutex> lock(mutex);
    formats.clear();
    tapBlocks = 0;
  }
  ASSERT_TRUE(WaitUntil([&] { return TapBlocks() >= 20; }, 10s));
  device->StopRecord();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(formats, (std::set<std::pair<int, int>>{{1, 48000}}));
  ASSERT_GE(tapped.size(), 16000u);
  const std::string path = TestPulseServer().Folder() + "/tap.raw";
  ASSERT_TRUE(beamora::testing::WriteRawSamples(path, tapped));
  // A wrong rate shows up here: 48 kHz data read as 16 kHz would put the tone at 440 / 3, about
  // 147 Hz, outside the band.
  const auto stat = beamora::testing::SoxRawStat(path, 16000, 1, {"sinc", "400-480"});
  EXPECT_GT(stat.rms, kFloor) << "the microphone's 440 Hz at 160 samples per block";
  EXPECT_NEAR(stat.frequency, 440, 5);
}

TEST_F(StatePulse, MicrophoneTestPlaysTheRecordedSecondBack) {
  state->UpdateRecordingStatus(true);
  // The tap serves only as a clock in this test: its block count tells when about a second has
  // been recorded.
  state->EnableRecordCallback(true);
  state->EnableMicTestRecord(true);
  ASSERT_TRUE(device->StartRecord());
  ASSERT_TRUE(WaitUntil([&] { return TapBlocks() >= 100; }, 10s)) << "1 s recorded";
  state->EnableMicTestRecord(false);
  device->StopRecord();
  // Switched on before playout starts, so the first block the speaker asks for can already come
  // from the recording.
  state->EnableMicTestPlayback(true);
  ASSERT_TRUE(device->StartPlayOut());
  const std::string heard = HearSpeaker("mic_test.raw", 1.5);
  device->StopPlayOut();
  state->EnableMicTestPlayback(false);
  const auto stat = beamora::testing::SoxRawStat(heard, 48000, 2, {"sinc", "400-480"});
  EXPECT_GT(stat.rms, kFloor) << "the recorded 440 Hz on the speaker";
  EXPECT_NEAR(stat.frequency, 440, 5);
}

TEST_F(StatePulse, APlayedFileReachesTheSpeaker) {
  const std::string tone = TestPulseServer().Folder() + "/tone997.wav";
  // The file's rate differs from the 48 kHz the speaker is heard at, so a missing conversion is
  // caught: 997 Hz would become 997 * 48000 / 44100, about 1085 Hz, outside the 950-1050 band. Its
  // 3 s also outlast the 1 s listened to.
  ASSERT_TRUE(beamora::testing::MakeToneFile(tone, 997, 3.0, 44100, 2));
  state->StartPlayFile(tone, false);
  ASSERT_TRUE(device->StartPlayOut());
  const std::string heard = HearSpeaker("file.raw", 1.0);
  device->StopPlayOut();
  state->StopPlayFile();
  const auto stat = beamora::testing::SoxRawStat(heard, 48000, 2, {"sinc", "950-1050"});
  EXPECT_GT(stat.rms, kFloor) << "the file's 997 Hz on the speaker";
  EXPECT_NEAR(stat.frequency, 997, 5);
}

}  // namespace
