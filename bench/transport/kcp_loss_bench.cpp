// KCP channel throughput over the loss fixture (two network namespaces,
// 20 ± 5 ms each way with reordering, tbf at 20 Mbit/s), measured side by
// side with its anchor: a paced UDP stream over the same path, which
// delivers (1-p)·link. Needs root; without the fixture the benchmarks skip.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/net_loss.h"
#include "marl/cast_transfer/channel/kcp_channel.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::LinkImpairment;
using beamora::testing::NetLoss;
using Clock = std::chrono::steady_clock;
namespace channel = marl::cast_transfer::channel;

constexpr int64_t kRate = 20'000'000;
constexpr size_t kMessageSize = 4000;  // three segments
constexpr uint32_t kMessages = 5000;
constexpr uint32_t kWarmup = 500;      // messages before the measured part
constexpr size_t kDatagram = 1400;

// Delivered bits per second of the anchor, by loss in percent.
std::map<int64_t, double> g_anchorBps;

std::unique_ptr<NetLoss> MakePath(benchmark::State& state, double loss) {
  std::string why;
  auto net = NetLoss::Create(11, &why);
  if (!net) {
    state.SkipWithError(("loss fixture unavailable: " + why).c_str());
    return nullptr;
  }
  LinkImpairment impairment;
  impairment.loss = loss;
  impairment.delay = 20ms;
  impairment.jitter = 5ms;
  impairment.reorder = true;
  net->SetBoth(impairment);
  if (!net->SetRate(NetLoss::Side::kA, kRate, 100ms, &why) || !net->SetRate(NetLoss::Side::kB, kRate, 100ms, &why)) {
    state.SkipWithError(("tbf refused: " + why).c_str());
    return nullptr;
  }
  return net;
}

