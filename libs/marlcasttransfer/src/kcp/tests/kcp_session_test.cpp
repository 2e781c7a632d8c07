/*
 * Runs KcpSession on a simulated clock, so retransmission over a bad network is tested quickly and
 * repeatably. In the two-session tests Send queues a message, Update emits datagrams through the
 * output callback into the link, Tick hands the surviving ones to the other side's Input, and
 * Receive or the error code shows the outcome. The other tests use a single session with hand-made
 * bytes, clock values or an output that discards or measures what it gets.
 */
#include "kcp/kcp_session.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace marl::cast_transfer::kcp {
namespace {

// A datagram link between two sessions on a simulated clock: drops a share of
// the datagrams and delays each by a random time, which reorders them.
class LossyLink {
 public:
  LossyLink(double loss, uint32_t minDelay, uint32_t maxDelay, uint32_t seed)
      : m_loss(loss), m_rng(seed), m_delay(minDelay, maxDelay) {}

  void Send(int to, const uint8_t* data, size_t size) {
    ++m_sent;
    // The draw lies in [0, 1), so a loss of 0 never drops a datagram.
    if (std::uniform_real_distribution<double>(0, 1)(m_rng) < m_loss) return;
    // The key is the due time in microseconds. The running order adds less than 1 ms, so datagrams
    // due in the same millisecond mostly keep their sending order; it wraps after 999.
    m_inFlight.emplace(m_now + m_delay(m_rng) * 1000 + (m_order++ % 1000),
                       std::make_pair(to, std::vector<uint8_t>(data, data + size)));
  }

  // Advances the clock by 1 ms and delivers what is due.
  template <typename Deliver>
  void Tick(Deliver deliver) {
    m_now += 1000;
    // The extra 999 covers the order offset: sent at 5000000 with a 5 ms delay, a datagram has a
    // key of 5005000 to 5005999 and arrives when the clock reads 5005000.
    while (!m_inFlight.empty() && m_inFlight.begin()->first <= m_now + 999) {
      // Taken out of the map before delivery, because deliver may lead to Send, which inserts
      // here. With a delay of at least 1 ms such a reply waits for a later Tick.
      auto node = m_inFlight.extract(m_inFlight.begin());
      deliver(node.mapped().first, node.mapped().second);
    }
  }

  uint32_t NowMs() const { return static_cast<uint32_t>(m_now / 1000); }
  size_t Sent() const { return m_sent; }

