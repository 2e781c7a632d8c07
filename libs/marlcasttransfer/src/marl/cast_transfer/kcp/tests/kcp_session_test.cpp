#include "marl/cast_transfer/kcp/kcp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "marl/cast_transfer/kcp/tests/simulated_link.h"

namespace marl::cast_transfer::kcp {
namespace {

std::vector<uint8_t> Message(uint32_t index, size_t size) {
  std::vector<uint8_t> m(size);
  for (size_t i = 0; i < size; ++i) m[i] = static_cast<uint8_t>(index * 31 + i * 7);
  if (size >= 4) {
    for (int b = 0; b < 4; ++b) m[b] = static_cast<uint8_t>(index >> (8 * b));
  }
  return m;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// One segment as the peer would write it.
std::vector<uint8_t> Segment(uint32_t conv, Command cmd, uint8_t frg, uint16_t wnd, uint32_t ts, uint32_t sn,
                             uint32_t una, const std::vector<uint8_t>& data = {}) {
  std::vector<uint8_t> s(kSegmentHeaderSize + data.size());
  Put32(&s[0], conv);
  s[4] = static_cast<uint8_t>(cmd);
  s[5] = frg;
  s[6] = static_cast<uint8_t>(wnd);
  s[7] = static_cast<uint8_t>(wnd >> 8);
  Put32(&s[8], ts);
  Put32(&s[12], sn);
  Put32(&s[16], una);
  Put32(&s[20], static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), s.begin() + kSegmentHeaderSize);
  return s;
}

// The data segments' sequence numbers in a datagram.
std::vector<uint32_t> PushedSns(const uint8_t* data, size_t size) {
  std::vector<uint32_t> sns;
  for (size_t pos = 0; pos + kSegmentHeaderSize <= size;) {
    if (data[pos + 4] == static_cast<uint8_t>(Command::kPush)) sns.push_back(Get32(data + pos + 12));
    pos += kSegmentHeaderSize + Get32(data + pos + 20);
  }
  return sns;
}

// Two sessions joined by a simulated link, driven millisecond by
// millisecond. Like the channel, a session acknowledges at once after input.
struct Conversation {
  explicit Conversation(const LinkProfile& profile, const KcpOptions& options = {}, uint32_t seed = 1234,
                        uint32_t convA = 7, uint32_t convB = 7)
      : link(profile, seed),
        a(convA, [this](const uint8_t* d, size_t n) { link.Send(1, d, n); }, options),
        b(convB, [this](const uint8_t* d, size_t n) { link.Send(0, d, n); }, options) {}

  KcpSession& Of(int i) { return i == 0 ? a : b; }

  // `each(nowMs)` runs every millisecond before the sessions are driven;
  // `received(side, message)` gets every complete message.
  template <typename Each, typename Received>
  void Run(uint32_t ms, Each each, Received received) {
    for (uint32_t i = 0; i < ms; ++i) {
      each(link.NowMs());
      a.Update(link.NowMs());
      b.Update(link.NowMs());
      bool input[2] = {false, false};
      link.Advance(1000, [&](int to, const std::vector<uint8_t>& d) {
        EXPECT_EQ(Of(to).Input(d.data(), d.size()), KcpSession::kOk);
        input[to] = true;
      });
      for (int s = 0; s < 2; ++s) {
        if (!input[s]) continue;
        while (auto m = Of(s).Receive()) received(s, *m);
        Of(s).Flush();
      }
    }
  }

