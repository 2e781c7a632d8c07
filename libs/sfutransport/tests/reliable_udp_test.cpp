// The reliable transport between two endpoints over an in-memory link on the
// manual clock: fragmentation, delivery once and in order under loss and
// reordering, acknowledgement and resend timing, would-block, and the
// receive side's bounds.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>

#include "CmClock.h"
#include "nov_reliable_udp.h"
#include "novrel_sync.h"
#include "novrel_data_unit.h"
#include "rel_test_support.h"
#include "trace_capture.h"
#include "wire_codec.h"

namespace {

using sfutest::Bytes;
using sfutest::FromHex;

using ManualTimer = sfutest::TickTimer;
using sfutest::EncodedUnit;

// Larger than the biggest fragment, so a fragment kept in its receive block is visible in
// Endpoint::slack: 1280 bytes held in 2048 would leave 768 unused.
constexpr uint32_t kRecvBlock = 2048;

struct Sent {
  int64_t at;
  Bytes bytes;
};

// One side of the link, playing the transport's owner, its sink and its platform at once. What the
// transport sends goes into sent and, when a peer is set, into the peer's inbox; the test moves it
// on from there by calling Receive. Nothing happens by itself: the test also advances the clock
// and fires the timer.
class Endpoint : public nov::IReliableTrptOwner, public nov::IReliabeTrptSink, public nov::IPlatformApi {
 public:
  // Records the datagram before deciding on its loss, so sent also holds what drop threw away. The
  // result is 0 either way, so the sender learns of a loss only from missing acknowledgements.
  // Queuing in the inbox rather than calling the peer keeps one transport from running inside the
  // other's send.
  int SendRelUnit(CCmMessageBlock& aDatagram) override {
    sent.push_back({CmClock::NowMs(), sfutest::Flatten(aDatagram)});
    if (peer && !(drop && drop(sent.back().bytes))) peer->inbox.push_back(sent.back().bytes);
    return 0;
  }
  void OnRecvRelData(CCmMessageBlock& aMessage) override {
    delivered.push_back(sfutest::Flatten(aMessage));
    // A whole message is handed on from its receive block at once; the
    // fragments of a longer one are held until its last.
    for (const CCmMessageBlock* mb = aMessage.GetNext() ? &aMessage : nullptr; mb; mb = mb->GetNext()) {
      if (mb->GetDataBlock()) slack += mb->GetDataBlock()->GetCapacity() - mb->GetBlockLength();
    }
  }
  void OnSendUnblocked(nov::IReliabeTrptApi*) override { ++unblocked; }
  void OnNoData(nov::IReliabeTrptApi*) override { ++nodata; }
  void OnNoResponse() override { ++noresp; }
  // The transport owns the timer; the endpoint keeps a bare pointer to fire it by hand, which is
  // good only as long as the transport keeps that timer.
  void CreateTimer(std::unique_ptr<nov::ITrptTimer>& aTimer) override {
    auto t = std::make_unique<ManualTimer>();
    timer = t.get();
    aTimer = std::move(t);
  }

  // Starting already sends one ACK header, so tests that count datagrams clear sent or take its
  // size first.
  void Start(bool fbinc = false, uint32_t discsec = 0) {
    nov::IReliabeTrptApi::CreateInstance(trpt);
    sfutest::StartOn(*trpt, *this, fbinc, discsec);
  }
  nov::NovReliableUdp& Rel() { return static_cast<nov::NovReliableUdp&>(*trpt); }
  // The chain is destroyed here whether the message was taken or refused, so a resend cannot
  // depend on the caller's blocks.
  CmResultCode Send(const Bytes& message) {
    CCmMessageBlock* mb = sfutest::ChainOf(message);
    const CmResultCode rc = trpt->SendData(*mb);
    mb->DestroyChained();
    return rc;
  }
  // Each datagram in a receive block as large as the channel reads into.
  void Receive(const Bytes& datagram) {
    // The block lives on the stack and ends with this call, so whatever the transport holds back
    // for later must not need this object.
    CCmMessageBlock block(kRecvBlock);
    block.Write(datagram.data(), static_cast<uint32_t>(datagram.size()));
    trpt->OnReceiveData(block);
  }
  // Data datagrams sent (flags DATA or AGGREGATE).
  std::vector<Sent> DataSent() const {
    // The flags are the third byte of a datagram, hence the size check before reading it. The bare
    // ACK header sent on start is left out by this filter.
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (s.bytes.size() > 2 && (s.bytes[2] & (nov::RELFLAG_DATA | nov::RELFLAG_AGGREGATE))) out.push_back(s);
    return out;
  }

