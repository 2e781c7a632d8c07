// A pushed "/client/refreshRegister" from the simulator's release of a held
// checksync to the module's onReLogin on an observer, against the push
// channel's own delivery of the same item to a bare subscriber, both timed in
// the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <typeindex>
#include <vector>

#include "beamora/testing/bench_world.h"
#include "beamora/testing/percentile.h"
#include "beamora/testing/wait.h"
#include "manager_world.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/devman/devman_impl.h"

namespace {

using Steady = std::chrono::steady_clock;
using marl::base::threading::Fiber;

struct ModuleWorld : beamora::bench::ManagerWorld {
  std::shared_ptr<marl::common::devman::DevmanImpl> module;
  std::mutex mutex;
  std::condition_variable arrived;
  Steady::time_point bareAt, reLoginAt;
  int bare = 0, reLogins = 0;
  std::vector<marl::base::threading::ScopedSignalConnection> watch;

  ModuleWorld() : ManagerWorld("Devman Module Bench CA") {
    if (!manager) return;
    marl::base::module::ModuleManager::GetInstance()->Add(
        std::type_index(typeid(marl::connection::HttpConnectionManager)), manager);
    sim.Command({{"cmd", "services"},
                 {"services", {{"devman", {{{"name", "M"}}}}, {"zga", {{{"name", "A"}, {"verifyPort", true}}}}}}});
    marl::base::profile::ProfileSet("general.devman_address", sim.Base("dispatcher"));
    Fiber::Sync(
        [&] {
          module = std::make_shared<marl::common::devman::DevmanImpl>();
          module->OnStart();
        },
        Fiber::GetLogicExecutor(), "bench");
    const auto note = [this](Steady::time_point& at, int& count) {
      return [this, &at, &count](const auto&...) {
        std::lock_guard<std::mutex> lock(mutex);
        at = Steady::now();
        ++count;
        arrived.notify_all();
      };
    };
    watch.emplace_back(module->PushService()->onZPushMessages().Connect(note(bareAt, bare),
                                                                        Fiber::GetCallbackExecutor(), "bench.bare"));
    watch.emplace_back(
        module->GetSignals().onReLogin.Connect(note(reLoginAt, reLogins), Fiber::GetCallbackExecutor(), "bench.module"));
    sim.Command({{"cmd", "push_hold"}, {"seconds", 5}});
    Fiber::Sync(
        [&] {
          marl::devman::RegisterInfo info;
          info.clientName = "bench";
          module->SetRegisterInfos(info);
          module->SetDevmanEnable(true);
        },
        Fiber::GetLogicExecutor(), "bench");
  }
  ~ModuleWorld() {
    watch.clear();
    if (module) Fiber::Sync([&] { module->OnStop(); }, Fiber::GetLogicExecutor(), "bench");
    beamora::testing::WaitUntil([&] { return module.use_count() == 1; }, std::chrono::seconds(10));
    module.reset();
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
};

std::vector<double> g_module, g_bare;

void CommandLatency(benchmark::State& state) {
  auto& world = beamora::testing::BenchWorld<ModuleWorld>::Get();
  if (!world.module) return state.SkipWithError("simulator not started");
  int held = 0;
  int seq = 0;
  const std::string content = nlohmann::json{{"header", {{"action", "/client/refreshRegister"}}},
                                             {"body", {{"sessionId", "bench"}}}}
                                  .dump();
  for (auto _ : state) {
    int before = 0;
    {
      std::lock_guard<std::mutex> lock(world.mutex);
      before = world.reLogins;
    }
    if (!world.sim.WaitForHeld(held)) return state.SkipWithError("no checksync held");
    held = world.sim.HeldChecksyncs();
    const auto released = Steady::now();
    world.sim.Command({{"cmd", "push"},
                       {"sid", 1},
                       {"msgType", 65536},
                       {"items", {{{"sender", "s"}, {"content", content}, {"seqId", ++seq}, {"stime", seq}}}}});
    std::unique_lock<std::mutex> lock(world.mutex);
    if (!world.arrived.wait_for(lock, std::chrono::seconds(5), [&] { return world.reLogins > before; })) {
      return state.SkipWithError("not delivered");
    }
    const double ours = std::chrono::duration<double>(world.reLoginAt - released).count();
    state.SetIterationTime(ours);
    g_module.push_back(ours);
    g_bare.push_back(std::chrono::duration<double>(world.bareAt - released).count());
  }
}

}  // namespace

BENCHMARK(CommandLatency)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!g_module.empty()) {
    const double ours = beamora::testing::Percentile(g_module, 0.5);
    const double anchor = beamora::testing::Percentile(g_bare, 0.5);
    std::printf("pushed command to onReLogin p50: %.2f ms vs bare delivery %.2f ms, %.2fx of the anchor (goal <= 1.1x)\n",
                ours * 1e3, anchor * 1e3, ours / anchor);
  }
  beamora::testing::BenchWorld<ModuleWorld>::Reset();
  benchmark::Shutdown();
  return 0;
}
