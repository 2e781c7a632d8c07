// The ultrasound detector on recording audio modules: microphone choice and
// run states, frames into the decoder, rooms from decoded symbols.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio_device.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_ultrasonic_algorithm.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/profile/profile.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/ultrasound/detector.h"
#include "marl/ultrasound/share_code_format.h"
#include "marl/ultrasound/generator.h"
#include "marl/ultrasound/ultrasound_impl.h"

namespace marl::business::ultrasound {
namespace {

using base::threading::Fiber;
using beamora::testing::FakeAudio;
using beamora::testing::FakeDevice;
using beamora::testing::FakeUltrasonicAlgorithm;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::RegisteredModule;

// What the scripted device reports: the rate of the microphone in use, with 0 for none, and the
// selectable ones as pairs of id and rate.
struct Microphones {
  int current;
  std::vector<std::pair<std::string, int>> listed;
};

// The script captures the microphones by copy, so a caller may pass a temporary. Each id also
// fills the other two text fields of its DeviceInfo.
void Script(FakeDevice& device, const Microphones& microphones) {
  device.SetScript([microphones](const FakeDevice::Call& call) -> std::any {
    if (call.name == "GetCurrentMicSampleRate") return microphones.current;
    if (call.name == "GetMicrophones") {
      std::vector<audio_device::DeviceInfo> list;
      for (const auto& [id, rate] : microphones.listed) list.push_back({id, id, id, rate});
      return list;
    }
    if (call.name == "GetMicSampleRate") {
      // The recorded arguments must be cast to the exact tuple type they were stored as; anything
      // else throws std::bad_any_cast. An id that is not listed gets the rate 0.
      const auto id = std::get<0>(std::any_cast<std::tuple<std::string>>(call.arguments));
      for (const auto& [listed, rate] : microphones.listed) {
        if (listed == id) return rate;
      }
      return 0;
    }
    // Other calls, such as SetCurrentUsedMicrophone, get an empty answer; they are still recorded,
    // which is what the tests look at.
    return {};
  });
}

std::vector<std::string> Names(const std::vector<FakeDevice::Call>& calls) {
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.name);
  return names;
}

// Works for any fake with Calls() whose entries have a name. The comparison adds 1 for each match
// and 0 otherwise.
template <typename Fake>
int CountCalls(const Fake& fake, const std::string& name) {
  int count = 0;
  for (const auto& call : fake.Calls()) count += call.name == name;
  return count;
}

// Counts the detector's three events on the logic executor. The handlers capture this, so an
// instance must stay where it was built; the connections are declared last and therefore end
// before the counters they write to.
struct Events {
  std::atomic<int> finished{0}, updates{0}, retries{0};
  int lastCode = 0;
  std::string lastMessage;
  std::list<base::threading::ScopedSignalConnection> connections;
  explicit Events(Detector& detector) {
    connections.emplace_back(detector.signals.onUltrasoundDetectFinish.Connect(
        [this](int code, const std::string& message) {
          // The plain fields are written before the atomic counter is raised, so a test that has
          // waited for the count may read the code and text without a lock. A later finish event
          // overwrites both.
          lastCode = code;
          lastMessage = message;
          ++finished;
        },
        Fiber::GetLogicExecutor(), "test.finish"));
    connections.emplace_back(
        detector.signals.onDetectInfoUpdate.Connect([this] { ++updates; }, Fiber::GetLogicExecutor(), "test.update"));
    connections.emplace_back(
        detector.signals.onRetryDetect.Connect([this] { ++retries; }, Fiber::GetLogicExecutor(), "test.retry"));
  }
};

class UltrasoundDetector : public ::testing::Test {
 protected:
  // Jobs still queued may use the fakes or a detector, so they are run before the fixture's
  // members are destroyed.
  void TearDown() override { Drain(Fiber::GetLogicExecutor()); }

