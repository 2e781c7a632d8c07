// The audio device module against a private PulseAudio daemon; sox, pactl
// and parec judge what it recorded and played.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admwrap/adm_api.h"
#include "admwrap/stable_id.h"
#include "beamora/testing/pulse_server.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/wait.h"

namespace {

using beamora::testing::TestPulseServer;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;

[[maybe_unused]] auto* const kPulse = ::testing::AddGlobalTestEnvironment(new beamora::testing::PulseEnvironment);

// Log lines of the module, kept for the tests.
struct AdmLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  static AdmLines& Get() {
    static auto* lines = new AdmLines;
    return *lines;
  }
  static void Callback(admwrap::AdmLogLevel, const char* text, int length) {
    auto& self = Get();
    std::lock_guard<std::mutex> lock(self.mutex);
    self.lines.emplace_back(text, static_cast<std::size_t>(length));
  }
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& line : lines) n += line.find(part) != std::string::npos;
    return n;
  }
};

// Records every recorded block; optionally holds the first call on a latch.
class Recorder : public admwrap::AudioFrameObserver {
 public:
  int32_t OnRecordedFrame(const admwrap::AdmFrame& frame) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      ++m_calls;
      if (frame.samplesPerChannel != 480 || frame.channels != 2 || frame.sampleRate != 48000) ++m_badShapes;
      m_samples.insert(m_samples.end(), frame.data, frame.data + frame.samplesPerChannel * frame.channels);
      m_inside = true;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return !m_hold; });
      m_inside = false;
    }
    return 0;
  }
  int32_t OnPlayoutRequest(admwrap::AdmFrame&, std::size_t*, int64_t*, int64_t*) override { return 0; }

  int Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  int BadShapes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badShapes;
  }
  std::size_t SampleCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples.size();
  }
  std::vector<int16_t> Samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = true;
  }
  bool WaitInside(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_inside; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_hold = false;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_calls = 0;
  int m_badShapes = 0;
  bool m_hold = false;
  bool m_inside = false;
  std::vector<int16_t> m_samples;
};

// Plays a sine tone.
class TonePlayer : public admwrap::AudioFrameObserver {
 public:
  explicit TonePlayer(double frequency) : m_frequency(frequency) {}
  int32_t OnRecordedFrame(const admwrap::AdmFrame&) override { return 0; }
  int32_t OnPlayoutRequest(admwrap::AdmFrame& frame, std::size_t* written, int64_t*, int64_t*) override {
    for (std::size_t i = 0; i < frame.samplesPerChannel; ++i, ++m_position) {
      const auto value =
          static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * m_frequency * static_cast<double>(m_position) / frame.sampleRate));
      for (std::size_t c = 0; c < frame.channels; ++c) frame.data[i * frame.channels + c] = value;
    }
    *written = frame.samplesPerChannel * frame.channels;
    ++m_calls;
    return 0;
  }
  std::atomic<int> m_calls{0};

 private:
  double m_frequency;
  uint64_t m_position = 0;
};

class Events : public admwrap::AudioDeviceFeedbackObserver {
 public:
  void OnDeviceEvent(admwrap::AudioDeviceEvent event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
  }
  void OnSystemCallStatus(int32_t) override {}
  void OnSystemEvent(int32_t) override {}
  void OnSystemRingMode(int32_t) override {}
  int Count(int event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (int e : m_events) n += e == event;
    return n;
  }

 private:
  std::mutex m_mutex;
  std::vector<int> m_events;
};

// Column `column` (0-based, blank-separated) of the line of `pactl list
// short` output whose column `keyColumn` is `key`; "" when none.
std::string ShortColumn(const std::string& text, int keyColumn, const std::string& key, int column) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (static_cast<int>(fields.size()) > std::max(keyColumn, column) && fields[keyColumn] == key) return fields[column];
  }
  return {};
}

using beamora::testing::SoxStat;

SoxStat Stat(const std::string& file, int channels) { return beamora::testing::SoxRawStat(file, 48000, channels); }

std::string WriteRaw(const std::vector<int16_t>& samples, const std::string& name) {
  const std::string path = TestPulseServer().Folder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  return path;
}

std::string Id(const std::string& pulseName) { return std::to_string(admwrap::StableDeviceId(pulseName)); }