  std::unique_ptr<nov::IReliabeTrptApi> trpt;
  ManualTimer* timer = nullptr;
  Endpoint* peer = nullptr;
  // Returns true to lose a datagram. It is asked only when a peer is set, so a counter inside it
  // numbers just the datagrams meant for the link.
  std::function<bool(const Bytes&)> drop;
  std::deque<Bytes> inbox;
  // Read by the loops that empty the inboxes, which then swap the two oldest waiting datagrams in
  // every third round.
  bool reorder = false;
  std::vector<Sent> sent;
  std::vector<Bytes> delivered;
  // Bytes the delivered fragments' blocks hold beyond what they carry.
  size_t slack = 0;
  int unblocked = 0, nodata = 0, noresp = 0;
};

class ReliableUdp : public ::testing::Test {
 protected:
  // The clock must be manual before a transport starts, or its first time stamps would come from
  // real time.
  void SetUp() override { CmClock::SetManualForTesting(true); }
  void TearDown() override {
    // The transports go first, while both endpoints are whole and the clock is still manual, so
    // anything they do on closing finds valid callbacks and the same time base.
    a.trpt.reset();
    b.trpt.reset();
    CmClock::SetManualForTesting(false);
  }
  // Before this call datagrams are only recorded, which lets a test fill a send queue without any
  // acknowledgement coming back.
  void Connect() {
    a.peer = &b;
    b.peer = &a;
  }
  // Takes one datagram per endpoint in each round until both inboxes are empty, so answers caused
  // by a delivery are handled in the same call. The guard ends an exchange that would otherwise
  // never settle.
  void Pump() {
    for (int guard = 0; guard < 100000 && (!a.inbox.empty() || !b.inbox.empty()); ++guard) {
      for (Endpoint* e : {&a, &b}) {
        if (e->inbox.empty()) continue;
        if (e->reorder && e->inbox.size() >= 2 && (guard % 3 == 0)) std::swap(e->inbox[0], e->inbox[1]);
        Bytes d = std::move(e->inbox.front());
        e->inbox.pop_front();
        e->Receive(d);
      }
    }
  }
  // Both timers fire at the same clock value before anything is delivered. An endpoint that was
  // never started has no timer and is passed over.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      CmClock::Advance(25);
      for (Endpoint* e : {&a, &b})
        if (e->timer && e->timer->sink) e->timer->sink->OnTimerTrigger(e->timer);
      Pump();
    }
  }
  Endpoint a, b;
};

// Byte i is i * 31 + seed modulo 256, so seed 9 gives 9, 40, 71 and so on. Different seeds tell
// messages of equal length apart.
Bytes Message(size_t n, unsigned seed) {
  Bytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 31 + seed);
  return m;
}

TEST_F(ReliableUdp, KeyFrameRequestFromAFreshTransport) {
  a.Start();
  ASSERT_EQ(1u, a.sent.size());
  EXPECT_EQ(FromHex("0c 00 02 00000001 00000000"), a.sent[0].bytes) << "Start sends an ACK header";
  ASSERT_EQ(0, a.Send(FromHex("0100")));
  ASSERT_EQ(2u, a.sent.size());
  // Against the ACK header above, the third byte goes from 02 to 06 and the second four-byte
  // number from 0 to 1; the two message bytes close the datagram.
  EXPECT_EQ(FromHex("0c 00 06 00000001 00000001 03 169f 0100"), a.sent[1].bytes);
}

