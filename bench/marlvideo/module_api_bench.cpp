// The costs the client-API frame and the IPC request frame add, each against
// its anchor in the same run:
// - a waiting function (marl::video_profile::GetFrameLogEnable over the real
//   video profile module) against one Fiber::Async task on the logic
//   executor calling the module and a promise wait;
// - an IPC request (VideoSetting_IpcClient::GetShareStreamFps to
//   testing/app_peer) against a bare AppHelper::Request of the same path and
//   body to the same peer.

#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>
#include <typeindex>

#include "beamora/testing/app_peer.h"
#include "beamora/testing/bench_ratio.h"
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

void BM_WaitingFunction(benchmark::State& state) {
  ProfileModule framework;
  for (auto _ : state) {
    auto response = marl::video_profile::GetFrameLogEnable();
    if (response.code != 900200) state.SkipWithError("GetFrameLogEnable failed");
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_WaitingFunction)->Unit(benchmark::kMicrosecond);

void BM_AsyncTaskAndPromise(benchmark::State& state) {
  ProfileModule framework;
  for (auto _ : state) {
    std::promise<bool> answered;
    auto module = framework.module;
    Fiber::Async<bool>([module] { return module->GetFrameLogEnable(); },
                       [&answered](int, const std::string&, bool value) { answered.set_value(value); },
                       "bench.async", Fiber::GetLogicExecutor());
    benchmark::DoNotOptimize(answered.get_future().get());
  }
}
BENCHMARK(BM_AsyncTaskAndPromise)->Unit(benchmark::kMicrosecond);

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
  beamora::testing::PrintRatio("waiting function", "BM_WaitingFunction", "BM_AsyncTaskAndPromise", 1.2);
  beamora::testing::PrintRatio("IPC request", "BM_IpcClientRequest", "BM_BareRequest", 1.1);
  benchmark::Shutdown();
  return 0;
}
