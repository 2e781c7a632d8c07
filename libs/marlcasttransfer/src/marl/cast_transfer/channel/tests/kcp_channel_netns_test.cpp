// KCP channels in two network namespaces joined by the loss fixture: loss,
// 20 ± 5 ms each way, a 20 Mbit/s rate limit and a cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/net_loss.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/cast_transfer/channel/kcp_channel.h"

namespace marl::cast_transfer::channel {
namespace {

using namespace std::chrono_literals;
using beamora::testing::LinkImpairment;
using beamora::testing::NetLoss;
using Clock = std::chrono::steady_clock;

constexpr size_t kMessageSize = 4000;
constexpr int64_t kRate = 20'000'000;

// What one channel received and reported, for waits with a limit.
class Received {
 public:
  explicit Received(TransportSignals& signals) {
    m_connections.push_back(signals.onRecvData.Connect([this](int id, const std::vector<int8_t>& data) {
      std::lock_guard lock(m_mutex);
      if (id != kReceiver) return;
      uint32_t index = 0;
      std::memcpy(&index, data.data(), sizeof index);
      if (data.size() != kMessageSize || index != m_count || static_cast<uint8_t>(data.back()) != (index & 0xFF)) {
        m_inOrder = false;
      }
      ++m_count;
      m_changed.notify_all();
    }));
    m_connections.push_back(signals.onConnectStatusChanged.Connect(
        [this](int id, ConnectStatus status) {
          std::lock_guard lock(m_mutex);
          m_states.emplace_back(id, status);
          m_changed.notify_all();
        },
        m_executor, "test.onConnectStatusChanged"));
  }
  ~Received() {
    for (auto& connection : m_connections) connection.Disconnect();
    m_executor->Stop();
  }
  std::vector<std::pair<int, ConnectStatus>> States() {
    std::lock_guard lock(m_mutex);
    return m_states;
  }
  template <typename Done>
  bool WaitUntil(Done done, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return done(*this); });
  }

  static constexpr int kSender = 31;
  static constexpr int kReceiver = 32;
  // Guarded by the mutex; read inside WaitUntil's predicate.
  uint32_t m_count = 0;
  bool m_inOrder = true;
  std::vector<std::pair<int, ConnectStatus>> m_states;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> m_executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("kcpnetns", 1);
  std::vector<marl::base::threading::SignalConnection> m_connections;
};

std::vector<int8_t> Numbered(uint32_t index) {
  std::vector<int8_t> m(kMessageSize, static_cast<int8_t>(index & 0xFF));
  std::memcpy(m.data(), &index, sizeof index);
  return m;
}

struct LossCase {
  const char* name;
  double loss;
  bool reorder;
  uint32_t messages;
};

class KcpChannelNetnsTest : public ::testing::TestWithParam<LossCase> {};

// Every message arrives once and in order; loss alone finds no dead link; a
// cut longer than the dead-link time is logged as a dead link, and its end
// once the path is back; no status is raised.
TEST_P(KcpChannelNetnsTest, DeliversThroughLossAndReportsACut) {
  const LossCase& c = GetParam();
  std::string why;
  auto net = NetLoss::Create(7, &why);
  if (!net) BEAMORA_FIXTURE_UNAVAILABLE("loss fixture: " + why);
  LinkImpairment impairment;
  impairment.loss = c.loss;
  impairment.delay = 20ms;
  impairment.jitter = 5ms;
  impairment.reorder = c.reorder;
  net->SetBoth(impairment);
  std::string error;
  ASSERT_TRUE(net->SetRate(NetLoss::Side::kA, kRate, 100ms, &error)) << error;
  ASSERT_TRUE(net->SetRate(NetLoss::Side::kB, kRate, 100ms, &error)) << error;

  TransportSignals signals;
  Received received(signals);
  beamora::testing::LogCapture log;
  const std::string dead = "channelId:" + std::to_string(Received::kSender) + " KCP link dead";
  const std::string alive = "channelId:" + std::to_string(Received::kSender) + " KCP link alive again";
  kcp::KcpOptions options;
  options.deadLinkMs = 2000;
  auto info = [](NetLoss::Side side) {
    ChannelInfo i;
    i.localIp = NetLoss::Address(side);
    i.enableKcp = true;
    i.kcpConv = 4242;
    return i;
  };
  KcpChannel sender(ChannelContext{Received::kSender, &signals, nullptr}, info(NetLoss::Side::kA), options);
  KcpChannel receiver(ChannelContext{Received::kReceiver, &signals, nullptr}, info(NetLoss::Side::kB), options);
  bool started = false;
  ASSERT_TRUE(net->RunIn(NetLoss::Side::kA, [&] { started = sender.Start(&error); }));
  ASSERT_TRUE(started) << error;
  ASSERT_TRUE(net->RunIn(NetLoss::Side::kB, [&] { started = receiver.Start(&error); }));
  ASSERT_TRUE(started) << error;
  sender.SetRemoteAddr(NetLoss::Address(NetLoss::Side::kB), receiver.GetLocalNetworkInfo().port);
  receiver.SetRemoteAddr(NetLoss::Address(NetLoss::Side::kA), sender.GetLocalNetworkInfo().port);

  // Offers as fast as the send queue takes; a refusal waits for progress.
  uint32_t sent = 0;
  auto offer = [&](uint32_t upTo, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (sent < upTo && Clock::now() < end) {
      if (sender.SendData(Numbered(sent))) {
        ++sent;
        continue;
      }
      const uint32_t before = sent;
      received.WaitUntil([&](const Received& r) { return r.m_count + 64 > before; }, 50ms);
    }
  };
  const auto start = Clock::now();
  offer(c.messages, 60s);
  ASSERT_EQ(sent, c.messages);
  ASSERT_TRUE(received.WaitUntil([&](const Received& r) { return r.m_count >= c.messages; }, 30s));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double ratio = c.messages * kMessageSize * 8.0 / seconds / (kRate * (1 - c.loss));
  const NetLoss::Stats stats = net->GetStats(NetLoss::Side::kA);
  std::printf("KCP channel over the loss fixture at %.0f%% loss%s: %u messages in %.2f s, %.3f of (1-p)·link; "
              "forwarder %lu packets, %lu dropped\n",
              c.loss * 100, c.reorder ? " with reordering" : "", c.messages, seconds, ratio,
              static_cast<unsigned long>(stats.packets), static_cast<unsigned long>(stats.dropped));
  EXPECT_FALSE(log.Contains("KCP link dead")) << "loss alone made the link dead";

  impairment.cut = true;
  net->SetBoth(impairment);
  ASSERT_TRUE(sender.SendData(Numbered(sent++)));
  EXPECT_TRUE(log.WaitFor(dead, 10s));
  impairment.cut = false;
  net->SetBoth(impairment);
  EXPECT_TRUE(log.WaitFor(alive, 60s));
  EXPECT_TRUE(received.WaitUntil([&](const Received& r) { return r.m_count == sent; }, 60s));
  sender.Stop();
  receiver.Stop();

  EXPECT_TRUE(received.States().empty());
  EXPECT_TRUE(received.WaitUntil([&](const Received& r) { return r.m_inOrder && r.m_count == sent; }, 0ms));
}

INSTANTIATE_TEST_SUITE_P(Loss, KcpChannelNetnsTest,
                         ::testing::Values(LossCase{"clean", 0.0, false, 3000}, LossCase{"p10", 0.1, false, 3000}, LossCase{"p10Reordered", 0.1, true, 3000},
                                           LossCase{"p30Reordered", 0.3, true, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marl::cast_transfer::channel
