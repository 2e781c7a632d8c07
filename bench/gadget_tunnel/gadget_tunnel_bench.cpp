// The gadget library's data path against the in-process pod: 1 MiB echoed
// through a loop channel, 100-byte round trips, and the idle cost of pod
// detection. Anchor: the same reports over a bare SOCK_SEQPACKET socketpair
// with zlib's crc32 over each payload, the work no pod link can avoid; each
// side alternates with its anchor call by call and median calls compare.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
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
// The threads every received report passes in the library before its user's
// callback: the interface's read thread, the bottom half, the delivery thread.
constexpr int kLibraryHandOffs = 3;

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
    // Neither keeps what it received: not 2 MiB more memory per echo.
    sim.KeepLog(false);
    device.KeepRequests(false);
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

// The anchor: the same count of 1024-byte reports each way over a bare pair
// to an echoing thread, a crc32 over each payload on both sides. With relays,
// each echoed report passes that many threads more, over a pair each, before
// it is read: the floor of a path whose threads hand every report on.
class BarePair {
 public:
  explicit BarePair(int relays = 0) {
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_fds);
    m_hops.resize(relays > 0 ? static_cast<size_t>(relays) + 1 : 0);
    for (auto& hop : m_hops) ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, hop.data());
    m_in_fd = m_hops.empty() ? m_fds[0] : m_hops.back()[0];
    const int replyFd = m_hops.empty() ? m_fds[1] : m_hops.front()[1];
    m_peer = std::thread([fd = m_fds[1], replyFd] {
      std::vector<uint8_t> r(1024);
      uLong sink = 0;
      for (;;) {
        const ssize_t n = ::recv(fd, r.data(), r.size(), 0);
        if (n <= 0) break;
        const int length = r[8] | r[9] << 8;
        sink ^= ::crc32(0, r.data() + 24, static_cast<uInt>(length));
        ::send(replyFd, r.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
      }
      benchmark::DoNotOptimize(sink);
    });
    for (size_t i = 0; i + 1 < m_hops.size(); ++i) {
      m_relays.emplace_back([from = m_hops[i][0], to = m_hops[i + 1][1]] {
        std::vector<uint8_t> r(1024);
        for (;;) {
          const ssize_t n = ::recv(from, r.data(), r.size(), 0);
          if (n <= 0 || ::send(to, r.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        }
      });
    }
  }
  ~BarePair() {
    ::shutdown(m_fds[0], SHUT_RDWR);
    m_peer.join();
    for (auto& hop : m_hops) ::shutdown(hop[0], SHUT_RDWR);
    for (auto& relay : m_relays) relay.join();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
    for (auto& hop : m_hops) {
      ::close(hop[0]);
      ::close(hop[1]);
    }
  }
  // 1 MiB in reports of kPayload bytes, at most 64 in flight.
  void EchoMiB() {
    const size_t reports = (kMiB + kPayload - 1) / kPayload;
    SetLength(kPayload);
    size_t sent = 0, got = 0;
    while (got < reports) {
      while (sent < reports && sent - got < 64) {
        m_sink ^= ::crc32(0, m_report.data() + 24, kPayload);
        ::send(m_fds[0], m_report.data(), m_report.size(), MSG_NOSIGNAL);
        ++sent;
      }
      if (::recv(m_in_fd, m_in.data(), m_in.size(), 0) > 0) {
        m_sink ^= ::crc32(0, m_in.data() + 24, kPayload);
        ++got;
      }
    }
  }
  void RoundTrip100() {
    SetLength(100);
    m_sink ^= ::crc32(0, m_report.data() + 24, 100);
    ::send(m_fds[0], m_report.data(), m_report.size(), MSG_NOSIGNAL);
    ::recv(m_in_fd, m_in.data(), m_in.size(), 0);
    m_sink ^= ::crc32(0, m_in.data() + 24, 100);
    benchmark::DoNotOptimize(m_sink);
  }

 private:
  void SetLength(size_t length) {
    m_report[8] = static_cast<uint8_t>(length);
    m_report[9] = static_cast<uint8_t>(length >> 8);
  }
  int m_fds[2] = {-1, -1};
  std::vector<std::array<int, 2>> m_hops;
  int m_in_fd = -1;
  std::thread m_peer;
  std::vector<std::thread> m_relays;
  std::vector<uint8_t> m_report = std::vector<uint8_t>(1024, 0x5A), m_in = std::vector<uint8_t>(1024);
  uLong m_sink = 0;
};

// Each call's wall time and the process's CPU time over it.
struct Calls {
  std::vector<double> ms, cpuMs;
  template <typename F>
  bool Time(F&& f) {
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    const bool ok = f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    cpuMs.push_back((CpuSeconds() - cpu0) * 1e3);
    return ok;
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// 1 MiB echoed through a loop channel and over the bare pair, alternating
// call by call so that the machine's load falls on both alike.
void BM_Echo1MiB_Alternating(benchmark::State& state) {
  Pod& pod = ThePod();
  if (!pod.Plug()) {
    state.SkipWithError("no pod");
    return;
  }
  BarePair bare;
  BarePair relayed(kLibraryHandOffs);
  std::vector<uint8_t> data(kMiB, 0x5A);
  Calls ours, anchor, floor;
  for (auto _ : state) {
    const bool ok = ours.Time([&] {
      size_t before;
      {
        std::lock_guard<std::mutex> lock(pod.loop.mutex);
        before = pod.loop.bytes;
      }
      return gmisc_loop_send(0, 1, data.data(), static_cast<int>(data.size()), nullptr) == 0 &&
             pod.loop.WaitFor(before + kMiB);
    });
    if (!ok) {
      state.SkipWithError("echo lost");
      return;
    }
    anchor.Time([&] {
      bare.EchoMiB();
      return true;
    });
    floor.Time([&] {
      relayed.EchoMiB();
      return true;
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kMiB));
  auto& t = beamora::testing::RatioReporter::Times();
  t["Echo_Tunnel/p50"] = Median(ours.ms);
  t["Echo_Anchor/p50"] = Median(anchor.ms);
  t["Echo_Tunnel/cpu_p50"] = Median(ours.cpuMs);
  t["Echo_Anchor/cpu_p50"] = Median(anchor.cpuMs);
  t["Echo_Relayed/p50"] = Median(floor.ms);
}
BENCHMARK(BM_Echo1MiB_Alternating)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

std::vector<double> g_roundTrips[3];  // ours, anchor, anchor relayed (microseconds)

// A 100-byte round trip through the loop channel and over the bare pair, alternating.
void BM_RoundTrip100_Alternating(benchmark::State& state) {
  Pod& pod = ThePod();
  if (!pod.Plug()) {
    state.SkipWithError("no pod");
    return;
  }
  BarePair bare;
  BarePair relayed(kLibraryHandOffs);
  std::vector<uint8_t> data(100, 1);
  for (auto _ : state) {
    size_t before;
    {
      std::lock_guard<std::mutex> lock(pod.loop.mutex);
      before = pod.loop.bytes;
    }
    auto t0 = Clock::now();
    gmisc_loop_send(0, 1, data.data(), 100, nullptr);
    if (!pod.loop.WaitFor(before + 100)) {
      state.SkipWithError("echo lost");
      return;
    }
    g_roundTrips[0].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    t0 = Clock::now();
    bare.RoundTrip100();
    g_roundTrips[1].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    t0 = Clock::now();
    relayed.RoundTrip100();
    g_roundTrips[2].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_RoundTrip100_Alternating)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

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
  if (t.count("Echo_Tunnel/p50") && t["Echo_Tunnel/p50"] > 0) {
    const double ours = t["Echo_Tunnel/p50"], anchor = t["Echo_Anchor/p50"];
    std::printf("tunnel throughput, median calls: %.1f MB/s, %.2fx of the anchor's %.1f MB/s (goal >= 0.8x and >= 50 MB/s); "
                "one high-speed interrupt endpoint carries 8.0 MB/s of payload\n",
                1.048576e3 / ours, anchor / ours, 1.048576e3 / anchor);
    std::printf("CPU per MiB, median calls: %.1f ms (anchor %.1f ms); wall %.1f ms (anchor %.1f ms)\n",
                t["Echo_Tunnel/cpu_p50"], t["Echo_Anchor/cpu_p50"], ours, anchor);
    const double relayed = t["Echo_Relayed/p50"];
    std::printf("  anchor relayed through %d threads more: %.1f MB/s, %.2fx of the anchor's; the tunnel %.2fx of it\n",
                kLibraryHandOffs, 1.048576e3 / relayed, anchor / relayed, relayed / ours);
  }
  const double p50 = Percentile(g_roundTrips[0], 0.5), a50 = Percentile(g_roundTrips[1], 0.5);
  if (a50 > 0) {
    std::printf("round trip 100 B: p50 %.1f us (%.2fx of the anchor's %.1f us, goal <= 1.5x), p99 %.1f us (anchor %.1f us)\n",
                p50, p50 / a50, a50, Percentile(g_roundTrips[0], 0.99), Percentile(g_roundTrips[1], 0.99));
    const double r50 = Percentile(g_roundTrips[2], 0.5);
    std::printf("  anchor relayed through %d threads more: p50 %.1f us, %.2fx of the anchor's; the tunnel %.2fx of it\n",
                kLibraryHandOffs, r50, r50 / a50, p50 / r50);
  }
  ThePod().Plug();
  const double idleOnePod = IdleCorePercent();
  std::printf("idle detection: %.3f %% of a core without a pod, %.3f %% with one (anchor 0, event-driven; goal < 0.5 %%)\n",
              idleNoPod, idleOnePod);
  return 0;
}
