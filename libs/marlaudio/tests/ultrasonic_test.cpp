/*
 * Checks the ultrasonic tone codec as a round trip: symbols given as frequencies become PCM, and
 * PCM fed back in fixed frames must yield each symbol's index in the configured tone table. A test
 * starts the module through the fixture with the profile switch on or off, then sets the
 * configuration before it encodes or decodes. Decoded symbols arrive through a signal on the logic
 * executor, so the fixture drains that executor before it reads them. Other cases cover a stop
 * during decoding and sox tones under noise.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "beamora/testing/command.h"
#include "beamora/testing/drain.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/business/talk/media/ultrasonic_algorithm/ultrasonic_algorithm_impl.h"
#include "marl/entry2/entry2.h"

namespace {

using beamora::testing::WaitUntil;
using marl::ultrasonic_algorithm::DualFreInfo;
using marl::ultrasonic_algorithm::UltrasonicConfig;
using namespace marl::business::talk::media;

// One symbol lasts 48000 / 15 = 3200 samples, the figure the tests multiply by the symbol count.
// Every tone here belongs to two entries, 18000 to 0 and 1 for example, so a decoder must hear
// both tones to tell the index.
UltrasonicConfig PairConfig() {
  UltrasonicConfig config;
  config.amplitude = 0.5f;
  config.dataRate = 15;
  config.frameSize = 480;
  config.sampleRate = 48000;
  config.dualFreq = {{18000, 18500}, {18000, 19000}, {18500, 19500}, {19000, 19500}};
  config.dualFreqNumber = 4;
  return config;
}

// The rooms' 19-entry tone table with the detector's decoder settings.
UltrasonicConfig RoomConfig() {
  UltrasonicConfig config;
  config.amplitude = 0.15f;
  config.dataRate = 15;
  config.frameSize = 480;
  config.sampleRate = 48000;
  for (int i = 0; i < 13; ++i) config.dualFreq.push_back({19000.0f + 100.0f * static_cast<float>(i), 0.0f});
  // The loop filled entries 0 to 12 with single tones from 19000 to 20200, so these pairs take 13
  // to 18; {19100, 19800} is entry 17.
  config.dualFreq.insert(config.dualFreq.end(),
                         {{19000, 19900}, {19000, 19800}, {19100, 19900}, {19000, 19700}, {19100, 19800}, {19200, 19900}});
  config.dualFreqNumber = 19;
  return config;
}

class UltrasonicTest : public ::testing::Test {
 protected:
  void SetUp() override { marl::entry2::Entry2::Create(); }
  // Undoes Start in reverse: the module stops while the engine manager is still registered, and
  // Entry2, created first, goes last. The null check serves a test that has already released the
  // module.
  void TearDown() override {
    if (module) module->OnStop();
    module.reset();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    manager.reset();
    marl::entry2::Entry2::Destroy();
  }
  void Start(bool enable) {
    marl::base::profile::ProfileSet("audio.ultrasonic.enable", enable);
    manager = std::make_shared<audio_engine::AudioEngineManagerImpl>();
    manager->OnStart();
    // Registered under the interface type, not the Impl type, and before the module is built and
    // started.
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(audio_engine::AudioEngineManager)),
                                                          manager);
    module = std::make_shared<ultrasonic_algorithm::UltrasonicAlgorithmImpl>();
    module->OnStart();
  }

  // Feeds `pcm` in 480-sample frames, then 0.1 s of silence, and answers
  // the symbols onFrequencyData delivered.
  std::vector<int> Decode(std::vector<short> pcm) {
    std::mutex mutex;
    std::vector<int> decoded;
    auto connection = module->GetSignals()->onFrequencyData.Connect(
        [&](const std::vector<int>& values) {
          std::lock_guard<std::mutex> lock(mutex);
          decoded.insert(decoded.end(), values.begin(), values.end());
        },
        marl::base::threading::Fiber::GetLogicExecutor(), "test.frequency");
    // A symbol's 3200 samples are no multiple of 480: four symbols make 26 frames and 320 samples
    // over. The loop feeds whole frames only, so without this tail the end of the last symbol
    // would be left out; now only silence is.
    pcm.resize(pcm.size() + 4800, 0);
    for (size_t at = 0; at + 480 <= pcm.size(); at += 480) {
      module->Decoder(std::vector<short>(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + 480)));
    }
    // Lets deliveries already queued reach the handler before it is disconnected; otherwise the
    // last symbols could be missing.
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
    connection.Disconnect();
    std::lock_guard<std::mutex> lock(mutex);
    return decoded;
  }

  beamora::testing::TempProfile profile;
  std::shared_ptr<audio_engine::AudioEngineManagerImpl> manager;
  std::shared_ptr<ultrasonic_algorithm::UltrasonicAlgorithmImpl> module;
};

TEST_F(UltrasonicTest, SwitchedOffTheModuleEncodesNothing) {
  Start(false);
  EXPECT_TRUE(module->Encoder({18000, 18500, 19000}).empty());
  const auto config = module->GetEncoderConfig();
  EXPECT_EQ(config.sampleRate, 0);
  EXPECT_EQ(config.frameSize, 0);
  EXPECT_TRUE(config.frequency.empty());
}

TEST_F(UltrasonicTest, EncodedPairsDecodeToTheirIndicesInOrder) {
  Start(true);
  EXPECT_EQ(module->SetEncoderConfig(PairConfig()), 0);
  ASSERT_EQ(module->SetDecoderConfig(PairConfig()), 0);
  const auto read = module->GetDecoderConfig();
  EXPECT_EQ(read.dualFreqNumber, 4);
  EXPECT_TRUE(read.dualFreq.empty()) << "the engine's numbers, not the stored lists";
  EXPECT_EQ(module->GetEncoderAudioLength(3), 3 * 3200);
  EXPECT_EQ(module->Encoder({18000, 18500, 19000}).size(), 3u * 3200) << "three symbols";

  // Out of table order on purpose of the check: {18500, 19500} comes second but is entry 2, so a
  // plain running count would not pass.
  const std::vector<DualFreInfo> sequence = {{18000, 18500}, {18500, 19500}, {18000, 19000}, {19000, 19500}};
  const auto pcm = module->DualFreEncoder(sequence);
  ASSERT_EQ(pcm.size(), 4u * 3200);
  EXPECT_EQ(Decode(pcm), (std::vector<int>{0, 2, 1, 3}));
}

TEST_F(UltrasonicTest, ShortFramesAreDroppedAndDecodingRacesTheStop) {
  beamora::testing::LogCapture log;
  Start(true);
  ASSERT_EQ(module->SetDecoderConfig(PairConfig()), 0);
  module->Decoder(std::vector<short>(100, 0));
  EXPECT_TRUE(log.WaitFor("ultrasonic frame of 100 samples dropped, the decoder reads 480"));
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  // The thread holds its own shared pointer, so the module outlives any Decoder call still running
  // here.
  std::thread capture([&, m = module] {
    const std::vector<short> frame(480, 100);
    while (!stop.load()) {
      m->Decoder(frame);
      ++frames;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return frames.load() > 100; }));
  module->OnStop();  // the engine's decoder goes while the capture thread decodes
  const int after = frames.load();
  // Over 100 more frames after the stop show that Decoder still returns once the engine's decoder
  // is gone.
  ASSERT_TRUE(WaitUntil([&] { return frames.load() > after + 100; }));
  stop = true;
  capture.join();
  module.reset();
}

// A computer's key "1234" as the generator plays it: start, separator, the
// length, separator, the digits, the end mark and the digit sum.
TEST_F(UltrasonicTest, TheRoomTableDecodesAPlaySequenceToItsIndicesInOrder) {
  Start(true);
  ASSERT_EQ(module->SetEncoderConfig(RoomConfig()), 0);
  ASSERT_EQ(module->SetDecoderConfig(RoomConfig()), 0);
  EXPECT_EQ(module->GetDecoderConfig().dualFreqNumber, 19);
  // An index is (tone - 19000) / 100, so 20100 gives 11. The digits sum to 10, and the closing
  // 19000 is index 0, its last digit.
  const std::vector<float> sequence = {20000, 20100, 19400, 20100, 19100, 19200, 19300, 19400, 20200, 19000};
  const auto pcm = module->Encoder(sequence);
  ASSERT_EQ(pcm.size(), sequence.size() * 3200);
  EXPECT_EQ(Decode(pcm), (std::vector<int>{10, 11, 4, 11, 1, 2, 3, 4, 12, 0}));
}

// Tones made by sox, one symbol long, under pink noise 20 dB below them.
TEST_F(UltrasonicTest, SoxTonesUnderPinkNoiseDecodeToTheirEntries) {
  if (access("/usr/bin/sox", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");
  Start(true);
  ASSERT_EQ(module->SetDecoderConfig(RoomConfig()), 0);
  const std::string folder = profile.folder();
  struct Row {
    std::vector<std::string> tones;
    int entry;
  };
  for (const Row& row : {Row{{"19300"}, 3}, Row{{"20000"}, 10}, Row{{"19100", "19800"}, 17}, Row{{"19000", "19900"}, 13}}) {
    SCOPED_TRACE(row.tones.front());
    std::vector<std::string> tone = {"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", folder + "/tone.wav",
                                     "synth", "0.0666667", "sine", row.tones[0]};
    // A second synth mixes into the first at the same level.
    if (row.tones.size() > 1) tone.insert(tone.end(), {"synth", "0.0666667", "sine", "mix", row.tones[1]});
    // The padding brings the tone to 0.05 + 0.0666667 + 0.05 = 0.1666667 s, the length of the
    // noise. Volumes 0.3 and 0.03 differ by a factor of ten, which is 20 dB.
    tone.insert(tone.end(), {"vol", "0.3", "pad", "0.05", "0.05"});
    ASSERT_EQ(beamora::testing::RunCommand(tone).exitCode, 0);
    ASSERT_EQ(beamora::testing::RunCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", folder + "/noise.wav",
                                            "synth", "0.1666667", "pinknoise", "vol", "0.03"})
                  .exitCode,
              0);
    const std::string mixed = folder + "/mixed.raw";
    ASSERT_EQ(beamora::testing::RunCommand({"sox", "-m", "-v", "1", folder + "/tone.wav", "-v", "1",
                                            folder + "/noise.wav", "-t", "raw", "-e", "signed", "-b", "16", mixed})
                  .exitCode,
              0);
    std::ifstream in(mixed, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<short> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    const auto decoded = Decode(pcm);
    ASSERT_FALSE(decoded.empty());
    // The number of symbols is left open, since the padded tone need not line up with symbol
    // boundaries; one wrong index fails the row.
    for (const int symbol : decoded) EXPECT_EQ(symbol, row.entry);
  }
}

}  // namespace
