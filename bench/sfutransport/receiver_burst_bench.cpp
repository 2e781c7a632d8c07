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
//
// Forged bursts among a real stream: the receiver first takes 300 real
// units with every third one lost (100 numbers missing), untimed, then 500
// forged datagrams: numbers 499 ahead, a walk in steps of 500, pairs that
// continue each other 10000 ahead and back, FEC units whose range covers
// real numbers, retransmissions of numbers not sent yet, pairs just behind
// the highest number sent after it, numbers 1 to 16 ahead of the next, and
// FEC units whose one-unit group is the next number with 255 or 80 FEC
// numbers; the anchor is the same stream going on with 500 real units.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "CmClock.h"
#include "beamora/testing/bench_ratio.h"
#include "trpt_rigs.h"
#include "wire_codec.h"

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

constexpr int kBurst = 500;
// The transport features the channels negotiate for video and data.
constexpr uint32_t kChannelFeatures = 0x111;

enum class Numbers { kInOrder, kForged, kWalk, kOutage, kHoles };
enum class Forgery {
  kRealStream,
  kAhead499,
  kWalk500,
  kPairs,
  kFecCover,
  kResendAhead,
  kPairsBehind,
  kAhead16,
  kFecNext255,
  kFecNext80
};

constexpr uint16_t kPrimeFirst = 1000;
constexpr int kPrime = 300;
constexpr uint16_t kPrimeNext = kPrimeFirst + kPrime;

sfutest::Bytes Encoded(const std::string& kind, const nlohmann::json& fields) {
  return sfutest::WireEncode(kind, fields).bytes;
}

sfutest::Bytes Unit(uint16_t sequ, uint32_t ts, const char* payload = "00112233") {
  return Encoded("media", {{"type", 1}, {"cc", 2}, {"sequ", sequ}, {"ts", ts}, {"payload", payload}});
}

sfutest::Bytes RealUnit(uint16_t sequ) { return Unit(sequ, 10u * sequ); }

// An FEC unit of 1000 bytes of the group of one raw unit `beg` with `fnum`
// FEC units.
sfutest::Bytes NextGroupFec(uint16_t beg, int idx, int fnum) {
  static const std::string parity = sfutest::HexOf(sfutest::Payload(7, 1000));
  return Encoded("fec", {{"cc", 2},
                         {"sequ", static_cast<uint16_t>(beg + 1 + idx)},
                         {"beg", beg},
                         {"raw", 1},
                         {"idx", idx},
                         {"fnum", fnum},
                         {"lenp", 1000},
                         {"payload", parity}});
}

// The untimed real stream before a forgery.
std::vector<sfutest::Bytes> Prime() {
  std::vector<sfutest::Bytes> out;
  for (int i = 0; i < kPrime; ++i) {
    if (i % 3 != 1) out.push_back(RealUnit(static_cast<uint16_t>(kPrimeFirst + i)));
  }
  return out;
}

