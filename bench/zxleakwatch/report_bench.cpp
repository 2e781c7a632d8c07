// The allocation report of a store of 1 Mi records of 28 frames each against
// fwrite of the same bytes, record by record, through a 1 MiB buffer into the
// same folder (goal <= 1.5x). The frames point into the modules really loaded,
// spread over all of them, so every frame line is looked up as in a report of
// a running program. Each iteration writes both and removes them again, the
// anchor first in every other repetition (the page cache favours neither).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "beamora/testing/temp_dir.h"
#include "caches.h"
#include "config_manager.h"
#include "median_counters.h"

namespace fs = std::filesystem;
using namespace zxleakwatch;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRecords = 1u << 20;
constexpr std::uint32_t kFrames = 28;
constexpr int kRepetitions = 4;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Fill(MemoryCache& cache) {
  std::vector<STRUCT_MODULEDETAIL> modules;
  process_enumerate_modules(modules);
  Backtrace stack;
  stack.count = kFrames + 2;  // the recording operation's and the hook's own frames are skipped
  for (std::uint32_t record = 0; record < kRecords; ++record) {
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
      const auto& module = modules[(record + frame) % modules.size()];
      stack.frames[frame + 2] = module.base + 1 + (record * 64u + frame * 16u) % (module.size - 1);
    }
    cache.insert(0x10000000u + record * 64u, 16u + record % 4096u, stack);
  }
}

// Where each record's text begins, so the anchor writes it in the same pieces.
std::vector<std::size_t> RecordStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  if (!text.empty()) starts.push_back(0);
  for (std::size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 1)) {
    starts.push_back(at + 1);
  }
  return starts;
}

bool WriteAnchor(const fs::path& path, const std::string& text, const std::vector<std::size_t>& starts) {
  std::vector<char> buffer(1 << 20);  // glibc sizes a buffer it allocates itself by the file's block
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    std::fwrite(text.data() + starts[i], 1, end - starts[i], file);
  }
  return std::fclose(file) == 0;
}

void BM_ReportWriting(benchmark::State& state) {
  beamora::testing::TempDir dir("zxleakwatch_report_bench");
  MemoryCache cache(dir.path.c_str(), kRecords);
  cache.reset();
  Fill(cache);
  if (cache.Full()) {
    state.SkipWithError("the store filled before 1 Mi records");
    return;
  }
  // The same records give the same text in every repetition: kept from the first.
  static std::string text;
  static std::vector<std::size_t> starts;
  static int repetition = 0;
  const bool anchorFirst = !text.empty() && repetition++ % 2 == 1;
  double reportS = 0;
  double fwriteS = 0;
  const auto writeAnchor = [&](double& seconds) {
    const auto start = Clock::now();
    if (!WriteAnchor(dir.path / "anchor", text, starts)) return false;
    seconds = Seconds(start);
    fs::remove(dir.path / "anchor");
    return true;
  };
  for (auto _ : state) {
    double anchor = 0;
    if (anchorFirst && !writeAnchor(anchor)) {
      state.SkipWithError("anchor file not written");
      return;
    }
    const auto start = Clock::now();
    if (!cache.print(true)) {
      state.SkipWithError("no report folder");
      return;
    }
    const double report = Seconds(start);
    const fs::path folder = g_ConfigManager.ReportFolder();
    if (text.empty()) {
      text = beamora::testing::ReadFile(folder / "leak_detect_report");
      starts = RecordStarts(text);
    }
    fs::remove_all(folder);
    if (!anchorFirst && !writeAnchor(anchor)) {
      state.SkipWithError("anchor file not written");
      return;
    }
    reportS += report;
    fwriteS += anchor;
    state.SetIterationTime(report);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(starts.size());
  state.counters["report_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["report_s"] = reportS / iterations;
  state.counters["fwrite_s"] = fwriteS / iterations;
  state.counters["ratio"] = reportS / fwriteS;
}

BENCHMARK(BM_ReportWriting)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zxleakwatch::bench::MedianCounters reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, counters] : reporter.Medians()) {
    const double ratio = counters.at("ratio");
    std::printf("report writing, %.0f records x %u frames, %.0f MiB: %.2fx of fwrite (goal <= 1.5x: %s)\n",
                counters.at("records"), kFrames, counters.at("report_MiB"), ratio, ratio <= 1.5 ? "met" : "missed");
  }
  benchmark::Shutdown();
  return 0;
}
