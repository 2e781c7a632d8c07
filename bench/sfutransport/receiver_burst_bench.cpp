// A burst of 500 media datagrams at the data receiver (and at the audio
// receiver) and the work timer's calls after it: numbers forged all over the number space against the same
// burst numbered in order (the anchor). The time is how long the burst and
// the timer hold the network thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "CmClock.h"
#include "beamora/testing/bench_ratio.h"
#include "trpt_rigs.h"

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

constexpr int kBurst = 500;

// 8-byte media PDUs (the header alone) with the given numbers.
std::vector<sfutest::Bytes> Datagrams(bool forged) {
  std::vector<sfutest::Bytes> out;
  uint32_t x = 12345;
  for (int i = 0; i < kBurst; ++i) {
    x = x * 1103515245u + 12345u;
    const uint16_t sequ = forged ? static_cast<uint16_t>(x >> 16) : static_cast<uint16_t>(1000 + i);
    out.push_back({0x21, 0x00, static_cast<uint8_t>(sequ >> 8), static_cast<uint8_t>(sequ), 0, 0, 0, 0});
  }
  return out;
}

void Burst(benchmark::State& state, bool forged, nov::MEDTRPT_APP_TYPE type = nov::MEDTRPT_APP_DATA) {
  CmClock::SetManualForTesting(true);
  const std::vector<sfutest::Bytes> burst = Datagrams(forged);
  for (auto _ : state) {
    sfutest::RecvRig rig(type, 0x011);
    const auto start = std::chrono::steady_clock::now();
    rig.Feed(burst);
    rig.Tick(200);  // the data NACK walk runs once the units are 80 ms old
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  CmClock::SetManualForTesting(false);
}

void BM_DataReceiver_ForgedBurst(benchmark::State& state) { Burst(state, true); }
void BM_DataReceiver_InOrderBurst(benchmark::State& state) { Burst(state, false); }

// The same bursts at the audio receiver, whose NACK control sees every jump.
void BM_AudioReceiver_ForgedBurst(benchmark::State& state) { Burst(state, true, nov::MEDTRPT_APP_AUDIO); }
void BM_AudioReceiver_InOrderBurst(benchmark::State& state) { Burst(state, false, nov::MEDTRPT_APP_AUDIO); }

BENCHMARK(BM_DataReceiver_ForgedBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataReceiver_InOrderBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioReceiver_ForgedBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioReceiver_InOrderBurst)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = RatioReporter::Times();
  const std::string forged = "BM_DataReceiver_ForgedBurst/manual_time";
  if (t.count(forged)) std::printf("500 forged datagrams hold the thread %.2f ms (goal <= 5 ms)\n", t[forged]);
  // Each forged number also writes the jump line of the loss bookkeeping.
  PrintRatio("500 forged datagrams against 500 in order", forged, "BM_DataReceiver_InOrderBurst/manual_time", 5.0);
  const std::string audio = "BM_AudioReceiver_ForgedBurst/manual_time";
  if (t.count(audio)) std::printf("500 forged datagrams hold the audio receiver's thread %.2f ms (goal <= 5 ms)\n", t[audio]);
  // Its NACK queue also takes up to a NACK list of numbers per forward jump.
  PrintRatio("audio: 500 forged datagrams against 500 in order", audio, "BM_AudioReceiver_InOrderBurst/manual_time",
             8.0);
  return 0;
}
