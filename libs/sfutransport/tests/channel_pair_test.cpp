// Two channels with the library's own transport contexts, each on its own
// loopback socket, directly or through a lossy, delaying relay: media sent on
// one arrives once each at the other, losses are repaired, and rate
// estimates and round-trip times reach the users.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "CmInetAddr.h"
#include "CmThread.h"
#include "ExternalSocket.h"
#include "P2PChannelContext.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/net_loss.h"
#include "beamora/testing/recording_trpt.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "channel_end.h"
#include "recording_sink.h"
#include "trace_capture.h"
#include "trpt_rigs.h"

namespace {

using beamora::testing::WaitUntil;

using sfutest::End;

// Units are numbered from 0 at a and from 10000 at b, and their lengths differ too, so a payload
// delivered at the wrong end cannot pass for an expected one.
TEST(P2PChannelPair, MediaFlowsBothWaysOnceEach) {
  const uint16_t port = beamora::testing::FreePortPair();
  ASSERT_NE(0, port);
  // The two ends mirror each other's ports: each one's local port is the other's remote port.
  auto a = std::make_unique<End>(port, static_cast<uint16_t>(port + 1));
  auto b = std::make_unique<End>(static_cast<uint16_t>(port + 1), port);
  constexpr int kUnits = 400;
  for (int burst = 0; burst < kUnits / 20; ++burst) {
    ASSERT_TRUE(a->Send(burst * 20, 20, 1000));
    ASSERT_TRUE(b->Send(10000 + burst * 20, 20, 600));
    std::this_thread::yield();
  }
  EXPECT_TRUE(WaitUntil([&] { return a->Delivered() >= kUnits && b->Delivered() >= kUnits; }, std::chrono::seconds(20)))
      << "at b " << b->Delivered() << ", at a " << a->Delivered();
  EXPECT_TRUE(WaitUntil([&] { return !a->sink.Get(a->sink.estimates).empty(); }, std::chrono::seconds(5)))
      << "a rate estimate reaches the user";
  for (End* end : {a.get(), b.get()}) {
    std::map<std::string, int> seen;
    for (const auto& m : end->sink.Get(end->sink.media)) ++seen[std::string(m.begin(), m.end())];
    // What b holds was sent by a, so b is checked against a's numbers and length, and a against
    // b's.
    const int base = end == b.get() ? 0 : 10000;
    const size_t len = end == b.get() ? 1000 : 600;
    for (int i = 0; i < kUnits; ++i) EXPECT_EQ(1, seen[sfutest::Payload(base + i, len)]) << "unit " << base + i;
    // Looking up a missing unit with seen[] adds it with count 0, so this size check has to follow
    // the loop. One altered payload would leave 401 entries: 399 good, the altered one and the
    // missing one.
    EXPECT_EQ(static_cast<size_t>(kUnits), seen.size());
  }
  // Also the order in which the locals would be destructed if an ASSERT returned early: b is
  // declared after a.
  b.reset();
  a.reset();
}

// A signal longer than one reliable unit travels as fragments joined at the
// receiver into one chain; the user gets it whole, once, in order.
TEST(P2PChannelPair, SignalsLongerThanOneUnitArriveWhole) {
  // Created before the two ends so that their start-up is captured as well.
  sfutest::TraceCapture trace;
  const uint16_t port = beamora::testing::FreePortPair();
  ASSERT_NE(0, port);
  auto a = std::make_unique<End>(port, static_cast<uint16_t>(port + 1));
  auto b = std::make_unique<End>(static_cast<uint16_t>(port + 1), port);
  // Chosen around the 1280-byte fragment: 1280 just fills one, 1281 spills a single byte into a
  // second, 2561 needs three and 4000 needs four (3 * 1280 + 160). The 2-byte signal between them
  // shows that a short one keeps its place among the long ones.
  const std::vector<size_t> sizes = {1280, 1281, 2561, 2, 4000};
  std::vector<std::string> sent;
  for (size_t i = 0; i < sizes.size(); ++i) {
    sent.push_back(sfutest::Payload(static_cast<int>(i), sizes[i]));
    ASSERT_EQ(0, a->ch->SendSignal(reinterpret_cast<const unsigned char*>(sent.back().data()),
                                   static_cast<unsigned int>(sent.back().size())))
        << sizes[i];
  }
  EXPECT_TRUE(WaitUntil([&] { return b->sink.Get(b->sink.signals).size() >= sent.size(); }, std::chrono::seconds(10)))
      << "signals at b: " << b->sink.Get(b->sink.signals).size();
  const auto got = b->sink.Get(b->sink.signals);
  // Stops here on a wrong count, since the loop indexes `got` by the positions of `sent`.
  ASSERT_EQ(sent.size(), got.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i], std::string(got[i].begin(), got[i].end())) << "signal of " << sizes[i] << " bytes";
  }
  // Read while both ends are still alive, so messages from their teardown are not counted.
  EXPECT_EQ(0u, trace.Count("Assert failed"));
  b.reset();
  a.reset();
}

