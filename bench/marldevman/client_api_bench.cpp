// What the client-API frame adds, against its anchor in the same run, call
// beside call (order swapped every round), median against median:
// - an asynchronous method (UpgradeApi::GetBusyStatus on a module answering
//   at once), call to callback, against Fiber::InvokeAsyncApi of the same
//   module call posted directly to the logic executor;
// - the waiting function marl::upgrade::GetBusyStatus against the same post
//   with a promise the caller waits on, and, to show what the 5 s bound
//   itself costs, against the same post waited on with that bound.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/percentile.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/entry2/entry2.h"
#include "marl/upgrade/upgrade_api.h"
#include "marl/upgrade/upgrade_sync_api.h"

namespace {

using marl::base::threading::Fiber;

// The framework with an upgrade module that answers at once (its calls are
// not recorded, so both sides do the same module work).
struct Framework {
  struct Quick : beamora::testing::FakeUpgrade {
    bool GetBusyStatus() override { return true; }
  };
  Framework() {
    marl::entry2::Entry2::Create();
    marl::base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::upgrade::Upgrade)), module);
  }
  ~Framework() {
    marl::base::module::ModuleManager::GetInstance()->Clear();
    marl::entry2::Entry2::Destroy();
  }
  std::shared_ptr<Quick> module = std::make_shared<Quick>();
};

// The anchor: the module call as one InvokeAsyncApi task on the logic
// executor, answered into a promise; waited on without a limit, or until a
// deadline 5 s ahead.
bool Posted(const std::shared_ptr<Framework::Quick>& module, bool bounded) {
  std::promise<bool> answered;
  Fiber::InvokeAsyncApi(
      [module](std::vector<marl::Any>&) { return marl::Any(module->GetBusyStatus()); }, {},
      Fiber::GetCallback<bool>([&answered](int, const std::string&, bool value) { answered.set_value(value); }),
      Fiber::GetLogicExecutorNoexcept(), "bench.posted");
  auto future = answered.get_future();
  if (bounded) future.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  return future.get();
}

bool Method() {
  std::promise<bool> answered;
  marl::upgrade::UpgradeApi::GetBusyStatus(
      [&answered](int, const std::string&, bool value) { answered.set_value(value); });
  return answered.get_future().get();
}

bool Waiting() { return marl::upgrade::GetBusyStatus().value; }

void SideBySide(benchmark::State& state, const std::function<bool()>& ours, bool boundedAnchor, const char* oursName,
                const char* anchorName) {
  Framework framework;
  constexpr int kCalls = 20000;
  std::vector<double> oursTimes;
  std::vector<double> anchorTimes;
  oursTimes.reserve(kCalls);
  anchorTimes.reserve(kCalls);
  const auto timed = [](const std::function<bool()>& call, std::vector<double>& into) {
    const auto start = std::chrono::steady_clock::now();
    const bool answer = call();
    into.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    return answer;
  };
  const std::function<bool()> anchor = [&] { return Posted(framework.module, boundedAnchor); };
  for (int i = 0; i < 200; ++i) {  // warm-up: executors, fiber stacks, monitors
    benchmark::DoNotOptimize(ours());
    benchmark::DoNotOptimize(anchor());
  }
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      bool ok = true;
      if (i % 2 == 0) {
        ok = timed(ours, oursTimes) && timed(anchor, anchorTimes);
      } else {
        ok = timed(anchor, anchorTimes) && timed(ours, oursTimes);
      }
      if (!ok) state.SkipWithError("wrong answer");
    }
  }
  const double oursMedian = beamora::testing::Percentile(oursTimes, 0.5);
  const double anchorMedian = beamora::testing::Percentile(anchorTimes, 0.5);
  state.counters["ours_median_us"] = oursMedian;
  state.counters["anchor_median_us"] = anchorMedian;
  beamora::testing::RatioReporter::Times()[oursName] = oursMedian;
  beamora::testing::RatioReporter::Times()[anchorName] = anchorMedian;
}

void BM_AsyncMethodBesideInvokeAsyncApi(benchmark::State& state) {
  SideBySide(state, Method, false, "async method, median call", "posted task, median call (async)");
}
BENCHMARK(BM_AsyncMethodBesideInvokeAsyncApi)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WaitingFunctionBesideInvokeAsyncApi(benchmark::State& state) {
  SideBySide(state, Waiting, false, "waiting function, median call", "posted task, median call (waiting)");
}
BENCHMARK(BM_WaitingFunctionBesideInvokeAsyncApi)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WaitingFunctionBesideBoundedWait(benchmark::State& state) {
  SideBySide(state, Waiting, true, "waiting function, median call (bounded anchor)",
             "posted task, median call (bounded wait)");
}
BENCHMARK(BM_WaitingFunctionBesideBoundedWait)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kWarn);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  beamora::testing::PrintRatio("UpgradeApi::GetBusyStatus call to callback", "async method, median call",
                               "posted task, median call (async)", 1.2);
  beamora::testing::PrintRatio("marl::upgrade::GetBusyStatus", "waiting function, median call",
                               "posted task, median call (waiting)", 1.2);
  beamora::testing::PrintRatio("marl::upgrade::GetBusyStatus against a post with the same 5 s bound",
                               "waiting function, median call (bounded anchor)",
                               "posted task, median call (bounded wait)", "none: shows the bound's share");
  benchmark::Shutdown();
  return 0;
}