TEST_F(ReliableUdp, FragmentSizes) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  };
  // A message is cut into the fewest pieces of at most 1280 bytes, as even as possible with the
  // longer ones first: 1281 = 641 + 640, and 2561 = 3 * 853 + 2 gives 854, 854, 853.
  for (const Case& c : {Case{1280, {1280}}, Case{1281, {641, 640}}, Case{2561, {854, 854, 853}}}) {
    SCOPED_TRACE(c.length);
    Endpoint e;
    e.Start();
    ASSERT_EQ(0, e.Send(Message(c.length, 1)));
    const auto data = e.DataSent();
    ASSERT_EQ(c.pieces.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
      const auto r = sfutest::WireDecode("relunit", data[i].bytes);
      ASSERT_EQ(0, r.rc);
      // The decoder gives the payload as hex, two characters per byte.
      EXPECT_EQ(c.pieces[i] * 2, r.fields["payload"].get<std::string>().size());
      EXPECT_EQ(i + 1, r.fields["sequ"].get<uint32_t>());
      // In frag, 1 marks the first piece and 2 the last. An uncut message is both and has 3, and a
      // middle piece has 0.
      if (c.pieces.size() == 1) {
        EXPECT_EQ(0, r.fields["utype"]);
        EXPECT_EQ(3, r.fields["frag"]);
      } else {
        EXPECT_EQ(1, r.fields["utype"]);
        EXPECT_EQ(i == 0 ? 1 : (i + 1 == data.size() ? 2 : 0), r.fields["frag"].get<int>());
      }
    }
    // Members are destroyed in reverse order, so without this the transport would outlive sent and
    // inbox in its own endpoint.
    e.trpt.reset();
  }
  Endpoint e;
  e.Start();
  // An empty message is refused and leaves nothing queued.
  EXPECT_EQ(10001, e.Send({}));
  EXPECT_EQ(0u, e.Rel().QueuedUnits());
}

