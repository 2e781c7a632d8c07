// The device wrapper's costs against what a caller would otherwise pay:
// - device_refresh: both list refreshes over 40 sinks and 40 remapped
//   sources on a private daemon, against one libpulse listing of sinks and
//   sources alone on a connected context;
// - wrapper_call: WebRtcDevice::Recording() from a logic-executor task,
//   against Fiber::Await of an empty task on a worker strand.
// The ratios are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "beamora/testing/pulse_server.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace {

using marl::base::threading::Fiber;
using marl::business::webrtcdevice::WebRtcDevice;

std::map<std::string, double>& Times() {
  static std::map<std::string, double> times;
  return times;
}

beamora::testing::PulseServer& Daemon() {
  static auto* server = [] {
    auto* s = new beamora::testing::PulseServer;
    if (s->Start()) {
      for (int i = 0; i < 40; ++i) {
        s->LoadNullSink("bench" + std::to_string(i));
        s->LoadRemapSource("benchmic" + std::to_string(i), "bench" + std::to_string(i) + ".monitor");
      }
    }
    return s;
  }();
  return *server;
}

// One connected libpulse context on its own main loop.
class PlainListing {
 public:
  PlainListing() {
    m_loop = pa_mainloop_new();
    m_context = pa_context_new(pa_mainloop_get_api(m_loop), "bench");
    pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) &&
           pa_context_get_state(m_context) != PA_CONTEXT_READY) {
      pa_mainloop_iterate(m_loop, 1, nullptr);
    }
  }
  ~PlainListing() {
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    pa_mainloop_free(m_loop);
  }
  bool Ready() const { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }
  int List() {
    int count = 0;
    pa_operation* sinks = pa_context_get_sink_info_list(
        m_context, [](pa_context*, const pa_sink_info* i, int eol, void* c) { *static_cast<int*>(c) += eol == 0 && i; },
        &count);
    pa_operation* sources = pa_context_get_source_info_list(
        m_context,
        [](pa_context*, const pa_source_info* i, int eol, void* c) { *static_cast<int*>(c) += eol == 0 && i; }, &count);
    while (pa_operation_get_state(sinks) == PA_OPERATION_RUNNING ||
           pa_operation_get_state(sources) == PA_OPERATION_RUNNING) {
      pa_mainloop_iterate(m_loop, 1, nullptr);
    }
    pa_operation_unref(sinks);
    pa_operation_unref(sources);
    return count;
  }

 private:
  pa_mainloop* m_loop;
  pa_context* m_context;
};

void BM_DeviceRefresh_Wrapper(benchmark::State& state) {
  if (!Daemon().Running()) {
    state.SkipWithError(("no daemon: " + Daemon().Error()).c_str());
    return;
  }
  auto device = std::make_shared<WebRtcDevice>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(device->EnumAudioPlayOutDevices());
    benchmark::DoNotOptimize(device->EnumAudioRecordDevices());
  }
}

void BM_DeviceRefresh_PlainListing(benchmark::State& state) {
  if (!Daemon().Running()) {
    state.SkipWithError("no daemon");
    return;
  }
  PlainListing listing;
  if (!listing.Ready()) {
    state.SkipWithError("no context");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(listing.List());
}

constexpr int kCallsPerTask = 100;

void BM_WrapperCall_Recording(benchmark::State& state) {
  // No server: the null module answers at once, so the wrapper is measured.
  const std::string saved = std::getenv("PULSE_SERVER") ?: "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/bench/native", 1);
  auto device = std::make_shared<WebRtcDevice>();
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
  auto logic = Fiber::GetLogicExecutor();
  for (auto _ : state) {
    Fiber::Sync(
        [&] {
          for (int i = 0; i < kCallsPerTask; ++i) benchmark::DoNotOptimize(device->Recording());
        },
        logic, "bench.wrapper");
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerTask);
}

void BM_WrapperCall_AwaitEmptyTask(benchmark::State& state) {
  auto strand = std::make_shared<marl::base::threading::StrandExecutor>("bench.strand", Fiber::GetWorkerExecutor());
  auto logic = Fiber::GetLogicExecutor();
  for (auto _ : state) {
    Fiber::Sync(
        [&] {
          for (int i = 0; i < kCallsPerTask; ++i) Fiber::Await([] {}, strand, "bench.empty");
        },
        logic, "bench.anchor");
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerTask);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (!run.error_occurred) Times()[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
};

void PrintRatio(const char* what, const std::string& measured, const std::string& anchor, double goal) {
  auto& t = Times();
  if (!t.count(measured) || !t.count(anchor) || t[anchor] <= 0) return;
  std::printf("%s: %.2fx of the anchor (goal <= %.1fx)\n", what, t[measured] / t[anchor], goal);
}

}  // namespace

BENCHMARK(BM_DeviceRefresh_Wrapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceRefresh_PlainListing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WrapperCall_Recording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WrapperCall_AwaitEmptyTask)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  marl::base::log::LogManager::SetEnableConsole("", false);
  Daemon();  // exports the client environment before any client starts
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("device_refresh", "BM_DeviceRefresh_Wrapper", "BM_DeviceRefresh_PlainListing", 4.0);
  PrintRatio("wrapper_call", "BM_WrapperCall_Recording", "BM_WrapperCall_AwaitEmptyTask", 1.3);
  Daemon().Stop();
  return 0;
}