// Each test makes its own instance of the module on the program's daemon.
class AdmPulse : public beamora::testing::PulseTest {
 protected:
  void SetUp() override {
    admwrap::AdmFactory::SetLogCallback(&AdmLines::Callback);
    PulseTest::SetUp();
  }
  void TearDown() override {
    PulseTest::TearDown();
    admwrap::AdmFactory::SetLogCallback(nullptr);
  }
  std::unique_ptr<admwrap::AdmApi> Make() {
    auto adm = admwrap::AdmFactory::CreateAdmImpl(admwrap::kPlatformDefaultAudio);
    EXPECT_TRUE(adm);
    if (adm) {
      EXPECT_EQ(adm->Init(), 0);
      adm->SetStereoPlayout(true);
      adm->SetStereoRecording(true);
    }
    return adm;
  }
};

// module-sine-source has a fixed 2 s latency and delivers 2 s bursts, which a
// 200 ms ring cannot take; the tone comes from module-sine playing into a
// null sink, recorded through a source remapped over its monitor.
TEST_F(AdmPulse, RecordsTheChosenSourceInTenMillisecondBlocks) {
  Load(TestPulseServer().LoadNullSink("tone1k"));
  Load(TestPulseServer().LoadModule("module-sine", "sink=tone1k frequency=1000"));
  Load(TestPulseServer().LoadRemapSource("sine1k", "tone1k.monitor"));
  Load(TestPulseServer().LoadNullSink("quiet"));
  auto adm = Make();
  Recorder recorder;
  adm->SetAudioCallback(&recorder);
  ASSERT_EQ(adm->SetRecordingDevice(Id("sine1k").c_str()), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  EXPECT_TRUE(adm->Recording());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return recorder.SampleCount() >= 48000u * 2 * 2; }, 10s));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(adm->StopRecording(), 0);
  const int calls = recorder.Calls();
  EXPECT_EQ(recorder.BadShapes(), 0);
  // The server's clock paces the blocks: 100 a second of its time. A null
  // sink on a loaded virtual machine runs at half of real time or slower, so
  // real time bounds only the upper side (the module invents no blocks); what
  // must hold is one call per 10 ms block.
  EXPECT_LE(calls / seconds, 150.0) << calls << " calls in " << seconds << " s";
  EXPECT_EQ(recorder.SampleCount(), static_cast<std::size_t>(calls) * 960);
  EXPECT_EQ(AdmLines::Get().Count("recording ring full"), 0);
  // Nothing arrives once StopRecording has returned.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return recorder.Calls() != calls; }, 50ms));
  adm->SetAudioCallback(nullptr);

  const SoxStat stat = Stat(WriteRaw(recorder.Samples(), "rec.raw"), 2);
  EXPECT_NEAR(stat.frequency, 1000.0, 20.0);
  EXPECT_GT(stat.rms, 0.01);
}

TEST_F(AdmPulse, PlaysToTheChosenSinkWhereParecHearsTheTone) {
  Load(TestPulseServer().LoadNullSink("speaker440"));
  Load(TestPulseServer().LoadNullSink("other"));
  TestPulseServer().SetDefaultSink("other");
  auto adm = Make();
  TonePlayer tone(440.0);
  adm->SetAudioCallback(&tone);
  ASSERT_EQ(adm->SetPlayoutDevice(Id("speaker440").c_str()), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  EXPECT_TRUE(adm->Playing());

  const std::string path = TestPulseServer().Folder() + "/play.raw";
  {
    beamora::testing::PulseClient parec({"parec", "-d", "speaker440.monitor", "--raw", "--format=s16le",
                                         "--rate=48000", "--channels=2", "--latency-msec=10", path});
    ASSERT_TRUE(parec.Started());
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::ifstream in(path, std::ios::binary | std::ios::ate);
          return in && in.tellg() >= 48000 * 4 * 3 / 2;
        },
        10s));
  }
  // Our stream is on speaker440.
  const std::string sink = ShortColumn(TestPulseServer().Pactl({"list", "short", "sinks"}).output, 1, "speaker440", 0);
  ASSERT_FALSE(sink.empty());
  const auto inputs = TestPulseServer().SinkInputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(ShortColumn(TestPulseServer().Pactl({"list", "short", "sink-inputs"}).output, 0,
                        std::to_string(inputs.front()), 1),
            sink);
  EXPECT_NE(TestPulseServer().List("sink-inputs").find("beamora playout"), std::string::npos);
  adm->StopPlayout();
  adm->SetAudioCallback(nullptr);

  // Skip the first 100 ms (stream start); the rest is the tone.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 48000u * 4 / 10);
  std::vector<int16_t> samples((bytes.size() - 48000 * 4 / 10) / 2);
  std::memcpy(samples.data(), bytes.data() + 48000 * 4 / 10, samples.size() * 2);
  const SoxStat stat = Stat(WriteRaw(samples, "play-cut.raw"), 2);
  EXPECT_NEAR(stat.frequency, 440.0, 10.0);
  EXPECT_GT(stat.rms, 0.05);
}

