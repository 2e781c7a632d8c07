// A burst of 500 media datagrams at the receivers the channels open (feature
// 0x111: the experimental receiver for video and data, the audio receiver)
// and the work timer's calls after it: numbers forged all over the number
// space, and jumps as wide as the unit store each followed by late numbers
// (each of which searches the missing list), and a real outage (a jump of
// 600 numbers, then the lost numbers arriving late, in the order they were
// asked for), and numbers that leave a hole between every two (the most
// runs the missing list can hold), against the same burst numbered in
// order (the anchor). The time is how long the burst and the
// timer hold the network thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "CmClock.h"
#include "beamora/testing/bench_ratio.h"
#include "trpt_rigs.h"

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

constexpr int kBurst = 500;
// The transport features the channels negotiate for video and data.
constexpr uint32_t kChannelFeatures = 0x111;

enum class Numbers { kInOrder, kForged, kWalk, kOutage, kHoles };

// 8-byte media PDUs (the header alone) numbered as `numbers` says.
std::vector<sfutest::Bytes> Datagrams(Numbers numbers) {
  if (numbers == Numbers::kForged) return sfutest::MediaHeaders(sfutest::ForgedSequences(kBurst));
  if (numbers == Numbers::kWalk) return sfutest::MediaHeaders(sfutest::StoreWideJumps(kBurst));
  std::vector<uint16_t> sequs;
  if (numbers == Numbers::kOutage) {
    // 100 in order, 600 lost, 100 more, then 300 of the lost ones late.
    for (int i = 0; i < 100; ++i) sequs.push_back(static_cast<uint16_t>(1000 + i));
    for (int i = 0; i < 100; ++i) sequs.push_back(static_cast<uint16_t>(1700 + i));
    for (int i = 0; i < 300; ++i) sequs.push_back(static_cast<uint16_t>(1100 + 2 * i));
    return sfutest::MediaHeaders(sequs);
  }
  if (numbers == Numbers::kHoles) {
    // Jumps as wide as the store, each filled late at every other number,
    // newest first, so that each late number splits a run.
    for (uint16_t top = 1000; sequs.size() < kBurst; top = static_cast<uint16_t>(top + 500)) {
      sequs.push_back(top);
      for (int k = 498; k > 0 && sequs.size() < kBurst; k -= 2) sequs.push_back(static_cast<uint16_t>(top - 500 + k));
    }
    return sfutest::MediaHeaders(sequs);
  }
  for (int i = 0; i < kBurst; ++i) sequs.push_back(static_cast<uint16_t>(1000 + i));
  return sfutest::MediaHeaders(sequs);
}

void Burst(benchmark::State& state, nov::MEDTRPT_APP_TYPE type, Numbers numbers) {
  CmClock::SetManualForTesting(true);
  const std::vector<sfutest::Bytes> burst = Datagrams(numbers);
  for (auto _ : state) {
    sfutest::RecvRig rig(type, kChannelFeatures);
    const auto start = std::chrono::steady_clock::now();
    rig.Feed(burst);
    rig.Tick(200);  // NACK rounds; the standard data NACK walk runs once units are 80 ms old
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  CmClock::SetManualForTesting(false);
}

void BM_DataReceiver_ForgedBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_DATA, Numbers::kForged); }
void BM_DataReceiver_WalkBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_DATA, Numbers::kWalk); }
void BM_DataReceiver_OutageBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_DATA, Numbers::kOutage); }
void BM_DataReceiver_HolesBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_DATA, Numbers::kHoles); }
void BM_DataReceiver_InOrderBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_DATA, Numbers::kInOrder); }
void BM_VideoReceiver_ForgedBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_VIDEO, Numbers::kForged); }
void BM_VideoReceiver_WalkBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_VIDEO, Numbers::kWalk); }
void BM_VideoReceiver_OutageBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_VIDEO, Numbers::kOutage); }
void BM_VideoReceiver_HolesBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_VIDEO, Numbers::kHoles); }
void BM_VideoReceiver_InOrderBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_VIDEO, Numbers::kInOrder); }
// The audio receiver, whose NACK control sees every jump.
void BM_AudioReceiver_ForgedBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_AUDIO, Numbers::kForged); }
void BM_AudioReceiver_InOrderBurst(benchmark::State& s) { Burst(s, nov::MEDTRPT_APP_AUDIO, Numbers::kInOrder); }

BENCHMARK(BM_DataReceiver_ForgedBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataReceiver_WalkBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataReceiver_OutageBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataReceiver_HolesBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataReceiver_InOrderBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoReceiver_ForgedBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoReceiver_WalkBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoReceiver_OutageBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoReceiver_HolesBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoReceiver_InOrderBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioReceiver_ForgedBurst)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioReceiver_InOrderBurst)->UseManualTime()->Unit(benchmark::kMillisecond);

// The goal line of one burst and its ratio to the burst in order.
void Report(const char* what, const std::string& receiver, const char* burst, double goal_ratio) {
  auto& t = RatioReporter::Times();
  const std::string measured = "BM_" + receiver + "_" + burst + "/manual_time";
  const std::string anchor = "BM_" + receiver + "_InOrderBurst/manual_time";
  if (t.count(measured)) std::printf("%s hold the thread %.2f ms (goal <= 5 ms)\n", what, t[measured]);
  PrintRatio((std::string(what) + " against 500 in order").c_str(), measured, anchor, goal_ratio);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each forged number also writes the jump line of the loss bookkeeping.
  Report("data: 500 forged datagrams", "DataReceiver", "ForgedBurst", 5.0);
  Report("data: 500 store-wide jumps and late numbers", "DataReceiver", "WalkBurst", 5.0);
  Report("data: a 600-number outage and 300 late numbers", "DataReceiver", "OutageBurst", 5.0);
  Report("data: 500 numbers leaving a hole between every two", "DataReceiver", "HolesBurst", 5.0);
  Report("video: 500 forged datagrams", "VideoReceiver", "ForgedBurst", 5.0);
  Report("video: 500 store-wide jumps and late numbers", "VideoReceiver", "WalkBurst", 5.0);
  Report("video: a 600-number outage and 300 late numbers", "VideoReceiver", "OutageBurst", 5.0);
  Report("video: 500 numbers leaving a hole between every two", "VideoReceiver", "HolesBurst", 5.0);
  // Its NACK queue also takes up to a NACK list of numbers per forward jump.
  Report("audio: 500 forged datagrams", "AudioReceiver", "ForgedBurst", 8.0);
  return 0;
}