// The same once-each check as for video, but with one small unit per send instead of bursts of 20.
TEST(P2PChannelPair, AudioFlowsBetweenTwoAudioChannelsOnceEach) {
  const uint16_t port = beamora::testing::FreePortPair();
  ASSERT_NE(0, port);
  // The null net and the side have to be spelled out because the channel kind comes after them in
  // the parameter list.
  auto a = std::make_unique<End>(port, static_cast<uint16_t>(port + 1), nullptr, beamora::testing::NetLoss::Side::kA,
                                 p2p::CHANNEL_AUDIO);
  auto b = std::make_unique<End>(static_cast<uint16_t>(port + 1), port, nullptr, beamora::testing::NetLoss::Side::kA,
                                 p2p::CHANNEL_AUDIO);
  constexpr int kUnits = 100;
  for (int i = 0; i < kUnits; ++i) {
    ASSERT_TRUE(a->Send(i, 1, 160));
    ASSERT_TRUE(b->Send(10000 + i, 1, 120));
    std::this_thread::yield();
  }
  EXPECT_TRUE(WaitUntil([&] { return a->Delivered() >= kUnits && b->Delivered() >= kUnits; }, std::chrono::seconds(20)))
      << "at b " << b->Delivered() << ", at a " << a->Delivered();
  // Each end is checked against the other's stream: b expects units 0 to 99 of 160 bytes, a
  // expects 10000 to 10099 of 120 bytes.
  for (End* end : {a.get(), b.get()}) {
    std::map<std::string, int> seen;
    for (const auto& m : end->sink.Get(end->sink.media)) ++seen[std::string(m.begin(), m.end())];
    const int base = end == b.get() ? 0 : 10000;
    const size_t len = end == b.get() ? 160 : 120;
    for (int i = 0; i < kUnits; ++i) EXPECT_EQ(1, seen[sfutest::Payload(base + i, len)]) << "unit " << base + i;
    EXPECT_EQ(static_cast<size_t>(kUnits), seen.size());
  }
  b.reset();
  a.reset();
}

