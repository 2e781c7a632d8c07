// The share source list under a private Xvfb with 50 windows of child
// processes, side by side with its anchor in each run (counter "ratio" =
// ours / anchor):
// - share_list_refresh/steady: one refresh of the list on the UI thread
//   with nothing changed (50 window tiles kept); goals: ratio <= 1.5 and
//   "list_ms" within one 60 Hz frame (16.7 ms);
// - share_list_refresh/first_fill: the first refresh of a new list, which
//   builds every tile;
// the anchor is the desktop's monitor and window lists alone (what a refresh
// cannot avoid). Previews are left out (their work runs on the task pool).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "beamora/os/x11_desktop.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/xvfb_server.h"
#include "marlui/zx_timer.h"
#include "projection/content_share_select_box.h"
#include "projection/share_source_functions.h"

namespace {

constexpr int kWindows = 50;

double AnchorMs() {
  QElapsedTimer clock;
  clock.start();
  std::vector<beamora::os::X11Monitor> monitors;
  std::vector<beamora::os::X11Window> windows;
  beamora::os::X11Desktop::Monitors(&monitors);
  beamora::os::X11Desktop::Windows(&windows, 0, true);
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Runs `ours` and the anchor once per iteration; reports the means and their ratio.
void SideBySide(benchmark::State& state, const std::function<double()>& ours) {
  double sumOurs = 0;
  double sumAnchor = 0;
  int runs = 0;
  for (auto _ : state) {
    const double one = ours();
    if (one < 0) {
      state.SkipWithError("the list does not hold the windows");
      return;
    }
    sumOurs += one;
    sumAnchor += AnchorMs();
    ++runs;
  }
  if (runs == 0) return;
  state.counters["list_ms"] = sumOurs / runs;
  state.counters["anchor_ms"] = sumAnchor / runs;
  state.counters["ratio"] = sumAnchor > 0 ? sumOurs / sumAnchor : 0;
}

void BM_SteadyRefresh(benchmark::State& state) {
  ContentShareSelectBox box;
  box.resize(800, 600);
  box.show();
  box.GetRefreshTimer()->stop();
  box.Update();
  const int rows = box.GetListView()->count();
  SideBySide(state, [&] {
    QElapsedTimer clock;
    clock.start();
    box.Update();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    return box.GetListView()->count() == rows && rows > kWindows ? ms : -1;
  });
}
BENCHMARK(BM_SteadyRefresh)->Name("share_list_refresh/steady")->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_FirstFill(benchmark::State& state) {
  SideBySide(state, [] {
    ContentShareSelectBox box;
    box.resize(800, 600);
    box.GetRefreshTimer()->stop();
    QElapsedTimer clock;
    clock.start();
    box.Update();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    return box.GetListView()->count() > kWindows ? ms : -1;
  });
}
BENCHMARK(BM_FirstFill)->Name("share_list_refresh/first_fill")->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto server = beamora::testing::StartForQt();
  if (!server) return 1;
  int result = 0;
  {
    QApplication app(argc, argv);
    std::vector<std::unique_ptr<beamora::testing::TestWindow>> windows;
    for (int i = 0; i < kWindows && result == 0; ++i) {
      beamora::testing::WindowOptions options;
      options.name = "bench window " + std::to_string(i);
      options.x = (i % 10) * 60;
      options.y = (i / 10) * 60;
      auto window = beamora::testing::CreateTestWindowInChild(server->display_name(), options);
      if (!window) result = 1;
      windows.push_back(std::move(window));
    }
    if (result != 0) {
      std::fprintf(stderr, "the bench windows could not be made\n");
    } else {
      ShareSourceFunctions functions = GetShareSourceFunctions();
      functions.preview = nullptr;
      SetShareSourceFunctions(functions);
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
    windows.clear();
  }
  server->Stop();
  return result;
}