std::vector<sfutest::Bytes> Forged(Forgery f) {
  std::vector<sfutest::Bytes> out;
  for (int i = 0; i < kBurst; ++i) {
    const uint16_t next = static_cast<uint16_t>(kPrimeNext + i);
    switch (f) {
      case Forgery::kRealStream:
        out.push_back(RealUnit(next));
        break;
      case Forgery::kAhead499:
        out.push_back(RealUnit(static_cast<uint16_t>(kPrimeNext - 1 + 499 + i % 7)));
        break;
      case Forgery::kWalk500:
        out.push_back(RealUnit(static_cast<uint16_t>(kPrimeNext - 1 + 500 * (i / 5 + 1) - i % 5)));
        break;
      case Forgery::kPairs: {
        // Two numbers 10000 ahead, then two back near the stream, and so on.
        const int pair = i / 2;
        const uint16_t base =
            pair % 2 ? static_cast<uint16_t>(kPrimeNext + pair) : static_cast<uint16_t>(kPrimeNext + 10000);
        out.push_back(RealUnit(static_cast<uint16_t>(base + i % 2)));
        break;
      }
      case Forgery::kFecCover: {
        const uint16_t beg = static_cast<uint16_t>(kPrimeNext - 40 + i % 20);
        const int idx = i % 40;
        out.push_back(Encoded("fec", {{"cc", 2},
                                      {"sequ", static_cast<uint16_t>(beg + 10 + idx)},
                                      {"beg", beg},
                                      {"raw", 10},
                                      {"idx", idx},
                                      {"fnum", 50},
                                      {"lenp", 4},
                                      {"payload", "00112233"}}));
        break;
      }
      case Forgery::kPairsBehind: {
        // 1 to 8 behind the highest, sent after it.
        const uint16_t q = static_cast<uint16_t>(kPrimeNext - 2 - (i / 2) % 8 + i % 2);
        out.push_back(Unit(q, 10u * kPrimeNext + 1000u + static_cast<uint32_t>(i), "44556677"));
        break;
      }
      case Forgery::kAhead16:
        out.push_back(Unit(static_cast<uint16_t>(kPrimeNext + i % 16), 10u * kPrimeNext, "44556677"));
        break;
      // Each names another group, so each reaches the decoder.
      case Forgery::kFecNext255:
        out.push_back(NextGroupFec(next, i % 5, 255));
        break;
      case Forgery::kFecNext80:
        out.push_back(NextGroupFec(next, i % 8, 80));
        break;
      case Forgery::kResendAhead: {
        const sfutest::Bytes cached = Encoded("cached", {{"dtype", 1}, {"csequ", static_cast<uint16_t>(next + i % 400)},
                                                         {"payload", "00112233"}});
        out.push_back(
            Encoded("media", {{"type", 4}, {"cc", 2}, {"sequ", i}, {"ts", 1}, {"payload", sfutest::ToHex(cached)}}));
        break;
      }
    }
  }
  return out;
}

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
    // Jumps as wide as the store, each continued by the next number and
    // filled late at every other number, newest first, so that each late
    // number splits a run.
    for (uint16_t top = 1000; sequs.size() < kBurst; top = static_cast<uint16_t>(top + 500)) {
      sequs.push_back(top);
      sequs.push_back(static_cast<uint16_t>(top + 1));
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

void Among(benchmark::State& state, nov::MEDTRPT_APP_TYPE type, Forgery forgery) {
  CmClock::SetManualForTesting(true);
  const std::vector<sfutest::Bytes> prime = Prime();
  const std::vector<sfutest::Bytes> burst = Forged(forgery);
  for (auto _ : state) {
    sfutest::RecvRig rig(type, kChannelFeatures);
    rig.Feed(prime);
    const auto start = std::chrono::steady_clock::now();
    rig.Feed(burst);
    rig.Tick(200);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  CmClock::SetManualForTesting(false);
}

void BM_Video_RealStream(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_VIDEO, Forgery::kRealStream); }
void BM_Video_Ahead499(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_VIDEO, Forgery::kAhead499); }
void BM_Video_Walk500(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_VIDEO, Forgery::kWalk500); }
void BM_Video_Pairs(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_VIDEO, Forgery::kPairs); }
void BM_Video_FecCover(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_VIDEO, Forgery::kFecCover); }
void BM_Video_ResendAhead(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_VIDEO, Forgery::kResendAhead); }
void BM_Video_PairsBehind(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_VIDEO, Forgery::kPairsBehind); }
void BM_Video_Ahead16(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_VIDEO, Forgery::kAhead16); }
void BM_Video_FecNext255(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_VIDEO, Forgery::kFecNext255); }
void BM_Video_FecNext80(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_VIDEO, Forgery::kFecNext80); }
void BM_Data_RealStream(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_DATA, Forgery::kRealStream); }
void BM_Data_PairsBehind(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_DATA, Forgery::kPairsBehind); }
void BM_Data_Ahead16(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_DATA, Forgery::kAhead16); }
void BM_Data_FecNext255(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_DATA, Forgery::kFecNext255); }
void BM_Data_FecNext80(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_DATA, Forgery::kFecNext80); }
void BM_Data_Ahead499(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_DATA, Forgery::kAhead499); }
void BM_Data_Walk500(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_DATA, Forgery::kWalk500); }
void BM_Data_Pairs(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_DATA, Forgery::kPairs); }
void BM_Data_FecCover(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_DATA, Forgery::kFecCover); }
void BM_Data_ResendAhead(benchmark::State& s) { Among(s, nov::MEDTRPT_APP_DATA, Forgery::kResendAhead); }

BENCHMARK(BM_Video_RealStream)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Video_Ahead499)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Video_Walk500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Video_Pairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Video_FecCover)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Video_ResendAhead)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Data_RealStream)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Data_Ahead499)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Data_Walk500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Data_Pairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Data_FecCover)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Data_ResendAhead)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Video_PairsBehind)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Video_Ahead16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Video_FecNext255)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Video_FecNext80)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Data_PairsBehind)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Data_Ahead16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Data_FecNext255)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Data_FecNext80)->UseManualTime()->Unit(benchmark::kMillisecond);