// Runs once with single losses and a longer delay, and once with losses in bursts of three and a
// shorter delay. Each row builds its own network and ends, so the fixed ports can be used again.
TEST(P2PChannelPairNetns, LossOverADelayingLinkIsRepairedAndTheRoundTripMeasured) {
  using beamora::testing::NetLoss;
  struct Row {
    double loss;
    int burst;
    int delay_ms;
  };
  for (const Row& row : {Row{0.05, 1, 40}, Row{0.05, 3, 20}}) {
    SCOPED_TRACE(::testing::Message() << row.loss << " in bursts of " << row.burst << ", " << row.delay_ms << " ms");
    // The library's threads start here, outside the namespaces.
    ASSERT_NE(nullptr, CCmThreadManager::Instance()->GetThread(CCmThreadManager::TT_NETWORK));
    constexpr uint16_t port = 40210;
    std::string why;
    auto net = NetLoss::Create(5, &why);
    if (!net) BEAMORA_FIXTURE_UNAVAILABLE(why);
    beamora::testing::LinkImpairment link;
    link.loss = row.loss;
    link.burst = row.burst;
    link.delay = std::chrono::milliseconds(row.delay_ms);
    net->SetBoth(link);
    auto a = std::make_unique<End>(port, static_cast<uint16_t>(port + 1), net.get(), NetLoss::Side::kA);
    auto b = std::make_unique<End>(static_cast<uint16_t>(port + 1), port, net.get(), NetLoss::Side::kB);
    constexpr int kUnits = 800;
    for (int sent = 0; sent < kUnits; sent += 20) {
      ASSERT_TRUE(a->Send(sent, 20, 1000));
      // Keeps the sender from running far ahead of the receiver: after the batch starting at 200
      // it waits for 140 deliveries, which leaves at most 80 units outstanding. The result is
      // ignored on purpose of pacing only; a stalled link costs 2 seconds per batch and the checks
      // below decide.
      WaitUntil([&] { return static_cast<int>(b->Delivered()) + 60 >= sent; }, std::chrono::seconds(2));
    }
    EXPECT_TRUE(WaitUntil([&] { return b->Delivered() >= kUnits - 1; }, std::chrono::seconds(15)));
    std::map<std::string, int> seen;
    for (const auto& m : b->sink.Get(b->sink.media)) ++seen[std::string(m.begin(), m.end())];
    // Iterates over what arrived instead of looking units up, so a lost unit adds no zero entry
    // that would inflate the size check below.
    for (const auto& [unit, count] : seen) EXPECT_EQ(1, count) << "a unit delivered twice";
    // A loss before anything arrived cannot be asked for: the very first unit may stay lost.
    EXPECT_GE(seen.size(), static_cast<size_t>(kUnits - 1));
    // Without a drop on a's side the test would pass without having exercised any repair.
    EXPECT_GT(net->GetStats(NetLoss::Side::kA).dropped, 0u) << "the relay dropped nothing";
    p2p::NetStatistics last;
    EXPECT_TRUE(WaitUntil(
        [&] {
          const auto stats = a->sink.Get(a->sink.sendStats);
          // A round trip of 0 is taken as not measured yet, so polling goes on until a report
          // carries a value.
          if (stats.empty() || stats.back().rtt == 0) return false;
          last = stats.back();
          return true;
        },
        std::chrono::seconds(5)));
    // The delay applies in both directions. At 40 ms each way 65 to 95 ms is accepted, at 20 ms
    // each way 25 to 55 ms.
    EXPECT_NEAR(2 * row.delay_ms, static_cast<int>(last.rtt), 15) << "twice the one-way delay";
    EXPECT_FALSE(a->sink.Get(a->sink.estimates).empty());
    // Both ends were given a raw pointer to the network, so they go before `net` leaves scope at
    // the end of the iteration.
    b.reset();
    a.reset();
  }
}

// Cooperative content between two channels of kind 4: every unit arrives
// once and in the order it was sent.
TEST(P2PChannelPair, CooperativeContentArrivesOnceAndInOrder) {
  const uint16_t port = beamora::testing::FreePortPair();
  ASSERT_NE(0, port);
  auto a = std::make_unique<End>(port, static_cast<uint16_t>(port + 1), nullptr, beamora::testing::NetLoss::Side::kA,
                                 p2p::CHANNEL_COOP);
  auto b = std::make_unique<End>(static_cast<uint16_t>(port + 1), port, nullptr, beamora::testing::NetLoss::Side::kA,
                                 p2p::CHANNEL_COOP);
  constexpr int kUnits = 500;
  for (int sent = 0; sent < kUnits; sent += 20) {
    ASSERT_TRUE(a->Send(sent, 20, 1000));
    // Bounds the backlog: after the batch starting at 480 it waits for 380 deliveries, so at most
    // 120 units are outstanding.
    WaitUntil([&] { return static_cast<int>(b->Delivered()) + 100 >= sent; }, std::chrono::seconds(2));
  }
  ASSERT_TRUE(WaitUntil([&] { return b->Delivered() >= kUnits; }, std::chrono::seconds(20)))
      << "delivered " << b->Delivered();
  const auto delivered = b->sink.Get(b->sink.media);
  // The wait above accepts more than 500, so a duplicate shows here; equality also keeps the
  // indexing below in range.
  ASSERT_EQ(delivered.size(), static_cast<size_t>(kUnits)) << "each unit once";
  // Compares by position rather than counting in a map as the video tests do, because order
  // matters here: two swapped units would fail at both places.
  for (int i = 0; i < kUnits; ++i) {
    EXPECT_EQ(std::string(delivered[static_cast<size_t>(i)].begin(), delivered[static_cast<size_t>(i)].end()),
              sfutest::Payload(i, 1000))
        << "unit " << i << " out of order";
  }
  b.reset();
  a.reset();
}