  // Runs the callable on the logic executor and waits, so callers can capture locals by reference.
  // The 0 is there because Sync is given a function with a result; an exception from the callable
  // comes out at the caller, which Code depends on.
  template <typename F>
  static void OnLogic(F&& f) {
    Fiber::Sync([&] { f(); return 0; }, Fiber::GetLogicExecutor(), "test.detector");
  }
  // Turns a MarlException into its code and keeps its text in m_text. A success leaves m_text as
  // it was, so read it only after a call that failed. Exceptions of other types pass through and
  // fail the test.
  int Code(const std::function<void()>& operation) {
    try {
      OnLogic(operation);
    } catch (const base::exception::MarlException& e) {
      m_text = e.what();
      return e.Code();
    }
    return base::result::kSuccess;
  }

  // The audio, device and algorithm modules registered while it lives, the
  // device scripted with one 48 kHz microphone.
  struct Modules {
    explicit Modules(UltrasoundDetector& test)
        : audio(test.m_audio), device(test.m_device), algorithm(test.m_algorithm) {
      // An empty list is enough because a current rate of 48000 is accepted before the list is
      // asked for.
      Script(*test.m_device, {48000, {}});
    }
    RegisteredModule<audio::Audio> audio;
    RegisteredModule<audio_device::Device> device;
    RegisteredModule<ultrasonic_algorithm::UltrasonicAlgorithm> algorithm;
  };

  beamora::testing::TempProfile m_profile;
  std::shared_ptr<FakeAudio> m_audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeDevice> m_device = std::make_shared<FakeDevice>();
  std::shared_ptr<FakeUltrasonicAlgorithm> m_algorithm = std::make_shared<FakeUltrasonicAlgorithm>();
  std::string m_text;
};

TEST_F(UltrasoundDetector, MicrophoneChoiceAndRunStates) {
  RegisteredModule<ultrasonic_algorithm::UltrasonicAlgorithm> algorithm(m_algorithm);
  struct Row {
    const char* name;
    Microphones microphones;
    // As the rows and checks below show, 2 means recording with a usable microphone and 1 means
    // started without one. After a stop the state is 0.
    int state;
    std::vector<std::string> deviceCalls;
    const char* switched;  // the microphone made current
  };
  // The expected device calls also fix the search order. In the third row 32000 in use is refused,
  // "low" is asked for its rate and passed over, "high" answers 48000 and is made current. A rate
  // of 44000 in use is accepted without any search.
  const std::vector<Row> rows{
      {"48000 in use", {48000, {}}, 2, {"GetCurrentMicSampleRate"}, nullptr},
      {"44000 in use", {44000, {}}, 2, {"GetCurrentMicSampleRate"}, nullptr},
      {"32000 then a 48000 listed",
       {32000, {{"low", 32000}, {"high", 48000}}},
       2,
       {"GetCurrentMicSampleRate", "GetMicrophones", "GetMicSampleRate", "GetMicSampleRate",
        "SetCurrentUsedMicrophone"},
       "high"},
      {"none suitable", {32000, {{"low", 32000}}}, 1, {"GetCurrentMicSampleRate", "GetMicrophones", "GetMicSampleRate"},
       nullptr},
      {"no microphone", {0, {}}, 1, {"GetCurrentMicSampleRate", "GetMicrophones"}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // New fakes for every row, so the call lists start empty and can be compared whole. The
    // detector is declared after the registrations and is destroyed before them.
    m_audio = std::make_shared<FakeAudio>();
    m_device = std::make_shared<FakeDevice>();
    RegisteredModule<audio::Audio> audio(m_audio);
    RegisteredModule<audio_device::Device> device(m_device);
    auto detector = std::make_shared<Detector>();
    Events events(*detector);
    Script(*m_device, row.microphones);
    LogCapture log;
    // Starting succeeds even when no microphone suits; that case shows in the state and in one
    // warning, not in the result code.
    EXPECT_EQ(Code([&] { detector->StartUltrasoundDetect(); }), base::result::kSuccess);
    EXPECT_EQ(detector->DetectState(), row.state);
    EXPECT_EQ(Names(m_device->Calls()), row.deviceCalls);
    if (row.switched) {
      EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<std::string>>(m_device->LastCall().arguments)), row.switched);
      EXPECT_EQ(log.Count("try new device SampleRate:48000"), 1);
    }
    EXPECT_EQ(CountCalls(*m_audio, "StartAudioRecord"), row.state == 2 ? 1 : 0);
    EXPECT_EQ(log.Count({"[warning]", "There is no device support ultrasonic detection"}), row.state == 1 ? 1 : 0);
    // A second start is refused in state 1 as well as in state 2, so a detector without a
    // microphone has to be stopped before it can be started again.
    EXPECT_EQ(Code([&] { detector->StartUltrasoundDetect(); }), base::result::kUnfinishedTask);
    EXPECT_EQ(m_text, "detect state error");

    // A change of microphone during a run, with or without a recording, raises one retry event. It
    // does not end the run, since the stop that follows still succeeds.
    OnLogic([&] { detector->OnCurrentUsedMicrophoneChanged("other"); });
    EXPECT_EQ(Code([&] { detector->StopUltrasoundDetect(); }), base::result::kSuccess);
    // The recording is stopped only if it was started, which keeps the audio module's start and
    // stop calls in pairs.
    EXPECT_EQ(CountCalls(*m_audio, "StopAudioRecord"), row.state == 2 ? 1 : 0);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return events.finished == 1 && events.retries == 1; }));
    EXPECT_EQ(events.lastCode, 900200);
    EXPECT_EQ(events.lastMessage, "detect finish");
    EXPECT_EQ(detector->DetectState(), 0);
    EXPECT_EQ(Code([&] { detector->StopUltrasoundDetect(); }), base::result::kUnfinishedTask);
    // In the idle state the same notification must do nothing. Draining first gives a wrongly sent
    // event time to arrive before the count is compared.
    OnLogic([&] { detector->OnCurrentUsedMicrophoneChanged("idle"); });
    Drain(Fiber::GetLogicExecutor());
    EXPECT_EQ(events.retries, 1) << "idle: no retry";
  }
}

