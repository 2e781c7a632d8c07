#include "beamora/testing/net_loss.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"

namespace beamora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Side = NetLoss::Side;

struct Probe {
  uint32_t sequence;
  int64_t sentNs;
};

struct Arrival {
  uint32_t sequence;
  std::chrono::nanoseconds latency;
  size_t bytes;
  Clock::time_point at;
};

// A sender on side A and a receiver on side B.
class Endpoints {
 public:
  // The namespace form: A sends to B's socket across the devices.
  explicit Endpoints(const NetLoss& net) : m_from(net.UdpSocket(Side::kA)), m_to(net.UdpSocket(Side::kB)) {
    socklen_t length = sizeof m_target;
    if (m_to >= 0) getsockname(m_to, reinterpret_cast<sockaddr*>(&m_target), &length);
  }
  // The loopback form: sockets on 127.0.0.1; A sends to its relay port once
  // the forwarder exists (Relay).
  Endpoints() : m_from(LoopbackUdpSocket(0, &m_fromPort)), m_to(LoopbackUdpSocket(0, &m_toPort)) {
    // As large as UdpSocket's: bursts of released probes must not overflow it.
    const int buffer = 8 << 20;
    for (int fd : {m_from, m_to}) {
      if (fd < 0) continue;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
      setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    }
  }
  void Relay(const NetLoss& net) {
    m_target.sin_family = AF_INET;
    m_target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_target.sin_port = htons(net.RelayPort(Side::kA));
  }
  uint16_t FromPort() const { return m_fromPort; }
  uint16_t ToPort() const { return m_toPort; }
  ~Endpoints() {
    if (m_receiver.joinable()) m_receiver.join();
    if (m_from >= 0) ::close(m_from);
    if (m_to >= 0) ::close(m_to);
  }
  bool Ok() const { return m_from >= 0 && m_to >= 0; }

  // Sends probe `sequence` padded to `size` bytes; false when the kernel
  // refused it (a full rate-limit queue).
  bool Send(uint32_t sequence, size_t size = sizeof(Probe)) {
    std::vector<uint8_t> bytes(std::max(size, sizeof(Probe)));
    const Probe probe{sequence, Clock::now().time_since_epoch().count()};
    std::memcpy(bytes.data(), &probe, sizeof probe);
    return ::sendto(m_from, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&m_target),
                    sizeof m_target) == static_cast<ssize_t>(bytes.size());
  }

  // Collects arrivals until `count` came or none came for `quiet`.
  std::vector<Arrival> Receive(size_t count, std::chrono::milliseconds quiet) {
    std::vector<Arrival> out;
    std::vector<uint8_t> buffer(65536);
    while (out.size() < count) {
      pollfd fd{m_to, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(quiet.count())) <= 0) break;
      const ssize_t n = ::recv(m_to, buffer.data(), buffer.size(), 0);
      if (n < static_cast<ssize_t>(sizeof(Probe))) continue;
      Probe probe;
      std::memcpy(&probe, buffer.data(), sizeof probe);
      const Clock::time_point now = Clock::now();
      out.push_back({probe.sequence, now.time_since_epoch() - std::chrono::nanoseconds(probe.sentNs),
                     static_cast<size_t>(n), now});
    }
    return out;
  }

  // Receive on a thread of its own while the caller sends.
  void StartReceiving(size_t count, std::chrono::milliseconds quiet) {
    m_receiver = std::thread([this, count, quiet] { m_arrivals = Receive(count, quiet); });
  }
  std::vector<Arrival> Arrivals() {
    if (m_receiver.joinable()) m_receiver.join();
    return m_arrivals;
  }

 private:
  uint16_t m_fromPort = 0, m_toPort = 0;
  int m_from;
  int m_to;
  sockaddr_in m_target{};
  std::thread m_receiver;
  std::vector<Arrival> m_arrivals;
};

#define REQUIRE_NET(net, seed)                              \
  std::string why_;                                         \
  auto net = NetLoss::Create(seed, &why_);                  \
  if (!net) BEAMORA_FIXTURE_UNAVAILABLE(why_);              \
  Endpoints ends(*net);                                     \
  ASSERT_TRUE(ends.Ok())

