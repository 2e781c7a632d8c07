// Cast client API and touch injection against their anchors, in the same run:
// - BM_GetCastStateInfoRoundTrip: the synchronous marl::cast::GetCastStateInfo()
//   against a registered fake cast module that answers at once, per call,
//   median and p99, beside a bare std::promise/std::future hand-off to a
//   second thread and back. Counter "ratio_median" = ours / anchor (goal <= 10).
// - BM_InjectTouchDrag: a 1,000-point drag through InjectTouchPoints under
//   Xvfb, per point, beside raw xcb_test_fake_input motion plus xcb_flush on a
//   connection of its own. Counter "ratio" = ours / anchor (goal <= 1.2).
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "beamora/os/x11_connection.h"
#include "beamora/testing/module_fakes/cast_fakes.h"
#include "beamora/testing/percentile.h"
#include "beamora/testing/promise_worker.h"
#include "beamora/testing/xvfb_server.h"
#include "marl/cast/cast_sync_api.h"
#include "marl/touch_control/touch_injection.h"

namespace {

using Clock = std::chrono::steady_clock;
using beamora::testing::Percentile;
using beamora::testing::PromiseWorker;

void BM_GetCastStateInfoRoundTrip(benchmark::State& state) {
  auto fake = std::make_shared<marl::cast::test::FakeCast>();
  marl::cast::CastStateInfo info;
  info.valid = true;
  info.castId = 7;
  fake->Answer(info);
  marl::client_api::test::RegisteredModule<marl::cast::Cast> registered(fake);
  PromiseWorker worker;
  constexpr int kCalls = 20000;
  std::vector<double> ours, anchor;
  ours.reserve(kCalls);
  anchor.reserve(kCalls);
  for (int i = 0; i < 200; ++i) {  // warm-up: executors, monitors
    benchmark::DoNotOptimize(marl::cast::GetCastStateInfo());
    benchmark::DoNotOptimize(worker.RoundTrip());
  }
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto t0 = Clock::now();
      auto answer = marl::cast::GetCastStateInfo();
      auto t1 = Clock::now();
      if (answer.code != marl::base::result::kSuccess || answer.value.castId != 7) {
        state.SkipWithError("GetCastStateInfo failed");
        return;
      }
      const int v = worker.RoundTrip();
      auto t2 = Clock::now();
      benchmark::DoNotOptimize(v);
      ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      anchor.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
  }
  const double om = Percentile(ours, 0.5), op = Percentile(ours, 0.99);
  const double am = Percentile(anchor, 0.5), ap = Percentile(anchor, 0.99);
  state.counters["ours_median_us"] = om;
  state.counters["ours_p99_us"] = op;
  state.counters["anchor_median_us"] = am;
  state.counters["anchor_p99_us"] = ap;
  state.counters["ratio_median"] = om / am;
  state.counters["ratio_p99"] = op / ap;
  std::printf("GetCastStateInfo: median %.2f us, p99 %.2f us; promise/future: median %.2f us, p99 %.2f us; "
              "ratio %.2f (median), %.2f (p99)\n",
              om, op, am, ap, om / am, op / ap);
}
BENCHMARK(BM_GetCastStateInfoRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// Root window of the default screen of `c`.
xcb_window_t RootOf(xcb_connection_t* c, int screen_number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  return it.data->root;
}

void BM_InjectTouchDrag(benchmark::State& state) {
  std::string error;
  auto server = beamora::testing::XvfbServer::Start(&error);
  if (!server) {
    state.SkipWithError(("Xvfb cannot start: " + error).c_str());
    return;
  }
  beamora::os::X11Connection::SetDisplayName(server->display_name());
  int screen_number = 0;
  xcb_connection_t* raw = xcb_connect(server->display_name().c_str(), &screen_number);
  if (xcb_connection_has_error(raw)) {
    state.SkipWithError("no raw connection");
    return;
  }
  const xcb_window_t root = RootOf(raw, screen_number);
  auto sync_raw = [&] { free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr)); };
  auto sync_ours = [] { beamora::os::X11Connection::ForCurrentThread()->Sync(); };

  constexpr int kPoints = 1000;
  std::vector<marl::touch_control::TouchPoint> drag(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    drag[i] = {0, 100 + i, 200 + i / 4, static_cast<uint8_t>(i + 1 < kPoints)};
  }
  marl::touch_control::InjectTouchPoints(drag.data(), 1);  // trust question, extension look-up
  marl::touch_control::ResetTouchInjection();
  sync_ours();

  double ours_ns = 0, anchor_ns = 0;
  int rounds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kPoints; ++i) {
      xcb_test_fake_input(raw, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(drag[i].x),
                          static_cast<int16_t>(drag[i].y), 0);
      xcb_flush(raw);
    }
    sync_raw();
    auto t1 = Clock::now();
    for (int i = 0; i < kPoints; ++i) marl::touch_control::InjectTouchPoints(&drag[i], 1);
    sync_ours();
    auto t2 = Clock::now();
    anchor_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    ours_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++rounds;
  }
  const double ours = ours_ns / rounds / kPoints, anchor = anchor_ns / rounds / kPoints;
  state.counters["ours_ns_per_point"] = ours;
  state.counters["anchor_ns_per_point"] = anchor;
  state.counters["ratio"] = ours / anchor;
  std::printf("InjectTouchPoints: %.0f ns/point; raw XTEST motion + flush: %.0f ns/point; ratio %.2f\n", ours,
              anchor, ours / anchor);
  xcb_disconnect(raw);
  beamora::os::X11Connection::SetDisplayName("");
}
BENCHMARK(BM_InjectTouchDrag)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
