// The detector's allocation hooks in a program they watch (linked ahead of
// libc, as the application links them), against glibc alone in the same
// process: the anchor calls __libc_malloc and __libc_free, the entry points
// the hooks forward to (glibc's malloc and free are the same functions under
// their public names), so both sides run one allocator on one heap and the
// difference is the detector's own work. Every benchmark alternates timed
// batches of anchor and hooked pairs on each thread, so load from elsewhere
// on the machine falls on both alike.
//  - switches off: malloc/free pairs; goal <= 3 ns added per call;
//  - switches on, depth 30, every block recorded: against glibc malloc, a bare
//    backtrace() of 30 frames and free; goal <= 1.3x at 1 thread, 8 threads
//    reported.
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "beamora/testing/temp_dir.h"
#include "median_counters.h"
#include "zxleakwatch/zxleakwatch.h"

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDepth = 30;
constexpr int kRepetitions = 5;
// Pairs per timed batch: long enough that the clock reads vanish, short
// enough that both sides of one iteration see the same load.
constexpr int kOffBatch = 1024;
constexpr int kOnBatch = 32;

std::unique_ptr<beamora::testing::TempDir> g_reports;
bool g_started = false;

// The process's malloc is the detector's.
bool Interposed() {
  Dl_info info{};
  void* found = ::dlsym(RTLD_DEFAULT, "malloc");
  return found && ::dladdr(found, &info) && info.dli_fname && std::strstr(info.dli_fname, "libzxleakwatch");
}

void AnchorPair(std::size_t size) {
  void* block = __libc_malloc(size);
  benchmark::DoNotOptimize(block);
  __libc_free(block);
}

void HookedPair(std::size_t size) {
  void* block = std::malloc(size);
  benchmark::DoNotOptimize(block);
  std::free(block);
}

// What recording costs at the least: the stack itself.
void AnchorTracedPair(std::size_t size) {
  void* block = __libc_malloc(size);
  benchmark::DoNotOptimize(block);
  void* frames[kDepth];
  int count = ::backtrace(frames, kDepth);
  benchmark::DoNotOptimize(count);
  __libc_free(block);
}

double TimeBatch(void (*pair)(std::size_t), std::size_t size, int pairs) {
  const auto start = Clock::now();
  for (int i = 0; i < pairs; ++i) pair(size);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Runs `work` `frames` calls below the caller, so that a stack walked from
// there is deeper than any backtrace taken.
template <typename Work>
__attribute__((noinline)) void BelowFrames(int frames, Work& work) {
  if (frames == 0) {
    work();
  } else {
    BelowFrames(frames - 1, work);
  }
  benchmark::ClobberMemory();  // no tail call: each level keeps its frame
}

double Median(std::vector<double>& samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// Per thread, the median batch of each side (a batch the scheduler broke into
// counts once, not by its length), per pair.
void SideBySide(benchmark::State& state, int batch, void (*anchor)(std::size_t), void (*hooked)(std::size_t)) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<double> anchorNs, hookedNs;
  anchorNs.reserve(1 << 16);
  hookedNs.reserve(1 << 16);
  bool anchorFirst = true;
  for (auto _ : state) {
    if (anchorFirst) {
      anchorNs.push_back(TimeBatch(anchor, size, batch));
      hookedNs.push_back(TimeBatch(hooked, size, batch));
    } else {
      hookedNs.push_back(TimeBatch(hooked, size, batch));
      anchorNs.push_back(TimeBatch(anchor, size, batch));
    }
    anchorFirst = !anchorFirst;
  }
  const double anchorPair = Median(anchorNs) / batch;
  const double hookedPair = Median(hookedNs) / batch;
  using benchmark::Counter;
  state.counters["anchor_ns"] = Counter(anchorPair, Counter::kAvgThreads);
  state.counters["hooked_ns"] = Counter(hookedPair, Counter::kAvgThreads);
  state.counters["added_ns_per_call"] = Counter((hookedPair - anchorPair) / 2, Counter::kAvgThreads);
  state.counters["ratio"] = Counter(hookedPair / anchorPair, Counter::kAvgThreads);
}

void BM_SwitchesOff(benchmark::State& state) {
  if (!Interposed()) {
    state.SkipWithError("malloc is not the detector's: link it ahead of libc");
    return;
  }
  SideBySide(state, kOffBatch, AnchorPair, HookedPair);
}

// Mode 0, limit 0: every block is recorded with 30 frames.
void StartDetector(const benchmark::State&) {
  zxleakwatch_setreportdir(g_reports->path.c_str());
  g_started = zxleakwatch_startv2(0, 0, kDepth, 0, 0) == 1;
}

void StopDetector(const benchmark::State&) { zxleakwatch_stop(); }

void BM_SwitchesOn(benchmark::State& state) {
  if (!g_started) {
    state.SkipWithError("the detector did not start");
    return;
  }
  auto run = [&] {
    void* frames[kDepth];
    if (::backtrace(frames, kDepth) < kDepth) {
      state.SkipWithError("stack shallower than the depth");
      return;
    }
    SideBySide(state, kOnBatch, AnchorTracedPair, HookedPair);
  };
  BelowFrames(kDepth + 2, run);
}

BENCHMARK(BM_SwitchesOff)
    ->ArgName("bytes")
    ->Arg(16)
    ->Arg(256)
    ->Arg(4096)
    ->Threads(1)
    ->Threads(8)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SwitchesOn)
    ->ArgName("bytes")
    ->Arg(16)
    ->Arg(256)
    ->Arg(4096)
    ->Threads(1)
    ->Threads(8)
    ->Setup(StartDetector)
    ->Teardown(StopDetector)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void PrintSummary(const zxleakwatch::bench::MedianCounters& reporter) {
  for (const auto& [name, counters] : reporter.Medians()) {
    const double ratio = counters.at("ratio");
    const double added = counters.at("added_ns_per_call");
    if (name.rfind("BM_SwitchesOff", 0) == 0) {
      std::printf("switches off, %s: %.2fx of glibc alone, %+.2f ns per call (goal <= 3 ns added per call: %s)\n",
                  name.c_str(), ratio, added, added <= 3.0 ? "met" : "missed");
    } else if (name.find("threads:1") != std::string::npos) {
      std::printf("switches on, depth 30, %s: %.2fx of malloc + backtrace() + free (goal <= 1.3x: %s)\n", name.c_str(),
                  ratio, ratio <= 1.3 ? "met" : "missed");
    } else {
      std::printf("switches on, depth 30, %s: %.2fx of malloc + backtrace() + free (reported; over 2x asks for a "
                  "striped bucket lock)\n",
                  name.c_str(), ratio);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_reports = std::make_unique<beamora::testing::TempDir>("zxleakwatch_hook_bench");
  zxleakwatch::bench::MedianCounters reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  g_reports.reset();
  return 0;
}