// The anchor: datagrams of a segment's size, the sender keeping about 20 of
// them in the limiter's queue, so the path runs at its rate less its loss.
void BM_PacedUdpAnchor(benchmark::State& state) {
  const double loss = static_cast<double>(state.range(0)) / 100;
  auto net = MakePath(state, loss);
  if (!net) return;
  const int from = net->UdpSocket(NetLoss::Side::kA);
  const int to = net->UdpSocket(NetLoss::Side::kB);
  sockaddr_in target{};
  socklen_t length = sizeof target;
  getsockname(to, reinterpret_cast<sockaddr*>(&target), &length);
  constexpr uint32_t kCount = 12000;
  for (auto _ : state) {
    size_t bytes = 0;
    Clock::time_point first{}, last{};
    std::thread receiver([&] {
      std::vector<uint8_t> buffer(65536);
      for (;;) {
        pollfd fd{to, POLLIN, 0};
        if (::poll(&fd, 1, 1000) <= 0) return;
        const ssize_t n = ::recv(to, buffer.data(), buffer.size(), 0);
        if (n <= 0) continue;
        last = Clock::now();
        if (bytes == 0) first = last;
        bytes += static_cast<size_t>(n);
      }
    });
    std::vector<uint8_t> datagram(kDatagram, 7);
    const uint64_t base = net->GetStats(NetLoss::Side::kA).packets;
    for (uint32_t i = 0; i < kCount; ++i) {
      ::sendto(from, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
      if (i >= 20) net->WaitForPackets(NetLoss::Side::kA, base + i - 20, 2s);
    }
    receiver.join();
    const double seconds = std::chrono::duration<double>(last - first).count();
    state.SetIterationTime(seconds);
    const double bps = static_cast<double>(bytes) * 8 / seconds;
    g_anchorBps[state.range(0)] = bps;
    state.counters["delivered_Mbps"] = bps / 1e6;
    state.counters["of_(1-p)link"] = bps / (kRate * (1 - loss));
  }
  ::close(from);
  ::close(to);
}

// Bulk messages through a pair of KCP channels, offered as fast as the send
// queue takes them; the receiver checks order and measures latency.
void BM_KcpChannelBulk(benchmark::State& state) {
  const double loss = static_cast<double>(state.range(0)) / 100;
  auto net = MakePath(state, loss);
  if (!net) return;
  marl::cast_transfer::TransportSignals signals;
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t received = 0;
  bool inOrder = true;
  Clock::time_point measuredFrom{}, lastAt{};
  std::vector<double> latencyMs;
  auto connection = signals.onRecvData.Connect([&](int, const std::vector<int8_t>& data) {
    const Clock::time_point now = Clock::now();
    uint32_t index = 0;
    int64_t sentNs = 0;
    std::memcpy(&index, data.data(), sizeof index);
    std::memcpy(&sentNs, data.data() + 4, sizeof sentNs);
    std::lock_guard lock(mutex);
    inOrder = inOrder && index == received && data.size() == kMessageSize;
    if (++received == kWarmup) measuredFrom = now;
    lastAt = now;
    latencyMs.push_back(std::chrono::duration<double, std::milli>(now.time_since_epoch() - Clock::duration(sentNs)).count());
    changed.notify_all();
  });
  auto info = [](NetLoss::Side side) {
    marl::cast_transfer::ChannelInfo i;
    i.localIp = NetLoss::Address(side);
    i.enableKcp = true;
    i.kcpConv = 99;
    return i;
  };
  for (auto _ : state) {
    channel::KcpChannel sender(channel::ChannelContext{1, &signals, nullptr}, info(NetLoss::Side::kA));
    channel::KcpChannel receiver(channel::ChannelContext{2, &signals, nullptr}, info(NetLoss::Side::kB));
    std::string error;
    bool started = false;
    net->RunIn(NetLoss::Side::kA, [&] { started = sender.Start(&error); });
    if (started) net->RunIn(NetLoss::Side::kB, [&] { started = receiver.Start(&error); });
    if (!started) {
      state.SkipWithError(("channel: " + error).c_str());
      return;
    }
    sender.SetRemoteAddr(NetLoss::Address(NetLoss::Side::kB), receiver.GetLocalNetworkInfo().port);
    receiver.SetRemoteAddr(NetLoss::Address(NetLoss::Side::kA), sender.GetLocalNetworkInfo().port);
    const uint64_t packetsBefore = net->GetStats(NetLoss::Side::kA).packets;
    std::vector<int8_t> message(kMessageSize, 5);
    for (uint32_t i = 0; i < kMessages;) {
      std::memcpy(message.data(), &i, sizeof i);
      const int64_t now = Clock::now().time_since_epoch().count();
      std::memcpy(message.data() + 4, &now, sizeof now);
      if (sender.SendData(message)) {
        ++i;
        continue;
      }
      std::unique_lock lock(mutex);
      const uint32_t seen = received;
      changed.wait_for(lock, 50ms, [&] { return received != seen; });
    }
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, 60s, [&] { return received == kMessages; });
    }
    sender.Stop();
    receiver.Stop();
    std::lock_guard lock(mutex);
    if (received != kMessages || !inOrder) {
      state.SkipWithError("messages lost or out of order");
      return;
    }
    const double seconds = std::chrono::duration<double>(lastAt - measuredFrom).count();
    state.SetIterationTime(seconds);
    const double bps = static_cast<double>(kMessages - kWarmup) * kMessageSize * 8 / seconds;
    std::sort(latencyMs.begin(), latencyMs.end());
    const double segments = 3.0 * kMessages;
    state.counters["goodput_Mbps"] = bps / 1e6;
    state.counters["of_(1-p)link"] = bps / (kRate * (1 - loss));
    if (g_anchorBps.count(state.range(0))) state.counters["of_anchor"] = bps / g_anchorBps[state.range(0)];
    state.counters["transmissions_per_segment"] =
        static_cast<double>(net->GetStats(NetLoss::Side::kA).packets - packetsBefore) / segments;
    state.counters["latency_p50_ms"] = latencyMs[latencyMs.size() / 2];
    state.counters["latency_p99_ms"] = latencyMs[latencyMs.size() * 99 / 100];
  }
  connection.Disconnect();
}

// Each loss rate: the anchor first, then KCP over the same kind of path.
BENCHMARK(BM_PacedUdpAnchor)->Arg(0)->Arg(10)->Arg(30)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KcpChannelBulk)->Arg(0)->Arg(10)->Arg(30)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
