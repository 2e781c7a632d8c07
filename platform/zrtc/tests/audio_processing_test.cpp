#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/audio_measure.h"
#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "marl/base/threading/fake_clock.h"
#include "zrtc/audio_engine.h"
#include "zrtc/global.h"

namespace zrtc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Capture : IAudioFrameSink, IEventSink {
  std::vector<int16_t> processed;
  std::vector<std::pair<uint32_t, int32_t>> events;
  void OnRecordFrame(const AudioRecordFrame&) override {}
  void OnAudioFrame(const AudioDataEx&) override {}
  void OnCaptureFrame(const AudioDataEx& f) override {
    processed.insert(processed.end(), f.data, f.data + f.samplesPerChannel * f.channels);
  }
  void OnEvent(uint32_t id, int, const void* data) override {
    int32_t v = 0;
    std::memcpy(&v, data, 4);
    events.emplace_back(id, v);
  }
};

class VoiceProcessingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/sox", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");
    m_dir = fs::temp_directory_path() / ("zrtc_vp_" + std::to_string(getpid()));
    fs::create_directories(m_dir);
    Global::Init();
    AudioEngineConfig config;
    config.frameSink = &m_capture;
    config.eventSink = &m_capture;
    ASSERT_EQ(IAudioEngine::CreateInstance(&m_engine, config), 0);
    AudioStreamConfig s;
    s.localSsrc = 5;
    s.remoteCodecs = {{0, 8000, "PCMU", 0, {}}};
    ASSERT_EQ(m_engine->SetStreamConfig(s), 0);
  }
  void TearDown() override {
    if (m_engine != nullptr) IAudioEngine::DestroyInstance(m_engine);
    Global::Cleanup();
    fs::remove_all(m_dir);
  }
  std::vector<int16_t> Sox(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/sox", "-R"};  // repeatable noise
    argv.insert(argv.end(), args.begin(), args.end());
    for (std::string& a : argv) {
      if (a == "OUT") a = (m_dir / name).string();
    }
    auto r = beamora::testing::RunCommand(argv, {}, 60s);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    int rate = 0, channels = 0;
    return beamora::testing::ReadWav((m_dir / name).string(), &rate, &channels);
  }
  static AudioDataEx Frame(const std::vector<int16_t>& pcm, size_t block) {
    AudioDataEx f;
    f.sampleRate = 48000;
    f.channels = 1;
    f.samplesPerChannel = 480;
    const size_t at = block * 480;
    for (size_t i = 0; i < 480; ++i) f.data[i] = at + i < pcm.size() ? pcm[at + i] : 0;
    return f;
  }

  fs::path m_dir;
  Capture m_capture;
  IAudioEngine* m_engine = nullptr;
};

TEST_F(VoiceProcessingTest, NoiseSuppressionLowersAPinkFloor) {
  const auto pink = Sox("pink.wav", {"-n", "-r", "48000", "-b", "16", "-c", "1", "OUT", "synth", "5", "pinknoise", "vol", "0.145"});
  ASSERT_EQ(pink.size(), 240000u);
  const double inDb = beamora::testing::RmsDbfs(pink);
  EXPECT_NEAR(inDb, -30, 3);
  ASSERT_EQ(m_engine->SetNoiseSuppression(2), 0);
  for (size_t b = 0; b < 500; ++b) ASSERT_EQ(m_engine->PushFrame(Frame(pink, b), kSourceMicrophone), 0);
  ASSERT_EQ(m_capture.processed.size(), 240000u);
  // From 2 s on. speexdsp's suppressor takes a stationary pink floor down by
  // 7-10 dB at this setting (its gain floor), so 6 dB is the bar here.
  const std::span<const int16_t> tail(m_capture.processed.data() + 96000, 144000);
  const double outDb = beamora::testing::RmsDbfs(tail);
  EXPECT_LE(outDb, inDb - 6);
  RecordProperty("reduction_db", std::to_string(inDb - outDb));
}

TEST_F(VoiceProcessingTest, EchoOfTheFarEndIsRemoved) {
  const auto far = Sox("far.wav", {"-n", "-r", "48000", "-b", "16", "-c", "1", "OUT", "synth", "5", "pinknoise", "vol", "0.3"});
  const auto echo = Sox("echo.wav", {(m_dir / "far.wav").string(), "OUT", "lowpass", "3000", "vol", "-6dB", "delay", "0.04",
                                     "trim", "0", "5"});
  ASSERT_EQ(far.size(), echo.size());
  ASSERT_EQ(m_engine->SetEchoCancellation(1), 0);
  for (size_t b = 0; b < 500; ++b) {
    ASSERT_EQ(m_engine->PushFrame(Frame(far, b), kSourceSpeakerReference), 0);
    ASSERT_EQ(m_engine->PushFrame(Frame(echo, b), kSourceMicrophone), 0);
  }
  // From 3 s on, the canceller has converged.
  const std::span<const int16_t> before(echo.data() + 144000, 96000);
  const std::span<const int16_t> after(m_capture.processed.data() + 144000, 96000);
  EXPECT_LE(beamora::testing::RmsDbfs(after), beamora::testing::RmsDbfs(before) - 20);
}

