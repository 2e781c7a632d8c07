// The gadget library's data path against the in-process pod: 1 MiB echoed
// through a loop channel, 100-byte round trips, and the idle cost of pod
// detection. Anchor: the same reports over a bare SOCK_SEQPACKET socketpair
// with zlib's crc32 over each payload, the work no pod link can avoid.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/os/device_backend.h"
#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/devsim/gadget_device.h"
#include "beamora/testing/devsim/simulator.h"
#include "ruzeridir/ruzeridir.h"

namespace {

using beamora::testing::devsim::GadgetDevice;
using beamora::testing::devsim::Simulator;
using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = 1 << 20;
constexpr size_t kPayload = 1000;  // per long-header frame

struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  size_t bytes = 0;
  static void Callback(void* user, const uint8_t*, int length) {
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    if (length > 0) r->bytes += static_cast<size_t>(length);
    r->cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return bytes >= n; });
  }
};

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One library and one pod for the whole program.
struct Pod {
  Simulator sim;
  GadgetDevice device{sim, GadgetDevice::PathOf("benchpod")};
  Received loop;
  bool ready = false;
  Pod() {
    beamora::os::SetDeviceBackendForTesting(beamora::os::NewSimDeviceBackend([this] { return sim.Connect(); }));
    gbase_log_set(0, 3);
    gbase_log_open(3, "");  // no file: lines are dropped
    gbase_init();
  }
  bool Plug() {
    if (ready) return true;
    sim.SetHandler(GadgetDevice::PathOf("benchpod"), device.Handler());
    sim.Plug(GadgetDevice::Model("benchpod"));
    char mac[16];
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && gmisc_mac(0, mac) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the arrival's set-up
    ready = gmisc_loop_open(0, 1, &loop, &Received::Callback) == 0;
    return ready;
  }
};

Pod& ThePod() {
  static Pod* pod = new Pod;  // the library's threads use it until the process ends
  return *pod;
}

void BM_Tunnel_1MiB_Echo(benchmark::State& state) {
  Pod& pod = ThePod();
  if (!pod.Plug()) {
    state.SkipWithError("no pod");
    return;
  }
  std::vector<uint8_t> data(kMiB, 0x5A);
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    size_t before;
    {
      std::lock_guard<std::mutex> lock(pod.loop.mutex);
      before = pod.loop.bytes;
    }
    if (gmisc_loop_send(0, 1, data.data(), static_cast<int>(data.size()), nullptr) != 0 ||
        !pod.loop.WaitFor(before + kMiB)) {
      state.SkipWithError("echo lost");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
  state.counters["cpu_s_per_MB"] = (CpuSeconds() - cpu0) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Tunnel_1MiB_Echo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The anchor: the same count of 1024-byte reports each way over a bare pair,
// a crc32 over each payload on both sides.
void BM_Anchor_1MiB_Echo(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
  const size_t reports = (kMiB + kPayload - 1) / kPayload;
  std::thread peer([&] {
    std::vector<uint8_t> r(1024);
    uLong sink = 0;
    for (;;) {
      const ssize_t n = ::recv(fds[1], r.data(), r.size(), 0);
      if (n <= 0) break;
      sink ^= ::crc32(0, r.data() + 24, kPayload);
      ::send(fds[1], r.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
    }
    benchmark::DoNotOptimize(sink);
  });
  std::vector<uint8_t> report(1024, 0x5A);
  uLong sink = 0;
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    size_t sent = 0, got = 0;
    std::vector<uint8_t> in(1024);
    while (got < reports) {
      while (sent < reports && sent - got < 64) {
        sink ^= ::crc32(0, report.data() + 24, kPayload);
        ::send(fds[0], report.data(), report.size(), MSG_NOSIGNAL);
        ++sent;
      }
      if (::recv(fds[0], in.data(), in.size(), 0) > 0) {
        sink ^= ::crc32(0, in.data() + 24, kPayload);
        ++got;
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
  state.counters["cpu_s_per_MB"] = (CpuSeconds() - cpu0) / static_cast<double>(state.iterations());
  ::shutdown(fds[0], SHUT_RDWR);
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_Anchor_1MiB_Echo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

std::vector<double> g_roundTrips[2];  // ours, anchor (microseconds)

void BM_Tunnel_RoundTrip100(benchmark::State& state) {
  Pod& pod = ThePod();
  if (!pod.Plug()) {
    state.SkipWithError("no pod");
    return;
  }
  std::vector<uint8_t> data(100, 1);
  for (auto _ : state) {
    size_t before;
    {
      std::lock_guard<std::mutex> lock(pod.loop.mutex);
      before = pod.loop.bytes;
    }
    const auto t0 = Clock::now();
    gmisc_loop_send(0, 1, data.data(), 100, nullptr);
    if (!pod.loop.WaitFor(before + 100)) {
      state.SkipWithError("echo lost");
      return;
    }
    g_roundTrips[0].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_Tunnel_RoundTrip100)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

void BM_Anchor_RoundTrip100(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
  std::thread peer([&] {
    std::vector<uint8_t> r(1024);
    for (;;) {
      const ssize_t n = ::recv(fds[1], r.data(), r.size(), 0);
      if (n <= 0) break;
      benchmark::DoNotOptimize(::crc32(0, r.data() + 24, 100));
      ::send(fds[1], r.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
    }
  });
  std::vector<uint8_t> report(1024, 1), in(1024);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(::crc32(0, report.data() + 24, 100));
    ::send(fds[0], report.data(), report.size(), MSG_NOSIGNAL);
    ::recv(fds[0], in.data(), in.size(), 0);
    benchmark::DoNotOptimize(::crc32(0, in.data() + 24, 100));
    g_roundTrips[1].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::shutdown(fds[0], SHUT_RDWR);
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_Anchor_RoundTrip100)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Percent of one core the whole process used over 10 s of doing nothing.
double IdleCorePercent() {
  const double cpu0 = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return (CpuSeconds() - cpu0) / 10.0 * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Idle first: the library started, no pod ever plugged.
  ThePod();
  const double idleNoPod = IdleCorePercent();
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = beamora::testing::RatioReporter::Times();
  if (t.count("BM_Tunnel_1MiB_Echo/min_time:2.000/real_time") && t.count("BM_Anchor_1MiB_Echo/min_time:2.000/real_time")) {
    const double ours = t["BM_Tunnel_1MiB_Echo/min_time:2.000/real_time"];
    const double anchor = t["BM_Anchor_1MiB_Echo/min_time:2.000/real_time"];
    std::printf("tunnel throughput: %.1f MB/s, %.2fx of the anchor's %.1f MB/s (goal >= 0.8x and >= 50 MB/s); "
                "one high-speed interrupt endpoint carries 8.0 MB/s of payload\n",
                1.048576e3 / ours, anchor / ours, 1.048576e3 / anchor);
  }
  const double p50 = Percentile(g_roundTrips[0], 0.5), a50 = Percentile(g_roundTrips[1], 0.5);
  if (a50 > 0) {
    std::printf("round trip 100 B: p50 %.1f us (%.2fx of the anchor's %.1f us, goal <= 1.5x), p99 %.1f us (anchor %.1f us)\n",
                p50, p50 / a50, a50, Percentile(g_roundTrips[0], 0.99), Percentile(g_roundTrips[1], 0.99));
  }
  ThePod().Plug();
  const double idleOnePod = IdleCorePercent();
  std::printf("idle detection: %.3f %% of a core without a pod, %.3f %% with one (anchor 0, event-driven; goal < 0.5 %%)\n",
              idleNoPod, idleOnePod);
  return 0;
}
