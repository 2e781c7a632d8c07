/*
 * Runs microphone audio through an audio engine and checks its voice processing: noise
 * suppression, echo cancellation, gain correction events, speech detection while muted, bypass and
 * the PCM dumps. The fixture makes test signals with sox or a speech helper, cuts them into 10 ms
 * blocks of 48 kHz mono and pushes them in order; a sink shared with the engine collects processed
 * samples and events for the assertions. Where echo is involved, the speaker reference goes in
 * before the microphone block of the same step. Tests with rate-limited events advance a fake
 * clock by 10 ms per block, so seconds of audio pass without waiting. The dump test builds its own
 * engine and needs neither sox nor speech.
 */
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
#include "beamora/testing/sox_stat.h"
#include "marl/base/threading/fake_clock.h"
#include "zrtc/audio_engine.h"
#include "speech.h"
#include "zrtc/audio_utils.h"
#include "zrtc/global.h"

namespace zrtc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both sinks of the engine in one object. Samples are appended in push order, so sample i of
// `processed` lines up with sample i of the pushed signal as long as the engine returns one block
// for each block pushed.
struct Capture : IAudioFrameSink, IEventSink {
  std::vector<int16_t> processed;
  std::vector<std::pair<uint32_t, int32_t>> events;
  void OnRecordFrame(const AudioRecordFrame&) override {}
  void OnAudioFrame(const AudioDataEx&) override {}
  void OnCaptureFrame(const AudioDataEx& f) override {
    processed.insert(processed.end(), f.data, f.data + f.samplesPerChannel * f.channels);
  }
  // The payload is read as one 32-bit integer, so `data` must point to at least four readable
  // bytes; memcpy makes no demand on its alignment.
  void OnEvent(uint32_t id, int, const void* data) override {
    int32_t v = 0;
    std::memcpy(&v, data, 4);
    events.emplace_back(id, v);
  }
};

// Owns the scratch folder, the engine and the sinks. The engine holds pointers to m_capture, so
// TearDown destroys it while that member still exists.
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
  // Runs sox with the argument "OUT" replaced by the path of `name` in the scratch folder, then
  // reads that file back. A failure is an EXPECT, because ASSERT cannot be used in a function that
  // returns a value; callers check the size where they depend on it.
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
  // Reports an empty result without ending the test, so callers assert on the returned samples
  // before they use them.
  std::vector<int16_t> Speech(const std::string& name, const std::string& text, double activeDbfs) {
    std::string error;
    auto pcm = test::MakeSpeech(m_dir, name, text, activeDbfs, &error);
    EXPECT_FALSE(pcm.empty()) << error;
    return pcm;
  }
  // Tells whether a 10 ms block is louder than the floor. A block that is not wholly inside the
  // signal counts as inactive, so callers may probe past the end.
  static bool Active(const std::vector<int16_t>& pcm, size_t block, double floorDbfs) {
    if ((block + 1) * 480 > pcm.size()) return false;
    return beamora::testing::RmsDbfs(std::span<const int16_t>(pcm.data() + block * 480, 480)) > floorDbfs;
  }
  // Copies one block and fills with zeros past the end of the signal. With 1000 samples, block 2
  // starts at 960, takes the last 40 samples and gets 440 zeros.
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
  // 5 s at 48000 Hz, which is exactly the 500 blocks pushed below.
  ASSERT_EQ(pink.size(), 240000u);
  const double inDb = beamora::testing::RmsDbfs(pink);
  EXPECT_NEAR(inDb, -30, 3);
  ASSERT_EQ(m_engine->SetNoiseSuppression(2), 0);
  for (size_t b = 0; b < 500; ++b) ASSERT_EQ(m_engine->PushFrame(Frame(pink, b), kSourceMicrophone), 0);
  // One processed sample per pushed sample; this also keeps the span below, from 96000 (2 s) over
  // 144000 samples (3 s), inside the vector.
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
  // Reads the far.wav that the call above left in the scratch folder. The delay effect lengthens
  // the signal by 40 ms, and trim cuts it back to 5 s so that both signals have the same number of
  // blocks.
  const auto echo = Sox("echo.wav", {(m_dir / "far.wav").string(), "OUT", "lowpass", "3000", "vol", "-6dB", "delay", "0.04",
                                     "trim", "0", "5"});
  ASSERT_EQ(far.size(), echo.size());
  ASSERT_EQ(m_engine->SetEchoCancellation(1), 0);
  for (size_t b = 0; b < 500; ++b) {
    // The reference goes first: the canceller has to know what the loudspeaker plays before it
    // meets the echo of it in the microphone block.
    ASSERT_EQ(m_engine->PushFrame(Frame(far, b), kSourceSpeakerReference), 0);
    ASSERT_EQ(m_engine->PushFrame(Frame(echo, b), kSourceMicrophone), 0);
  }
  // From 3 s on, the canceller has converged.
  const std::span<const int16_t> before(echo.data() + 144000, 96000);
  // Samples 144000 to 240000, seconds 3 to 5, the same stretch as `before`, so the two levels
  // compare directly.
  const std::span<const int16_t> after(m_capture.processed.data() + 144000, 96000);
  EXPECT_LE(beamora::testing::RmsDbfs(after), beamora::testing::RmsDbfs(before) - 20);
}