TEST_F(UltrasoundDetector, MissingModulesLeaveNoStuckState) {
  Script(*m_device, {48000, {}});
  auto detector = std::make_shared<Detector>();
  Events events(*detector);
  {
    SCOPED_TRACE("no audio module: 902001 and the state stays idle");
    RegisteredModule<audio_device::Device> device(m_device);
    LogCapture log;
    // The failure is raised before the state changes; otherwise the next start would be refused as
    // a state error and the detector would be stuck.
    EXPECT_EQ(Code([&] { detector->StartUltrasoundDetect(); }), base::result::kModuleNotInit);
    EXPECT_EQ(m_text, "moduleNotInit");
    EXPECT_EQ(log.Count({"[warning]", "m_audio is null."}), 1);
    EXPECT_EQ(detector->DetectState(), 0);
    EXPECT_EQ(Code([&] { detector->Init(); }), base::result::kModuleNotInit);
  }
  {
    SCOPED_TRACE("modules filed later are found at their first use");
    RegisteredModule<audio::Audio> audio(m_audio);
    RegisteredModule<audio_device::Device> device(m_device);
    // The same detector that failed before now works, so a failed lookup must not be remembered.
    EXPECT_EQ(Code([&] { detector->StartUltrasoundDetect(); }), base::result::kSuccess);
    EXPECT_EQ(detector->DetectState(), 2);
  }
  {
    SCOPED_TRACE("audio gone while detecting: stop resets, then 902001, no finish event");
    // The registration ended with the previous block, so this drops the fixture's remaining
    // pointer to the fake. The code expected below depends on the detector not keeping the audio
    // module alive itself.
    m_audio.reset();
    LogCapture log;
    // The state has to be reset before the missing module is reported, or the detector could never
    // be started again. No finish event follows a stop that failed this way.
    EXPECT_EQ(Code([&] { detector->StopUltrasoundDetect(); }), base::result::kModuleNotInit);
    EXPECT_EQ(detector->DetectState(), 0);
    Drain(Fiber::GetLogicExecutor());
    EXPECT_EQ(events.finished, 0);
  }
}