// The same over a link losing 10 %: held units are handed on once their gap
// is repaired, still once each and in order.
TEST(P2PChannelPairNetns, CooperativeContentOverALossyLinkArrivesOnceAndInOrder) {
  using beamora::testing::NetLoss;
  ASSERT_NE(nullptr, CCmThreadManager::Instance()->GetThread(CCmThreadManager::TT_NETWORK));
  constexpr uint16_t port = 40230;
  std::string why;
  auto net = NetLoss::Create(5, &why);
  if (!net) BEAMORA_FIXTURE_UNAVAILABLE(why);
  beamora::testing::LinkImpairment link;
  link.loss = 0.10;
  link.delay = std::chrono::milliseconds(10);
  net->SetBoth(link);
  auto a = std::make_unique<End>(port, static_cast<uint16_t>(port + 1), net.get(), NetLoss::Side::kA, p2p::CHANNEL_COOP);
  auto b = std::make_unique<End>(static_cast<uint16_t>(port + 1), port, net.get(), NetLoss::Side::kB, p2p::CHANNEL_COOP);
  constexpr int kUnits = 500;
  for (int sent = 0; sent < kUnits; sent += 20) {
    ASSERT_TRUE(a->Send(sent, 20, 1000));
    WaitUntil([&] { return static_cast<int>(b->Delivered()) + 100 >= sent; }, std::chrono::seconds(2));
  }
  // All 500 units are required, with no allowance for a lost first unit as in the video test over
  // a lossy link.
  ASSERT_TRUE(WaitUntil([&] { return b->Delivered() >= kUnits; }, std::chrono::seconds(30)))
      << "delivered " << b->Delivered();
  const auto delivered = b->sink.Get(b->sink.media);
  ASSERT_EQ(delivered.size(), static_cast<size_t>(kUnits)) << "each unit once";
  for (int i = 0; i < kUnits; ++i) {
    EXPECT_EQ(std::string(delivered[static_cast<size_t>(i)].begin(), delivered[static_cast<size_t>(i)].end()),
              sfutest::Payload(i, 1000))
        << "unit " << i << " out of order";
  }
  // Shows that the order above was kept across real losses.
  EXPECT_GT(net->GetStats(NetLoss::Side::kA).dropped, 0u) << "the relay dropped nothing";
  b.reset();
  a.reset();
}