TEST_F(ReliableUdp, EveryMessageOnceAndInOrderUnderLossAndReordering) {
  // The sizes sit on both sides of the 1280-byte cut and include one that fills the send queue by
  // itself, so would-block occurs along the way.
  const std::vector<size_t> sizes = {1, 1280, 1281, 2561, 65536, 2, 300, 300, 300, 961};
  struct Loss {
    const char* name;
    std::function<bool(uint64_t)> drop;  // by datagram number
  };
  // Each rule depends on the datagram number alone, so a failing run repeats exactly. The bursts
  // lose numbers 0, 1 and 2 of every ten.
  const std::vector<Loss> losses = {
      {"none", [](uint64_t) { return false; }},
      {"20 percent",
       [](uint64_t n) { return std::minstd_rand(static_cast<uint32_t>(n * 2654435761u + 7))() % 5 == 0; }},
      {"bursts of 3", [](uint64_t n) { return n % 10 < 3; }},
  };
  for (const auto& loss : losses) {
    for (bool reorder : {false, true}) {
      SCOPED_TRACE(testing::Message() << loss.name << (reorder ? " reordered" : ""));
      Endpoint x, y;
      uint64_t nx = 0, ny = 0;
      x.drop = [&](const Bytes&) { return loss.drop(nx++); };
      // The offset gives the two directions different patterns. With bursts, x loses its very
      // first datagram, while y starts at 1000003 and first loses its eighth.
      y.drop = [&](const Bytes&) { return loss.drop(1000003 + ny++); };
      x.reorder = y.reorder = reorder;
      x.peer = &y;
      y.peer = &x;
      x.Start();
      y.Start();
      std::vector<Bytes> fromX, fromY;
      // The limit is 4000 ticks of 25 ms, 100 s of manual time. A stalled transfer ends the loop
      // and then fails the comparisons below.
      for (int tick = 0; tick < 4000 && (x.delivered.size() < sizes.size() || y.delivered.size() < sizes.size());
           ++tick) {
        // A message refused with would-block is offered again on a later tick.
        while (fromX.size() < sizes.size()) {
          const Bytes m = Message(sizes[fromX.size()], static_cast<unsigned>(fromX.size()));
          const CmResultCode rc = x.Send(m);
          if (rc == 10010) break;
          ASSERT_EQ(0, rc);
          fromX.push_back(m);
          // Stopping at odd counts sends one message in the first tick and two in later ones, so
          // the total runs 1, 3, 5, 7, 9, 10 unless the queue refuses one.
          if (fromX.size() % 2) break;
        }
        while (fromY.size() < sizes.size()) {
          const Bytes m = Message(sizes[fromY.size()], static_cast<unsigned>(fromY.size() + 100));
          const CmResultCode rc = y.Send(m);
          if (rc == 10010) break;
          ASSERT_EQ(0, rc);
          fromY.push_back(m);
          if (fromY.size() % 2) break;
        }
        CmClock::Advance(25);
        for (Endpoint* e : {&x, &y}) e->timer->sink->OnTimerTrigger(e->timer);
        for (int guard = 0; guard < 100000 && (!x.inbox.empty() || !y.inbox.empty()); ++guard) {
          for (Endpoint* e : {&x, &y}) {
            if (e->inbox.empty()) continue;
            if (e->reorder && e->inbox.size() >= 2 && guard % 3 == 0) std::swap(e->inbox[0], e->inbox[1]);
            Bytes d = std::move(e->inbox.front());
            e->inbox.pop_front();
            e->Receive(d);
          }
        }
      }
      EXPECT_EQ(fromX, y.delivered);
      EXPECT_EQ(fromY, x.delivered);
      EXPECT_EQ(0u, x.slack + y.slack) << "held fragments keep their receive blocks";
      x.trpt.reset();
      y.trpt.reset();
    }
  }
}

// A message of more fragments than a mebibyte takes arrives whole, held in
// blocks of what each fragment carries rather than the blocks received.
TEST_F(ReliableUdp, ALongMessageArrivesWholeInBlocksOfItsFragments) {
  Connect();
  a.Start();
  b.Start();
  Pump();
  // 821 * 1280 is 1050880 bytes, just over the 1048576 of a mebibyte, in 821 full fragments.
  const Bytes message = Message(821 * 1280, 9);
  ASSERT_EQ(0, a.Send(message));
  for (int i = 0; i < 20000 && b.delivered.empty(); ++i) Tick();
  ASSERT_EQ(1u, b.delivered.size());
  EXPECT_TRUE(message == b.delivered[0]) << "the message arrives whole";
  EXPECT_EQ(0u, b.slack);
}

TEST_F(ReliableUdp, WouldBlockAndUnblock) {
  a.Start();
  b.Start();
  // Nothing is connected yet, so no acknowledgement can empty the queue.
  ASSERT_EQ(0, a.Send(Message(65536, 1)));
  EXPECT_EQ(0, a.Send(Message(1, 2))) << "65536 queued bytes still take a message";
  // The limit looks at what is already queued, not at the size of the new message: at 65536 one
  // more byte is taken, at 65537 the next is refused.
  EXPECT_EQ(65537, a.Rel().QueuedBytes());
  EXPECT_EQ(10010, a.Send(Message(1, 3)));
  EXPECT_EQ(10010, a.Send(Message(1, 4))) << "blocked until unblocked";
  EXPECT_EQ(0, a.unblocked);
  Connect();
  // The datagrams sent before Connect reached no one, so the queue drains only through resends.
  for (int i = 0; i < 400 && a.unblocked == 0; ++i) Tick();
  EXPECT_EQ(1, a.unblocked);
  EXPECT_LT(a.Rel().QueuedBytes(), 32768);
  EXPECT_EQ(0, a.Send(Message(1, 5)));
}