TEST_F(UltrasoundDetector, FramesReachTheDecoderOnlyWhileDetectingInItsShape) {
  const Modules modules(*this);
  auto detector = std::make_shared<Detector>();
  OnLogic([&] { detector->Init(); });
  OnLogic([&] { detector->Init(); });  // one set of connections, not two
  // Init configures the decoder again on each call, hence two. That the signal connections were
  // not doubled shows in the rows below, where one full frame gives one Decoder call.
  EXPECT_EQ(CountCalls(*m_algorithm, "SetDecoderConfig"), 2);
  // The tuple must match the recorded types exactly, including the std::size_t at the end, or the
  // cast throws.
  const auto config = std::any_cast<std::tuple<float, int, int, int, int, std::size_t>>(m_algorithm->LastCall().arguments);
  EXPECT_EQ(config, std::make_tuple(0.15f, 15, 480, 48000, 19, std::size_t{19}));

  const auto emit = [&](int channels, int rate, std::size_t samples) {
    m_audio->dataSignals.onMicData(channels, rate, std::vector<int16_t>(samples, 100));
  };
  emit(1, 48000, 480);
  EXPECT_EQ(CountCalls(*m_algorithm, "Decoder"), 0) << "idle";
  ASSERT_EQ(Code([&] { detector->StartUltrasoundDetect(); }), base::result::kSuccess);
  struct Row {
    const char* name;
    int channels, rate;
    std::size_t samples;
    int decoded;
  };
  // The decoder takes blocks of 480 samples at 48 kHz, 10 ms each. Stereo is reduced to one
  // channel, so 960 values give 480; 441 and 160 samples are brought to 480 as well. At 16 kHz 10
  // ms are 160 samples, so 100 are dropped. Order matters: the first 240 samples wait in a buffer,
  // and the next row completes the block.
  const std::vector<Row> rows{
      {"480 mono 48 kHz in place", 1, 48000, 480, 1},
      {"960 stereo 48 kHz", 2, 48000, 960, 1},
      {"240 mono twice", 1, 48000, 240, 0},
      {"the second half", 1, 48000, 240, 1},
      {"441 mono 44.1 kHz", 1, 44100, 441, 1},
      {"882 stereo 44.1 kHz", 2, 44100, 882, 1},
      {"160 mono 16 kHz", 1, 16000, 160, 1},
      {"not 10 ms of 16 kHz", 1, 16000, 100, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int before = CountCalls(*m_algorithm, "Decoder");
    emit(row.channels, row.rate, row.samples);
    // Compares the increase and not the total, since the fake keeps the calls of earlier rows. The
    // loop after it goes through all of them again and checks the block size.
    EXPECT_EQ(CountCalls(*m_algorithm, "Decoder") - before, row.decoded);
    for (const auto& call : m_algorithm->Calls()) {
      if (call.name == "Decoder") {
        EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<std::vector<short>>>(call.arguments)).size(), 480u);
      }
    }
  }
  OnLogic([&] { detector->StopUltrasoundDetect(); });
  const int stopped = CountCalls(*m_algorithm, "Decoder");
  // A full frame that would have been decoded a moment ago must now go nowhere, so the stop has to
  // take effect on the data path as well as on the recording.
  emit(1, 48000, 480);
  EXPECT_EQ(CountCalls(*m_algorithm, "Decoder"), stopped);
}

