// Touch-to-injection latency under Xvfb, in the same run:
// - ours: a framed press written to a loopback socket, read by a thread that
//   hands the bytes to a RemoteCtrlClient, whose capture thread parses, maps
//   and injects it, until the recorder window sees the button press;
// - anchor: the same bytes read from a loopback socket by a thread that posts
//   motion and press itself with xcb_test_fake_input.
// Counters: p50 and p99 of both, "ratio_p50" and "ratio_p99" = ours / anchor
// (goal <= 1.5 at both).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "beamora/os/x11_connection.h"
#include "beamora/testing/input_recorder.h"
#include "beamora/testing/percentile.h"
#include "beamora/testing/xvfb_server.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/touch_control/remote_ctrl_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using beamora::testing::RecordedInput;
using beamora::testing::Percentile;

std::string Frame(uint32_t action, int32_t x, int32_t y) {
  std::string s;
  for (uint32_t v : {0u, 0u, 16u, action, 0u, static_cast<uint32_t>(x), static_cast<uint32_t>(y)})
    marl::base::algorithm::AppendBigEndian32(s, v);
  return s;
}

// A connected loopback pair: {writer, reader}.
std::pair<int, int> LoopbackPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int writer = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int reader = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return {writer, reader};
}

// A thread that hands everything read from `fd` to `sink` until EOF.
std::thread Reader(int fd, std::function<void(const char*, std::size_t)> sink) {
  return std::thread([fd, sink] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      sink(buffer, static_cast<std::size_t>(n));
    }
  });
}

// Writes a press and a release per round; the time from the press's write
// until the recorder reports the button press.
std::vector<double> Measure(int writer, beamora::testing::InputRecorder& recorder, int rounds) {
  std::vector<double> us;
  auto waitFor = [&](RecordedInput::Kind kind) {
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < limit) {
      for (const auto& e : recorder.Events())
        if (e.kind == kind) return true;
    }
    return false;
  };
  for (int i = 0; i < rounds; ++i) {
    const int32_t x = (i % 2) ? 2000 : 8000;  // far apart: no double click
    const std::string press = Frame(1, x, 5000), release = Frame(0, x, 5000);
    const auto t0 = Clock::now();
    ::send(writer, press.data(), press.size(), MSG_NOSIGNAL);
    if (!waitFor(RecordedInput::Kind::kButtonPress)) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    ::send(writer, release.data(), release.size(), MSG_NOSIGNAL);
    if (!waitFor(RecordedInput::Kind::kButtonRelease)) break;
    recorder.Take();
  }
  return us;
}

void BM_TouchToInjection(benchmark::State& state) {
  std::string error;
  auto server = beamora::testing::XvfbServer::Start(&error);
  if (!server) {
    state.SkipWithError(("Xvfb cannot start: " + error).c_str());
    return;
  }
  beamora::os::X11Connection::SetDisplayName(server->display_name());
  auto recorder = beamora::testing::InputRecorder::Start(server->display_name(), &error);
  if (!recorder) {
    state.SkipWithError(error.c_str());
    return;
  }
  constexpr int kRounds = 200;
  std::vector<double> ours, anchor;
  for (auto _ : state) {
    {
      marl::touch_control::RemoteCtrlClient client(1, marl::touch_control::FillBlackEdge);
      client.updateCodeInfo(1280, 720);
      marl::video::VideoScreenInfo info;
      info.appRectInMonitor = {0, 0, 1280, 720};
      client.UpdateScreenInfo(info);
      client.StartCaptureThread();
      auto [writer, reader] = LoopbackPair();
      std::thread t = Reader(reader, [&](const char* p, std::size_t n) { client.PushData(p, n); });
      auto v = Measure(writer, *recorder, kRounds);
      ours.insert(ours.end(), v.begin(), v.end());
      ::shutdown(writer, SHUT_RDWR);
      t.join();
      ::close(writer);
      ::close(reader);
    }
    {
      int screen_number = 0;
      xcb_connection_t* raw = xcb_connect(server->display_name().c_str(), &screen_number);
      xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(raw));
      for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
      const xcb_window_t root = it.data->root;
      auto [writer, reader] = LoopbackPair();
      std::string pending;
      std::thread t = Reader(reader, [&](const char* p, std::size_t n) {
        pending.append(p, n);
        while (pending.size() >= 28) {
          const auto* b = reinterpret_cast<const uint8_t*>(pending.data());
          const uint32_t action = marl::base::algorithm::ReadBigEndian32(b + 12);
          const int32_t x = static_cast<int32_t>(marl::base::algorithm::ReadBigEndian32(b + 20));
          const int32_t y = static_cast<int32_t>(marl::base::algorithm::ReadBigEndian32(b + 24));
          xcb_test_fake_input(raw, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                              static_cast<int16_t>(x * 1280 / 10000), static_cast<int16_t>(y * 720 / 10000), 0);
          xcb_test_fake_input(raw, action ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0,
                              0, 0);
          xcb_flush(raw);
          pending.erase(0, 28);
        }
      });
      auto v = Measure(writer, *recorder, kRounds);
      anchor.insert(anchor.end(), v.begin(), v.end());
      ::shutdown(writer, SHUT_RDWR);
      t.join();
      ::close(writer);
      ::close(reader);
      xcb_disconnect(raw);
    }
  }
  if (ours.empty() || anchor.empty()) {
    state.SkipWithError("the recorder saw no press");
    return;
  }
  const double o50 = Percentile(ours, 0.5), o99 = Percentile(ours, 0.99);
  const double a50 = Percentile(anchor, 0.5), a99 = Percentile(anchor, 0.99);
  state.counters["ours_p50_us"] = o50;
  state.counters["ours_p99_us"] = o99;
  state.counters["anchor_p50_us"] = a50;
  state.counters["anchor_p99_us"] = a99;
  state.counters["ratio_p50"] = o50 / a50;
  state.counters["ratio_p99"] = o99 / a99;
  std::printf("touch to press: ours p50 %.0f us p99 %.0f us; direct XTEST p50 %.0f us p99 %.0f us; ratio %.2f / %.2f\n",
              o50, o99, a50, a99, o50 / a50, o99 / a99);
  beamora::os::X11Connection::SetDisplayName("");
}
BENCHMARK(BM_TouchToInjection)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
