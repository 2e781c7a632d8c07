// A pushed log upload: the module packs a 200 MiB log folder and posts it to
// "/logs" (OnUpLoadLog), against `7z a -mx1` of the same folder followed by
// `curl -F` of the archive to the same route, both in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <typeindex>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/bench_world.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "log_text.h"
#include "manager_world.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/devman/devman_impl.h"
#include "marl/entry2/entry2.h"
#include "timed_command.h"

namespace {

namespace fs = std::filesystem;
using marl::base::threading::Fiber;
using nlohmann::json;

// Measures a log upload from the request to the moment the simulator has answered the post with
// 200. A shared world starts the device module against the simulator and waits for its
// registration, since the upload route contains the client id. The module's run is detected by
// counting answered posts, while the anchor is a single shell command whose duration is taken as a
// whole. Both read the same folder, and a null module tells both that the setup failed.
constexpr size_t kFiles = 20;
// 10 << 20 is 10,485,760 bytes, and 20 such files make 209,715,200.
constexpr size_t kFileBytes = 10u << 20;  // 200 MiB in all

struct UploadWorld : beamora::bench::ManagerWorld {
  std::shared_ptr<marl::common::devman::DevmanImpl> module;
  std::string server;
  std::string logFolder;
  beamora::testing::TempDir scratch{"devman_log_bench"};

  UploadWorld() : ManagerWorld("Devman Log Upload Bench CA") {
    // The base leaves the manager null when the simulator did not start; returning here leaves the
    // module null too, which the benchmarks check.
    if (!manager) return;
    marl::base::module::ModuleManager::GetInstance()->Add(
        std::type_index(typeid(marl::connection::HttpConnectionManager)), manager);
    // The simulator answers with the ports keyed by service name; "M" is the one the anchor posts
    // to directly.
    const auto ports = sim.Command({{"cmd", "services"},
                                    {"services",
                                     {{"devman", {{{"name", "M"}}}},
                                      {"zga", {{{"name", "A"}, {"verifyPort", true}}}}}}})["ports"];
    server = "https://127.0.0.1:" + std::to_string(ports["M"]["port"].get<int>());
    marl::base::profile::ProfileSet("general.devman_address", sim.Base("dispatcher"));
    marl::base::filesystem::SetAppWorkPath((scratch.path / "work").string());
    logFolder = marl::base::filesystem::GetAppWorkPath().Append("log").GetUtf8String();
    fs::create_directories(logFolder);
    std::mt19937 random(7);
    for (size_t i = 0; i < kFiles; ++i) beamora::bench::WriteLogFile(fs::path(logFolder) / ("app" + std::to_string(i) + ".log"), random, kFileBytes);
    // The module is created, started and enabled in one task on the logic executor, the same
    // executor that later runs its upload and its stop.
    Fiber::Sync(
        [&] {
          module = std::make_shared<marl::common::devman::DevmanImpl>();
          module->OnStart();
          marl::devman::RegisterInfo info;
          info.clientName = "bench";
          module->SetRegisterInfos(info);
          module->SetDevmanEnable(true);
        },
        Fiber::GetLogicExecutor(), "bench");
    // A result that is not an object means no registration arrived within 10 seconds; dropping the
    // module makes both benchmarks skip.
    if (!sim.WaitForRequest("POST", "/clients", std::chrono::seconds(10)).is_object()) module.reset();
  }
  // The order matters: the module stops on its executor, then up to 10 seconds are given for other
  // owners to let go of it, and only then is the last reference dropped. The base destructor runs
  // afterwards, so the connection manager outlasts the module's stop.
  ~UploadWorld() {
    if (module) Fiber::Sync([&] { module->OnStop(); }, Fiber::GetLogicExecutor(), "bench");
    beamora::testing::WaitUntil([&] { return module.use_count() <= 1; }, std::chrono::seconds(10));
    module.reset();
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
  std::string LogsPath() const { return "/clients/" + marl::entry2::Entry2::GetClientId() + "/logs"; }
  // Answered posts to "/logs". The wait reads the log the simulator's lines
  // fill by themselves: a sync command per look would load the simulator
  // while it receives the upload, which the anchor's run does not.
  size_t Posts(bool sync) {
    if (sync) sim.Sync();
    const auto path = LogsPath();
    size_t count = 0;
    for (const auto& r : sim.Requests([&](const json& r) { return r.value("path", "") == path; })) {
      // A request with no status recorded yet reads as 0 and is not counted, so a post still being
      // received does not end the wait early.
      if (r.value("status", 0) == 200) ++count;
    }
    return count;
  }
};

void ModuleLogUpload(benchmark::State& state) {
  auto& world = beamora::testing::BenchWorld<UploadWorld>::Get();
  if (!world.module) return state.SkipWithError("simulator not started or not registered");
  for (auto _ : state) {
    // The synced count is the baseline: posts from earlier iterations are already in it, so only a
    // new one can exceed it.
    const size_t before = world.Posts(true);
    const auto start = std::chrono::steady_clock::now();
    Fiber::Async([&world] { world.module->OnUpLoadLog("bench", "", {}); }, Fiber::GetLogicExecutor(), "bench");
    if (!beamora::testing::WaitUntil([&] { return world.Posts(false) > before; }, std::chrono::minutes(5))) {
      return state.SkipWithError("no log upload arrived");
    }
    // The measured time includes the polling delay of the wait above.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void SevenZipThenCurl(benchmark::State& state) {
  auto& world = beamora::testing::BenchWorld<UploadWorld>::Get();
  if (!world.module) return state.SkipWithError("simulator not started or not registered");
  const std::string archive = (world.scratch.path / "log.7z").string();
  // The steps are chained with &&, so a failed pack never reaches curl, and -f turns an HTTP error
  // status into a failing exit code. Packing and posting are thus one timed command.
  const std::string command =
      "rm -f '" + archive + "' && 7z a -mx1 -bd '" + archive + "' '" + world.logFolder + "' >/dev/null && curl -sS -f " +
      "--cacert '" + world.pki.CaCertificate() + "' -F 'param={\"sessionId\":\"anchor\"}' -F 'log=@" + archive +
      "' '" + world.server + world.LogsPath() + "' >/dev/null";
  beamora::bench::RunTimed(state, command);
}

}  // namespace

// Manual time is needed because the upload runs on other threads and the baseline count must stay
// outside the measurement.
BENCHMARK(ModuleLogUpload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(SevenZipThenCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("200 MiB log folder packed and posted", "ModuleLogUpload/iterations:2/manual_time",
                               "SevenZipThenCurl/iterations:2/manual_time", 1.2);
  beamora::testing::BenchWorld<UploadWorld>::Reset();
  benchmark::Shutdown();
  return 0;
}