 private:
  double m_loss;
  std::mt19937 m_rng;
  std::uniform_int_distribution<uint32_t> m_delay;
  std::multimap<uint64_t, std::pair<int, std::vector<uint8_t>>> m_inFlight;
  // Microseconds; NowMs therefore starts at 5000.
  uint64_t m_now = 5000000;
  uint64_t m_order = 0;
  size_t m_sent = 0;
};

// The content depends on index and position, so a swapped or misassembled message differs from the
// expected one. From 4 bytes up, the index itself leads in little-endian order.
std::vector<uint8_t> Message(uint32_t index, size_t size) {
  std::vector<uint8_t> m(size);
  for (size_t i = 0; i < size; ++i) m[i] = static_cast<uint8_t>(index * 31 + i * 7);
  if (size >= 4) {
    for (int b = 0; b < 4; ++b) m[b] = static_cast<uint8_t>(index >> (8 * b));
  }
  return m;
}

// Side 0 is a and side 1 is b; each output addresses the opposite side. The callbacks hold the
// link by reference, so it must outlive the pair.
struct Pair {
  explicit Pair(LossyLink& link, KcpOptions options = {}, uint32_t convA = 7, uint32_t convB = 7)
      : a(convA, [&link](const uint8_t* d, size_t n) { link.Send(1, d, n); }, options),
        b(convB, [&link](const uint8_t* d, size_t n) { link.Send(0, d, n); }, options) {}
  KcpSession a;
  KcpSession b;
};

struct LinkCase {
  const char* name;
  double loss;
  uint32_t minDelay;
  uint32_t maxDelay;
  bool congestionControl;
};

class KcpLinkTest : public ::testing::TestWithParam<LinkCase> {};

// Both directions carry messages of mixed sizes, several of them split into
// many fragments; each side must see every message of the other exactly once
// and in order.
TEST_P(KcpLinkTest, EveryMessageOnceInOrderBothWays) {
  const LinkCase& c = GetParam();
  LossyLink link(c.loss, c.minDelay, c.maxDelay, 1234);
  KcpOptions options;
  options.congestionControl = c.congestionControl;
  // High enough that repeated losses do not mark the link dead during the run.
  options.deadLinkTransmissions = 1000;
  Pair pair(link, options);
  KcpSession* sessions[2] = {&pair.a, &pair.b};

  const uint32_t kMessages = 300;
  // With the default mtu of 1400 a fragment carries 1376 bytes: 1376 fits in one, 1377 needs two
  // and 40000 needs 30. The empty message must also arrive as a message of its own.
  const size_t sizes[] = {1, 10, 1376, 1377, 5000, 40000, 0, 700};
  uint32_t sent[2] = {0, 0};
  uint32_t received[2] = {0, 0};
  bool ok = true;

  // Each step is 1 ms, so a stalled transfer ends after 600 simulated seconds and fails the counts
  // below instead of hanging.
  for (int step = 0; step < 600000 && (received[0] < kMessages || received[1] < kMessages); ++step) {
    for (int s = 0; s < 2; ++s) {
      while (sent[s] < kMessages && sessions[s]->WaitingSegments() < 256) {
        auto m = Message(sent[s], sizes[sent[s] % std::size(sizes)]);
        ASSERT_EQ(sessions[s]->Send(m.data(), m.size()), KcpSession::kOk);
        ++sent[s];
      }
      sessions[s]->Update(link.NowMs());
    }
    link.Tick([&](int to, const std::vector<uint8_t>& d) {
      // Retransmitted segments that had already arrived must be accepted too, not reported as
      // errors.
      EXPECT_EQ(sessions[to]->Input(d.data(), d.size()), KcpSession::kOk);
    });
    for (int s = 0; s < 2; ++s) {
      while (auto m = sessions[s]->Receive()) {
        // The arrival position is the expected index, so one lost or repeated message also puts
        // the following ones out of step.
        uint32_t index = received[s]++;
        if (*m != Message(index, sizes[index % std::size(sizes)])) ok = false;
      }
    }
  }
  EXPECT_TRUE(ok) << "a message arrived changed, twice or out of order";
  EXPECT_EQ(received[0], kMessages);
  EXPECT_EQ(received[1], kMessages);
  EXPECT_FALSE(pair.a.Receive().has_value());
  EXPECT_FALSE(pair.b.Receive().has_value());
}

// The third case repeats the second with congestion control on. The names become part of the test
// names, where gtest allows letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Links, KcpLinkTest,
                         ::testing::Values(LinkCase{"clean", 0.0, 5, 5, false},
                                           LinkCase{"loss20reorder", 0.2, 5, 60, false},
                                           LinkCase{"loss20reorderCwnd", 0.2, 5, 60, true},
                                           LinkCase{"loss40", 0.4, 1, 30, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KcpSessionTest, DatagramOfAnotherConversationIsDroppedWhole) {
  LossyLink link(0, 1, 1, 1);
  Pair pair(link, {}, 7, 8);
  auto m = Message(1, 100);
  ASSERT_EQ(pair.a.Send(m.data(), m.size()), KcpSession::kOk);
  int inputs = 0;
  for (int i = 0; i < 50; ++i) {
    pair.a.Update(link.NowMs());
    pair.b.Update(link.NowMs());
    link.Tick([&](int to, const std::vector<uint8_t>& d) {
      if (to != 1) return;
      ++inputs;
      EXPECT_EQ(KcpSession::ReadConv(d.data(), d.size()), 7u);
      EXPECT_EQ(pair.b.Input(d.data(), d.size()), KcpSession::kErrConvMismatch);
    });
  }
  // Guards against passing merely because nothing was delivered to b.
  EXPECT_GT(inputs, 0);
  EXPECT_FALSE(pair.b.Receive().has_value());
  EXPECT_EQ(pair.a.WaitingSegments(), 1u);  // never acknowledged
}

TEST(KcpSessionTest, MalformedDatagramsChangeNothing) {
  KcpSession s(5, [](const uint8_t*, size_t) {});
  // Conversation 5, command 81, last fragment, window 32; the zeros give sequence number 0, the
  // first one a new session expects.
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
  // Sets the top byte of len, which then reads 0xFF000003, a negative number if taken as signed.
  hugeLen[23] = 0xFF;
  std::vector<uint8_t> trailing = valid;
  trailing.insert(trailing.end(), {5, 0, 0});
  std::vector<uint8_t> secondForeign = valid;
  secondForeign.insert(secondForeign.end(), valid.begin(), valid.end());
  // The first segment stays valid, so this case shows that it is not used when a later one is
  // rejected.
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
  // The same session took all the bad input, so accepting sequence number 0 now proves that none
  // of it was consumed.
  EXPECT_EQ(s.Input(valid.data(), valid.size()), KcpSession::kOk);
  EXPECT_EQ(s.PeekSize(), 3);
}

TEST(KcpSessionTest, MessageLargerThanTheWindowIsRefused) {
  KcpOptions options;
  options.mtu = 124;  // 100 bytes per fragment
  options.receiveWindow = 16;
  KcpSession s(1, [](const uint8_t*, size_t) {}, options);
  // 1500 bytes make 15 fragments and pass; 1501 make 16, which already equals the receive window
  // and is refused.
  std::vector<uint8_t> fits(1500), tooLarge(1501);
  EXPECT_EQ(s.Send(fits.data(), fits.size()), KcpSession::kOk);
  EXPECT_EQ(s.Send(tooLarge.data(), tooLarge.size()), KcpSession::kErrTooLarge);
  // The refused message left no fragments behind.
  EXPECT_EQ(s.WaitingSegments(), 15u);
}

TEST(KcpSessionTest, DatagramsRespectTheMtu) {
  KcpOptions options;
  options.mtu = 500;
  size_t largest = 0;
  size_t count = 0;
  KcpSession s(1, [&](const uint8_t*, size_t n) { largest = std::max(largest, n); ++count; }, options);
  std::vector<uint8_t> m(20000, 1);
  ASSERT_EQ(s.Send(m.data(), m.size()), KcpSession::kOk);
  s.Update(100);
  // 476 bytes per fragment split the message into 43, within the default send window of 64, so a
  // single Update must send them all.
  EXPECT_GT(count, 40u);
  EXPECT_LE(largest, 500u);
}

TEST(KcpSessionTest, SilentPeerMarksTheLinkDead) {
  KcpOptions options;
  options.deadLinkTransmissions = 5;
  KcpSession s(1, [](const uint8_t*, size_t) {}, options);
  uint8_t byte = 1;
  ASSERT_EQ(s.Send(&byte, 1), KcpSession::kOk);
  // Time advances 10 ms per call with no ACK ever arriving; the bound of 60 simulated seconds
  // leaves room for the growing timeouts.
  for (uint32_t t = 0; t < 60000 && !s.IsDeadLink(); t += 10) s.Update(t);
  EXPECT_TRUE(s.IsDeadLink());
}

}  // namespace
}  // namespace marl::cast_transfer::kcp