TEST_F(ReliableUdp, OutOfOrderUnitsWaitForTheGapWithGapAcks) {
  b.Start();
  b.sent.clear();
  auto unit = [](uint32_t sequ, const Bytes& payload) { return EncodedUnit(sequ, payload); };
  b.Receive(unit(1, {1}));
  EXPECT_EQ(std::vector<Bytes>{{1}}, b.delivered);
  const size_t before = b.sent.size();
  b.Receive(unit(3, {3}));
  b.Receive(unit(4, {4}));
  EXPECT_EQ(1u, b.delivered.size());
  ASSERT_EQ(before + 2, b.sent.size()) << "each arrival past the gap is acknowledged at once";
  for (size_t i = before; i < b.sent.size(); ++i) {
    const auto r = sfutest::WireDecode("relhdr", b.sent[i].bytes);
    EXPECT_EQ(nov::RELFLAG_ACK | nov::RELFLAG_GAP, r.fields["flags"].get<int>());
    // The acknowledgement names the first missing unit, 2, and not the highest one received.
    EXPECT_EQ(2u, r.fields["acked"].get<uint32_t>());
  }
  // Filling the gap releases units 3 and 4 in the same call.
  b.Receive(unit(2, {2}));
  EXPECT_EQ((std::vector<Bytes>{{1}, {2}, {3}, {4}}), b.delivered);
  b.Receive(unit(3, {3}));
  EXPECT_EQ(4u, b.delivered.size()) << "a repeated unit is not delivered again";
}

TEST_F(ReliableUdp, DelayedAcknowledgement) {
  b.Start();
  auto unit = [](uint32_t sequ) { return EncodedUnit(sequ, {7}); };
  const size_t base = b.sent.size();
  b.Receive(unit(1));
  CmClock::Advance(5);
  b.Receive(unit(2));
  EXPECT_EQ(base, b.sent.size()) << "two datagrams within 16 ms: no acknowledgement";
  b.Receive(unit(3));
  EXPECT_EQ(base + 1, b.sent.size()) << "the third is acknowledged";
  b.Receive(unit(4));
  EXPECT_EQ(base + 1, b.sent.size());
  CmClock::Advance(10);
  b.timer->sink->OnTimerTrigger(b.timer);
  EXPECT_EQ(base + 1, b.sent.size()) << "not yet 16 ms";
  // 10 + 7 = 17 ms have now passed since unit 4 arrived, and only a tick can notice that.
  CmClock::Advance(7);
  b.timer->sink->OnTimerTrigger(b.timer);
  ASSERT_EQ(base + 2, b.sent.size()) << "a lone datagram is acknowledged at the first tick past 16 ms";
  // Units 1 to 4 are in, so the number sent is the next one expected.
  EXPECT_EQ(5u, sfutest::WireDecode("relhdr", b.sent.back().bytes).fields["acked"].get<uint32_t>());
}

TEST_F(ReliableUdp, ResendTiming) {
  a.Start();
  ASSERT_EQ(0, a.Send({9}));
  // Steps of 5 ms make each gap the first multiple of 5 above the limit, 65 for 60 and 805 for
  // 800. Three short gaps take 195 ms and five long ones end at 4220 ms, so 9 sendings fit into
  // 5000 ms.
  for (int i = 0; i < 1000; ++i) {  // 5 s of ticks, no peer
    CmClock::Advance(5);
    a.timer->sink->OnTimerTrigger(a.timer);
  }
  const auto data = a.DataSent();
  ASSERT_GE(data.size(), 8u);
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < data.size(); ++i) gaps.push_back(data[i].at - data[i - 1].at);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(65, gaps[i]) << "resend " << i << " after more than 60 ms";
  for (size_t i = 3; i < gaps.size(); ++i) EXPECT_EQ(805, gaps[i]) << "then after more than 800 ms";
}

