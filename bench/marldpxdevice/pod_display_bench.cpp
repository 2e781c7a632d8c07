// The pod display check under Xvfb: the named monitor list (RandR monitors
// plus each output's EDID) against a bare RRGetMonitors round trip on a
// connection of its own.
#include <benchmark/benchmark.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "beamora/os/x11_connection.h"
#include "beamora/os/x11_monitors.h"
#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/process.h"
#include "beamora/testing/xvfb_server.h"

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

// Compares two ways of asking an X server for its monitors and prints how they relate. main owns
// the private server, points the library's X11 connection at it and defines two monitors before a
// benchmark runs. g_server is a borrowed pointer that the benchmarks only read; it stays null when
// the server did not start, and they then skip with an error.
beamora::testing::XvfbServer* g_server = nullptr;

void BM_NamedMonitors(benchmark::State& state) {
  if (!g_server) return state.SkipWithError("Xvfb cannot start");
  std::vector<beamora::os::X11NamedMonitor> monitors;
  for (auto _ : state) {
    if (beamora::os::ListNamedMonitors(&monitors) != beamora::os::X11Status::kOk) {
      return state.SkipWithError("no monitors");
    }
    benchmark::DoNotOptimize(monitors.data());
  }
}
BENCHMARK(BM_NamedMonitors)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Connecting and finding the root window happen before the timed loop, so an iteration holds just
// one request and its reply.
void BM_BareGetMonitors(benchmark::State& state) {
  if (!g_server) return state.SkipWithError("Xvfb cannot start");
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(g_server->display_name().c_str(), &screenNumber);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Walks to the screen the display name selects: number 0 leaves the iterator on the first root,
  // 1 steps once, and rem stops the walk at the last root.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;
  for (auto _ : state) {
    auto* reply = xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr);
    benchmark::DoNotOptimize(reply);
    // xcb hands over a malloc'ed reply, so it has to be freed in every iteration.
    std::free(reply);
  }
  xcb_disconnect(c);
}
BENCHMARK(BM_BareGetMonitors)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string error;
  auto server = beamora::testing::XvfbServer::Start(&error);
  if (server) {
    g_server = server.get();
    beamora::os::X11Connection::SetDisplayName(server->display_name());
    // The inner quotes keep the name with a space as one shell argument. A geometry gives
    // pixels/millimetres per side plus an offset, so the second monitor starts at x=640, where the
    // first ends.
    for (const char* monitor : {"\"Corvane Pod\" 640/169x360/95+0+0", "side 640/169x360/95+640+0"}) {
      beamora::testing::ShellOutput("DISPLAY=" + server->display_name() + " xrandr --setmonitor " + monitor +
                                    " none >/dev/null 2>&1");
    }
  } else {
    std::fprintf(stderr, "Xvfb cannot start: %s\n", error.c_str());
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("pod display check (named monitors)", "BM_NamedMonitors/real_time", "BM_BareGetMonitors/real_time", 1.2);
  const auto& times = RatioReporter::Times();
  // A benchmark filter can leave this entry out, hence the lookup before printing.
  const auto ours = times.find("BM_NamedMonitors/real_time");
  if (ours != times.end()) std::printf("pod display check: %.0f us per check (goal under 1000 us)\n", ours->second);
  return 0;
}
