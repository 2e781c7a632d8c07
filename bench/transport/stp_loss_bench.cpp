// The stream transport across the loss fixture (two network namespaces with
// seeded loss, 20 +- 5 ms each way with reordering, or a 3 Mbit/s tbf
// bottleneck), measured side by side with its anchor: plain full-size UDP
// datagrams paced at the rate the stream put on the path (repairs included),
// which deliver what the path can, (1 - p) R. Reported as "ratio": the
// stream's on-time packets per second (packets of frames delivered within
// 400 ms that can be decoded) / the anchor's delivered packets per second
// (goal >= 0.95 at 10 % loss); at the bottleneck the stream's on-time
// goodput / what the anchor gets through it (goal >= 0.85). With the frame
// and repair figures. Needs root; skipped otherwise.
// BM_StpBottleneckKeyFrames: a 3 Mbit/s tbf bottleneck of 50 ms latency
// (with the fixture's bucket a 60 ms queue, with a 16 KB bucket 94 ms) and a
// key frame every 2 s, frames on time when whole within 200 ms, counted from
// the first second, and decodable when every frame they refer to arrived
// too; the anchors are the bottleneck's rate and what paced UDP gets through
// it ("ratio": the stream's on-time decodable goodput / the anchor's).
// BM_StpFirstPictureFastPath: the start of a share on a path without a
// bottleneck (2 ms each way) with the share encoder's real key frame (1080p
// or 4K screen content, at the start's rate); the anchor, side by side, is
// the key frame's bytes as plain datagrams spread over the 100 ms drain of a
// backlog, from the first sent to the last arrived ("ratio": the stream's
// first decodable picture / the anchor's; goal <= 1.1).
// BEAMORA_BENCH_SECONDS sets the stream's length (default 10).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "beamora/testing/net_loss.h"
#include "marl/cast_transfer/stp/tests/stp_net_run.h"
#include "marl/cast_transfer/stp/tests/stp_screen_key_frames.h"