TEST_F(ReliableUdp, TwoGapAcksResendTheHeadAtOnce) {
  a.Start();
  ASSERT_EQ(0, a.Send({1}));
  const size_t sentData = a.DataSent().size();
  // An acknowledgement with the gap flag that still asks for unit 1. The clock stands still in
  // this test, so the resend cannot come from a timeout.
  const Bytes gapAck = FromHex("0c 00 42 00000001 00000000");
  a.Receive(gapAck);
  EXPECT_EQ(sentData, a.DataSent().size());
  a.Receive(gapAck);
  EXPECT_EQ(sentData + 1, a.DataSent().size()) << "resent without waiting";
}

TEST_F(ReliableUdp, ReceiveSideBounds) {
  b.Start();
  sfutest::TraceCapture capture;
  auto unit = [](uint32_t sequ, const Bytes& payload, int frag) { return EncodedUnit(sequ, payload, frag); };
  b.Receive(unit(5000, {1}, -1));
  EXPECT_TRUE(capture.Contains("out of window"));
  // A train of as many fragments as a sender may cut (65534) is one
  // message; a longer one, which no sender makes, is not reassembled.
  uint32_t s = 1;
  // The counter s is shared by all trains, because the receiver needs consecutive unit numbers.
  // Each payload is the fragment's index, low byte first, which makes misplaced fragments visible.
  auto train = [&](uint32_t fragments) {
    for (uint32_t i = 0; i < fragments; ++i) {
      const int flags = (i == 0 ? 1 : 0) | (i + 1 == fragments ? 2 : 0);
      b.Receive(unit(s++, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}, flags));
    }
  };
  train(nov::RelRecvSide::kMaxFragments);
  ASSERT_EQ(1u, b.delivered.size());
  ASSERT_EQ(2u * nov::RelRecvSide::kMaxFragments, b.delivered[0].size());
  // The step samples 16 fragments, from 0 to 61485, instead of comparing all 65534.
  for (uint32_t i = 0; i < nov::RelRecvSide::kMaxFragments; i += 4099) {
    EXPECT_EQ(static_cast<uint8_t>(i), b.delivered[0][2 * i]) << "fragment " << i << " in its place";
    EXPECT_EQ(static_cast<uint8_t>(i >> 8), b.delivered[0][2 * i + 1]) << "fragment " << i << " in its place";
  }
  EXPECT_FALSE(capture.Contains("message too long"));
  train(nov::RelRecvSide::kMaxFragments + 1);
  EXPECT_EQ(1u, b.delivered.size());
  EXPECT_TRUE(capture.Contains("message too long"));
  // The next number in order is delivered, so the overlong train was consumed and does not block
  // the units behind it.
  b.Receive(unit(s++, {42}, -1));
  ASSERT_EQ(2u, b.delivered.size());
  EXPECT_EQ((Bytes{42}), b.delivered[1]) << "later messages still arrive";
  b.trpt->Stop();
  b.Receive(unit(s++, {43}, -1));
  EXPECT_TRUE(capture.Contains("[RELUDP]:OnReceiveData stopped, dropped recved data"));
  EXPECT_EQ(2u, b.delivered.size());
}

TEST_F(ReliableUdp, SilenceDetectionWithFeedbackIndication) {
  // No peer is connected, so nothing is ever received. The first report comes within 240 ticks (6
  // s), the second within 440 ticks (11 s), and each is made once.
  a.Start(true, 10);
  for (int i = 0; i < 240; ++i) Tick();  // 6 s
  EXPECT_EQ(1, a.noresp);
  EXPECT_EQ(0, a.nodata);
  for (int i = 0; i < 200; ++i) Tick();  // 11 s
  EXPECT_EQ(1, a.noresp);
  EXPECT_EQ(1, a.nodata);
  // Moving the receive time to now lets another 6 s of silence be reported as a new case.
  a.trpt->UpdateRecvTime(CmClock::NowMs());
  Tick();
  for (int i = 0; i < 240; ++i) Tick();
  EXPECT_EQ(2, a.noresp) << "reported again after a response cleared the marks";
}

}  // namespace