// The loopback form needs no fixture: failing to make it is a fault.
#define REQUIRE_LOOPBACK_NET(net, seed)                                     \
  std::string why_;                                                         \
  Endpoints ends;                                                           \
  ASSERT_TRUE(ends.Ok());                                                   \
  auto net = NetLoss::CreateLoopback(seed, ends.FromPort(), ends.ToPort(), &why_); \
  ASSERT_TRUE(net) << why_;                                                 \
  ends.Relay(*net)

// Sends `count` probes, pacing on the forwarder so that no packet is lost
// in front of it.
void SendPaced(NetLoss& net, Endpoints& ends, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_TRUE(ends.Send(i));
    if (i % 50 == 49) {
      ASSERT_TRUE(net.WaitForPackets(Side::kA, i + 1, 2s));
    }
  }
}

struct ImpairmentCase {
  const char* name;
  LinkImpairment impairment;
  double lossLow, lossHigh;     // delivered share must show this loss
  bool expectReordering;
};

// Runs of lost probes: their mean length.
double MeanLossRun(const std::vector<Arrival>& arrivals) {
  size_t runs = 0, lost = 0;
  for (size_t i = 1; i < arrivals.size(); ++i) {
    if (arrivals[i].sequence > arrivals[i - 1].sequence + 1) {
      ++runs;
      lost += arrivals[i].sequence - arrivals[i - 1].sequence - 1;
    }
  }
  return runs == 0 ? 0 : static_cast<double>(lost) / static_cast<double>(runs);
}

void CheckImpairment(NetLoss& net, Endpoints& ends, const ImpairmentCase& c) {
  net.Set(Side::kA, c.impairment);
  constexpr uint32_t kCount = 2000;
  ends.StartReceiving(kCount, 300ms);
  SendPaced(net, ends, kCount);
  const auto arrivals = ends.Arrivals();

  const double loss = 1.0 - static_cast<double>(arrivals.size()) / kCount;
  EXPECT_GE(loss, c.lossLow);
  EXPECT_LE(loss, c.lossHigh);
  // The forwarder counts a packet once its write returned, which may be
  // after the receiver has it.
  EXPECT_TRUE(WaitUntil([&] {
    const NetLoss::Stats settled = net.GetStats(Side::kA);
    return settled.packets >= kCount && settled.dropped + settled.forwarded >= settled.packets;
  }, 2s));
  const NetLoss::Stats stats = net.GetStats(Side::kA);
  EXPECT_EQ(stats.packets, kCount);
  EXPECT_EQ(stats.forwarded, arrivals.size());
  EXPECT_EQ(stats.dropped + stats.forwarded, stats.packets);
  EXPECT_EQ(net.GetStats(Side::kB).packets, 0u) << "nothing travels the other way";
  if (c.impairment.burst > 1) {
    EXPECT_NEAR(MeanLossRun(arrivals), c.impairment.burst, 1.0);
  }

  size_t overtaken = 0;
  for (size_t i = 1; i < arrivals.size(); ++i) overtaken += arrivals[i].sequence < arrivals[i - 1].sequence;
  if (c.expectReordering) {
    EXPECT_GT(overtaken, 0u);
  } else {
    EXPECT_EQ(overtaken, 0u);
  }
  const auto low = c.impairment.delay - c.impairment.jitter;
  const auto high = c.impairment.delay + c.impairment.jitter;
  for (const Arrival& a : arrivals) ASSERT_GE(a.latency, low) << "probe " << a.sequence;
  if (!arrivals.empty()) {
    // What the forwarder scheduled stays within the delay and its jitter (in
    // order, a packet waits for the one before it, which was due no later).
    EXPECT_GE(stats.heldLeast, low);
    EXPECT_LE(stats.heldMost, high);
    std::vector<std::chrono::nanoseconds> latencies;
    for (const Arrival& a : arrivals) latencies.push_back(a.latency);
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    // The forwarder wakes for its releases: how late depends on the machine's
    // load alone, far below this bound.
    EXPECT_LT(latencies[latencies.size() / 2], high + 100ms);
  }
}