// The common road: our sender and the receiver over a simulated path, the
// NACKed numbers and the units never delivered as counters; and outages
// longer than the sender keeps its units.
void Path(benchmark::State& state, const sfutest::PathRun& run) {
  CmClock::SetManualForTesting(true);
  sfutest::PathResult result;
  for (auto _ : state) result = sfutest::RunPath(run);
  CmClock::SetManualForTesting(false);
  const std::set<std::string> seen(result.media.begin(), result.media.end());
  int missed = 0;
  for (int n = 0; n < run.units; ++n) missed += seen.count(sfutest::Payload(n, 1000)) == 0;
  state.counters["lost"] = static_cast<double>(result.lost.size());
  state.counters["nacked"] = static_cast<double>(result.nacked);
  state.counters["missed"] = missed;
  // Requests reaching the sender a round trip and a retry interval after it
  // dropped their number, and those for numbers held at their first request.
  const auto late = result.AskedAfterDropped(run);
  state.counters["late"] = static_cast<double>(late.entries);
  state.counters["late_held"] = static_cast<double>(late.held_when_asked);
}

sfutest::PathRun VideoPath(int64_t delay, int64_t outage, double loss) {
  sfutest::PathRun run;
  run.units = 1500;
  run.delay = delay;
  run.outage_at = outage ? 1000 : 0;
  run.outage = outage;
  run.loss = loss;
  return run;
}

// An outage longer than the sender keeps, a second of units on each side.
sfutest::PathRun LongOutage(nov::MEDTRPT_APP_TYPE type, int64_t outage, int64_t unit_every) {
  sfutest::PathRun run = VideoPath(10, outage, 0);
  run.type = type;
  run.unit_every = unit_every;
  run.units = static_cast<int>((run.outage_at + outage + 1000) / unit_every);
  return run;
}

void BM_Path_Video_Outage1200_Delay100(benchmark::State& s) { Path(s, VideoPath(100, 1200, 0)); }
void BM_Path_Video_Outage2400(benchmark::State& s) { Path(s, LongOutage(nov::MEDTRPT_APP_VIDEO, 2400, 2)); }
void BM_Path_Data_Outage9000(benchmark::State& s) { Path(s, LongOutage(nov::MEDTRPT_APP_DATA, 9000, 8)); }
void BM_Path_Video_Loss3_Delay10(benchmark::State& s) { Path(s, VideoPath(10, 0, 0.03)); }
void BM_Path_Video_Loss3_Delay100(benchmark::State& s) { Path(s, VideoPath(100, 0, 0.03)); }
void BM_Path_Data_Loss3_Delay10(benchmark::State& s) {
  sfutest::PathRun run = VideoPath(10, 0, 0.03);
  run.type = nov::MEDTRPT_APP_DATA;
  Path(s, run);
}
BENCHMARK(BM_Path_Video_Outage1200_Delay100)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Path_Video_Outage2400)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Path_Data_Outage9000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Path_Video_Loss3_Delay10)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Path_Video_Loss3_Delay100)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Path_Data_Loss3_Delay10)->Iterations(3)->Unit(benchmark::kMillisecond);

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
void Report(const char* what, const std::string& receiver, const char* burst, double goal_ratio,
            const char* anchor_burst = "InOrderBurst") {
  auto& t = RatioReporter::Times();
  const std::string measured = "BM_" + receiver + "_" + burst + "/manual_time";
  const std::string anchor = "BM_" + receiver + "_" + anchor_burst + "/manual_time";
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
  for (const char* receiver : {"Video", "Data"}) {
    const std::string r = receiver;
    Report((r + ": 500 forged numbers 499 ahead among a real stream").c_str(), r, "Ahead499", 5.0, "RealStream");
    Report((r + ": a forged walk in steps of 500").c_str(), r, "Walk500", 5.0, "RealStream");
    Report((r + ": forged pairs 10000 ahead and back").c_str(), r, "Pairs", 5.0, "RealStream");
    Report((r + ": 500 forged FEC units covering real numbers").c_str(), r, "FecCover", 5.0, "RealStream");
    Report((r + ": 500 forged retransmissions not sent yet").c_str(), r, "ResendAhead", 5.0, "RealStream");
    Report((r + ": 250 forged pairs 1 to 8 behind, sent later").c_str(), r, "PairsBehind", 5.0, "RealStream");
    Report((r + ": 500 forged numbers 1 to 16 ahead").c_str(), r, "Ahead16", 5.0, "RealStream");
    Report((r + ": 500 FEC units of a one-unit group next in line, 255 FEC").c_str(), r, "FecNext255", 5.0,
           "RealStream");
    Report((r + ": 500 FEC units of a one-unit group next in line, 80 FEC").c_str(), r, "FecNext80", 5.0,
           "RealStream");
  }
  return 0;
}