// Speech both ways: the far end's echo (delayed 40 ms, -6 dB, low-passed by
// sox) is removed by 20 dB where only the far end talks, from 2 s on; in
// double talk the near end comes through within 6 dB.
TEST_F(VoiceProcessingTest, SpeechEchoIsRemovedAndTheNearEndKeptInDoubleTalk) {
  ZRTC_REQUIRE_SPEECH_TOOLS();
  std::string error;
  auto far = test::MakeSpeech(m_dir, "far", std::string(test::kSentences) + " " + test::kSentences, -26, &error);
  ASSERT_FALSE(far.empty()) << error;
  const auto near = test::MakeSpeech(m_dir, "near", "Sphinx of black quartz, judge my vow. Bright vixens jump; dozy fowl quack.", -26, &error);
  ASSERT_FALSE(near.empty()) << error;
  // 12 s. Resizing pads a shorter far end with silence and cuts a longer one, so the far end, its
  // echo and the microphone signal all have 1200 blocks.
  const size_t total = 48000 * 12;
  far.resize(total, 0);
  const std::string farRaw = (m_dir / "far.raw").string();
  ASSERT_TRUE(beamora::testing::WriteRawSamples(farRaw, far));
  // Raw samples carry no header, so rate, encoding, width and channel count are spelled out ahead
  // of the input file.
  auto echo = Sox("echo.wav", {"-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "1", farRaw, "OUT",
                               "lowpass", "3000", "vol", "-6dB", "delay", "0.04", "trim", "0", "12"});
  ASSERT_EQ(echo.size(), total);
  // The near end talks from 6 s on.
  std::vector<int16_t> nearAt(total, 0), mic(total);
  // Sample 288000 is second 6. The second condition drops whatever part of the near speech would
  // run past the 12 s.
  for (size_t i = 0; i < near.size() && 288000 + i < total; ++i) nearAt[288000 + i] = near[i];
  for (size_t i = 0; i < total; ++i) {
    // The sum is formed in 32 bits and saturated; two loud samples such as 20000 + 20000 would not
    // fit in 16 bits.
    mic[i] = static_cast<int16_t>(std::clamp(static_cast<int32_t>(echo[i]) + nearAt[i], -32768, 32767));
  }
  ASSERT_EQ(m_engine->SetEchoCancellation(1), 0);
  for (size_t b = 0; b < total / 480; ++b) {
    ASSERT_EQ(m_engine->PushFrame(Frame(far, b), kSourceSpeakerReference), 0);
    ASSERT_EQ(m_engine->PushFrame(Frame(mic, b), kSourceMicrophone), 0);
  }
  ASSERT_EQ(m_capture.processed.size(), total);
  // Power over the blocks of [from, to) s where `active` talks.
  auto level = [&](const std::vector<int16_t>& pcm, const std::vector<int16_t>& active, int from, int to) {
    // Only blocks where `active` is above -50 dBFS enter the mean, so pauses do not pull the level
    // down. Seconds become blocks by a factor of 100: from = 2 starts at block 200, sample 96000.
    double sum = 0;
    size_t n = 0;
    for (size_t b = static_cast<size_t>(from) * 100; b < static_cast<size_t>(to) * 100; ++b) {
      if (!Active(active, b, -50)) continue;
      for (size_t i = b * 480; i < (b + 1) * 480; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
      n += 480;
    }
    // Stands for "no active block" and avoids the logarithm of 0/0. If the echo had none, both
    // levels would be -200 and the 20 dB check would fail rather than pass on nothing.
    return n == 0 ? -200 : 10 * std::log10(sum / static_cast<double>(n) / (32768.0 * 32768.0));
  };
  // The echo selects the blocks for both levels, so the same moments are compared before and
  // after. The window ends at 6 s, where the near end starts.
  const double echoDb = level(echo, echo, 2, 6), leftDb = level(m_capture.processed, echo, 2, 6);
  EXPECT_LE(leftDb, echoDb - 20) << "echo " << echoDb << " left " << leftDb;
  // Here the clean near speech selects the blocks. The kept level includes any echo left over in
  // them, hence a tolerance both ways.
  const double nearDb = level(nearAt, nearAt, 6, 12), keptDb = level(m_capture.processed, nearAt, 6, 12);
  EXPECT_NEAR(keptDb, nearDb, 6);
  RecordProperty("echo_removed_db", std::to_string(echoDb - leftDb));
  RecordProperty("near_change_db", std::to_string(keptDb - nearDb));
}

// Speech-like sound (a tone in syllable bursts) while muted raises 1001 once
// per 5 s at most; silence while muted raises nothing.
TEST_F(VoiceProcessingTest, SpeechWhileMutedIsReportedAtMostEveryFiveSeconds) {
  marl::base::threading::FakeClock clock;
  // The sine sweeps from 300 to 900 Hz over the 12 s, and the tremolo varies its level four times
  // a second, like syllables.
  const auto talk = Sox("talk.wav", {"-n", "-r", "48000", "-b", "16", "-c", "1", "OUT", "synth", "12", "sine", "300-900",
                                     "tremolo", "4", "60", "vol", "0.3"});
  ASSERT_EQ(m_engine->SetNoiseSuppression(1), 0);
  ASSERT_EQ(m_engine->SetSendMute(true), 0);
  std::vector<int16_t> silence(480 * 300, 0);
  for (size_t b = 0; b < 300; ++b) {
    m_engine->PushFrame(Frame(silence, b), kSourceMicrophone);
    clock.Advance(10ms);
  }
  // Checked before the talk starts, so that an event raised by silence cannot hide among those
  // raised by talk.
  EXPECT_TRUE(m_capture.events.empty());
  for (size_t b = 0; b < 1200; ++b) {
    m_engine->PushFrame(Frame(talk, b), kSourceMicrophone);
    clock.Advance(10ms);
  }
  size_t muted = 0;
  for (const auto& e : m_capture.events) muted += e.first == kEventMutedSpeech;
  // With 5 s between events, 12 s hold three when the first comes early (1, 6, 11 s) and two when
  // it comes after 2 s (3, 8 s).
  EXPECT_GE(muted, 2u);  // 12 s of talk
  EXPECT_LE(muted, 3u);
}

using test::kSentences;

// The gain correction (event 1000) points from the speech level towards
// -20 dBFS, with AGC on, at most once a second; silence raises none.
TEST_F(VoiceProcessingTest, AgcCorrectionFollowsTheSpeechLevel) {
  ZRTC_REQUIRE_SPEECH_TOOLS();
  marl::base::threading::FakeClock clock;
  struct Row {
    double dbfs;  // of the active speech; 0: silence
    int sign;
  };
  for (const Row row : {Row{-40, 1}, Row{-6, -1}, Row{0, 0}}) {
    SCOPED_TRACE(row.dbfs);
    // The test framework has already run SetUp, so each row tears that engine down and builds a
    // new one. The capture is cleared in between, when no engine points to it; the last row's
    // engine is left to the final TearDown.
    TearDown();
    m_capture = Capture{};
    SetUp();
    const auto speech = row.dbfs != 0 ? Speech("agc", kSentences, row.dbfs) : std::vector<int16_t>(48000 * 8, 0);
    ASSERT_FALSE(speech.empty());
    ASSERT_EQ(m_engine->SetAgc(true), 0);
    // After each push the block index is stored once per new event, which makes `at` parallel to
    // the event list.
    std::vector<size_t> at;  // block of each event
    for (size_t b = 0; b * 480 < speech.size(); ++b) {
      m_engine->PushFrame(Frame(speech, b), kSourceMicrophone);
      clock.Advance(10ms);
      while (at.size() < m_capture.events.size()) at.push_back(b);
    }
    if (row.sign == 0) {
      EXPECT_TRUE(m_capture.events.empty());
      continue;
    }
    ASSERT_FALSE(m_capture.events.empty());
    EXPECT_LE(at[0], 300u) << "within 3 s";
    for (size_t i = 0; i < m_capture.events.size(); ++i) {
      EXPECT_EQ(m_capture.events[i].first, kEventAgcLevel);
      const int32_t db = m_capture.events[i].second;
      // A correction of 0 would count as negative here, but the lower bound of 3 on the next line
      // rejects it.
      EXPECT_EQ(db > 0 ? 1 : -1, row.sign) << db;
      EXPECT_GE(std::abs(db), 3);
      EXPECT_LE(std::abs(db), 12);
      if (i > 0) {
        // 100 blocks of 10 ms are one second. The indices never decrease, so the unsigned
        // difference cannot wrap.
        EXPECT_GE(at[i] - at[i - 1], 100u) << "once a second at most";
      }
    }
  }
}

// The V flag of the level element follows the speech detector: set on
// speech, clear on silence.
TEST_F(VoiceProcessingTest, VoiceFlagFollowsSpeech) {
  ZRTC_REQUIRE_SPEECH_TOOLS();
  struct Packets : IExtTransport {
    std::vector<std::vector<uint8_t>> sent;
    // Copies the packet, since the buffer belongs to the engine, and then yields true through the
    // comma operator.
    bool SendData(const uint8_t* d, int32_t n) override { return sent.emplace_back(d, d + n), true; }
    bool SendSignal(const uint8_t*, int32_t) override { return true; }
  } wire;
  // The transport is given at creation, so the fixture's engine is replaced by one that sends into
  // `wire`. It takes over m_engine, and TearDown destroys it.
  IAudioEngine::DestroyInstance(m_engine);
  AudioEngineConfig config;
  config.transport = &wire;
  ASSERT_EQ(IAudioEngine::CreateInstance(&m_engine, config), 0);
  AudioStreamConfig s;
  s.localSsrc = 5;
  s.remoteCodecs = {{0, 8000, "PCMU", 0, {}}};
  ASSERT_EQ(m_engine->SetStreamConfig(s), 0);
  ASSERT_EQ(m_engine->CreateSender({0, 1, 5, 0}), 0);
  ASSERT_EQ(m_engine->SetNoiseSuppression(1), 0);
  auto speech = Speech("vad", kSentences, -26);
  ASSERT_FALSE(speech.empty());
  // 2 s of silence, the speech, 3 s of silence.
  speech.insert(speech.begin(), 96000, 0);
  speech.insert(speech.end(), 144000, 0);
  const size_t blocks = speech.size() / 480;
  for (size_t b = 0; b < blocks; ++b) ASSERT_EQ(m_engine->PushFrame(Frame(speech, b), kSourceMicrophone), 0);
  // A packet holds 20 ms, so packet p covers blocks 2p and 2p + 1, and an odd last block yields
  // none: 999 blocks give 499 packets. Silence is sent too, which keeps this mapping exact.
  ASSERT_EQ(wire.sent.size(), blocks / 2);
  // Silence: past the first second (the detector learns the floor), no
  // sound within 300 ms either way (the detector holds on after words).
  auto quiet = [&](size_t block) {
    // Covers 30 blocks before the packet, its own two and 30 after it. For block 200 that is 170
    // to 231; near the start the lower end stops at 0 instead of wrapping.
    for (size_t b = block >= 30 ? block - 30 : 0; b < std::min(blocks, block + 32); ++b) {
      if (Active(speech, b, -90)) return false;
    }
    return true;
  };
  size_t speechPackets = 0, speechSet = 0, silentPackets = 0, silentClear = 0;
  for (size_t p = 0; p < wire.sent.size(); ++p) {
    // Starts at a value that counts as neither set nor clear.
    int32_t v = -1;
    ASSERT_EQ(Utils::GetRtpVad(wire.sent[p].data(), static_cast<int32_t>(wire.sent[p].size()), &v), 0);
    // Both halves of the packet must be speech. Packets on the edge of a word, or near one, fall
    // in neither group, because the detector may rightly go either way there.
    if (Active(speech, 2 * p, -40) && Active(speech, 2 * p + 1, -40)) {
      ++speechPackets;
      speechSet += v == 1;
    } else if (p > 50 && quiet(2 * p)) {
      ++silentPackets;
      silentClear += v == 0;
    }
  }
  // Enough packets in both groups for the shares to mean something, and no division by zero.
  ASSERT_GT(speechPackets, 100u);
  ASSERT_GT(silentPackets, 100u);
  EXPECT_GE(static_cast<double>(speechSet) / speechPackets, 0.90);
  EXPECT_GE(static_cast<double>(silentClear) / silentPackets, 0.95);
  RecordProperty("speech_v", std::to_string(static_cast<double>(speechSet) / speechPackets));
}

// Speech while muted raises 1001 once in 4 s; muted silence none.
TEST_F(VoiceProcessingTest, MutedSpeechIsReportedOnce) {
  ZRTC_REQUIRE_SPEECH_TOOLS();
  marl::base::threading::FakeClock clock;
  auto speech = Speech("muted", kSentences, -26);
  ASSERT_GE(speech.size(), 48000u * 4);
  // Cut to exactly 4 s, shorter than the 5 s spacing of the event, so one report is the exact
  // count and not just an upper limit.
  speech.resize(48000 * 4);
  ASSERT_EQ(m_engine->SetNoiseSuppression(1), 0);
  ASSERT_EQ(m_engine->SetSendMute(true), 0);
  const std::vector<int16_t> silence(48000 * 4, 0);
  for (size_t b = 0; b < 400; ++b) {
    m_engine->PushFrame(Frame(silence, b), kSourceMicrophone);
    clock.Advance(10ms);
  }
  EXPECT_TRUE(m_capture.events.empty());
  for (size_t b = 0; b < 400; ++b) {
    m_engine->PushFrame(Frame(speech, b), kSourceMicrophone);
    clock.Advance(10ms);
  }
  ASSERT_EQ(m_capture.events.size(), 1u);
  EXPECT_EQ(m_capture.events[0], std::make_pair(kEventMutedSpeech, 1));
}

TEST_F(VoiceProcessingTest, BypassOrAllOffKeepsTheFrame) {
  const auto pink = Sox("p.wav", {"-n", "-r", "48000", "-b", "16", "-c", "1", "OUT", "synth", "1", "pinknoise", "vol", "0.06"});
  for (size_t b = 0; b < 100; ++b) m_engine->PushFrame(Frame(pink, b), kSourceMicrophone);
  // With no processing switched on, the output is identical sample for sample, length included.
  ASSERT_EQ(m_capture.processed, pink);
  m_capture.processed.clear();
  m_engine->SetNoiseSuppression(3);
  m_engine->SetAgc(true);
  // Bypass must win over the suppression and gain control enabled just above; the sink still
  // receives every block.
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
  // A relative path and a folder that does not exist are both refused, and neither refusal
  // prevents the valid call that follows.
  EXPECT_NE(engine->SetDump(true, "relative/folder"), 0);
  EXPECT_NE(engine->SetDump(true, (dir / "missing").string()), 0);
  ASSERT_EQ(engine->SetDump(true, dir.string()), 0);
  AudioDataEx mic;
  mic.sampleRate = 16000;
  mic.samplesPerChannel = 160;
  // A ramp from -8000 to 7900 in which no two samples are equal, so a shifted or reordered dump
  // would not match it.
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
  // Has to come before the files are measured, as blocks may still be waiting to be written.
  ASSERT_EQ(engine->SetDump(false, ""), 0);  // writes what is queued
  struct Want {
    const char* file;
    uintmax_t bytes;
  };
  // Bytes are blocks x samples x channels x 2. A 10 ms block is 160 x 2 = 320 at 16 kHz mono, 480
  // x 2 x 2 = 1920 for the stereo reference and 480 x 2 = 960 for the playout. The file names
  // carry rate and channel count, as raw PCM has no header.
  const Want wants[] = {{"mic_in.16000.1.pcm", 30 * 320},
                        {"mic_out.16000.1.pcm", 30 * 320},
                        {"reference.48000.2.pcm", 30 * 1920},
                        {"playout.48000.1.pcm", 30 * 960}};
  for (const auto& w : wants) {
    SCOPED_TRACE(w.file);
    const fs::path p = dir / w.file;
    ASSERT_TRUE(fs::exists(p));
    EXPECT_EQ(fs::file_size(p), w.bytes);
    // Compares the whole permission set, so a bit for group or others fails as well as a missing
    // owner bit.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::ifstream in(dir / "mic_in.16000.1.pcm", std::ios::binary);
  std::vector<int16_t> first(160);
  // 320 bytes are the first block of 160 samples, compared with what was pushed.
  in.read(reinterpret_cast<char*>(first.data()), 320);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), mic.data));
  IAudioEngine::DestroyInstance(engine);
  Global::Cleanup();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zrtc