// Speech-like sound (a tone in syllable bursts) while muted raises 1001 once
// per 5 s at most; silence while muted raises nothing.
TEST_F(VoiceProcessingTest, SpeechWhileMutedIsReportedAtMostEveryFiveSeconds) {
  marl::base::threading::FakeClock clock;
  const auto talk = Sox("talk.wav", {"-n", "-r", "48000", "-b", "16", "-c", "1", "OUT", "synth", "12", "sine", "300-900",
                                     "tremolo", "4", "60", "vol", "0.3"});
  ASSERT_EQ(m_engine->SetNoiseSuppression(1), 0);
  ASSERT_EQ(m_engine->SetSendMute(true), 0);
  std::vector<int16_t> silence(480 * 300, 0);
  for (size_t b = 0; b < 300; ++b) {
    m_engine->PushFrame(Frame(silence, b), kSourceMicrophone);
    clock.Advance(10ms);
  }
  EXPECT_TRUE(m_capture.events.empty());
  for (size_t b = 0; b < 1200; ++b) {
    m_engine->PushFrame(Frame(talk, b), kSourceMicrophone);
    clock.Advance(10ms);
  }
  size_t muted = 0;
  for (const auto& e : m_capture.events) muted += e.first == kEventMutedSpeech;
  EXPECT_GE(muted, 2u);  // 12 s of talk
  EXPECT_LE(muted, 3u);
}

TEST_F(VoiceProcessingTest, BypassOrAllOffKeepsTheFrame) {
  const auto pink = Sox("p.wav", {"-n", "-r", "48000", "-b", "16", "-c", "1", "OUT", "synth", "1", "pinknoise", "vol", "0.06"});
  for (size_t b = 0; b < 100; ++b) m_engine->PushFrame(Frame(pink, b), kSourceMicrophone);
  ASSERT_EQ(m_capture.processed, pink);
  m_capture.processed.clear();
  m_engine->SetNoiseSuppression(3);
  m_engine->SetAgc(true);
  m_engine->SetBypass(true);
  for (size_t b = 0; b < 100; ++b) m_engine->PushFrame(Frame(pink, b), kSourceMicrophone);
  EXPECT_EQ(m_capture.processed, pink);
}

}  // namespace
}  // namespace zrtc

namespace zrtc {
namespace {

// Dumps: raw PCM of each point, mode 0600, in an absolute existing folder.
TEST(AudioDumpTest, EachPointIsWrittenAsRawPcm) {
  Global::Init();
  IAudioEngine* engine = nullptr;
  ASSERT_EQ(IAudioEngine::CreateInstance(&engine, {}), 0);
  AudioStreamConfig s;
  s.localSsrc = 5;
  s.remoteCodecs = {{0, 8000, "PCMU", 0, {}}};
  ASSERT_EQ(engine->SetStreamConfig(s), 0);
  const fs::path dir = fs::temp_directory_path() / ("zrtc_dump_" + std::to_string(getpid()));
  fs::create_directories(dir);
  EXPECT_NE(engine->SetDump(true, "relative/folder"), 0);
  EXPECT_NE(engine->SetDump(true, (dir / "missing").string()), 0);
  ASSERT_EQ(engine->SetDump(true, dir.string()), 0);
  AudioDataEx mic;
  mic.sampleRate = 16000;
  mic.samplesPerChannel = 160;
  for (int i = 0; i < 160; ++i) mic.data[i] = static_cast<int16_t>(i * 100 - 8000);
  AudioDataEx reference = mic;
  reference.sampleRate = 48000;
  reference.channels = 2;
  reference.samplesPerChannel = 480;
  for (int b = 0; b < 30; ++b) {
    ASSERT_EQ(engine->PushFrame(mic, kSourceMicrophone), 0);
    ASSERT_EQ(engine->PushFrame(reference, kSourceSpeakerReference), 0);
    AudioDataEx out;
    ASSERT_EQ(engine->PullPlayout(out), 0);
  }
  ASSERT_EQ(engine->SetDump(false, ""), 0);  // writes what is queued
  struct Want {
    const char* file;
    uintmax_t bytes;
  };
  const Want wants[] = {{"mic_in.16000.1.pcm", 30 * 320},
                        {"mic_out.16000.1.pcm", 30 * 320},
                        {"reference.48000.2.pcm", 30 * 1920},
                        {"playout.48000.1.pcm", 30 * 960}};
  for (const auto& w : wants) {
    SCOPED_TRACE(w.file);
    const fs::path p = dir / w.file;
    ASSERT_TRUE(fs::exists(p));
    EXPECT_EQ(fs::file_size(p), w.bytes);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::ifstream in(dir / "mic_in.16000.1.pcm", std::ios::binary);
  std::vector<int16_t> first(160);
  in.read(reinterpret_cast<char*>(first.data()), 320);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), mic.data));
  IAudioEngine::DestroyInstance(engine);
  Global::Cleanup();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zrtc
