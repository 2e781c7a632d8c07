// 160-byte datagrams through a relay pair of the audio relay proxy (type 1:
// the pod's virtual network to a socket on 127.0.0.1), made over the
// library's real cast-transfer module with a plugged pod simulator, against a
// minimal forwarder on the same stack (one thread: vnet_recvfrom, sendto).
// Counters: packets per second of a burst and the p99 one-way latency of
// paced datagrams, each side, and their ratios (goals: throughput >= 0.8 of
// the anchor, p99 <= 1.25 of it).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "beamora/pod_simulator.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "beamora/testing/module_pod.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "marl/audio_relay/audio_relay_records.h"
#include "marl/audio_relay_proxy/ucp_proxy.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "netlayer/netlayer.h"

namespace {

using Clock = std::chrono::steady_clock;
using beamora::testing::PodSimulator;
using marl::base::threading::Fiber;

constexpr std::size_t kDatagram = 160;
constexpr int kBurst = 2000;
constexpr int kPaced = 300;

long long NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

struct Stand {
  std::shared_ptr<marl::cast_transfer::CastTransfer> transfer;
  std::unique_ptr<beamora::testing::ModulePod> vnet;
  PodSimulator* pod = nullptr;
  std::string error;

  bool Start() {
    transfer = beamora::testing::ModuleFromLibrary<marl::cast_transfer::CastTransfer>(MARLCASTTRANSFER_LIBRARY);
    if (!transfer) return (error = "no cast-transfer module"), false;
    transfer->OnStart();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    vnet = std::make_unique<beamora::testing::ModulePod>(*transfer);
    if (!vnet->Start(&error)) return false;
    pod = &vnet->Pod();
    return true;
  }
  ~Stand() {
    pod = nullptr;
    vnet.reset();
    if (transfer) transfer->OnStop();
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }
};

// Sends from the pod to 192.168.100.2:`port` and reads on `receiver`: the
// burst's packets per second and the paced datagrams' p99 latency (µs).
struct Measured {
  double pps = 0;
  double p99 = 0;
};

// A burst through `send` and `receive` (read on a thread of its own; with
// `yielding`, the sender yields every 64 datagrams), then paced datagrams.
template <typename Send, typename Receive>
Measured MeasureThrough(const Send& send, const Receive& receive, bool yielding) {
  Measured measured;
  std::atomic<int> received{0};
  long long last = 0;
  std::thread reader([&] {
    long long stamp = 0;
    while (received < kBurst && receive(&stamp)) {
      ++received;
      last = NowNs();
    }
  });
  const long long start = NowNs();
  for (int i = 0; i < kBurst; ++i) {
    send();
    if (yielding && i % 64 == 63) std::this_thread::yield();
  }
  reader.join();
  measured.pps = last > start ? received * 1e9 / static_cast<double>(last - start) : 0;
  std::vector<double> latencies;
  for (int i = 0; i < kPaced; ++i) {
    send();
    long long stamp = 0;
    if (receive(&stamp)) latencies.push_back(static_cast<double>(NowNs() - stamp) / 1000.0);
  }
  measured.p99 = Percentile(latencies, 0.99);
  return measured;
}

Measured Measure(PodSimulator& pod, int sender, uint16_t port, int receiver) {
  const auto to = PodSimulator::Address("192.168.100.2", port);
  char buffer[kDatagram] = {};
  const auto send = [&] {
    const long long stamp = NowNs();
    std::memcpy(buffer, &stamp, sizeof stamp);
    pod.Net().SendTo(sender, buffer, sizeof buffer, 0, reinterpret_cast<const vnet_sockaddr*>(&to), sizeof to);
  };
  const auto receive = [&](long long* stamp) {
    char in[kDatagram];
    const ssize_t n = ::recv(receiver, in, sizeof in, 0);
    if (n != static_cast<ssize_t>(kDatagram)) return false;
    std::memcpy(stamp, in, sizeof *stamp);
    return true;
  };
  return MeasureThrough(send, receive, false);
}

int LoopbackReceiver(uint16_t* port) {
  const int fd = beamora::testing::LoopbackUdpSocket(0, port);
  timeval tv{0, 200000};  // a lost datagram ends a burst's count
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

void BM_RelayPairAgainstAMinimalForwarder(benchmark::State& state) {
  Stand stand;
  if (!stand.Start()) {
    state.SkipWithError(("no virtual network: " + stand.error).c_str());
    return;
  }
  // The relay pair: adapter channel on 192.168.100.2:P forwarding to 127.0.0.1:P.
  uint16_t relayPort = 0;
  const int relayReceiver = LoopbackReceiver(&relayPort);
  auto proxy = std::make_shared<marl::audio_relay_proxy::UcpProxy>(9001, 9002);
  const std::string start = R"({"uuid":"bench","input":{"channel":"dev=2"},"output":{"channel":"socket=\"127.0.0.1:)" +
                            std::to_string(relayPort) + R"(\""}})";
  Fiber::Sync([&] { proxy->DealUcpOnRecvData(9002, {start, marl::audio_relay::kStartPath, "1"}); return 0; },
              Fiber::GetLogicExecutor(), "bench.start");

  // The anchor: one thread reading the stack and sending on a system socket.
  uint16_t anchorPort = 0;
  const int anchorReceiver = LoopbackReceiver(&anchorPort);
  const uint16_t anchorVnetPort = static_cast<uint16_t>(relayPort + 1 == 0 ? 1 : relayPort + 1);
  const int vnetSocket = vnet_socket(VNET_AF_INET, VNET_SOCK_DGRAM, 0);
  vnet_sockaddr_in local = PodSimulator::Address("192.168.100.2", anchorVnetPort);
  vnet_bind(vnetSocket, reinterpret_cast<vnet_sockaddr*>(&local), sizeof local);
  vnet_timeval tv{0, 100000};
  vnet_setsockopt(vnetSocket, VNET_SOL_SOCKET, VNET_SO_RCVTIMEO, &tv, sizeof tv);
  const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(anchorPort);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::atomic<bool> stop{false};
  std::thread forwarder([&] {
    char buffer[2048];
    while (!stop) {
      const int n = vnet_recvfrom(vnetSocket, buffer, sizeof buffer, 0, nullptr, nullptr);
      if (n > 0) ::sendto(out, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }
  });

  const int sender = stand.pod->UdpOpen("192.168.100.1", 0);
  std::vector<double> relayPps, anchorPps, relayP99, anchorP99;
  for (auto _ : state) {
    const auto relay = Measure(*stand.pod, sender, relayPort, relayReceiver);
    const auto anchor = Measure(*stand.pod, sender, anchorVnetPort, anchorReceiver);
    relayPps.push_back(relay.pps);
    anchorPps.push_back(anchor.pps);
    relayP99.push_back(relay.p99);
    anchorP99.push_back(anchor.p99);
  }
  stop = true;
  forwarder.join();
  vnet_closesocket(vnetSocket);
  ::close(out);
  stand.pod->Net().Close(sender);
  Fiber::Sync([&] { proxy->Release(); return 0; }, Fiber::GetLogicExecutor(), "bench.stop");
  ::close(relayReceiver);
  ::close(anchorReceiver);

  const double rp = Percentile(relayPps, 0.5), ap = Percentile(anchorPps, 0.5);
  const double rl = Percentile(relayP99, 0.5), al = Percentile(anchorP99, 0.5);
  state.counters["relay_pps"] = rp;
  state.counters["anchor_pps"] = ap;
  state.counters["pps_ratio"] = ap > 0 ? rp / ap : 0;
  state.counters["relay_p99_us"] = rl;
  state.counters["anchor_p99_us"] = al;
  state.counters["p99_ratio"] = al > 0 ? rl / al : 0;
}
BENCHMARK(BM_RelayPairAgainstAMinimalForwarder)->Unit(benchmark::kMillisecond)->Iterations(5);

