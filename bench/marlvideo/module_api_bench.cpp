// The costs the client-API frame and the IPC request frame add, each against
// its anchor in the same run:
// - a waiting function (marl::video_profile::GetFrameLogEnable over the real
//   video profile module) against one Fiber::Async task on the logic
//   executor calling the module and a promise wait, call beside call, median
//   against median;
// - an IPC request (VideoSetting_IpcClient::GetShareStreamFps to
//   testing/app_peer) against a bare AppHelper::Request of the same path and
//   body to the same peer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "beamora/testing/app_peer.h"
#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/percentile.h"
#include "beamora/testing/temp_profile.h"
#include "marl/app_communication/app_helper.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "marl/video_profile/video_profile_impl.h"
#include "marl/video_profile/video_profile_sync_api.h"
#include "marl/video_setting/video_setting_ipc_client.h"

namespace {

using marl::base::threading::Fiber;
using marl::business::talk::media::video_profile::VideoProfileImpl;

// The framework with the real video profile module filed, for one run.
struct ProfileModule {
  ProfileModule() {
    marl::entry2::Entry2::Create();
    module->OnStart();
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::video_profile::VideoProfile)),
                                                          module);
  }
  ~ProfileModule() {
    marl::base::module::ModuleManager::GetInstance()->Clear();
    marl::entry2::Entry2::Stop();
    marl::entry2::Entry2::Destroy();
  }
  beamora::testing::TempProfile profile;
  std::shared_ptr<VideoProfileImpl> module = std::make_shared<VideoProfileImpl>();
};

bool TaskAndPromise(const std::shared_ptr<VideoProfileImpl>& module) {
  std::promise<bool> answered;
  Fiber::Async<bool>([module] { return module->GetFrameLogEnable(); },
                     [&answered](int, const std::string&, bool value) { answered.set_value(value); },
                     "bench.async", Fiber::GetLogicExecutor());
  return answered.get_future().get();
}

// Both calls in turn, per call, the order swapped every round: each hands a
// task to the idle logic executor and waits for it, so their times follow the
// machine's wake-up latency, which drifts within a run; taken side by side
// both see the same drift, and the one called second never finds the
// executor still awake from the first more often than the other.
void BM_WaitingFunctionBesideTaskAndPromise(benchmark::State& state) {
  ProfileModule framework;
  constexpr int kCalls = 20000;
  std::vector<double> ours;
  std::vector<double> anchor;
  ours.reserve(kCalls);
  anchor.reserve(kCalls);
  const auto waiting = [&] {
    const auto start = std::chrono::steady_clock::now();
    const auto response = marl::video_profile::GetFrameLogEnable();
    ours.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    return response.code == 900200;
  };
  const auto task = [&] {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(TaskAndPromise(framework.module));
    anchor.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  };
  for (int i = 0; i < 200; ++i) {  // warm-up: executors, fiber stacks, monitors
    benchmark::DoNotOptimize(marl::video_profile::GetFrameLogEnable());
    benchmark::DoNotOptimize(TaskAndPromise(framework.module));
  }
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      if (i % 2 == 0) {
        if (!waiting()) state.SkipWithError("GetFrameLogEnable failed");
        task();
      } else {
        task();
        if (!waiting()) state.SkipWithError("GetFrameLogEnable failed");
      }
    }
  }
  const double oursMedian = beamora::testing::Percentile(ours, 0.5);
  const double anchorMedian = beamora::testing::Percentile(anchor, 0.5);
  state.counters["ours_median_us"] = oursMedian;
  state.counters["anchor_median_us"] = anchorMedian;
  state.counters["ours_p90_us"] = beamora::testing::Percentile(ours, 0.9);
  state.counters["anchor_p90_us"] = beamora::testing::Percentile(anchor, 0.9);
  beamora::testing::RatioReporter::Times()["waiting function, median call"] = oursMedian;
  beamora::testing::RatioReporter::Times()["task and promise, median call"] = anchorMedian;
}
BENCHMARK(BM_WaitingFunctionBesideTaskAndPromise)->Iterations(1)->Unit(benchmark::kMillisecond);

const std::string kPrefix = "/marl/video_setting/VideoSetting/";

// testing/app_peer serving the setting prefix as the main application, and
// this process's app-communication module filed.
struct Peer {
  Peer() {
    marl::entry2::Entry2::Create();
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::app_communication::AppHelper)),
                                                          helper);
  }
  ~Peer() {
    marl::base::module::ModuleManager::GetInstance()->Clear();
    marl::entry2::Entry2::Stop();
    marl::entry2::Entry2::Destroy();
  }
  beamora::testing::IpcFolder folder;
  beamora::testing::AppPeer peer{{folder.Path(), "", {kPrefix}, {{kPrefix + "GetShareStreamFps", "15"}}}};
  std::shared_ptr<marl::app_communication::AppHelper> helper =
      marl::app_communication::detail::MakeAppHelper("zmk", folder.Path());
};

void BM_IpcClientRequest(benchmark::State& state) {
  Peer peer;
  if (!peer.peer.Started()) {
    state.SkipWithError("app_peer did not start");
    return;
  }
  marl::video_setting::VideoSetting_IpcClient client("");
  for (auto _ : state) {
    if (client.GetShareStreamFps() != 15) state.SkipWithError("wrong answer");
  }
}
BENCHMARK(BM_IpcClientRequest)->Unit(benchmark::kMicrosecond);

void BM_BareRequest(benchmark::State& state) {
  Peer peer;
  if (!peer.peer.Started()) {
    state.SkipWithError("app_peer did not start");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(peer.helper->Request("", kPrefix + "GetShareStreamFps", "null"));
  }
}
BENCHMARK(BM_BareRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("waiting function", "waiting function, median call", "task and promise, median call",
                               1.2);
  beamora::testing::PrintRatio("IPC request", "BM_IpcClientRequest", "BM_BareRequest", 1.1);
  benchmark::Shutdown();
  return 0;
}