TEST_F(UltrasoundDetector, TheDumpSwitchIsReadAtEachStartAndKeptWhenItHasNoValue) {
  const Modules modules(*this);
  auto detector = std::make_shared<Detector>();
  OnLogic([&] { detector->Init(); });
  struct Row {
    const char* name;
    std::optional<bool> stored;  // nullopt: the key removed
    bool dumping;
  };
  // The rows depend on each other. A removed key leaves the value read last, so the second row
  // expects true from the first and the fourth expects false from the third; sorting the rows
  // would change what they test.
  const std::vector<Row> rows{
      {"on", true, true},
      {"no value: the one read last", std::nullopt, true},
      {"off", false, false},
      {"no value again", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.stored) {
      ASSERT_TRUE(base::profile::ProfileSet("talk.ultrasound.detect_dump", *row.stored));
    } else {
      base::profile::ProfileDelete("talk.ultrasound.detect_dump");
    }
    LogCapture log;
    ASSERT_EQ(Code([&] { detector->StartUltrasoundDetect(); }), base::result::kSuccess);
    EXPECT_EQ(log.Count(row.dumping ? "m_enableDump:true" : "m_enableDump:false"), 1);
    m_audio->dataSignals.onMicData(1, 48000, std::vector<int16_t>(480, 100));
    // One 480-sample frame fills the dump with exactly 480 samples when the switch is on and
    // leaves it empty when it is off.
    EXPECT_EQ(detector->Dump()->Samples().size(), row.dumping ? 480u : 0u);
    detector->Dump()->Clear();  // nothing to write at the stop
    ASSERT_EQ(Code([&] { detector->StopUltrasoundDetect(); }), base::result::kSuccess);
  }
}

// Detection is never started here: the connections made by Init are enough for decoded symbols to
// become rooms.
TEST_F(UltrasoundDetector, DecodedSymbolsBecomeOneRoomEach) {
  RegisteredModule<audio::Audio> audio(m_audio);
  RegisteredModule<ultrasonic_algorithm::UltrasonicAlgorithm> algorithm(m_algorithm);
  auto detector = std::make_shared<Detector>();
  Events events(*detector);
  OnLogic([&] { detector->Init(); });
  // 192.168.1.20 with key nibble 7, twice; then a frame of 8 characters.
  const std::vector<int> frame{10, 0, 9, 0, 6, 0, 8, 5, 0, 4, 11, 4, 17, 9};
  LogCapture log;
  m_algorithm->signals->onFrequencyData(frame);
  m_algorithm->signals->onFrequencyData(frame);
  m_algorithm->signals->onFrequencyData(std::vector<int>{10, 0, 8, 0, 6, 0, 8, 5, 0, 4, 11, 4, 14});
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return events.updates == 1; }));
  // Two rounds are needed because the work is passed on twice: the first runs the handling of the
  // symbols, and the second runs any update event that this handling posted to the same executor.
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(events.updates, 1);
  std::vector<marl::ultrasound::DetectInfo> heard;
  OnLogic([&] { heard = detector->GetDetectInfo(); });
  EXPECT_EQ(heard, (std::vector<marl::ultrasound::DetectInfo>{{"192.168.1.20", "06085044e"}}));
  EXPECT_EQ(log.Count("06085044e"), 0) << "the code is never logged";
  // Clearing is a change of the list too, so it raises a second update and listeners can empty
  // their view.
  OnLogic([&] { detector->ClearDetectInfo(); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return events.updates == 2; }));
  OnLogic([&] { heard = detector->GetDetectInfo(); });
  EXPECT_TRUE(heard.empty());
}