class NetLossImpairmentTest : public ::testing::TestWithParam<ImpairmentCase> {};

TEST_P(NetLossImpairmentTest, DeliversWithTheConfiguredLossDelayAndOrder) {
  REQUIRE_NET(net, 7);
  CheckImpairment(*net, ends, GetParam());
}

// The same forwarder between two loopback ports.
TEST_P(NetLossImpairmentTest, LoopbackFormDeliversWithTheConfiguredLossDelayAndOrder) {
  REQUIRE_LOOPBACK_NET(net, 7);
  CheckImpairment(*net, ends, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetLossImpairmentTest,
    ::testing::Values(ImpairmentCase{"Clean", {}, 0.0, 0.0, false},
                      ImpairmentCase{"TenPercent", {.loss = 0.10}, 0.08, 0.12, false},
                      ImpairmentCase{"ThirtyPercent", {.loss = 0.30}, 0.27, 0.33, false},
                      ImpairmentCase{"DelayedInOrder", {.delay = 20ms, .jitter = 5ms}, 0.0, 0.0, false},
                      ImpairmentCase{"DelayedReordered", {.loss = 0.05, .delay = 20ms, .jitter = 5ms, .reorder = true},
                                     0.03, 0.07, true},
                      ImpairmentCase{"TwentyPercentInBursts", {.loss = 0.20, .burst = 4}, 0.16, 0.24, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetLossTest, CutDropsEverythingUntilTheLinkIsBack) {
  REQUIRE_NET(net, 1);
  net->Set(Side::kA, {.cut = true});
  SendPaced(*net, ends, 100);
  ASSERT_TRUE(net->WaitForPackets(Side::kA, 100, 2s));
  EXPECT_TRUE(ends.Receive(1, 200ms).empty());
  net->Set(Side::kA, {});
  ends.StartReceiving(100, 1s);
  SendPaced(*net, ends, 100);
  EXPECT_EQ(ends.Arrivals().size(), 100u);
}

TEST(NetLossTest, RateLimitHoldsTheThroughput) {
  REQUIRE_NET(net, 2);
  constexpr int64_t kRate = 3'000'000;
  ASSERT_TRUE(net->SetRate(Side::kA, kRate, 100ms, &why_)) << why_;
  // The sender keeps about 20 packets in the limiter's queue, so the link
  // runs at the limit for 400 packets (about 1.3 s).
  constexpr uint32_t kCount = 400;
  ends.StartReceiving(kCount, 500ms);
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_TRUE(ends.Send(i, 1200));
    if (i >= 20) {
      ASSERT_TRUE(net->WaitForPackets(Side::kA, i - 20, 2s));
    }
  }
  const auto arrivals = ends.Arrivals();
  ASSERT_EQ(arrivals.size(), kCount);
  size_t bytes = 0;
  for (size_t i = 1; i < arrivals.size(); ++i) bytes += arrivals[i].bytes + 28;
  const double seconds = std::chrono::duration<double>(arrivals.back().at - arrivals.front().at).count();
  const double rate = static_cast<double>(bytes) * 8 / seconds;
  EXPECT_GT(rate, 0.85 * kRate);
  EXPECT_LT(rate, 1.1 * kRate);

  ASSERT_TRUE(net->SetRate(Side::kA, 0, 0ms, &why_));
  ends.StartReceiving(200, 1s);
  SendPaced(*net, ends, 200);
  EXPECT_EQ(ends.Arrivals().size(), 200u) << "the limit is gone";
}

TEST(NetLossTest, DestructorDeletesTheNamespaces) {
  std::string why;
  auto net = NetLoss::Create(3, &why);
  if (!net) BEAMORA_FIXTURE_UNAVAILABLE(why);
  const std::string a = net->Namespace(Side::kA);
  const std::string b = net->Namespace(Side::kB);
  ASSERT_NE(a, b);
  EXPECT_TRUE(std::filesystem::exists("/run/netns/" + a));
  net.reset();
  EXPECT_FALSE(std::filesystem::exists("/run/netns/" + a));
  EXPECT_FALSE(std::filesystem::exists("/run/netns/" + b));
}

}  // namespace
}  // namespace beamora::testing
