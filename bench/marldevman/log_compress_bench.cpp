// The log archiver packing 200 MB of generated log text at LZMA2 presets 1
// and 6 against `7z a -mx1` / `-mx6` of the same folder, in the same run
// (and, for comparison, 7z on one thread at preset 1).
// BEAMORA_BENCH_LOG_MB sets another size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <utility>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/bench_world.h"
#include "beamora/testing/temp_dir.h"
#include "log_text.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "timed_command.h"

namespace {

namespace fs = std::filesystem;
using marl::base::log::Log;

// Packs one generated log folder twice over, through the archiver's asynchronous call and through
// a 7z command, and compares the wall times. The folder belongs to a shared world, so the
// contenders read identical input. Each benchmark supplies its own measured time and removes its
// archive afterwards. The entry point then looks the times up by full benchmark name, so the names
// there must follow the registrations.
constexpr std::size_t kFileBytes = std::size_t{10} * 1000 * 1000;

// Text that is unset, not a number, zero or negative falls back to 200; "50" gives 50.
std::size_t TotalMegabytes() {
  const char* text = std::getenv("BEAMORA_BENCH_LOG_MB");
  const long value = text ? std::strtol(text, nullptr, 10) : 0;
  return value > 0 ? static_cast<std::size_t>(value) : 200;
}

struct CompressWorld {
  beamora::testing::TempDir scratch{"log_compress_bench"};
  std::string logFolder;
  std::size_t megabytes = TotalMegabytes();

  // The work path is set before the log folder is made beneath it, so the archiver's files stay
  // inside the scratch directory's tree.
  CompressWorld() {
    marl::base::filesystem::SetAppWorkPath((scratch.path / "work").string());
    logFolder = (scratch.path / "work" / "log").string();
    fs::create_directories(logFolder);
    // A fixed seed gives the same text in every run, which keeps archive sizes and times
    // comparable.
    std::mt19937 random(7);
    // Rounds up to whole files: 200 MB makes 20 files, and 25 MB makes 3, so 30 MB are written.
    const std::size_t files = (megabytes * 1000 * 1000 + kFileBytes - 1) / kFileBytes;
    for (std::size_t i = 0; i < files; ++i) {
      beamora::bench::WriteLogFile(fs::path(logFolder) / ("app" + std::to_string(i) + ".log"), random, kFileBytes);
    }
  }
  // The work path is process-wide and must not keep pointing into the scratch directory, which is
  // removed right after this body.
  ~CompressWorld() { marl::base::filesystem::SetAppWorkPath(""); }
};

void LogCompress(benchmark::State& state) {
  auto& world = beamora::testing::BenchWorld<CompressWorld>::Get();
  marl::base::log::detail::SetCompressLevel(static_cast<int>(state.range(0)));
  std::uintmax_t archiveBytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The callback holds this promise by reference; blocking on its future below keeps the promise
    // alive until the result is set.
    std::promise<std::pair<int, std::string>> finished;
    Log::Compress({{world.logFolder, "log"}}, [&finished](int code, const std::string&, const std::string& path) {
      finished.set_value({code, path});
    });
    const auto [code, path] = finished.get_future().get();
    // The clock stops before the size query and the removal, so neither counts as packing time.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (code != 900200) {
      state.SkipWithError("compression failed");
      break;
    }
    // With an error code passed in, the file calls report failure through it instead of throwing.
    std::error_code error;
    archiveBytes = fs::file_size(path, error);
    fs::remove(path, error);
  }
  // The level is a global setting, so it is put back for whatever runs next.
  marl::base::log::detail::SetCompressLevel(1);
  state.counters["archive_MB"] = static_cast<double>(archiveBytes) / 1e6;
}

// `threads`: 7z's -mmt switch ("on" for its default).
void RunSevenZip(benchmark::State& state, const std::string& threads) {
  auto& world = beamora::testing::BenchWorld<CompressWorld>::Get();
  const std::string archive = (world.scratch.path / "anchor.7z").string();
  // The old archive is deleted first because `7z a` adds to an existing one, which would change
  // the work measured.
  const std::string command = "rm -f '" + archive + "' && 7z a -mx" + std::to_string(state.range(0)) + " -mmt=" +
                              threads + " -bd '" + archive + "' '" + world.logFolder + "' >/dev/null";
  if (!beamora::bench::RunTimed(state, command)) return;
  std::error_code error;
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive, error)) / 1e6;
  fs::remove(archive, error);
}

void SevenZip(benchmark::State& state) { RunSevenZip(state, "on"); }
// 7z held to one thread, for comparison: the archiver packs on one per usable processor.
void SevenZipOneThread(benchmark::State& state) { RunSevenZip(state, "1"); }

}  // namespace

// Argument, iteration count and manual timing all become part of the name, as in
// "LogCompress/1/iterations:1/manual_time"; changing one here means changing the lookups in main.
BENCHMARK(LogCompress)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(SevenZip)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(SevenZipOneThread)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* level : {"1", "6"}) {
    const std::string what = std::string("log folder packed at level ") + level + " vs 7z -mx" + level;
    beamora::testing::PrintRatio(what.c_str(), std::string("LogCompress/") + level + "/iterations:1/manual_time",
                                 std::string("SevenZip/") + level + "/iterations:1/manual_time", 1.2);
  }
  beamora::testing::PrintRatio("log folder packed at level 1 vs 7z -mx1 -mmt=1", "LogCompress/1/iterations:1/manual_time",
                               "SevenZipOneThread/1/iterations:1/manual_time", "none, for comparison");
  auto& times = beamora::testing::RatioReporter::Times();
  // A lookup with find adds no entry when a filter left this benchmark out, and the line is then
  // not printed.
  const auto levelOne = times.find("LogCompress/1/iterations:1/manual_time");
  if (levelOne != times.end()) {
    // The stored time is in milliseconds, the unit registered above: 8500 prints as 8.5 s.
    std::printf("level 1 packs %zu MB in %.1f s (goal < 10 s)\n", beamora::testing::BenchWorld<CompressWorld>::Get().megabytes,
                levelOne->second / 1000.0);
  }
  beamora::testing::BenchWorld<CompressWorld>::Reset();
  benchmark::Shutdown();
  return 0;
}