namespace {

using namespace std::chrono_literals;
namespace stp = marl::cast_transfer::stp;
using beamora::testing::LinkImpairment;
using beamora::testing::NetLoss;

std::chrono::milliseconds StreamLength() {
  const char* text = std::getenv("BEAMORA_BENCH_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

// Bits per second that plain datagrams paced at `bps` deliver from A to B.
double AnchorDelivered(NetLoss& net, int64_t bps, std::chrono::milliseconds length) {
  const int tx = net.UdpSocket(NetLoss::Side::kA);
  const int rx = net.UdpSocket(NetLoss::Side::kB);
  sockaddr_in to{};
  socklen_t size = sizeof to;
  getsockname(rx, reinterpret_cast<sockaddr*>(&to), &size);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> bytes{0};
  std::thread receiver([&] {
    std::vector<uint8_t> buffer(65536);
    while (!stop) {
      pollfd p{rx, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n;
      while ((n = recv(rx, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) bytes += n + 28;
    }
  });
  std::vector<uint8_t> datagram(1200 - 28, 0x5a);
  const auto start = std::chrono::steady_clock::now();
  const double perDatagram = static_cast<double>(datagram.size() + 28) * 8.0 / static_cast<double>(bps);
  for (int64_t i = 0;; ++i) {
    const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(perDatagram * static_cast<double>(i)));
    if (due - start >= length) break;
    while (std::chrono::steady_clock::now() < due) std::this_thread::yield();
    sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The path's delay and queue drain.
  const auto drain = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < drain) std::this_thread::yield();
  stop = true;
  receiver.join();
  close(tx);
  close(rx);
  return static_cast<double>(bytes) * 8.0 / std::chrono::duration<double>(length).count();
}

constexpr double kPacketBits = 1200 * 8;

void Report(benchmark::State& state, const stp::testing::NetRun& run, double goodputBps, double anchorBps) {
  const stp::testing::StreamOutcome& o = run.outcome;
  state.counters["goodput_bps"] = goodputBps;
  state.counters["anchor_bps"] = anchorBps;
  state.counters["ratio"] = anchorBps > 0 ? goodputBps / anchorBps : 0;
  state.counters["frames"] = static_cast<double>(o.sent);
  state.counters["whole"] = static_cast<double>(o.whole);
  state.counters["late"] = static_cast<double>(o.late);
  state.counters["missing"] = static_cast<double>(o.missing);
  state.counters["loss"] = o.lossRate;
  state.counters["resent_per_loss"] = o.retransmissionsPerLoss;
  state.counters["packet_ratio"] = o.goodputRatio;
  state.counters["estimate_10s"] = o.EstimateAt(10000);
  state.counters["estimate_end"] = o.estimates.empty() ? 0 : o.estimates.rbegin()->second;
}

// Runs the stream over a fresh fixture set up by `shape`; empty (the
// benchmark skipped) when the fixture or the transports cannot be made.
std::optional<stp::testing::NetRun> StreamOverFixture(benchmark::State& state, uint64_t seed,
                                                      const std::function<bool(NetLoss&, std::string*)>& shape,
                                                      const stp::testing::StreamOptions& options,
                                                      std::unique_ptr<NetLoss>& net, int32_t startBps = 0) {
  std::string why;
  net = NetLoss::Create(seed, &why);
  if (!net || !shape(*net, &why)) {
    state.SkipWithError(why.c_str());
    return std::nullopt;
  }
  stp::StpConfig config;
  config.key = "1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19WWVNfX19WWVNfX19WWVNfX19WWVNfX19W";
  config.startBps = startBps;
  auto run = stp::testing::RunStreamOverNet(*net, config, options, StreamLength());
  if (!run.error.empty()) {
    state.SkipWithError(run.error.c_str());
    return std::nullopt;
  }
  return run;
}

// Argument: loss in percent; 2 Mbit/s offered.
void BM_StpUnderLossVersusPacedUdp(benchmark::State& state) {
  const double loss = static_cast<double>(state.range(0)) / 100.0;
  constexpr int64_t kOffered = 2'000'000;
  for (auto _ : state) {
    std::unique_ptr<NetLoss> net;
    auto shape = [&](NetLoss& n, std::string*) {
      n.SetBoth(LinkImpairment{.loss = loss, .delay = 20ms, .jitter = 5ms, .reorder = true});
      return true;
    };
    const auto run = StreamOverFixture(state, 41, shape, {.offeredBps = kOffered}, net);
    if (!run) return;
    const double seconds = std::chrono::duration<double>(StreamLength()).count();
    const double wireBps = static_cast<double>(run->outcome.mediaSent) * kPacketBits / seconds;
    const double anchor = AnchorDelivered(*net, static_cast<int64_t>(wireBps), 5s);
    Report(state, *run, static_cast<double>(run->outcome.usefulPackets) * kPacketBits / seconds, anchor);
  }
}
BENCHMARK(BM_StpUnderLossVersusPacedUdp)
    ->Arg(0)->Arg(1)->Arg(5)->Arg(10)->Arg(20)
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A 3 Mbit/s bottleneck; the stream follows the estimate; the anchor offers
// 4 Mbit/s so that it fills the bottleneck.
void BM_StpAtBottleneckVersusPacedUdp(benchmark::State& state) {
  constexpr int64_t kRate = 3'000'000;
  for (auto _ : state) {
    std::unique_ptr<NetLoss> net;
    auto shape = [&](NetLoss& n, std::string* why) {
      n.SetBoth(LinkImpairment{.delay = 20ms, .jitter = 5ms});
      return n.SetRate(NetLoss::Side::kA, kRate, 100ms, why);
    };
    const auto run = StreamOverFixture(state, 42, shape, {.offeredBps = 20'000'000, .followEstimate = true}, net);
    if (!run) return;
    const double anchor = AnchorDelivered(*net, 4'000'000, 5s);
    Report(state, *run, run->outcome.goodputBps, anchor);
  }
}
BENCHMARK(BM_StpAtBottleneckVersusPacedUdp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Arguments: the start rate in kbit/s; 1: the encoder follows the estimate,
// 0: it keeps 5.6 Mbit/s whatever the estimate says; the tbf bucket in bytes
// (0: the fixture's).
void BM_StpBottleneckKeyFrames(benchmark::State& state) {
  constexpr int64_t kRate = 3'000'000;
  const auto startBps = static_cast<int32_t>(state.range(0) * 1000);
  const bool follow = state.range(1) != 0;
  const int64_t bucket = state.range(2);
  for (auto _ : state) {
    std::unique_ptr<NetLoss> net;
    auto shape = [&](NetLoss& n, std::string* why) {
      n.SetBoth(LinkImpairment{.delay = 20ms, .jitter = 5ms});
      return n.SetRate(NetLoss::Side::kA, kRate, 50ms, why, bucket);
    };
    const stp::testing::StreamOptions options{.offeredBps = follow ? 20'000'000 : 5'600'000,
                                              .followEstimate = follow,
                                              .keyScale = 4,
                                              .keyIntervalMs = 2000,
                                              .lateMs = 200};
    const auto run = StreamOverFixture(state, 43, shape, options, net, startBps);
    if (!run) return;
    const double anchor = AnchorDelivered(*net, 4'000'000, 5s);
    Report(state, *run, run->outcome.goodputBps, anchor);
    const stp::testing::StreamOutcome& o = run->outcome;
    double highest = 0;
    for (const auto& [ms, bps] : o.estimates) {
      if (ms >= 2000) highest = std::max(highest, static_cast<double>(bps));
    }
    state.counters["on_time"] = o.OnTimeShare(1000);
    state.counters["decodable"] = o.DecodableShare(1000);
    state.counters["decodable_on_time"] = o.DecodableOnTimeShare(1000);
    state.counters["useful_of_delivered"] = o.UsefulShare(1000);
    state.counters["key_p90_ms"] = static_cast<double>(o.KeyDelayPercentile(0.9, 5000));
    state.counters["key_max_ms"] = static_cast<double>(o.KeyDelayPercentile(1.0, 5000));
    size_t first = 0, good = 0;
    for (const auto& f : o.frames) {
      if (f.sentMs < 1000 || f.sentMs >= 10000) continue;
      ++first;
      good += f.onTime ? 1 : 0;
    }
    if (first) state.counters["on_time_10s"] = static_cast<double>(good) / static_cast<double>(first);
    state.counters["repair_share"] =
        run->sender.packetsSent ? static_cast<double>(run->sender.retransmissions) / run->sender.packetsSent : 0;
    state.counters["estimate_max_of_rate"] = highest / kRate;
    state.counters["goodput_of_rate"] = o.goodputBps / kRate;
  }
}
BENCHMARK(BM_StpBottleneckKeyFrames)
    ->Args({5000, 1, 0})->Args({2000, 1, 0})->Args({5000, 0, 0})
    ->Args({5000, 1, 16384})->Args({2000, 1, 16384})->Args({5000, 0, 16384})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Milliseconds from the first of `bytes` in plain datagrams, spread evenly
// over `spreadMs`, to the arrival of the last; -1 when not all arrived.
double AnchorFrameMs(NetLoss& net, size_t bytes, int64_t spreadMs) {
  const int tx = net.UdpSocket(NetLoss::Side::kA);
  const int rx = net.UdpSocket(NetLoss::Side::kB);
  sockaddr_in to{};
  socklen_t size = sizeof to;
  getsockname(rx, reinterpret_cast<sockaddr*>(&to), &size);
  std::vector<uint8_t> datagram(1200 - 28, 0x5a);
  const size_t count = (bytes + datagram.size() - 1) / datagram.size();
  std::atomic<size_t> arrived{0};
  std::atomic<int64_t> lastNs{0};
  std::thread receiver([&] {
    std::vector<uint8_t> buffer(65536);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(spreadMs + 1000);
    while (arrived < count && std::chrono::steady_clock::now() < end) {
      pollfd p{rx, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      while (recv(rx, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
        ++arrived;
        lastNs = std::chrono::steady_clock::now().time_since_epoch().count();
      }
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < count; ++i) {
    const auto due = start + std::chrono::microseconds(static_cast<int64_t>(i) * spreadMs * 1000 /
                                                       static_cast<int64_t>(count));
    while (std::chrono::steady_clock::now() < due) std::this_thread::yield();
    sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  receiver.join();
  close(tx);
  close(rx);
  if (arrived < count) return -1;
  return static_cast<double>(lastNs - start.time_since_epoch().count()) / 1e6;
}

// Arguments: picture height (1080 or 2160), start rate in kbit/s.
void BM_StpFirstPictureFastPath(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  const int width = height * 16 / 9;
  const auto startBps = static_cast<int32_t>(state.range(1) * 1000);
  stp::testing::StreamOptions options{.offeredBps = 20'000'000, .followEstimate = true};
  options.keyFrame = stp::testing::ScreenKeyFrame(stp::testing::Screen::kEditor, width, height, startBps);
  if (!options.keyFrame) {
    state.SkipWithError("the encoder made no key frame");
    return;
  }
  for (auto _ : state) {
    std::string why;
    auto net = NetLoss::Create(35, &why);
    if (!net) {
      state.SkipWithError(why.c_str());
      return;
    }
    net->SetBoth(LinkImpairment{.delay = 2ms});
    stp::StpConfig config;
    config.key = "1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19WWVNfX19WWVNfX19WWVNfX19WWVNfX19W";
    config.startBps = startBps;
    const auto run = stp::testing::RunStreamOverNet(*net, config, options, 2s);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    const double anchor = AnchorFrameMs(*net, options.keyFrame->size(), 100);
    const double first = static_cast<double>(run.outcome.FirstPictureMs());
    state.counters["key_bytes"] = static_cast<double>(options.keyFrame->size());
    state.counters["first_picture_ms"] = first;
    state.counters["anchor_ms"] = anchor;
    state.counters["ratio"] = anchor > 0 && first >= 0 ? first / anchor : 0;
  }
}
BENCHMARK(BM_StpFirstPictureFastPath)
    ->Args({1080, 2000})->Args({1080, 5000})->Args({1080, 8390})
    ->Args({2160, 2000})->Args({2160, 5000})->Args({2160, 8390})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