  SimulatedLink link;
  KcpSession a;
  KcpSession b;
};

struct LinkCase {
  const char* name;
  LinkProfile profile;
  bool congestionControl;
};

class KcpLinkTest : public ::testing::TestWithParam<LinkCase> {};

// Both directions carry messages of mixed sizes, several of them split into
// many fragments; each side must see every message of the other exactly once
// and in order.
TEST_P(KcpLinkTest, EveryMessageOnceInOrderBothWays) {
  const LinkCase& c = GetParam();
  KcpOptions options;
  options.congestionControl = c.congestionControl;
  Conversation conv(c.profile, options);

  const uint32_t kMessages = 300;
  const size_t sizes[] = {1, 10, 1376, 1377, 5000, 40000, 0, 700};
  uint32_t sent[2] = {0, 0};
  uint32_t received[2] = {0, 0};
  bool ok = true;
  bool dead = false;
  for (int round = 0; round < 600 && (received[0] < kMessages || received[1] < kMessages); ++round) {
    conv.Run(
        1000,
        [&](uint32_t) {
          for (int s = 0; s < 2; ++s) {
            while (sent[s] < kMessages && conv.Of(s).WaitingSegments() < 256) {
              auto m = Message(sent[s], sizes[sent[s] % std::size(sizes)]);
              ASSERT_EQ(conv.Of(s).Send(m.data(), m.size()), KcpSession::kOk);
              ++sent[s];
            }
            dead = dead || conv.Of(s).IsDeadLink();
          }
        },
        [&](int s, const std::vector<uint8_t>& m) {
          uint32_t index = received[s]++;
          if (m != Message(index, sizes[index % std::size(sizes)])) ok = false;
        });
  }
  EXPECT_TRUE(ok) << "a message arrived changed, twice or out of order";
  EXPECT_FALSE(dead) << "loss alone made the link dead";
  EXPECT_EQ(received[0], kMessages);
  EXPECT_EQ(received[1], kMessages);
  EXPECT_FALSE(conv.a.Receive().has_value());
  EXPECT_FALSE(conv.b.Receive().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Links, KcpLinkTest,
    ::testing::Values(LinkCase{"clean", {0.0, 5, 0, false}, false},
                      LinkCase{"loss20reorder", {0.2, 32, 27, true}, false},
                      LinkCase{"loss20reorderCwnd", {0.2, 32, 27, true}, true},
                      LinkCase{"loss40", {0.4, 15, 14, true}, false},
                      LinkCase{"loss10bottleneck", {0.1, 20, 5, true, 3, 100}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A sender that keeps its queue full with numbered messages carrying their
// send time; the receiver checks order and measures latency.
struct BulkFlow {
  static constexpr size_t kSize = 4000;

  void Offer(KcpSession& s, uint32_t nowMs, size_t limit = SIZE_MAX) {
    for (size_t n = 0; offering && n < limit; ++n) {
      std::vector<uint8_t> m(kSize, static_cast<uint8_t>(sent));
      Put32(&m[0], sent);
      Put32(&m[4], nowMs);
      if (s.Send(m.data(), m.size()) != KcpSession::kOk) {
        ++refused;
        return;
      }
      ++sent;
    }
  }
  void Take(const std::vector<uint8_t>& m, uint32_t nowMs) {
    if (m.size() != kSize || Get32(&m[0]) != received || m[kSize - 1] != static_cast<uint8_t>(received)) {
      inOrder = false;
    }
    ++received;
    bytes += m.size();
    latencies.push_back(nowMs - Get32(&m[4]));
  }
  uint32_t Percentile(double q) const {
    std::vector<uint32_t> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))];
  }

  bool offering = true;
  uint32_t sent = 0;
  uint32_t received = 0;
  uint64_t refused = 0;
  uint64_t bytes = 0;
  bool inOrder = true;
  std::vector<uint32_t> latencies;
};

struct BulkCase {
  const char* name;
  double loss;
  bool reorder;
  double maxTransmissionsPerSegment;
  uint32_t maxTransmissionsOfOne;
};

class KcpBulkTest : public ::testing::TestWithParam<BulkCase> {};

// 60 s of bulk transfer over 20 Mbit/s, 20 ± 5 ms each way with reordering:
// loss costs about its own share in resends and never kills the link.
TEST_P(KcpBulkTest, LossCostsItsShareInResends) {
  const BulkCase& c = GetParam();
  const LinkProfile profile{c.loss, 20, 5, c.reorder, 20, 100};
  Conversation conv(profile);
  BulkFlow flow;
  bool dead = false;
  uint64_t bytesAtWarmup = 0;
  auto each = [&](uint32_t now) {
    flow.Offer(conv.a, now);
    dead = dead || conv.a.IsDeadLink() || conv.b.IsDeadLink();
  };
  auto take = [&](int side, const std::vector<uint8_t>& m) {
    ASSERT_EQ(side, 1);
    flow.Take(m, conv.link.NowMs());
  };
  conv.Run(5000, each, take);
  bytesAtWarmup = flow.bytes;
  conv.Run(55000, each, take);
  const double seconds = 55;
  const double ratio =
      static_cast<double>(flow.bytes - bytesAtWarmup) * 8 / seconds / (profile.rateMbps * 1e6 * (1 - c.loss));
  flow.offering = false;
  conv.Run(20000, each, take);

  const KcpCounters& counters = conv.a.Counters();
  const double perSegment = static_cast<double>(counters.transmissions) / static_cast<double>(counters.segments);
  std::printf("loss %.0f%%%s: delivered %u/%u, transmissions per segment %.3f (most %u), throughput/((1-p)link) %.3f, "
              "latency p50 %u ms p99 %u ms, window %u, fast %lu timeout %lu, queue drops %lu rto %u\n",
              c.loss * 100, c.reorder ? " reordered" : "", flow.received, flow.sent, perSegment, counters.maxTransmissions, ratio,
              flow.Percentile(0.5), flow.Percentile(0.99), conv.a.SendWindow(),
              static_cast<unsigned long>(counters.fastResends), static_cast<unsigned long>(counters.timeoutResends),
              static_cast<unsigned long>(conv.link.QueueDrops()), conv.a.RtoMs());
  EXPECT_TRUE(flow.inOrder);
  EXPECT_EQ(flow.received, flow.sent);
  EXPECT_FALSE(dead);
  EXPECT_LE(perSegment, c.maxTransmissionsPerSegment);
  EXPECT_LE(counters.maxTransmissions, c.maxTransmissionsOfOne);
}

INSTANTIATE_TEST_SUITE_P(Loss, KcpBulkTest,
                         ::testing::Values(BulkCase{"none", 0.0, false, 1.05, 2},
                                           BulkCase{"noneReordered", 0.0, true, 1.1, 2},
                                           BulkCase{"p10", 0.1, false, 1.5, 8},
                                           BulkCase{"p10Reordered", 0.1, true, 1.5, 8},
                                           BulkCase{"p30Reordered", 0.3, true, 2.2, 14}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clean 20 Mbit/s path with 45-55 ms RTT: the window grows to the
// bandwidth-delay product instead of capping the flow.
TEST(KcpSessionTest, WindowFillsACleanLongPath) {
  const LinkProfile profile{0.0, 25, 2, false, 20, 200};
  Conversation conv(profile);
  BulkFlow flow;
  auto each = [&](uint32_t now) { flow.Offer(conv.a, now); };
  auto take = [&](int, const std::vector<uint8_t>& m) { flow.Take(m, conv.link.NowMs()); };
  conv.Run(3000, each, take);
  const uint64_t before = flow.bytes;
  conv.Run(10000, each, take);
  const double ratio = static_cast<double>(flow.bytes - before) * 8 / 10 / 20e6;
  EXPECT_GE(ratio, 0.9);
  EXPECT_GT(conv.a.SendWindow(), 64u);
  EXPECT_LE(conv.a.SendWindow(), KcpOptions{}.maxSendWindow);
}

struct CutCase {
  const char* name;
  uint32_t cutMs;
  std::optional<bool> deadDuringCut;  // nothing: as the loss before the cut falls
};

class KcpCutTest : public ::testing::TestWithParam<CutCase> {};

// 10 % loss with reordering for 60 s with a cut in the middle: the link is
// dead only during a cut longer than the dead-link time, comes back when
// the path does, and every message arrives once and in order.
TEST_P(KcpCutTest, RecoversAfterACut) {
  const CutCase& c = GetParam();
  Conversation conv({0.1, 20, 5, true, 20, 100});
  BulkFlow flow;
  bool dead[3] = {false, false, false};  // before, during and a second after the cut
  int phase = 0;
  auto take = [&](int, const std::vector<uint8_t>& m) { flow.Take(m, conv.link.NowMs()); };
  auto offer = [&](uint32_t now) {
    flow.Offer(conv.a, now);
    if (phase < 3) dead[phase] = dead[phase] || conv.a.IsDeadLink();
  };
  conv.Run(20000, offer, take);
  conv.link.SetCut(true);
  phase = 1;
  conv.Run(c.cutMs, offer, take);
  conv.link.SetCut(false);
  phase = 3;
  const uint32_t receivedAtCutEnd = flow.received;
  uint32_t resumedAfterMs = 0;
  for (; resumedAfterMs < 60000 && flow.received == receivedAtCutEnd; resumedAfterMs += 10) conv.Run(10, offer, take);
  conv.Run(1000, offer, take);
  phase = 2;
  conv.Run(1000, offer, take);
  conv.Run(38000 - c.cutMs - resumedAfterMs, offer, take);
  flow.offering = false;
  conv.Run(20000, offer, take);

  EXPECT_FALSE(dead[0]);
  if (c.deadDuringCut) {
    EXPECT_EQ(dead[1], *c.deadDuringCut);
  }
  EXPECT_FALSE(dead[2]);
  // The resend timers back off by 1.5 during the cut, at most half the cut.
  EXPECT_LE(resumedAfterMs, c.cutMs / 2 + 500);
  EXPECT_FALSE(conv.a.IsDeadLink());
  EXPECT_TRUE(flow.inOrder);
  EXPECT_EQ(flow.received, flow.sent);
}

INSTANTIATE_TEST_SUITE_P(Cuts, KcpCutTest,
                         ::testing::Values(CutCase{"cut3s", 3000, false}, CutCase{"cut5s", 5000, std::nullopt},
                                           CutCase{"cut8s", 8000, true}, CutCase{"cut12s", 12000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offered twice what the path carries, the sender's queue stays within its
// bound and so does the latency of what it accepted.
TEST(KcpSessionTest, SendQueueRefusesBeyondItsBound) {
  KcpOptions options;
  options.sendQueueBytes = 256 * 1024;
  Conversation conv({0.05, 20, 5, true, 3, 100}, options);
  BulkFlow flow;
  size_t mostWaiting = 0;
  conv.Run(
      30000,
      [&](uint32_t now) {
        // 2 × 3 Mbit/s in 4000-byte messages: about 190 a second.
        if (now % 5 == 0) flow.Offer(conv.a, now, 1);
        mostWaiting = std::max(mostWaiting, conv.a.WaitingBytes());
      },
      [&](int, const std::vector<uint8_t>& m) { flow.Take(m, conv.link.NowMs()); });
  EXPECT_GT(flow.refused, 1000u);
  EXPECT_LE(mostWaiting, options.sendQueueBytes);
  EXPECT_TRUE(flow.inOrder);
  // A full queue drains at the path's rate: 256 KiB at 3 Mbit/s less 5 %.
  EXPECT_LE(flow.Percentile(0.99), 1500u);

  // An empty queue takes any message the fragment limit allows.
  KcpOptions tiny;
  tiny.sendQueueBytes = 100;
  KcpSession s(1, [](const uint8_t*, size_t) {}, tiny);
  std::vector<uint8_t> big(5000, 1);
  EXPECT_EQ(s.Send(big.data(), big.size()), KcpSession::kOk);
  EXPECT_EQ(s.Send(big.data(), 1), KcpSession::kErrQueueFull);
  EXPECT_EQ(s.WaitingBytes(), 5000u);
}

TEST(KcpSessionTest, DatagramOfAnotherConversationIsDroppedWhole) {
  Conversation conv({0, 1, 0, false}, {}, 1, 7, 8);
  auto m = Message(1, 100);
  ASSERT_EQ(conv.a.Send(m.data(), m.size()), KcpSession::kOk);
  int inputs = 0;
  conv.link.SetDropFilter([&](int to, const uint8_t* d, size_t n) {
    if (to != 1) return false;
    ++inputs;
    EXPECT_EQ(KcpSession::ReadConv(d, n), 7u);
    EXPECT_EQ(conv.b.Input(d, n), KcpSession::kErrConvMismatch);
    return true;
  });
  conv.Run(50, [](uint32_t) {}, [](int, const std::vector<uint8_t>&) { ADD_FAILURE(); });
  EXPECT_GT(inputs, 0);
  EXPECT_FALSE(conv.b.Receive().has_value());
  EXPECT_EQ(conv.a.WaitingSegments(), 1u);  // never acknowledged
}

TEST(KcpSessionTest, MalformedDatagramsChangeNothing) {
  KcpSession s(5, [](const uint8_t*, size_t) {});
  uint8_t good[kSegmentHeaderSize + 3] = {5, 0, 0, 0, 81, 0, 32, 0};
  good[20] = 3;  // len
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
  };
  std::vector<uint8_t> valid(good, good + sizeof(good));
  std::vector<uint8_t> truncatedBody(valid.begin(), valid.end() - 1);
  std::vector<uint8_t> badCommand = valid;
  badCommand[4] = 99;
  std::vector<uint8_t> hugeLen = valid;
  hugeLen[23] = 0xFF;
  std::vector<uint8_t> trailing = valid;
  trailing.insert(trailing.end(), {5, 0, 0});
  std::vector<uint8_t> secondForeign = valid;
  secondForeign.insert(secondForeign.end(), valid.begin(), valid.end());
  secondForeign[sizeof(good)] = 6;
  const Case cases[] = {
      {"empty", {}, KcpSession::kErrTruncated},
      {"short header", std::vector<uint8_t>(good, good + 10), KcpSession::kErrTruncated},
      {"truncated body", truncatedBody, KcpSession::kErrTruncated},
      {"bad command", badCommand, KcpSession::kErrBadCommand},
      {"length past end", hugeLen, KcpSession::kErrTruncated},
      {"trailing bytes", trailing, KcpSession::kErrTruncated},
      {"second segment foreign", secondForeign, KcpSession::kErrConvMismatch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.Input(c.bytes.data(), c.bytes.size()), c.result) << c.what;
    EXPECT_EQ(s.PeekSize(), -1) << c.what;
  }
  EXPECT_EQ(s.Input(valid.data(), valid.size()), KcpSession::kOk);
  EXPECT_EQ(s.PeekSize(), 3);
}

// Acknowledgements whose echoed timestamps lie far in the past or in the
// future are no RTT samples: the RTO stays what the real path gave it.
TEST(KcpSessionTest, BogusAckTimestampsLeaveTheRtoAlone) {
  Conversation conv({0, 20, 0, false});
  auto m = Message(1, 100);
  ASSERT_EQ(conv.a.Send(m.data(), m.size()), KcpSession::kOk);
  conv.Run(200, [](uint32_t) {}, [](int, const std::vector<uint8_t>&) {});
  ASSERT_EQ(conv.a.WaitingSegments(), 0u);
  const uint32_t rto = conv.a.RtoMs();
  ASSERT_GE(rto, 30u);
  ASSERT_LE(rto, 200u);
  const uint32_t now = conv.link.NowMs();
  const uint32_t echoes[] = {now - 0x7FFFFFF0u, now - 0x80000000u, now - 70000u, now + 1u, now + 0x7FFFFFFFu};
  uint32_t sn = 1;
  for (uint32_t ts : echoes) {
    SCOPED_TRACE(ts);
    ASSERT_EQ(conv.a.Send(m.data(), m.size()), KcpSession::kOk);
    conv.a.Flush();
    ASSERT_EQ(conv.a.WaitingSegments(), 1u);
    auto ack = Segment(7, Command::kAck, 0, 128, ts, sn, sn);
    EXPECT_EQ(conv.a.Input(ack.data(), ack.size()), KcpSession::kOk);
    EXPECT_EQ(conv.a.WaitingSegments(), 0u);  // the acknowledgement itself holds
    EXPECT_EQ(conv.a.RtoMs(), rto);
    ++sn;
  }
}

// A peer announcing a message of more fragments than the receive window
// holds: its fragments are acknowledged and dropped, and the conversation
// goes on with the next message.
TEST(KcpSessionTest, MessageLongerThanTheReceiveWindowIsDropped) {
  KcpOptions options;
  options.receiveWindow = 16;
  std::vector<std::vector<uint8_t>> out;
  KcpSession s(3, [&](const uint8_t* d, size_t n) { out.emplace_back(d, d + n); }, options);
  s.Update(1000);
  const std::vector<uint8_t> part(10, 0xAB);
  // Twenty fragments announced (frg 19 .. 0), sent in reverse as a peer may.
  std::vector<uint8_t> datagram;
  for (int frg = 0; frg <= 19; ++frg) {
    auto seg = Segment(3, Command::kPush, static_cast<uint8_t>(frg), 128, 900, 19 - frg, 0, part);
    datagram.insert(datagram.end(), seg.begin(), seg.end());
  }
  // Fits the window of 16 only after the first fragments went: sent in two halves.
  std::vector<uint8_t> first(datagram.begin() + 10 * (kSegmentHeaderSize + 10), datagram.end());
  std::vector<uint8_t> second(datagram.begin(), datagram.begin() + 10 * (kSegmentHeaderSize + 10));
  EXPECT_EQ(s.Input(first.data(), first.size()), KcpSession::kOk);
  EXPECT_EQ(s.Input(second.data(), second.size()), KcpSession::kOk);
  auto next = Segment(3, Command::kPush, 0, 128, 900, 20, 0, {'o', 'k'});
  EXPECT_EQ(s.Input(next.data(), next.size()), KcpSession::kOk);
  auto message = s.Receive();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, (std::vector<uint8_t>{'o', 'k'}));
  EXPECT_FALSE(s.Receive().has_value());
  // Everything was acknowledged: una reached past the refused message.
  s.Flush();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(Get32(&out.back()[16]), 21u);
}

TEST(KcpSessionTest, MessageLargerThanTheWindowIsRefused) {
  KcpOptions options;
  options.mtu = 124;  // 100 bytes per fragment
  options.receiveWindow = 16;
  KcpSession s(1, [](const uint8_t*, size_t) {}, options);
  std::vector<uint8_t> fits(1500), tooLarge(1501);
  EXPECT_EQ(s.Send(fits.data(), fits.size()), KcpSession::kOk);
  EXPECT_EQ(s.Send(tooLarge.data(), tooLarge.size()), KcpSession::kErrTooLarge);
  EXPECT_EQ(s.WaitingSegments(), 15u);
  // With the default windows a message stays within 127 fragments.
  KcpSession wide(1, [](const uint8_t*, size_t) {});
  std::vector<uint8_t> most(127 * 1376), over(127 * 1376 + 1);
  EXPECT_EQ(wide.Send(most.data(), most.size()), KcpSession::kOk);
  EXPECT_EQ(wide.Send(over.data(), over.size()), KcpSession::kErrTooLarge);
}

TEST(KcpSessionTest, DatagramsRespectTheMtu) {
  KcpOptions options;
  options.mtu = 500;
  options.minSendWindow = 64;
  size_t largest = 0;
  size_t count = 0;
  KcpSession s(1, [&](const uint8_t*, size_t n) { largest = std::max(largest, n); ++count; }, options);
  std::vector<uint8_t> m(20000, 1);
  ASSERT_EQ(s.Send(m.data(), m.size()), KcpSession::kOk);
  s.Update(100);
  EXPECT_GT(count, 40u);
  EXPECT_LE(largest, 500u);
}

// One segment lost for 150 ms in a steady flow over a 40 ms RTT: the ACKs
// of segments sent before its last resend do not trigger another one.
TEST(KcpSessionTest, FastResendAtMostOncePerRoundTrip) {
  Conversation conv({0, 20, 0, false});
  constexpr uint32_t kVictim = 3;
  const uint32_t start = conv.link.NowMs();
  uint32_t victimSent = 0;
  conv.link.SetDropFilter([&](int to, const uint8_t* d, size_t n) {
    if (to != 1) return false;
    for (uint32_t sn : PushedSns(d, n)) {
      if (sn == kVictim) {
        ++victimSent;
        return conv.link.NowMs() - start < 150;
      }
    }
    return false;
  });
  uint32_t sent = 0;
  uint32_t received = 0;
  conv.Run(
      3000,
      [&](uint32_t) {
        // A steady flow of one segment a millisecond.
        if (sent < 1000) {
          auto m = Message(sent++, 1000);
          ASSERT_EQ(conv.a.Send(m.data(), m.size()), KcpSession::kOk);
          conv.a.Flush();
        }
      },
      [&](int, const std::vector<uint8_t>& m) { EXPECT_EQ(m, Message(received++, 1000)); });
  EXPECT_EQ(received, 1000u);
  EXPECT_GE(victimSent, 3u);
  EXPECT_LE(victimSent, 5u);
  EXPECT_EQ(conv.a.Counters().transmissions, 999u + victimSent);
}

struct SilenceCase {
  const char* name;
  uint32_t deadLinkMs;
  uint32_t rttMs;  // path RTT before the peer falls silent
};

class KcpDeadLinkTest : public ::testing::TestWithParam<SilenceCase> {};

// Dead is a time without acknowledgement progress while segments are in
// flight, not a number of transmissions, and it clears when ACKs resume.
TEST_P(KcpDeadLinkTest, DeadAfterSilenceAliveWhenAcksFlowAgain) {
  const SilenceCase& c = GetParam();
  KcpOptions options;
  options.deadLinkMs = c.deadLinkMs;
  Conversation conv({0, c.rttMs / 2, 0, false}, options);
  uint32_t received = 0;
  auto take = [&](int, const std::vector<uint8_t>&) { ++received; };
  auto m = Message(1, 100);
  ASSERT_EQ(conv.a.Send(m.data(), m.size()), KcpSession::kOk);
  conv.Run(1000, [](uint32_t) {}, take);
  ASSERT_EQ(received, 1u);
  // Idle with nothing in flight is not dead, however long.
  conv.Run(2 * c.deadLinkMs, [&](uint32_t) { EXPECT_FALSE(conv.a.IsDeadLink()); }, take);

  conv.link.SetCut(true);
  ASSERT_EQ(conv.a.Send(m.data(), m.size()), KcpSession::kOk);
  const uint32_t start = conv.link.NowMs();
  uint32_t deadAt = 0;
  conv.Run(c.deadLinkMs + 60000, [&](uint32_t now) {
    if (deadAt == 0 && conv.a.IsDeadLink()) deadAt = now;
  }, take);
  ASSERT_NE(deadAt, 0u);
  EXPECT_GE(deadAt - start, c.deadLinkMs);
  EXPECT_GE(deadAt - start, 4 * conv.a.RtoMs());
  EXPECT_LE(deadAt - start, std::max(c.deadLinkMs, 4 * conv.a.RtoMs()) + 20);
  EXPECT_TRUE(conv.a.IsDeadLink());
  // Sending goes on while dead.
  EXPECT_EQ(conv.a.Send(m.data(), m.size()), KcpSession::kOk);

  // However long the silence, the oldest segment goes out again at least
  // every dead-link time (else the resend timer's back-off, which reaches
  // 60 s): the path is found again within that time of its return.
  conv.link.SetCut(false);
  uint32_t resumedAfterMs = 0;
  for (; resumedAfterMs < 70000 && received < 2; resumedAfterMs += 10) conv.Run(10, [](uint32_t) {}, take);
  EXPECT_LE(resumedAfterMs, std::max(c.deadLinkMs, conv.a.RtoMs()) + c.rttMs + 20);
  conv.Run(70000, [](uint32_t) {}, take);
  EXPECT_FALSE(conv.a.IsDeadLink());
  EXPECT_EQ(received, 3u);
}

INSTANTIATE_TEST_SUITE_P(Silence, KcpDeadLinkTest,
                         ::testing::Values(SilenceCase{"default", KcpOptions{}.deadLinkMs, 40},
                                           SilenceCase{"short", 300, 10}, SilenceCase{"slowPath", 1000, 800}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marl::cast_transfer::kcp