// The host-to-adapter direction: 127.0.0.1 to a host channel forwarding to
// an adapter channel toward the pod. The host channel told the host it hears
// (the relay proxy's and the BYOD proxy's form) against the same pair whose
// host channel knows no address (the form before), measured alternately in
// one run: what hearing the host alone costs each datagram.
Measured MeasureToPod(PodSimulator& pod, int sender, uint16_t port, int receiver) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char buffer[kDatagram] = {};
  const auto send = [&] {
    const long long stamp = NowNs();
    std::memcpy(buffer, &stamp, sizeof stamp);
    ::sendto(sender, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  const auto receive = [&](long long* stamp) {
    char in[kDatagram];
    const int n = pod.Net().RecvFrom(receiver, in, sizeof in, 0, nullptr, nullptr);
    if (n != static_cast<int>(kDatagram)) return false;
    std::memcpy(stamp, in, sizeof *stamp);
    return true;
  };
  // Loopback drops what overflows the channel's socket: the burst yields
  // every 64 datagrams to stay within what the stack in between can take.
  return MeasureThrough(send, receive, true);
}

void BM_HostChannelToldItsHostAgainstOneThatKnowsNone(benchmark::State& state) {
  Stand stand;
  if (!stand.Start()) {
    state.SkipWithError(("no virtual network: " + stand.error).c_str());
    return;
  }
  struct Arm {
    uint16_t port = 0;
    int host = -1;
    int adapter = -1;
    int podReceiver = -1;
  };
  auto make = [&](const std::string& hostIp) {
    Arm arm;
    const int probe = beamora::testing::LoopbackUdpSocket(0, &arm.port);
    ::close(probe);
    marl::cast_transfer::ChannelInfo host;
    host.localIp = "127.0.0.1";
    host.localPort = arm.port;
    host.remoteIp = hostIp;
    marl::cast_transfer::ChannelInfo adapter;
    adapter.socketType = marl::cast_transfer::SocketType::Vnet;
    adapter.localIp = "192.168.100.2";
    adapter.remoteIp = "192.168.100.1";
    adapter.remotePort = arm.port;
    arm.podReceiver = stand.pod->UdpOpen("192.168.100.1", arm.port);
    stand.pod->SetTimeouts(arm.podReceiver, std::chrono::milliseconds(200));  // a loss ends a burst's count
    Fiber::Sync(
        [&] {
          arm.host = stand.transfer->CreateChannel(host);
          arm.adapter = stand.transfer->CreateChannel(adapter);
          if (arm.host > 0 && arm.adapter > 0) stand.transfer->SetChannelForward(arm.host, arm.adapter);
          return 0;
        },
        Fiber::GetLogicExecutor(), "bench.pair");
    return arm;
  };
  const Arm told = make("127.0.0.1");
  const Arm none = make("");
  if (told.host <= 0 || told.adapter <= 0 || none.host <= 0 || none.adapter <= 0 || told.podReceiver < 0 ||
      none.podReceiver < 0) {
    state.SkipWithError("no channel pair");
    return;
  }
  const int sender = beamora::testing::LoopbackUdpSocket();
  std::vector<double> toldPps, nonePps, toldP99, noneP99;
  bool toldFirst = true;  // the order alternates, so that neither arm always runs on a warmer stack
  for (auto _ : state) {
    Measured a, b;
    if (toldFirst) a = MeasureToPod(*stand.pod, sender, told.port, told.podReceiver);
    b = MeasureToPod(*stand.pod, sender, none.port, none.podReceiver);
    if (!toldFirst) a = MeasureToPod(*stand.pod, sender, told.port, told.podReceiver);
    toldFirst = !toldFirst;
    toldPps.push_back(a.pps);
    nonePps.push_back(b.pps);
    toldP99.push_back(a.p99);
    noneP99.push_back(b.p99);
  }
  ::close(sender);
  Fiber::Sync(
      [&] {
        for (const Arm* arm : {&told, &none}) {
          stand.transfer->ReleaseChannel(arm->host);
          stand.transfer->ReleaseChannel(arm->adapter);
        }
        return 0;
      },
      Fiber::GetLogicExecutor(), "bench.release");
  for (const Arm* arm : {&told, &none}) stand.pod->Net().Close(arm->podReceiver);

  const double tp = Percentile(toldPps, 0.5), np = Percentile(nonePps, 0.5);
  const double tl = Percentile(toldP99, 0.5), nl = Percentile(noneP99, 0.5);
  state.counters["told_pps"] = tp;
  state.counters["none_pps"] = np;
  state.counters["pps_ratio"] = np > 0 ? tp / np : 0;
  state.counters["told_p99_us"] = tl;
  state.counters["none_p99_us"] = nl;
  state.counters["p99_ratio"] = nl > 0 ? tl / nl : 0;
}
BENCHMARK(BM_HostChannelToldItsHostAgainstOneThatKnowsNone)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