TEST_F(UltrasoundDetector, SwitchesAndTheTimeOut) {
  auto detector = std::make_shared<Detector>();
  Events events(*detector);
  // Both start as the opposite of the expected defaults, so a getter that was never reached cannot
  // pass.
  bool recv = false, confirm = true;
  OnLogic([&] {
    recv = detector->GetUltrasoundRecvEnable();
    confirm = detector->GetShareConfirmEnable();
  });
  EXPECT_TRUE(recv);
  EXPECT_FALSE(confirm);
  LogCapture log;
  OnLogic([&] {
    detector->SetUltrasoundRecvEnable(false);
    detector->SetShareConfirmEnable(true);
    recv = detector->GetUltrasoundRecvEnable();
    confirm = detector->GetShareConfirmEnable();
  });
  EXPECT_FALSE(recv);
  EXPECT_TRUE(confirm);
  EXPECT_EQ(log.Count("SetUltrasoundRecvEnable enable [false] success"), 1);

  RegisteredModule<audio::Audio> audio(m_audio);
  RegisteredModule<audio_device::Device> device(m_device);
  // Without a usable microphone the start still succeeds and leaves the detector waiting in state
  // 1, so the time-out is tested without any recording.
  Script(*m_device, {0, {}});
  ASSERT_EQ(Code([&] { detector->StartUltrasoundDetect(); }), base::result::kSuccess);
  // The handler is called directly to avoid waiting for the real timer. It raises two finish
  // events where a plain stop raises one, and the later of them carries 900408.
  OnLogic([&] { detector->DetectTimerOut(); });
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return events.finished == 2; }));
  EXPECT_EQ(events.lastCode, 900408);
  EXPECT_EQ(events.lastMessage, "detect time out");
}

TEST_F(UltrasoundDetector, GeneratorPlaysTheEncodersSamplesForAKey) {
  RegisteredModule<audio::Audio> audio(m_audio);
  RegisteredModule<ultrasonic_algorithm::UltrasonicAlgorithm> algorithm(m_algorithm);
  const std::vector<short> tone{1, -2, 300};
  // Stands in for the encoder's output. Including a negative value and one above 255 makes a wrong
  // conversion to bytes visible.
  m_algorithm->Answer(tone);
  auto generator = std::make_shared<Generator>();
  bool sending = true;
  OnLogic([&] { sending = generator->GetUltrasoundSendEnable(); });
  EXPECT_FALSE(sending);
  {
    SCOPED_TRACE("send on without a key: stored, nothing played");
    OnLogic([&] { generator->SetUltrasoundSendEnable(true); });
    OnLogic([&] { generator->SetUltrasoundSendEnable(false); });
    // Looking at all calls, not just the start of the track, also rules out a needless stop when
    // sending is switched off with nothing playing.
    EXPECT_TRUE(m_audio->Calls().empty());
  }
  {
    SCOPED_TRACE("a key with send on plays it once, as the sample bytes");
    OnLogic([&] { generator->SetShareKey("1123"); });
    EXPECT_TRUE(m_audio->Calls().empty()) << "send off: only stored";
    LogCapture log;
    OnLogic([&] { generator->SetUltrasoundSendEnable(true); });
    // Playing began when sending was switched on, so this call must change nothing; the two counts
    // of 1 below show it.
    OnLogic([&] { generator->StartPlayUltrasound(); });
    EXPECT_EQ(CountCalls(*m_audio, "SetUltrasoundData"), 1);
    EXPECT_EQ(CountCalls(*m_audio, "StartUltrasoundTrack"), 1);
    // Taking the first call the codec ever received also shows that the steps without a key, and
    // those with sending off, did not reach the encoder.
    const auto encoded = std::get<0>(std::any_cast<std::tuple<std::vector<float>>>(m_algorithm->Calls().at(0).arguments));
    EXPECT_EQ(encoded, EncodeShareKey("1123"));
    for (const auto& call : m_audio->Calls()) {
      if (call.name != "SetUltrasoundData") continue;
      const auto bytes = std::get<0>(std::any_cast<std::tuple<std::vector<int8_t>>>(call.arguments));
      // Three samples become six bytes, compared in memory order, so the samples are passed on bit
      // for bit and not rounded to eight bits.
      ASSERT_EQ(bytes.size(), tone.size() * 2);
      EXPECT_EQ(std::memcmp(bytes.data(), tone.data(), bytes.size()), 0);
    }
    EXPECT_EQ(log.Count("1123"), 0) << "the key is never logged";
  }
  {
    SCOPED_TRACE("a new key restarts the track");
    OnLogic([&] { generator->SetShareKey("42"); });
    // The running track is stopped before the new samples are played, so the totals become one
    // stop and two starts. Switching sending off then adds the second stop.
    EXPECT_EQ(CountCalls(*m_audio, "StopUltrasoundTrack"), 1);
    EXPECT_EQ(CountCalls(*m_audio, "StartUltrasoundTrack"), 2);
    OnLogic([&] { generator->SetUltrasoundSendEnable(false); });
    EXPECT_EQ(CountCalls(*m_audio, "StopUltrasoundTrack"), 2);
  }
  {
    SCOPED_TRACE("no samples: the empty data goes to the track like any other, the flag set until a stop");
    m_algorithm->Answer(std::vector<short>{});
    const auto before = m_audio->Calls().size();
    // Sending was switched off just above, yet the explicit start still plays the stored key: it
    // does not ask the switch. The index taken before the call picks out exactly the two calls it
    // makes.
    OnLogic([&] { generator->StartPlayUltrasound(); });
    ASSERT_EQ(m_audio->Calls().size(), before + 2);
    EXPECT_EQ(m_audio->Calls()[before].name, "SetUltrasoundData");
    EXPECT_TRUE(std::get<0>(std::any_cast<std::tuple<std::vector<int8_t>>>(m_audio->Calls()[before].arguments)).empty());
    EXPECT_EQ(m_audio->LastCall().name, "StartUltrasoundTrack");
    EXPECT_TRUE(generator->Playing());
    OnLogic([&] { generator->StopPlayUltrasound(); });
    EXPECT_EQ(m_audio->LastCall().name, "StopUltrasoundTrack");
  }
}

