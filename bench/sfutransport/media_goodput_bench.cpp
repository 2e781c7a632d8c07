// Media between two channels on the library's own transport contexts, in two
// network namespaces behind a tbf bottleneck, the source following the
// channel's estimate as an encoder does (10 % above it, every 10 ms):
//   goodput under loss: unique media bytes delivered per second against the
//     erasure limit (1 - p) x link, with the residual loss beside the bound
//     of a unit lost once and again on its one retransmission (p^2);
//   rate convergence: the time from Start until the estimate reaches 90 % of
//     the bottleneck, and the loss-free utilisation against the bottleneck.
// The anchor of both is the link itself. Needs root; part of the goodput
// program, whose main starts the library's threads outside the namespaces.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "CmInetAddr.h"
#include "ExternalSocket.h"
#include "P2PChannelContext.h"
#include "beamora/testing/net_loss.h"
#include "beamora/testing/recording_trpt.h"

namespace {

using beamora::testing::NetLoss;
using Clock = std::chrono::steady_clock;

constexpr size_t kUnit = 1000;

// Counts unique units by the number their first four bytes carry.
class MediaSink : public p2p::IP2PChannelSink {
 public:
  void OnRecvMedia(const unsigned char* d, unsigned int n) override {
    if (n < 4) return;
    uint32_t unit;
    std::memcpy(&unit, d, 4);
    std::lock_guard<std::mutex> lock(mutex);
    if (unit >= seen.size()) seen.resize(unit + 1024, 0);
    if (seen[unit]++ == 0) bytes += n;
  }
  void OnRecvSignal(const unsigned char*, unsigned int) override {}
  void OnEstimatedBitRate(const p2p::P2PChannelEstimate& e) override {
    if (e.indication != 4) estimate = e.bps;
    if (e.bps >= reach.load() && reached.load() < 0)
      reached = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  void OnSendNetStatis(const p2p::NetStatistics&) override {}
  void OnRecvNetStatis(const p2p::NetStatistics&) override {}
  void OnChannelNotify() override {}
  uint64_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
  }
  uint64_t Unique(uint32_t below) {
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t n = 0;
    for (uint32_t i = 0; i < below && i < seen.size(); ++i) n += seen[i] ? 1 : 0;
    return n;
  }

  std::mutex mutex;
  std::vector<uint8_t> seen;
  uint64_t bytes = 0;
  std::atomic<uint32_t> estimate{0};
  std::atomic<uint32_t> reach{UINT32_MAX};
  std::atomic<double> reached{-1};
  Clock::time_point start = Clock::now();
};

struct End {
  End(NetLoss& net, NetLoss::Side side, uint16_t local, uint16_t remote) {
    const NetLoss::Side other = side == NetLoss::Side::kA ? NetLoss::Side::kB : NetLoss::Side::kA;
    const std::string self = NetLoss::Address(side);
    const std::string peer = NetLoss::Address(other);
    net.RunIn(side, [&] { opened = socket.Open(CCmInetAddr(self.c_str(), local), CCmInetAddr(peer.c_str(), remote)); });
    context.CreateChannel(p2p::CHANNEL_VIDEO, ch, &sink);
  }
  bool Start() {
    p2p::P2PChannConfigure cfg = beamora::testing::MediaChannelConfig(&socket);
    sink.start = Clock::now();
    return opened == 0 && ch && ch->Start(cfg) == 0;
  }
  ~End() {
    if (ch) {
      ch->Stop();
      context.DestroyChannel(ch);
    }
  }
  p2p::ExternalSocket socket;
  p2p::P2PChannelContext context;
  MediaSink sink;
  p2p::IP2PChannel* ch = nullptr;
  int opened = -1;
};

struct Run {
  double goodput_bps = 0;  // over the measured span
  double residual = 0;     // units sent before the span's end and never delivered
  double reached_ms = -1;
  double estimate_bps = 0;  // the channel's estimate, averaged over the span
};

// `seconds` of media from A to B; goodput over the span after `warmup`.
Run Stream(NetLoss& net, int64_t link, double seconds, double warmup) {
  End a(net, NetLoss::Side::kA, 40310, 40312);
  End b(net, NetLoss::Side::kB, 40312, 40310);
  a.sink.reach = static_cast<uint32_t>(0.9 * static_cast<double>(link));
  Run run;
  if (!b.Start() || !a.Start()) return run;
  std::vector<char> unit(kUnit, 0x5a);
  uint32_t sent = 0;
  double owed = 0;
  const auto t0 = Clock::now();
  auto next = t0;
  uint64_t mark_bytes = 0;
  Clock::time_point mark;
  bool marked = false;
  double estimateSum = 0;
  long estimateSamples = 0;
  while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!marked && elapsed >= warmup) {
      marked = true;
      mark = Clock::now();
      mark_bytes = b.sink.Bytes();
    }
    const uint32_t est = a.sink.estimate.load();
    if (marked) {
      estimateSum += est;
      ++estimateSamples;
    }
    const double rate = 1.1 * (est ? est : 2000000);
    owed += rate * 0.010 / 8;
    while (owed >= kUnit) {
      std::memcpy(unit.data(), &sent, 4);
      p2p::MediaAttribute attr;
      attr.timestamp = sent / 10;
      a.ch->SendMedia(reinterpret_cast<const unsigned char*>(unit.data()), kUnit, attr);
      ++sent;
      owed -= kUnit;
    }
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  const double span = std::chrono::duration<double>(Clock::now() - mark).count();
  run.goodput_bps = static_cast<double>(b.sink.Bytes() - mark_bytes) * 8 / span;
  run.estimate_bps = estimateSamples ? estimateSum / static_cast<double>(estimateSamples) : 0;
  // Repairs of the last units are still on their way: count those sent 1 s before the end.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint32_t judged = sent > 1000 ? sent - static_cast<uint32_t>(a.sink.estimate.load() / 8 / kUnit) : sent;
  run.residual = judged ? 1.0 - static_cast<double>(b.sink.Unique(judged)) / judged : 0;
  run.reached_ms = a.sink.reached.load();
  return run;
}

