#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "beamora/testing/drain.h"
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

class UltrasonicTest : public ::testing::Test {
 protected:
  void SetUp() override { marl::entry2::Entry2::Create(); }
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
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(audio_engine::AudioEngineManager)),
                                                          manager);
    module = std::make_shared<ultrasonic_algorithm::UltrasonicAlgorithmImpl>();
    module->OnStart();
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

  std::mutex mutex;
  std::vector<int> decoded;
  auto connection = module->GetSignals()->onFrequencyData.Connect(
      [&](const std::vector<int>& values) {
        std::lock_guard<std::mutex> lock(mutex);
        decoded.insert(decoded.end(), values.begin(), values.end());
      },
      marl::base::threading::Fiber::GetLogicExecutor(), "test.frequency");
  const std::vector<DualFreInfo> sequence = {{18000, 18500}, {18500, 19500}, {18000, 19000}, {19000, 19500}};
  auto pcm = module->DualFreEncoder(sequence);
  ASSERT_EQ(pcm.size(), 4u * 3200);
  pcm.resize(pcm.size() + 1600, 0);  // let the last symbol settle
  for (size_t at = 0; at + 480 <= pcm.size(); at += 480) {
    module->Decoder(std::vector<short>(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + 480)));
  }
  beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(decoded, (std::vector<int>{0, 2, 1, 3}));
}

TEST_F(UltrasonicTest, ShortFramesAreDroppedAndDecodingRacesTheStop) {
  beamora::testing::LogCapture log;
  Start(true);
  ASSERT_EQ(module->SetDecoderConfig(PairConfig()), 0);
  module->Decoder(std::vector<short>(100, 0));
  EXPECT_TRUE(log.WaitFor("ultrasonic frame of 100 samples dropped, the decoder reads 480"));
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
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
  ASSERT_TRUE(WaitUntil([&] { return frames.load() > after + 100; }));
  stop = true;
  capture.join();
  module.reset();
}

}  // namespace
