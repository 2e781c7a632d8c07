// Acceptance: a room heard through PulseAudio. The audio library's real
// modules for the empty app type and the ultrasound module run over a private
// daemon whose default microphone "room_mic" listens to the null sink
// "room_air"; paplay plays the room's tones (rendered by sox or by our encoder
// through the room command, pink noise mixed in by sox) into the air and the
// exported ultrasound functions report the room.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/command.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ultrasound_room.h"
#include "beamora/testing/wait.h"
#include "marl/audio_device/device.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/ultrasound/ultrasound_impl.h"
#include "marl/ultrasound/ultrasound_sync_api.h"

namespace {

namespace room = beamora::testing::ultrasound_room;
using beamora::testing::PulseClient;
using beamora::testing::TestPulseServer;
using beamora::testing::WaitUntil;
using marl::base::threading::Fiber;
using namespace std::chrono_literals;

[[maybe_unused]] auto* const kPulse = ::testing::AddGlobalTestEnvironment(new beamora::testing::PulseEnvironment);

class RecordingObserver : public marl::ultrasound::UltrasoundObserver {
 public:
  void onUltrasoundDetectFinish(int code, const std::string& message) override {
    std::lock_guard lock(mutex);
    finishes.emplace_back(code, message);
  }
  void onDetectInfoUpdate() override { ++updates; }
  std::size_t Finishes() {
    std::lock_guard lock(mutex);
    return finishes.size();
  }
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> finishes;
  std::atomic<int> updates{0};
};

class marlcastconnect_acceptance_ultrasound : public beamora::testing::PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    if (::testing::Test::IsSkipped()) return;
    BEAMORA_REQUIRE_SOX();
    marl::base::profile::ProfileSet("audio.ultrasonic.enable", true);
  }
  // The room's air at `rate` and the computer's default microphone
  // listening to it; then the audio library's modules for the empty app type
  // and the ultrasound module, started in that order.
  void StartInRoomAir(int rate) {
    Load(TestPulseServer().LoadModule("module-null-sink", "sink_name=room_air rate=" + std::to_string(rate) +
                                                              " channels=1 sink_properties=device.description=room_air"));
    Load(TestPulseServer().LoadRemapSource("room_mic", "room_air.monitor", "device.description=room_mic"));
    ASSERT_TRUE(TestPulseServer().SetDefaultSource("room_mic"));
    int defaultRate = rate;
    if (m_defaultMicrophoneOf32000Hz) {
      Load(TestPulseServer().LoadSineSource("desk_mic", 440, 32000));
      ASSERT_TRUE(TestPulseServer().SetDefaultSource("desk_mic"));
      defaultRate = 32000;
    }
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Clear();
    std::string error;
    OnLogic([&] {
      m_modules = beamora::testing::FileModulesOfLibrary(
          MARLAUDIO_LIBRARY, &error,
          [](const marl::base::module::ComponentModuleEntry& entry) { return entry.appTypes.count("") > 0; });
      auto ultrasound = std::make_shared<marl::business::ultrasound::UltrasoundImpl>();
      manager->Add(typeid(marl::ultrasound::Ultrasound), ultrasound);
      m_modules.push_back(ultrasound);
      for (auto& module : m_modules) module->OnStart();
    });
    ASSERT_GT(m_modules.size(), 1u) << error;
    // The device module learns the daemon's sources on its own thread: the
    // detection starts once it names the default microphone.
    auto device = manager->TryGet<marl::audio_device::Device>().lock();
    ASSERT_TRUE(device);
    ASSERT_TRUE(WaitUntil([&] {
      int current = 0;
      OnLogic([&] { current = device->GetCurrentMicSampleRate(); });
      return current == defaultRate;
    })) << "the default microphone of " << defaultRate << " Hz";
    marl::ultrasound::AddObserver(m_observer);
  }
  void TearDown() override {
    marl::ultrasound::RemoveObserver(m_observer);
    OnLogic([&] {
      for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it) (*it)->OnStop();
    });
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    m_modules.clear();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    PulseTest::TearDown();
  }
  template <typename F>
  static void OnLogic(F&& job) {
    Fiber::Sync([&] { job(); return 0; }, Fiber::GetLogicExecutor(), "test.logic");
  }
  // The result code of an asynchronous ultrasound call.
  template <typename Call>
  static int Answer(Call call) {
    std::atomic<int> code{0};
    call([&](int answered, const std::string&) { code = answered; });
    WaitUntil([&] { return code != 0; });
    return code;
  }

  // The tones of `frame` six times over, rendered by sox at `rate`: the
  // daemon's own resampling would dull the highest tones.
  std::string SoxTone(const std::vector<int>& frame, int rate) {
    const std::string tone = m_profile.folder() + "/room.wav";
    std::string error;
    EXPECT_TRUE(room::RenderWithSox(room::RoomAir(frame, 6), tone, rate, 15, &error)) << error;
    return tone;
  }
  // The room command's tones of our encoder at 48000 Hz, with pink noise
  // (vol 0.3) mixed in by sox.
  std::string EncoderToneInPinkNoise(const std::string& ip, int key) {
    const std::string folder = m_profile.folder();
    const std::string tone = folder + "/encoder.wav";
    const auto rendered = beamora::testing::RunCommand({USND_ROOM_TONE_PROGRAM, "--ip", ip, "--key", std::to_string(key),
                                                        "--repeats", "6", "--encoder", "--out", tone});
    EXPECT_EQ(rendered.exitCode, 0) << rendered.output;
    const std::string pink = PinkNoise(6);
    const std::string mixed = folder + "/mixed.wav";
    EXPECT_EQ(beamora::testing::RunCommand({"sox", "-m", tone, pink, mixed}).exitCode, 0);
    return mixed;
  }
  std::string PinkNoise(int seconds) {
    const std::string pink = m_profile.folder() + "/pink.wav";
    EXPECT_EQ(beamora::testing::RunCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", pink, "synth",
                                            std::to_string(seconds), "pinknoise", "vol", "0.3"})
                  .exitCode,
              0);
    return pink;
  }

  // Starts the modules in a room's air of `rate`, a detection, and plays the
  // file `tone` into the air until the player ends.
  void DetectWhileTheRoomPlays(const std::string& tone, int rate = 48000) {
    StartInRoomAir(rate);
    if (HasFatalFailure()) return;
    EXPECT_EQ(marl::ultrasound::InitDetector().code, marl::base::result::kSuccess);
    ASSERT_EQ(Answer([](auto done) { marl::ultrasound::StartUltrasoundDetect(done); }), marl::base::result::kSuccess);
    PulseClient player({"paplay", "--device=room_air", tone});
    ASSERT_TRUE(player.Started());
    EXPECT_EQ(player.Wait(20s), 0);
  }

  // After a detection that heard `ip` with `code`: one update, the stop's
  // finish event, and no code text in the log.
  void ExpectHeard(const std::string& ip, const std::string& code, beamora::testing::LogCapture& log);
  // The sox tones of 192.168.1.20 key 7 at `rate` heard.
  void ExpectTheRoomHeard(int rate);

  // StartInRoomAir makes a 32000 Hz "desk_mic" the default microphone,
  // "room_mic" only listed.
  bool m_defaultMicrophoneOf32000Hz = false;
  beamora::testing::TempProfile m_profile;
  std::vector<std::shared_ptr<marl::base::module::Module>> m_modules;
  std::shared_ptr<RecordingObserver> m_observer = std::make_shared<RecordingObserver>();
};