TEST_F(AdmPulse, SetAudioCallbackWaitsForTheCallbackInFlight) {
  Load(TestPulseServer().LoadSineSource("sine-latch", 1000));
  auto adm = Make();
  Recorder recorder;
  recorder.Hold();
  adm->SetAudioCallback(&recorder);
  ASSERT_EQ(adm->SetRecordingDevice(Id("sine-latch").c_str()), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  ASSERT_TRUE(recorder.WaitInside(5s));
  auto removed = std::async(std::launch::async, [&] { return adm->SetAudioCallback(nullptr); });
  EXPECT_EQ(removed.wait_for(100ms), std::future_status::timeout);
  recorder.Release();
  EXPECT_EQ(removed.wait_for(5s), std::future_status::ready);
  const int calls = recorder.Calls();
  adm->StopRecording();
  EXPECT_EQ(recorder.Calls(), calls);
}

TEST_F(AdmPulse, ListsWriteAtMostTheCapacityAndAnswerTheTotalWithStableIds) {
  for (int i = 0; i < 40; ++i) Load(TestPulseServer().LoadNullSink("many" + std::to_string(i)));
  auto adm = Make();
  std::vector<admwrap::AdmDeviceRecord> records(40);
  std::memset(records.data(), 0x5a, records.size() * sizeof(records[0]));
  const int16_t total = adm->PlayoutDeviceList(records.data(), 32);
  EXPECT_GE(total, 40);
  for (int i = 32; i < 40; ++i) EXPECT_EQ(static_cast<unsigned char>(records[i].id[0]), 0x5a) << i;
  std::vector<std::string> ids;
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(records[i].reserved, 0);
    ids.emplace_back(records[i].id, strnlen(records[i].id, sizeof(records[i].id)));
  }
  EXPECT_NE(std::find(ids.begin(), ids.end(), Id("many0")), ids.end());

  // Reloaded sinks get new server indices but keep their ids.
  for (int index : Modules()) TestPulseServer().UnloadModule(index);
  ForgetModules();
  for (int i = 0; i < 40; ++i) Load(TestPulseServer().LoadNullSink("many" + std::to_string(i)));
  std::vector<admwrap::AdmDeviceRecord> again(32);
  EXPECT_EQ(adm->PlayoutDeviceList(again.data(), 32), total);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(std::string(again[i].id), ids[i]) << i;
  EXPECT_EQ(adm->PlayoutDeviceList(nullptr, 0), total);
}