std::unique_ptr<NetLoss> Link(benchmark::State& state, uint64_t seed, int64_t link, double loss) {
  std::string why;
  auto net = NetLoss::Create(seed, &why);
  if (!net) {
    state.SkipWithError(("no network namespaces: " + why).c_str());
    return nullptr;
  }
  if (!net->SetRate(NetLoss::Side::kA, link, std::chrono::milliseconds(100), &why)) {
    state.SkipWithError(("no rate limit: " + why).c_str());
    return nullptr;
  }
  beamora::testing::LinkImpairment imp;
  imp.loss = loss;
  imp.delay = std::chrono::milliseconds(20);
  net->SetBoth(imp);
  return net;
}

void BM_MediaGoodputUnderLoss(benchmark::State& state) {
  constexpr int64_t kLink = 8000000;
  const double loss = static_cast<double>(state.range(0)) / 100.0;
  auto net = Link(state, static_cast<uint64_t>(31 + state.range(0)), kLink, loss);
  if (!net) return;
  for (auto _ : state) {
    const Run run = Stream(*net, kLink, 14, 6);
    state.SetIterationTime(8);
    const double anchor = (1 - loss) * static_cast<double>(kLink);
    state.counters["goodput_bps"] = run.goodput_bps;
    state.counters["anchor_bps"] = anchor;
    state.counters["residual"] = run.residual;
    std::printf(
        "media goodput at %.0f%% loss: %.2fx of (1 - p) x link (goal >= %.2f; %.0f of %.0f bit/s); residual loss "
        "%.4f against the one-retransmission bound p^2 = %.4f; the channel's estimate %.2fx of the link\n",
        loss * 100, run.goodput_bps / anchor, loss == 0 ? 0.85 : 0.75, run.goodput_bps, anchor, run.residual,
        loss * loss, run.estimate_bps / static_cast<double>(kLink));
  }
}
BENCHMARK(BM_MediaGoodputUnderLoss)->Arg(0)->Arg(5)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RateConvergence(benchmark::State& state) {
  const int64_t link = state.range(0) * 1000000;
  auto net = Link(state, static_cast<uint64_t>(41 + state.range(0)), link, 0);
  if (!net) return;
  for (auto _ : state) {
    const Run run = Stream(*net, link, 16, 8);
    state.SetIterationTime(run.reached_ms > 0 ? run.reached_ms / 1000 : 16);
    state.counters["reached_ms"] = run.reached_ms;
    state.counters["utilisation"] = run.goodput_bps / static_cast<double>(link);
    std::printf(
        "rate convergence at %lld Mbit/s: 90 %% of the link after %.0f ms%s; loss-free utilisation %.2fx of the "
        "bottleneck (goal >= 0.85; %.0f bit/s); the channel's estimate %.2fx of the link\n",
        static_cast<long long>(state.range(0)), run.reached_ms, run.reached_ms < 0 ? " (never within 16 s)" : "",
        run.goodput_bps / static_cast<double>(link), run.goodput_bps, run.estimate_bps / static_cast<double>(link));
  }
}
BENCHMARK(BM_RateConvergence)->Arg(4)->Arg(8)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