void marlcastconnect_acceptance_ultrasound::ExpectHeard(const std::string& ip, const std::string& code,
                                                         beamora::testing::LogCapture& log) {
  EXPECT_TRUE(WaitUntil([&] { return !marl::ultrasound::GetDetectInfo().value.empty(); }));
  const auto heard = marl::ultrasound::GetDetectInfo();
  EXPECT_EQ(heard.value, (std::vector<marl::ultrasound::DetectInfo>{{ip, code}}));
  EXPECT_EQ(m_observer->updates, 1);

  ASSERT_EQ(Answer([](auto done) { marl::ultrasound::StopUltrasoundDetect(done); }), marl::base::result::kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return m_observer->Finishes() == 1; }));
  {
    std::lock_guard lock(m_observer->mutex);
    EXPECT_EQ(m_observer->finishes[0], std::make_pair(marl::base::result::kSuccess, std::string("detect finish")));
  }
  EXPECT_EQ(log.Count(code), 0) << "the code is never logged";
}

void marlcastconnect_acceptance_ultrasound::ExpectTheRoomHeard(int rate) {
  const std::string code = room::IPBase16Encode("192.168.1.20", 7);
  ASSERT_EQ(code, "06085044e");
  beamora::testing::LogCapture log;
  DetectWhileTheRoomPlays(SoxTone(room::RoomFrame(code), rate), rate);
  if (HasFatalFailure()) return;
  ExpectHeard("192.168.1.20", code, log);
}

