// The ultrasound detector's frame path over the audio library's real
// ultrasonic module and codec, against the codec's decoder alone on the same
// frames in the same run: 480-sample mono frames at 48 kHz (handed on in
// place), and 10 ms stereo frames at 44.1 kHz (mixed down, resampled and cut)
// against the push resampler plus the decoder. Counter "ratio": detector time
// over anchor time (goal <= 1.3 for both).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_audio_device.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/temp_profile.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/ultrasound/detector.h"
#include "marl/ultrasound/share_code_format.h"
#include "rtckit/common_audio/resampler/include/push_resampler.h"

namespace {

using Clock = std::chrono::steady_clock;
using marl::base::threading::Fiber;
namespace ultrasound = marl::business::ultrasound;

struct Chain {
  beamora::testing::TempProfile profile;
  std::vector<std::shared_ptr<marl::base::module::Module>> audioModules;
  std::shared_ptr<beamora::testing::FakeAudio> audio = std::make_shared<beamora::testing::FakeAudio>();
  std::shared_ptr<beamora::testing::FakeDevice> device = std::make_shared<beamora::testing::FakeDevice>();
  std::shared_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithm> algorithm;
  std::shared_ptr<ultrasound::Detector> detector;
  std::string error;

  bool Start() {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Clear();
    marl::base::profile::ProfileSet("audio.ultrasonic.enable", true);
    audioModules = beamora::testing::FileModulesOfLibrary(
        MARLAUDIO_LIBRARY, &error, [](const marl::base::module::ComponentModuleEntry& entry) {
          const std::string name = entry.type.name();
          return name.find("AudioEngineManager") != std::string::npos ||
                 name.find("UltrasonicAlgorithm") != std::string::npos;
        });
    if (audioModules.size() != 2) return false;
    for (auto& module : audioModules) module->OnStart();
    modules->Add(typeid(marl::audio::Audio), audio);
    modules->Add(typeid(marl::audio_device::Device), device);
    device->SetScript([](const beamora::testing::FakeDevice::Call& call) -> std::any {
      if (call.name == "GetCurrentMicSampleRate") return 48000;
      return {};
    });
    algorithm = modules->Get<marl::ultrasonic_algorithm::UltrasonicAlgorithm>();
    detector = std::make_shared<ultrasound::Detector>();
    Fiber::Sync([&] { detector->Init(); detector->StartUltrasoundDetect(); return 0; }, Fiber::GetLogicExecutor(),
                "bench.start");
    return true;
  }
  ~Chain() {
    if (detector) Fiber::Sync([&] { detector->StopUltrasoundDetect(); return 0; }, Fiber::GetLogicExecutor(), "bench.stop");
    detector.reset();
    for (auto it = audioModules.rbegin(); it != audioModules.rend(); ++it) (*it)->OnStop();
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
};

// A second of a room tone pair (symbol 13) at `rate`, `channels` interleaved.
std::vector<int16_t> Tone(int rate, int channels) {
  const auto& pair = ultrasound::ToneTable()[13];
  std::vector<int16_t> out(static_cast<std::size_t>(rate * channels));
  for (int i = 0; i < rate; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double v = 0.075 * (std::sin(2 * M_PI * pair.frequencyLow * t) + std::sin(2 * M_PI * pair.frequencyHigh * t));
    for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(i * channels + c)] = static_cast<int16_t>(v * 32767);
  }
  return out;
}

void Report(benchmark::State& state, double detector, double anchor, std::size_t frames) {
  state.counters["detector_us_per_frame"] = detector / static_cast<double>(frames) * 1e6;
  state.counters["anchor_us_per_frame"] = anchor / static_cast<double>(frames) * 1e6;
  state.counters["ratio"] = anchor > 0 ? detector / anchor : 0;
}

void BM_MonoFramesAgainstTheDecoder(benchmark::State& state) {
  Chain chain;
  if (!chain.Start()) {
    state.SkipWithError(("no audio library modules: " + chain.error).c_str());
    return;
  }
  const auto tone = Tone(48000, 1);
  std::vector<std::vector<int16_t>> frames;
  for (std::size_t at = 0; at + 480 <= tone.size(); at += 480) frames.emplace_back(tone.begin() + at, tone.begin() + at + 480);
  double detector = 0, anchor = 0;
  std::size_t count = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& frame : frames) chain.audio->dataSignals.onMicData(1, 48000, frame);
    const auto t1 = Clock::now();
    for (const auto& frame : frames) chain.algorithm->Decoder(std::vector<short>(frame.begin(), frame.end()));
    const auto t2 = Clock::now();
    detector += std::chrono::duration<double>(t1 - t0).count();
    anchor += std::chrono::duration<double>(t2 - t1).count();
    count += frames.size();
  }
  Report(state, detector, anchor, count);
}
BENCHMARK(BM_MonoFramesAgainstTheDecoder)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Stereo44kFramesAgainstResamplerAndDecoder(benchmark::State& state) {
  Chain chain;
  if (!chain.Start()) {
    state.SkipWithError(("no audio library modules: " + chain.error).c_str());
    return;
  }
  const auto tone = Tone(44100, 2);
  std::vector<std::vector<int16_t>> frames;
  for (std::size_t at = 0; at + 882 <= tone.size(); at += 882) frames.emplace_back(tone.begin() + at, tone.begin() + at + 882);
  webrtc::PushResampler<int16_t> resampler;
  resampler.InitializeIfNeeded(44100, 48000, 1);
  double detector = 0, anchor = 0;
  std::size_t count = 0;
  std::vector<int16_t> mono(441), resampled(480);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& frame : frames) chain.audio->dataSignals.onMicData(2, 44100, frame);
    const auto t1 = Clock::now();
    for (const auto& frame : frames) {
      for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = frame[2 * i];
      const int written = resampler.Resample(mono.data(), mono.size(), resampled.data(), resampled.size());
      chain.algorithm->Decoder(std::vector<short>(resampled.begin(), resampled.begin() + std::max(written, 0)));
    }
    const auto t2 = Clock::now();
    detector += std::chrono::duration<double>(t1 - t0).count();
    anchor += std::chrono::duration<double>(t2 - t1).count();
    count += frames.size();
  }
  Report(state, detector, anchor, count);
}
BENCHMARK(BM_Stereo44kFramesAgainstResamplerAndDecoder)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
