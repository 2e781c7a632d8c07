// Our experimental sender and receiver over a lossy, delaying link built in
// the test: the receiver's NACK lists, loss reports and acknowledgements go
// back through a second receive transport to the sender, as they would
// through the peer's channel. Every unit arrives at most once, and losses
// up to 10 % are all repaired by FEC and retransmission. Manual clock.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "trpt_rigs.h"

namespace {

using sfutest::Bytes;

// One direction of the link: seeded Bernoulli loss, optional duplication,
// a fixed delay.
struct Link {
  Link(uint32_t seed, double loss, bool dup, int64_t delay) : rng(seed), loss(loss), dup(dup), delay(delay) {}
  void Put(CCmMessageBlock& datagram) {
    for (int copy = 0; copy < (dup ? 2 : 1); ++copy) {
      // A receiver learns of a loss from a later number only, so the very
      // first datagram of each direction always passes.
      const bool first = passed++ == 0;
      if (!first && std::uniform_real_distribution<double>(0, 1)(rng) < loss) continue;
      queue.emplace_back(CmClock::NowMs() + delay, sfutest::Flatten(datagram));
    }
  }
  void Deliver(sfutest::RecvRig& to) {
    while (!queue.empty() && queue.front().first <= CmClock::NowMs()) {
      const Bytes b = std::move(queue.front().second);
      queue.pop_front();
      to.Feed(b);
    }
  }
  std::mt19937 rng;
  double loss;
  bool dup;
  int64_t delay;
  uint64_t passed = 0;
  std::deque<std::pair<int64_t, Bytes>> queue;
};

std::string Unit(uint32_t i) { return sfutest::Payload(static_cast<int>(i), 100 + (i * 37) % 1100); }

class MediaLoop : public ::testing::Test {
 protected:
  void SetUp() override { CmClock::SetManualForTesting(true); }
  void TearDown() override { CmClock::SetManualForTesting(false); }
};

TEST_F(MediaLoop, UnitsArriveOnceAndLossIsRepaired) {
  struct Row {
    sfutest::SenderKind kind;
    double loss;
    bool dup;
    double min_delivered;
  };
  constexpr auto kExp = sfutest::SenderKind::kExperimental;
  constexpr auto kStd = sfutest::SenderKind::kStandard;
  const Row rows[] = {{kExp, 0, false, 1.0},    {kExp, 0.05, false, 1.0},   {kExp, 0.10, false, 1.0},
                      {kExp, 0.05, true, 1.0},  {kExp, 0.20, false, 0.995}, {kStd, 0, false, 1.0},
                      {kStd, 0.05, false, 1.0}, {kStd, 0.10, false, 1.0},   {kStd, 0.05, true, 1.0}};
  constexpr uint32_t kUnits = 2000;
  for (const Row& row : rows) {
    const bool exp = row.kind == kExp;
    SCOPED_TRACE(::testing::Message() << (exp ? "experimental" : "standard") << ", loss " << row.loss
                                      << (row.dup ? " duplicated" : ""));
    const uint32_t feam = exp ? 0x111 : 0x011;
    sfutest::AnySenderRig tx(row.kind, nov::MEDTRPT_APP_VIDEO);
    sfutest::RecvRig rx(nov::MEDTRPT_APP_VIDEO, feam);    // the far end
    sfutest::RecvRig back(nov::MEDTRPT_APP_VIDEO, feam);  // the sending end's receive side, for feedback
    ASSERT_EQ(CM_OK, rx.start_rc);
    ASSERT_EQ(CM_OK, back.start_rc);
    Link forward(11, row.loss, row.dup, 20), backward(12, row.loss, row.dup, 20);
    tx.owner.on_send = [&](CCmMessageBlock& d) { forward.Put(d); };
    rx.sink.on_ctrl = [&](CCmMessageBlock& d) { backward.Put(d); };
    back.sink.on_nack = [&](nov::NetTrptNackAck& ack) { tx.sender->OnNackAcked(ack._nack_list, CmClock::NowMs()); };
    size_t losses_seen = 0, acks_seen = 0;
    uint32_t sent = 0;
    for (int64_t t = 1; sent < kUnits || t % 2000 != 0; ++t) {
      CmClock::Advance(1);
      const int64_t now = CmClock::NowMs();
      if (t % 5 == 0 && sent < kUnits) tx.Media(Unit(sent++), now);
      if (t % 25 == 0) tx.sender->WorkLoop(now);
      forward.Deliver(rx);
      backward.Deliver(back);
      for (sfutest::RecvRig* r : {&rx, &back}) {
        if (t % 20 == 0 && r->platform.timer && r->platform.timer->sink) {
          r->platform.timer->sink->OnTimerTrigger(r->platform.timer);
        }
      }
      for (; losses_seen < back.sink.losses.size(); ++losses_seen)
        tx.sender->SetLossRate(back.sink.losses[losses_seen].first, now);
      for (; acks_seen < back.sink.netacks.size(); ++acks_seen) tx.sender->SetRTT(back.sink.netacks[acks_seen]._rtt);
    }
    std::map<std::string, int> seen;
    for (const std::string& m : rx.sink.media) ++seen[m];
    for (const auto& [unit, count] : seen) EXPECT_EQ(1, count) << "a unit delivered twice";
    size_t fec = 0, retx = 0;
    for (const std::string& h : tx.owner.sent) {
      const int type = std::stoi(h.substr(0, 2), nullptr, 16) & 0x0F;
      fec += type == nov::DASTPT_FECDATA;
      retx += type == nov::DASTPT_NACKDATA;
    }
    std::printf("%s loss %.2f%s: delivered %zu of %u, FEC PDUs %zu, retransmissions %zu, rtt %u\n",
                exp ? "experimental" : "standard", row.loss, row.dup ? " dup" : "", seen.size(), kUnits, fec, retx,
                back.Media().Rtt());
    EXPECT_GE(static_cast<double>(seen.size()), row.min_delivered * kUnits);

    EXPECT_EQ(40u, back.Media().Rtt()) << "twice the link delay";
  }
}

}  // namespace