TEST_F(AdmPulse, NamesMonitorsAndTheShareDevice) {
  const std::string longName = std::string(120, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";  // 128 bytes
  Load(TestPulseServer().LoadNullSink("described", "device.description=" + longName));
  Load(TestPulseServer().LoadNullSink("CorvaneAudioDevice", "device.description=Share"));
  auto adm = Make();
  admwrap::AdmDeviceRecord sinks[32];
  const int16_t sinkCount = adm->PlayoutDeviceList(sinks, 32);
  admwrap::AdmDeviceRecord sources[32];
  const int16_t sourceCount = adm->RecordingDeviceList(sources, 32);
  std::map<std::string, std::string> sinkNames, sourceNames;
  for (int i = 0; i < sinkCount && i < 32; ++i) sinkNames[sinks[i].id] = sinks[i].name;
  for (int i = 0; i < sourceCount && i < 32; ++i) sourceNames[sources[i].id] = sources[i].name;
  EXPECT_EQ(sinkNames[Id("described")], std::string(120, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9");  // 126 bytes
  EXPECT_EQ(sinkNames[Id("CorvaneAudioDevice")], "CorvaneAudioDevice");
  EXPECT_EQ(sourceNames[Id("CorvaneAudioDevice.monitor")], "CorvaneAudioDevice");
  EXPECT_EQ(sourceNames.count(Id("described.monitor")), 0u);
}

TEST_F(AdmPulse, ChoosingNeedsAListedIdAndAnUninitialisedSide) {
  Load(TestPulseServer().LoadNullSink("choose"));
  auto adm = Make();
  EXPECT_EQ(adm->SetPlayoutDevice("12345"), admwrap::kNoSuchDevice);
  EXPECT_EQ(adm->SetPlayoutDevice("x"), admwrap::kNoSuchDevice);
  ASSERT_EQ(adm->SetPlayoutDevice(Id("choose").c_str()), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  EXPECT_EQ(adm->SetPlayoutDevice(Id("choose").c_str()), admwrap::kFailed);
  adm->StopPlayout();
  EXPECT_EQ(adm->SetPlayoutDevice(Id("choose").c_str()), 0);
  admwrap::AdmDeviceRecord record{};
  TestPulseServer().SetDefaultSink("choose");
  ASSERT_EQ(adm->DefaultPlayoutDevice(&record), 0);
  EXPECT_EQ(std::string(record.id), Id("choose"));
}

TEST_F(AdmPulse, VolumesMuteAndGainFollowTheServer) {
  Load(TestPulseServer().LoadNullSink("vol"));
  Load(TestPulseServer().LoadRemapSource("volmic", "vol.monitor"));
  auto adm = Make();
  ASSERT_EQ(adm->SetRecordingDevice(Id("volmic").c_str()), 0);
  ASSERT_EQ(adm->SetPlayoutDevice(Id("vol").c_str()), 0);
  ASSERT_TRUE(TestPulseServer().SetSourceVolume("volmic", "50%"));
  EXPECT_NEAR(adm->MicrophoneVolume(), 128, 1);
  // The kept gain follows the server's change through the subscription.
  EXPECT_TRUE(WaitUntil([&] { return std::fabs(adm->MicrophoneGain() - (-18.06f)) < 0.05f; }, 5s))
      << adm->MicrophoneGain();
  EXPECT_EQ(adm->SetMicrophoneVolume(256), admwrap::kFailed);
  EXPECT_EQ(adm->SetMicrophoneVolume(255), 0);
  EXPECT_NEAR(adm->MicrophoneGain(), 0.0f, 0.01f);
  EXPECT_NE(TestPulseServer().List("sources").find("100%"), std::string::npos);
  EXPECT_EQ(adm->SetMicrophoneVolume(0), 0);
  EXPECT_FLOAT_EQ(adm->MicrophoneGain(), -96.0f);
  EXPECT_EQ(adm->MaxMicrophoneGain(), 0.0f);
  EXPECT_EQ(adm->MinMicrophoneGain(), -96.0f);
  EXPECT_EQ(adm->MaxMicrophoneVolume(), 255);
  EXPECT_EQ(adm->MinMicrophoneVolume(), 0);

  ASSERT_TRUE(TestPulseServer().SetSinkVolume("vol", "25%"));
  EXPECT_NEAR(adm->SpeakerVolume(), 64, 1);
  EXPECT_EQ(adm->MaxSpeakerVolume(), 255);
  EXPECT_FALSE(adm->SpeakerMute());
  ASSERT_TRUE(TestPulseServer().SetSinkMute("vol", true));
  EXPECT_TRUE(adm->SpeakerMute());
  EXPECT_EQ(adm->SetMicrophoneMute(true), 0);
  EXPECT_TRUE(adm->MicrophoneMute());
  EXPECT_NE(TestPulseServer().List("sources").find("Mute: yes"), std::string::npos);
}

TEST_F(AdmPulse, PlatformOperationsAnswerFixedValuesAndSaySoOnce) {
  auto adm = Make();
  EXPECT_EQ(adm->GetSystemCallStatus(), 3);
  EXPECT_EQ(adm->GetRingMode(), admwrap::kRingModeNormal);
  EXPECT_EQ(adm->GetAudioMode(), 0);
  EXPECT_EQ(adm->GetSystemStreamVolume(1), 0);
  EXPECT_EQ(adm->GetSystemStreamMaxVolume(1), 0);
  EXPECT_EQ(adm->GetSystemStreamMinVolume(1), 0);
  EXPECT_FALSE(adm->BluetoothPermission());
  EXPECT_FALSE(adm->SystemCallStatusPermission());
  EXPECT_FALSE(adm->RequestAudioFocus());
  EXPECT_EQ(adm->SetAudioMode(1), -1);
  EXPECT_EQ(adm->SetSystemStreamVolume(1, 5), -1);
  EXPECT_FALSE(adm->BuiltInAecIsAvailable());
  EXPECT_EQ(adm->EnableBuiltInAns(true), -1);
  adm->GetRingMode();
  EXPECT_EQ(AdmLines::Get().Count("GetRingMode not available on this platform"), 1);
}

TEST_F(AdmPulse, EventsForKilledStreamsALostServerAndItsReturn) {
  Load(TestPulseServer().LoadNullSink("evsink"));
  Load(TestPulseServer().LoadSineSource("evsrc", 1000));
  auto adm = Make();
  Events events;
  adm->RegisterFeedbackObserver(&events);
  auto startBoth = [&] {
    ASSERT_EQ(adm->SetPlayoutDevice(Id("evsink").c_str()), 0);
    ASSERT_EQ(adm->SetRecordingDevice(Id("evsrc").c_str()), 0);
    ASSERT_EQ(adm->InitPlayout(), 0);
    ASSERT_EQ(adm->StartPlayout(), 0);
    ASSERT_EQ(adm->InitRecording(), 0);
    ASSERT_EQ(adm->StartRecording(), 0);
  };
  startBoth();
  ASSERT_TRUE(WaitUntil([] { return TestPulseServer().SinkInputs().size() == 1; }));
  ASSERT_TRUE(TestPulseServer().KillSinkInput(TestPulseServer().SinkInputs().front()));
  EXPECT_TRUE(WaitUntil([&] { return events.Count(1) == 1; }));
  EXPECT_FALSE(adm->Playing());
  ASSERT_TRUE(WaitUntil([] { return TestPulseServer().SourceOutputs().size() == 1; }))
      << TestPulseServer().Pactl({"list", "short", "source-outputs"}).output;
  ASSERT_TRUE(TestPulseServer().KillSourceOutput(TestPulseServer().SourceOutputs().front()));
  EXPECT_TRUE(WaitUntil([&] { return events.Count(3) == 1; }));
  adm->StopPlayout();
  adm->StopRecording();
  startBoth();

  TestPulseServer().Kill();
  EXPECT_TRUE(WaitUntil([&] { return events.Count(1) == 2 && events.Count(3) == 2; }));
  EXPECT_EQ(events.Count(4), 0);
  ASSERT_TRUE(TestPulseServer().Restart());
  ForgetModules();  // gone with the daemon
  EXPECT_TRUE(WaitUntil([&] { return events.Count(4) == 1; }, 10s));
  EXPECT_EQ(events.Count(1), 2);
  EXPECT_EQ(events.Count(3), 2);
  adm->StopPlayout();
  adm->StopRecording();
  adm->RegisterFeedbackObserver(nullptr);
}

// Points the client library at another server for one test.
class ServerOverride {
 public:
  explicit ServerOverride(const std::string& server) : m_saved(std::getenv("PULSE_SERVER") ?: "") {
    ::setenv("PULSE_SERVER", server.c_str(), 1);
  }
  ~ServerOverride() { ::setenv("PULSE_SERVER", m_saved.c_str(), 1); }

 private:
  std::string m_saved;
};

TEST_F(AdmPulse, AServerThatRefusesTheClientAnswersAccessDenied) {
  int port = 0;
  Load(TestPulseServer().LoadDenyingTcpListener(&port));
  ServerOverride server("tcp:127.0.0.1:" + std::to_string(port));
  auto adm = admwrap::AdmFactory::CreateAdmImpl(admwrap::kPlatformDefaultAudio);
  ASSERT_TRUE(adm);
  EXPECT_EQ(adm->Init(), admwrap::kAccessDenied);
  EXPECT_EQ(adm->InitRecording(), admwrap::kAccessDenied);
  EXPECT_EQ(adm->SetRecordingDevice("1"), admwrap::kAccessDenied);
}

TEST_F(AdmPulse, NoServerGivesTheNullModule) {
  ServerOverride server("unix:" + TestPulseServer().Folder() + "/no-such-socket");
  auto adm = admwrap::AdmFactory::CreateAdmImpl(admwrap::kPlatformDefaultAudio);
  ASSERT_TRUE(adm);
  EXPECT_EQ(adm->Init(), -1);
  EXPECT_EQ(AdmLines::Get().Count("no sound server: audio devices not available ("), 1);
  admwrap::AdmDeviceRecord records[4];
  EXPECT_EQ(adm->PlayoutDeviceList(records, 4), 0);
  EXPECT_EQ(adm->RecordingDeviceList(records, 4), 0);
  EXPECT_EQ(adm->InitPlayout(), -1);
  EXPECT_EQ(adm->StartRecording(), -1);
  EXPECT_FALSE(adm->Playing());
  EXPECT_EQ(adm->MicrophoneVolume(), -1);
  EXPECT_FALSE(admwrap::AdmFactory::CreateAdmImpl(admwrap::kDummyAudio));
}

}  // namespace