TEST_F(UltrasoundDetector, ModuleRepeatsTheDetectorsEventsWhileItLives) {
  auto module = std::make_shared<UltrasoundImpl>();
  module->OnStart();
  std::atomic<int> finished{0}, retries{0};
  // Declared after the counters, so the connections are released first and no handler can reach a
  // counter that is already gone.
  std::list<base::threading::ScopedSignalConnection> connections;
  connections.emplace_back(module->GetSignals().onUltrasoundDetectFinish.Connect(
      [&](int code, const std::string&) { finished += code == 900200; }, Fiber::GetLogicExecutor(), "test.finish"));
  connections.emplace_back(
      module->GetSignals().onRetryDetect.Connect([&] { ++retries; }, Fiber::GetLogicExecutor(), "test.retry"));
  // The events are raised on the detector's own signals, with no detection running, so only the
  // repeating by the module is tested. The finish handler counts a call only if the code arrived
  // unchanged.
  module->GetDetector()->signals.onUltrasoundDetectFinish(900200, "detect finish");
  module->GetDetector()->signals.onRetryDetect();
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return finished == 1 && retries == 1; }));
  // Each variable starts with the opposite of what is expected, and the list starts with one
  // entry, so an assignment that did not happen shows up.
  bool recv = false, send = true, confirm = true;
  std::vector<marl::ultrasound::ShareDeviceInfo> shared{{}};
  OnLogic([&] {
    recv = module->GetUltrasoundRecvEnable();
    send = module->GetUltrasoundSendEnable();
    confirm = module->GetShareConfirmEnable();
    shared = module->GetShareDeviceInfo();
  });
  EXPECT_TRUE(recv);
  EXPECT_FALSE(send);
  EXPECT_FALSE(confirm);
  EXPECT_TRUE(shared.empty());
  // Keeps the detector alive past its module, so that it can still raise an event with nobody left
  // to repeat it.
  auto detector = module->GetDetector();
  module.reset();
  detector->signals.onRetryDetect();  // the module is gone: dropped
  // Two rounds, because a repeated event would pass from the detector to the module and from there
  // to the listener. One alone could miss the second hop, and the count would look right by
  // chance.
  Drain(Fiber::GetLogicExecutor());
  Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(retries, 1);
}

}  // namespace
}  // namespace marl::business::ultrasound
