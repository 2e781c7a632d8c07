// Goodput of the reliable signal flow between two channels in two network
// namespaces over an 8 Mbit/s bottleneck with loss, against the anchor
// min((1 - p) x link, 7 x 1280 bytes per (RTT + 16 ms)): the erasure
// channel's limit, or the window of seven full units per round trip and
// acknowledgement delay that the transport allows. Needs root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "CmThread.h"
#include "P2PChannelContext.h"
#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/net_loss.h"
#include "beamora/testing/recording_trpt.h"

namespace {

using beamora::testing::NetLoss;
using Clock = std::chrono::steady_clock;

// Each row builds its own pair of namespaces, measures the idle round trip, then adds loss and
// starts one channel on each side. The send loop pushes equal messages while few enough are
// outstanding, and the receiving sink's counters both pace that loop and give the result. The
// order of setup matters: the round trip is taken after the rate limit and before the loss, so it
// reflects the limited link without drops or channel traffic. Channels are stopped and destroyed
// before their sinks go out of scope.
constexpr int64_t kLinkBps = 8000000;
constexpr size_t kMessage = 1280;
// This exceeds the window of seven units, 32 x 1280 = 40960 bytes against 8960, so the transport
// has messages waiting when an acknowledgement frees room.
constexpr int kInFlight = 32;  // messages queued ahead of delivery, below the would-block mark
constexpr auto kRun = std::chrono::seconds(4);

class CountingSink : public p2p::IP2PChannelSink {
 public:
  void OnRecvMedia(const unsigned char*, unsigned int) override {}
  void OnRecvSignal(const unsigned char*, unsigned int n) override {
    // Bytes go up before the message count, so a loop that sees a message counted also finds its
    // bytes in the total.
    bytes.fetch_add(n);
    messages.fetch_add(1);
  }
  void OnEstimatedBitRate(const p2p::P2PChannelEstimate&) override {}
  void OnSendNetStatis(const p2p::NetStatistics&) override {}
  void OnRecvNetStatis(const p2p::NetStatistics&) override {}
  void OnChannelNotify() override {}
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> messages{0};
};

// Median round trip of small datagrams echoed across the link, ms.
double MeasureRtt(NetLoss& net) {
  const int a = net.UdpSocket(NetLoss::Side::kA, 0);
  const int b = net.UdpSocket(NetLoss::Side::kB, 40150);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    char buf[64];
    while (!stop) {
      pollfd p{b, POLLIN, 0};
      // The 20 ms timeout brings the thread back to the stop check when no datagram comes, so the
      // join does not wait on a silent socket.
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      const ssize_t n = recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) sendto(b, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(40150);
  inet_pton(AF_INET, NetLoss::Address(NetLoss::Side::kB).c_str(), &to.sin_addr);
  std::vector<double> rtts;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    char ping[8] = {};
    sendto(a, ping, sizeof ping, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{a, POLLIN, 0};
    // A ping without an echo in 200 ms adds no sample, so the median comes from fewer than 20
    // values.
    if (poll(&p, 1, 200) > 0 && recv(a, ping, sizeof ping, 0) > 0) {
      rtts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  stop = true;
  // The echo thread uses b until it is joined, so both sockets are closed after that.
  echo.join();
  close(a);
  close(b);
  if (rtts.empty()) return 0;
  std::sort(rtts.begin(), rtts.end());
  // With all 20 samples this is index 10, the eleventh smallest.
  return rtts[rtts.size() / 2];
}

void BM_ReliableGoodput(benchmark::State& state) {
  const double loss = static_cast<double>(state.range(0)) / 100.0;
  std::string why;
  auto net = NetLoss::Create(static_cast<uint64_t>(21 + state.range(0)), &why);
  if (!net) {
    state.SkipWithError(("no network namespaces: " + why).c_str());
    return;
  }
  // The limit is set on side A, where the sender runs, so it is the data that meets the
  // bottleneck.
  if (!net->SetRate(NetLoss::Side::kA, kLinkBps, std::chrono::milliseconds(50), &why)) {
    state.SkipWithError(("no rate limit: " + why).c_str());
    return;
  }
  const double rttMs = MeasureRtt(*net);
  beamora::testing::LinkImpairment link;
  link.loss = loss;
  // Loss on both directions (the rows with a goal), or only on the data's
  // way with the acknowledgements whole (reported beside).
  const bool dataWayOnly = state.range(1) != 0;
  if (dataWayOnly) {
    net->Set(NetLoss::Side::kA, link);
  } else {
    net->SetBoth(link);
  }

  auto rec = std::make_shared<beamora::testing::TrptRecord>();
  p2p::P2PChannelContext context(beamora::testing::RecordingFactory(rec));
  CountingSink senderSink;
  CountingSink receiverSink;
  p2p::IP2PChannel* sender = nullptr;
  p2p::IP2PChannel* receiver = nullptr;
  context.CreateChannel(p2p::CHANNEL_VIDEO, sender, &senderSink);
  context.CreateChannel(p2p::CHANNEL_VIDEO, receiver, &receiverSink);
  // Named strings keep the c_str() pointers in both configurations valid through the two Start
  // calls.
  const std::string addrA = NetLoss::Address(NetLoss::Side::kA);
  const std::string addrB = NetLoss::Address(NetLoss::Side::kB);
  p2p::P2PChannConfigure cfgA;
  cfgA.localaddr = addrA.c_str();
  cfgA.localport = 40160;
  cfgA.remoteaddr = addrB.c_str();
  cfgA.remoteport = 40162;
  p2p::P2PChannConfigure cfgB = cfgA;
  cfgB.localaddr = addrB.c_str();
  cfgB.localport = 40162;
  cfgB.remoteaddr = addrA.c_str();
  cfgB.remoteport = 40160;
  net->RunIn(NetLoss::Side::kA, [&] { sender->Start(cfgA); });
  net->RunIn(NetLoss::Side::kB, [&] { receiver->Start(cfgB); });

  const std::vector<unsigned char> message(kMessage, 0x5a);
  // Lives outside the loop like the sink's message counter, so their difference is the number of
  // messages not yet delivered.
  uint64_t sent = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t before = receiverSink.bytes.load();
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < kRun) {
      // With 40 sent and 9 delivered, 31 are outstanding and one more goes out; at 8 delivered the
      // loop yields instead.
      if (sent - receiverSink.messages.load() < static_cast<uint64_t>(kInFlight)) {
        sender->SendSignal(message.data(), static_cast<unsigned>(message.size()));
        ++sent;
      } else {
        std::this_thread::yield();
      }
    }
    // The last pass can overrun the four seconds, so the rate is divided by the time really spent.
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    const double goodput = static_cast<double>(receiverSink.bytes.load() - before) / seconds;
    const double erasure = (1 - loss) * static_cast<double>(kLinkBps) / 8;
    // Even at a round trip of 0 this gives 8960 / 0.016 = 560000 bytes/s, below the 900000 that
    // 10% loss leaves, so the window sets the anchor in every row registered below.
    const double window = 7.0 * kMessage / ((rttMs + 16) / 1000);
    const double anchor = std::min(erasure, window);
    state.counters["goodput_Bps"] = goodput;
    state.counters["anchor_Bps"] = anchor;
    state.counters["rtt_ms"] = rttMs;
    std::printf(
        "reliable goodput at %.0f%% loss%s: %.2fx of the anchor (goal %s; %.0f of %.0f bytes/s, rtt %.2f ms; "
        "%.2fx of the erasure limit alone)\n",
        loss * 100, dataWayOnly ? " on the data's way only" : " both ways", goodput / anchor,
        dataWayOnly ? "none, reported" : ">= 0.9", goodput, anchor, rttMs, goodput / erasure);
  }
  receiver->Stop();
  sender->Stop();
  context.DestroyChannel(receiver);
  context.DestroyChannel(sender);
}
// The second argument picks where loss applies: {5, 1} drops 5% on the data's way, {5, 0} on both.
// One iteration already lasts four seconds, and its time is the one passed to SetIterationTime.
BENCHMARK(BM_ReliableGoodput)
    ->Args({0, 0})
    ->Args({5, 0})
    ->Args({10, 0})
    ->Args({5, 1})
    ->Args({10, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The library's threads start outside the namespaces.
  CCmThreadManager::Instance();
  benchmark::Initialize(&argc, argv);
  beamora::testing::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