TEST_F(marlcastconnect_acceptance_ultrasound, ARoomPlayingItsCodeIntoTheAirIsHeard) { ExpectTheRoomHeard(48000); }

TEST_F(marlcastconnect_acceptance_ultrasound, AMicrophoneOf44100HzHearsTheRoom) { ExpectTheRoomHeard(44100); }

TEST_F(marlcastconnect_acceptance_ultrasound, OurEncodersTonesAreHeardThroughPinkNoise) {
  const std::string code = room::IPBase16Encode("10.0.0.255", 15);
  ASSERT_EQ(code, "55a555577");
  beamora::testing::LogCapture log;
  DetectWhileTheRoomPlays(EncoderToneInPinkNoise("10.0.0.255", 15));
  if (HasFatalFailure()) return;
  ExpectHeard("10.0.0.255", code, log);
}

TEST_F(marlcastconnect_acceptance_ultrasound, PinkNoiseAloneIsNoRoom) {
  beamora::testing::LogCapture log;
  DetectWhileTheRoomPlays(PinkNoise(6));
  if (HasFatalFailure()) return;
  EXPECT_TRUE(log.Contains("OnMicData channels:1 sampleRate:48000")) << "the air was heard";
  ASSERT_EQ(Answer([](auto done) { marl::ultrasound::StopUltrasoundDetect(done); }), marl::base::result::kSuccess);
  EXPECT_TRUE(marl::ultrasound::GetDetectInfo().value.empty());
  EXPECT_EQ(m_observer->updates, 0);
}

TEST_F(marlcastconnect_acceptance_ultrasound, ADefaultMicrophoneOf32000HzIsSwitchedToTheListedRoomMicrophone) {
  m_defaultMicrophoneOf32000Hz = true;
  const std::string code = room::IPBase16Encode("192.168.1.20", 7);
  beamora::testing::LogCapture log;
  DetectWhileTheRoomPlays(SoxTone(room::RoomFrame(code), 48000));
  if (HasFatalFailure()) return;
  EXPECT_TRUE(log.Contains("StartUltrasoundDetect The device SampleRate:32000 does not support ultrasonic detection, "
                           "try new device SampleRate:48000"));
  ExpectHeard("192.168.1.20", code, log);
}

TEST_F(marlcastconnect_acceptance_ultrasound, OnlyA32000HzMicrophoneLeavesTheDetectionWaiting) {
  StartInRoomAir(32000);
  if (HasFatalFailure()) return;
  beamora::testing::LogCapture log;
  EXPECT_EQ(marl::ultrasound::InitDetector().code, marl::base::result::kSuccess);
  ASSERT_EQ(Answer([](auto done) { marl::ultrasound::StartUltrasoundDetect(done); }), marl::base::result::kSuccess);
  EXPECT_TRUE(log.Contains("StartUltrasoundDetect There is no device support ultrasonic detection"));
  EXPECT_FALSE(log.Contains("start recording"));
  ASSERT_EQ(Answer([](auto done) { marl::ultrasound::StopUltrasoundDetect(done); }), marl::base::result::kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return m_observer->Finishes() == 1; }));
  std::lock_guard lock(m_observer->mutex);
  EXPECT_EQ(m_observer->finishes[0], std::make_pair(marl::base::result::kSuccess, std::string("detect finish")));
}

TEST_F(marlcastconnect_acceptance_ultrasound, AFrameWithAWrongChecksumIsNoRoom) {
  beamora::testing::LogCapture log;
  DetectWhileTheRoomPlays(SoxTone(room::RoomFrame(room::IPBase16Encode("192.168.1.20", 7), {.badChecksum = true}), 48000));
  if (HasFatalFailure()) return;
  // The frames were heard, and refused.
  EXPECT_TRUE(log.WaitFor("DealData checksum error"));
  ASSERT_EQ(Answer([](auto done) { marl::ultrasound::StopUltrasoundDetect(done); }), marl::base::result::kSuccess);
  EXPECT_TRUE(marl::ultrasound::GetDetectInfo().value.empty());
  EXPECT_EQ(m_observer->updates, 0);
}

}  // namespace