// A sender of three temporal layers (priority = layer) at 12 Mbit/s into an
// 8 Mbit/s link: the base layer arrives whole, the top layer is given up
// first, the estimate falls below the link, and key-frame requests cross.
TEST(P2PChannelPairNetns, ThreeLayersIntoANarrowLinkKeepTheBaseLayer) {
  using beamora::testing::NetLoss;
  ASSERT_NE(nullptr, CCmThreadManager::Instance()->GetThread(CCmThreadManager::TT_NETWORK));
  constexpr uint16_t port = 40230;
  std::string why;
  auto net = NetLoss::Create(9, &why);
  if (!net) BEAMORA_FIXTURE_UNAVAILABLE(why);
  beamora::testing::LinkImpairment link;
  link.delay = std::chrono::milliseconds(20);
  net->SetBoth(link);
  // Only a's direction is narrowed; b's signal to a does not compete for the 8 Mbit/s.
  ASSERT_TRUE(net->SetRate(NetLoss::Side::kA, 8000000, std::chrono::milliseconds(200), &why)) << why;
  auto a = std::make_unique<End>(port, static_cast<uint16_t>(port + 1), net.get(), NetLoss::Side::kA);
  auto b = std::make_unique<End>(static_cast<uint16_t>(port + 1), port, net.get(), NetLoss::Side::kB);
  // Repeats 0, 2, 1, 2 over four units, so a quarter is base, a quarter layer 1 and half layer 2.
  // Of 12 Mbit/s that is 3, 3 and 6: the two lower layers fit into 8 Mbit/s together, all three do
  // not.
  auto layer = [](int i) { return i % 4 == 0 ? 0 : (i % 2 ? 2 : 1); };
  constexpr int kPerTick = 15;  // 1000-byte units every 10 ms: 12 Mbit/s
  constexpr int kTicks = 800;
  auto next = std::chrono::steady_clock::now();
  int sent = 0;
  for (int tick = 0; tick < kTicks; ++tick) {
    // `sent` runs on across ticks, so every unit has its own number; 15 is not a multiple of 4, so
    // successive frames begin at different places in the layer pattern.
    for (int j = 0; j < kPerTick; ++j, ++sent) {
      const std::string p = sfutest::Payload(sent, 1000);
      p2p::MediaAttribute attr;
      attr.priority = static_cast<uint32_t>(layer(sent));
      // All units of one tick form a frame: they share a timestamp, and only the last has
      // `frameend` set.
      attr.timestamp = static_cast<uint32_t>(tick);
      attr.frameend = j == kPerTick - 1;
      ASSERT_EQ(0, a->ch->SendMedia(reinterpret_cast<const unsigned char*>(p.data()), 1000, attr));
    }
    // A real-time source: the next frame is due 10 ms after this one.
    next += std::chrono::milliseconds(10);
    // Sleeping until an absolute time keeps the average rate: a tick that ran late is followed by
    // a shorter sleep instead of shifting the whole schedule.
    std::this_thread::sleep_until(next);
  }
  const unsigned char keyframe[2] = {1, 0};
  EXPECT_EQ(0, a->ch->SendSignal(keyframe, 2));
  EXPECT_EQ(0, b->ch->SendSignal(keyframe, 2));
  // Delivery has settled once nothing new arrived for 500 ms.
  size_t last = 0;
  auto changed = std::chrono::steady_clock::now();
  WaitUntil(
      [&] {
        const size_t count = b->Delivered();
        // Each new delivery restarts the 500 ms quiet period. If nothing ever arrives the count
        // stays 0 and the wait can still end; the layer checks then fail.
        if (count != last) {
          last = count;
          changed = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - changed > std::chrono::milliseconds(500) &&
               !a->sink.Get(a->sink.signals).empty() && !b->sink.Get(b->sink.signals).empty();
      },
      std::chrono::seconds(15));
  std::map<int, int> seen;  // unit number -> copies
  for (const auto& m : b->sink.Get(b->sink.media)) {
    ASSERT_GE(m.size(), 4u);
    // The payload starts with the unit number in little-endian order: 2c 01 00 00 is unit 300. The
    // size check above keeps these four reads in range.
    ++seen[m[0] | (m[1] << 8) | (m[2] << 16) | (m[3] << 24)];
  }
  int per_layer[3] = {0, 0, 0}, total[3] = {0, 0, 0};
  for (int i = 0; i < sent; ++i) {
    ++total[layer(i)];
    EXPECT_LE(seen[i], 1) << "unit " << i << " twice";
    // Counts a unit at most once, so a duplicate cannot raise a layer's share.
    per_layer[layer(i)] += seen[i] ? 1 : 0;
  }
  std::printf("delivered: base %d/%d, layer 1 %d/%d, layer 2 %d/%d\n", per_layer[0], total[0], per_layer[1], total[1],
              per_layer[2], total[2]);
  // One base unit may be missing, since unit 0 belongs to this layer and a loss before anything
  // arrived cannot be asked for.
  EXPECT_GE(per_layer[0], total[0] - 1) << "the base layer arrives whole";
  EXPECT_LT(per_layer[2], total[2]) << "the link cannot carry everything";
  // Compares shares, not counts, because layer 2 has twice as many units: 2400 of 6000 (0.4) is
  // less than 2700 of 3000 (0.9), as required.
  EXPECT_LE(static_cast<double>(per_layer[2]) / total[2], static_cast<double>(per_layer[1]) / total[1])
      << "the top layer goes first";
  // Starting from the maximum makes the check below fail when no estimate qualifies.
  uint32_t lowest = UINT32_MAX;
  for (const auto& e : a->sink.Get(a->sink.estimates)) {
    if (e.indication != 4) lowest = std::min(lowest, e.bps);
  }
  EXPECT_LT(lowest, 8000000u) << "the estimate falls below the link";
  // Exactly one signal at each end: the request sent by the other one.
  EXPECT_EQ((std::vector<sfutest::Bytes>{{1, 0}}), a->sink.Get(a->sink.signals));
  EXPECT_EQ((std::vector<sfutest::Bytes>{{1, 0}}), b->sink.Get(b->sink.signals));
  b.reset();
  a.reset();
}

}  // namespace
