// The audio send and receive transports of two ends through an in-memory
// link with seeded loss and a fixed delay, all on the manual clock: media
// from A reaches B once each, B's flow-control PDUs steer A's sender, and
// A's timers send probes and keep-alives.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CmClock.h"
#include "nov_aud_recv_trapt.h"
#include "nov_aud_send_trapt.h"
#include "nov_fec_wrapper.h"
#include "nov_recv_trpt_context.h"
#include "nov_send_trpt_context.h"
#include "rs_fec_fun.h"
#include "trpt_rigs.h"
#include "wire_codec.h"

namespace {

using sfutest::Bytes;
using sfutest::FakePlatform;

// The time is when the datagram is due at the far side, not when it was sent. The bytes are a
// flattened copy, so they outlast the sender's message block.
struct Pdu {
  int64_t at;
  Bytes bytes;
};

// One direction of the link: a datagram is lost by the loss rule or
// delivered `delay` ms after it was sent.
struct Link {
  std::function<bool()> lose = [] { return false; };
  int64_t delay = 20;
  std::deque<Pdu> queue;
  // Loss is decided once, at sending. With a constant delay and a clock that only moves forward,
  // the queue stays sorted by due time, which lets Deliver stop at the first datagram that is not
  // yet due. Changing the delay while datagrams are queued would break that order.
  void Put(CCmMessageBlock& pdu) {
    if (!lose()) queue.push_back({CmClock::NowMs() + delay, sfutest::Flatten(pdu)});
  }
  void Deliver(nov::ITrptRecvApi& to) {
    while (!queue.empty() && queue.front().at <= CmClock::NowMs()) {
      CCmMessageBlock* mb = sfutest::ChainOf(queue.front().bytes);
      queue.pop_front();
      to.OnReceiveData(*mb, CmClock::NowMs());
      mb->DestroyChained();
    }
  }
};

// An end's channel: its send transport's PDUs and its receive transport's
// feedback go out on `out`; the peer's acknowledgements reach the send
// transport, as the channel's medium forwards them.
struct End : nov::ITrptSendSink, nov::ITrptRecvSink {
  // The object is the sink of both transports, which is how feedback parsed by the receiver
  // reaches the sender. Each transport gets its own platform, so that their timers stay apart and
  // Tick can fire both.
  explicit End(bool keepalive = false, bool reltcpf = false, int8_t flexvalue = 0) {
    nov::ISendTrptContextApi::CreateInstance(sctx, {}, {0x111, 0});
    nov::IRecvTrptContextApi::CreateInstance(rctx, {}, {0x111, 0});
    EXPECT_EQ(CM_OK, sctx->CreateAudioTrpt(send, nov::MEDTRPT_APP_AUDIO));
    EXPECT_EQ(CM_OK, rctx->CreateAudioTrpt(recv, nov::MEDTRPT_APP_AUDIO));
    nov::SendTrptConfig sc;
    sc.enable_nack = sc.enable_fec = true;
    sc.keepalive = keepalive;
    sc.reltcpf = reltcpf;
    sc.flexvalue = flexvalue;
    sc.sink = this;
    sc.platform = &splat;
    send->Start({}, sc);
    nov::RecvTrptConfig rc;
    rc.audioflag = true;
    rc.sink = this;
    rc.platform = &rplat;
    recv->Start(rc);
  }
  ~End() override {
    // This body runs before the members are destroyed, so the transports stop and go away while
    // their sink and platforms still exist. Each is stopped before its context destroys it.
    send->Stop();
    recv->Stop();
    sctx->DestroyAudioTrpt(send);
    rctx->DestroyAudioTrpt(recv);
  }
  // The downcast is unchecked and relies on the context creating this class for audio; the tests
  // use it to reach the observer.
  nov::NovAudSendTrapt& Send() { return *static_cast<nov::NovAudSendTrapt*>(send.Get()); }
  // Fires each platform's timer once, whatever interval it was started with, so the tests' clock
  // steps decide how often the transports run. A transport that has set no timer is skipped.
  void Tick() {
    for (FakePlatform* p : {&splat, &rplat}) {
      if (p->timer && p->timer->sink) p->timer->sink->OnTimerTrigger(p->timer);
    }
  }
  // The payload follows from the number and length alone, so a test can rebuild a unit to look it
  // up at the far end. The chain stays the caller's and is destroyed here after sending.
  void SendUnit(int n, size_t len = 80) {
    const std::string p = sfutest::Payload(n, len);
    CCmMessageBlock* mb = sfutest::ChainOf(Bytes(p.begin(), p.end()));
    send->SendData(*mb, {}, CmClock::NowMs());
    mb->DestroyChained();
  }

  int SendTrptPacket(CCmMessageBlock& pdu) override {
    // Recorded before the link applies its loss rule, so the list also holds PDUs the peer will
    // not see. Without a link the PDU is only recorded.
    sent.push_back(sfutest::Flatten(pdu));
    if (out) out->Put(pdu);
    return 0;
  }
  void OnSuspend() override {}
  void OnResume(uint32_t, nov::NOV_PBW_INDIACTION) override {}
  void OnUpdateRate(uint32_t, nov::NOV_PBW_INDIACTION) override { ++rateUpdates; }
  void OnSendBlocked(int) override {}
  void OnSendRateNotice(uint32_t rate) override { rateNotices.push_back(rate); }
  void OnNetworkRateIndication(int, uint32_t) override {}

  // Counting by payload makes a second delivery of the same unit show up as 2 instead of passing
  // unnoticed.
  void OnRecvMediaData(CCmMessageBlock& data, int64_t) override { ++media[data.FlattenChained()]; }
  void OnRecvSignalData(CCmMessageBlock&) override {}
  // Feedback shares the link with this end's media and is subject to the same loss rule.
  void SendCtrlData(CCmMessageBlock& pdu, int64_t) override {
    ctrl.push_back(sfutest::Flatten(pdu));
    if (out) out->Put(pdu);
  }
  // Closes the loop: this end's receiver parsed the peer's request, and this end's sender has to
  // answer it. Without forwarding, nothing would be resent on NACK.
  void OnRecvNackAck(nov::NetTrptNackAck& ack) override {
    nacks += ack._nack_list.size();
    send->RecvNackAck(ack);
  }
  void OnRecvLossAck(uint32_t loss, uint32_t lost, int64_t) override {
    losses.push_back(loss);
    send->RecvLossAck(loss, lost);
  }
  void OnRecvNoData() override { ++nodata; }
  void OnRecvNetAck(const NetAckInfo& info, int64_t) override {
    rtts.push_back(info._rtt);
    send->RecvNetAck(info);
  }
  void OnRecvAudQosAck(const NetAudAckInfo& info) override { send->RecvAudQosAck(info); }
  void OnRecvBatchAck(NetTrptBatchActiveAck& ack) override {
    ++batches;
    send->OnRecvBatchActiveAck(ack);
  }
  void OnRecvAppProbe(const nov::NovAppNetProbe&) override {}
  void OnRecvRateInfo(uint32_t, uint16_t) override {}
  void OnRecvPeerActive(int64_t) override { ++marks; }

  FakePlatform splat, rplat;
  CCmComAutoPtr<nov::ISendTrptContextApi> sctx;
  CCmComAutoPtr<nov::IRecvTrptContextApi> rctx;
  CCmComAutoPtr<nov::ITrptSendApi> send;
  CCmComAutoPtr<nov::ITrptRecvApi> recv;
  // Not owned; null means that nothing leaves this end.
  Link* out = nullptr;
  std::vector<Bytes> sent, ctrl;
  std::map<std::string, int> media;
  std::vector<uint32_t> losses, rtts;
  size_t nacks = 0;
  int batches = 0, nodata = 0, marks = 0, rateUpdates = 0;
  std::vector<uint32_t> rateNotices;
};

// Restoring the real clock afterwards matters because the setting is global and would leak into
// other tests in the same program.
class AudioTrpt : public ::testing::Test {
 protected:
  void SetUp() override { CmClock::SetManualForTesting(true); }
  void TearDown() override { CmClock::SetManualForTesting(false); }
};

// Only a is given the flexible-FEC setting. Both ends keep pointers to links inside this object,
// so a Pair must stay where it was built.
struct Pair {
  explicit Pair(int8_t flexvalue = 0) : a(false, false, flexvalue) {
    a.out = &ab;
    b.out = &ba;
  }
  // One 20 ms step: the clock, both ends' timers, then what arrived.
  void Step() {
    // The clock moves first, so timers and deliveries see the new time. What B answers while ab is
    // delivered is due 20 ms later and reaches A in the next step, which makes a round trip two
    // steps, 40 ms.
    CmClock::Advance(20);
    a.Tick();
    b.Tick();
    ab.Deliver(*b.recv);
    ba.Deliver(*a.recv);
  }
  End a, b;
  Link ab, ba;
};

TEST_F(AudioTrpt, LossyLinkIsRepairedAndEveryUnitArrivesOnce) {
  struct Row {
    const char* name;
    double loss;
    int burst;
    double bound;  // residual loss, percent
    int8_t flexvalue = 0;
  };
  // In the burst row a burst starts with probability 1/30, so on average 29 datagrams pass and
  // then 3 are lost, about 9.4 %. The other rows lose datagrams independently.
  for (const Row& r : {Row{"no loss", 0.0, 1, 0.0}, Row{"5 %", 0.05, 1, 0.5}, Row{"20 %", 0.20, 1, 3.0},
                       Row{"40 %", 0.40, 1, 15.0}, Row{"bursts of 3 at 10 %", 0.10 / 3, 3, 2.0},
                       Row{"20 %, flexible FEC", 0.20, 1, 3.0, 1}}) {
    Pair p(r.flexvalue);
    // The generator restarts from the same seed for each row, so a row's losses don't depend on
    // the rows before it.
    std::mt19937 rng(7);
    std::bernoulli_distribution drop(r.loss);
    int burst_left = 0;
    // The rule covers whatever A sends, parity and resends included, while B's reports travel back
    // without loss. With a burst of 3, the first loss leaves two more datagrams to drop without
    // asking the generator.
    p.ab.lose = [&] {
      if (burst_left > 0) {
        --burst_left;
        return true;
      }
      if (!drop(rng)) return false;
      burst_left = r.burst - 1;
      return true;
    };
    // At one unit per 20 ms step this is a minute of audio, and a bound of 0.5 % allows 15 missing
    // units.
    constexpr int kUnits = 50 * 60;
    uint32_t low = UINT32_MAX, high = 0;
    for (int i = 0; i < kUnits; ++i) {
      p.a.SendUnit(i);
      p.Step();
      const uint32_t bwe = p.a.Send().Sender().Observer().SendBitRate();
      low = std::min(low, bwe);
      high = std::max(high, bwe);
    }
    // The bandwidth estimate stays within the rate control's range.
    EXPECT_GE(low, nov::AimdRateControl::kMinBitrate) << r.name;
    EXPECT_LE(high, nov::AimdRateControl::kMaxBitrate) << r.name;
    // Two more seconds without new units let pending requests and resends finish before the count.
    for (int i = 0; i < 100; ++i) p.Step();
    int missing = 0;
    for (int i = 0; i < kUnits; ++i) {
      const std::string unit = sfutest::Payload(i, 80);
      // Looked up with find, since operator[] would insert the missing units and spoil the size
      // check below.
      auto it = p.b.media.find(unit);
      if (it == p.b.media.end()) {
        ++missing;
      } else {
        EXPECT_EQ(1, it->second) << r.name << ": unit " << i << " delivered more than once";
      }
    }
    EXPECT_EQ(static_cast<size_t>(kUnits - missing), p.b.media.size()) << r.name << ": nothing foreign delivered";
    const double residual = 100.0 * missing / kUnits;
    printf("[ audio  ] %-22s residual loss %.2f %% (bound %.1f %%), nacks %zu, batch acks %d, estimate %u..%u bit/s\n",
           r.name, residual, r.bound, p.a.nacks, p.a.batches, low, high);
    EXPECT_LE(residual, r.bound) << r.name;
    if (r.loss > 0) {
      EXPECT_FALSE(p.a.losses.empty()) << r.name << ": loss reports reach the sender";
      EXPECT_GT(p.a.nacks, 0u) << r.name;
    }
    ASSERT_FALSE(p.a.rtts.empty()) << r.name;
    // The tolerance is one 20 ms step and a millisecond, as times advance only in whole steps.
    EXPECT_NEAR(40.0, p.a.rtts.back(), 21.0) << r.name << ": the echo measures the round trip";
    // Flexible-FEC PDUs (type 6, sub-type 3) leave only when asked for.
    size_t flex = 0;
    for (const Bytes& d : p.a.sent) {
      // The upper half of the second byte counts the header extension in two-byte words. For 0x11
      // that is 2 bytes, which moves the sub-type from byte 8 to byte 10; the size is tested
      // before that byte is read.
      const size_t ext = d.size() > 1 && d[1] > 15 ? 2 * (d[1] >> 4) : 0;
      if (d.size() > 8 + ext && (d[0] & 0x0F) == 6 && d[8 + ext] == 3) ++flex;
    }
    if (r.flexvalue) {
      EXPECT_GT(flex, 100u) << r.name;
    } else {
      EXPECT_EQ(0u, flex) << r.name;
    }
  }
}

TEST_F(AudioTrpt, SilenceProbesAndKeepAlivesLeaveOnTheirTimes) {
  for (bool keepalive : {true, false}) {
    End a(keepalive);
    std::vector<std::pair<int64_t, int>> probes;  // (ms since the last media, kind)
    a.SendUnit(0);
    const int64_t last_media = CmClock::NowMs();
    // Drops the media PDU, so what is collected from here on was sent by the timers.
    a.sent.clear();
    for (int i = 0; i < 500; ++i) {  // 10 s of silence
      CmClock::Advance(20);
      a.Tick();
      for (const Bytes& pdu : a.sent) {
        ASSERT_EQ(3, pdu[0] & 0x0F);
        ASSERT_EQ(40u, pdu.size()) << "8 header bytes and 32 bytes of 0x01";
        EXPECT_EQ(0x01, pdu.back());
        probes.push_back({CmClock::NowMs() - last_media, pdu[0] >> 4});
      }
      a.sent.clear();
    }
    std::vector<int64_t> kind5, kind2;
    // Whatever is not kind 5 lands in the second list, so an unexpected kind also fails the checks
    // on it.
    for (const auto& [at, kind] : probes) (kind == 5 ? kind5 : kind2).push_back(at);
    // The pause must exceed 500 ms, and the tick at exactly 500 is too early, so a probe leaves at
    // 520. Ten seconds hold 19 such pauses.
    ASSERT_GE(kind5.size(), 18u);
    EXPECT_GE(kind5.front(), 501);
    EXPECT_LE(kind5.front(), 521);
    for (size_t i = 1; i < kind5.size(); ++i) {
      EXPECT_GE(kind5[i] - kind5[i - 1], 501);
      EXPECT_LE(kind5[i] - kind5[i - 1], 521);
    }
    if (keepalive) {
      // By the same rule the first keep-alive leaves at 4020 and the second about 4020 later; a
      // third would fall after the ten seconds.
      ASSERT_EQ(2u, kind2.size());
      EXPECT_GE(kind2[0], 4001);
      EXPECT_LE(kind2[0], 4021);
      EXPECT_GE(kind2[1] - kind2[0], 4001);
    } else {
      EXPECT_TRUE(kind2.empty());
    }
  }
}

// The sender's measured rate goes to the sink as a send-rate notice; the
// channel's rate updates (its user's estimate) are not the audio sender's.
TEST_F(AudioTrpt, SendRateGoesOutAsANoticeNotAsAnEstimate) {
  Pair p;
  for (int i = 0; i < 150; ++i) {
    p.a.SendUnit(i);
    p.Step();
  }
  ASSERT_FALSE(p.a.rateNotices.empty());
  // Payload alone is 80 bytes fifty times a second, 32000 bit/s, so a working measurement lies
  // well above this limit.
  EXPECT_GT(p.a.rateNotices.back(), 10240u);
  EXPECT_EQ(0, p.a.rateUpdates);
}

TEST_F(AudioTrpt, MarkGoesOnExactlyThreePdusAfterReceivedMedia) {
  End a(false, true);
  a.send->NotifyRecvMediaData(CmClock::NowMs());
  // The clock stands still here, so it is the count of three that ends the marking and not the
  // time limit tested below.
  for (int i = 0; i < 5; ++i) a.SendUnit(i);
  std::vector<bool> marked;
  // A marked PDU carries a two-byte extension right after the 8-byte header: the second byte 0x11
  // announces it, and 0x12 0x01 is its content.
  for (const Bytes& pdu : a.sent) marked.push_back(pdu[1] == 0x11 && pdu[8] == 0x12 && pdu[9] == 0x01);
  EXPECT_EQ((std::vector<bool>{true, true, true, false, false}), marked);
  a.sent.clear();
  a.send->NotifyRecvMediaData(CmClock::NowMs());
  // The new notice arms three marks again, but none has been used when the time limit passes.
  CmClock::Advance(800);
  a.SendUnit(9);
  ASSERT_EQ(1u, a.sent.size());
  EXPECT_EQ(0, a.sent[0][1]) << "a PDU 800 ms later is not marked";
}

TEST_F(AudioTrpt, StatisticsKeepStaleLossOnceAndIdleTime) {
  End a;
  a.send->RecvLossAck(40, 3);
  nov::NetTrptStatis st;
  CmClock::Advance(5000);
  a.send->GetSendTrptStatis(st);
  // Reading hands the loss over and clears it, so two readers of these statistics would not both
  // see it.
  EXPECT_EQ(30u, st.plr) << "the observer's smoothed loss, once more";
  a.send->GetSendTrptStatis(st);
  EXPECT_EQ(0u, st.plr);
  EXPECT_EQ(0u, st.since_recv) << "nothing sent for over 3 s";
  EXPECT_EQ(CM_ERROR_FAILURE, a.send->UpdateMediaRequestRate(1000));
  EXPECT_EQ(CM_ERROR_FAILURE, a.send->GetSendReportMetrics(*std::make_unique<nov::SendNetTrptStatis>()));
}

TEST_F(AudioTrpt, ReceiverGatesAndFeedback) {
  End b;
  auto feed = [&](const Bytes& pdu) {
    CCmMessageBlock* mb = sfutest::ChainOf(pdu);
    b.recv->OnReceiveData(*mb, CmClock::NowMs());
    mb->DestroyChained();
  };
  // flags 0x20 alone: an empty NACK list with the expected number
  feed(sfutest::FromHex("07 20 0102"));
  EXPECT_EQ(0u, b.nacks);
  // flags 0: nothing forwarded
  const size_t losses = b.losses.size();
  feed(sfutest::FromHex("07 00"));
  EXPECT_EQ(losses, b.losses.size());
  // an echo whose send time is in the future measures 0
  const uint32_t later = static_cast<uint32_t>(CmClock::NowMs() + 1000);
  char hex[64];
  snprintf(hex, sizeof(hex), "07 05 ffff 0000 %08x 0000 00000400 00", later);
  feed(sfutest::FromHex(hex));
  ASSERT_FALSE(b.rtts.empty());
  EXPECT_EQ(0u, b.rtts.back());
  auto& rx = static_cast<nov::NovAudRecvTrapt*>(b.recv.Get())->Receiver();
  EXPECT_EQ(20, rx.GetNackExpireMills()) << "NACK rounds at RTT 5 still wait 20 ms";
}

TEST_F(AudioTrpt, RedEntriesAreCheckedAgainstTheirBlock) {
  struct Row {
    const char* name;
    const char* hex;
    std::vector<std::string> delivered;
  };
  // An entry's length counts its kind byte and two-byte number: 5 is those three and the two bytes
  // of ab. A length of 3 leaves an empty unit, which is still delivered. A length that doesn't fit
  // discards the whole datagram, so even the primary c is not handed on.
  const std::vector<Row> rows = {
      {"one entry and the primary", "06 00 0005 00000000 01 01 00 00000005 01 0003 6162 63", {"ab", "c"}},
      {"an entry of its header alone", "06 00 0005 00000000 01 01 00 00000003 01 0003 63", {"", "c"}},
      {"an entry shorter than its header", "06 00 0005 00000000 01 01 00 00000002 01 0003 63", {}},
      {"an entry past the block", "06 00 0005 00000000 01 01 00 00000010 01 0003 63", {}},
      {"a FEC-kind entry shorter than its header", "06 00 0005 00000000 01 01 00 00000009 02 0003 0000 01 00 01 0000 63", {}},
  };
  // A new receiver for each row, because the rows reuse the same sequence numbers and would
  // otherwise be taken for repeats.
  for (const Row& r : rows) {
    End b;
    CCmMessageBlock* mb = sfutest::ChainOf(sfutest::FromHex(r.hex));
    b.recv->OnReceiveData(*mb, CmClock::NowMs());
    mb->DestroyChained();
    std::map<std::string, int> want;
    for (const std::string& d : r.delivered) ++want[d];
    // Comparing whole maps also catches units delivered twice or not expected at all.
    EXPECT_EQ(want, b.media) << r.name;
  }
}

// A group whose units the receiver's cache evicts while it stores the units
// the group restores: 980 arrived late, after 990 and the group's first FEC
// unit; when the second FEC unit completes the group, storing 991 evicts 980
// by count and then 990 and FEC unit 993 by age. Every restored unit is still
// handed on once and the group is not decoded again.
TEST_F(AudioTrpt, RestoredUnitsThatEvictTheirOwnGroupAreHandedOnOnce) {
  End b;
  auto feed = [&](CCmMessageBlock* datagram) {
    ASSERT_NE(nullptr, datagram);
    b.recv->OnReceiveData(*datagram, CmClock::NowMs());
    datagram->DestroyChained();
  };
  auto payload = [](int n) {
    const std::string p = sfutest::Payload(n, 60);
    return Bytes(p.begin(), p.end());
  };
  // The body and the finished datagram are separate chains: the body is destroyed here, the
  // datagram by feed.
  auto media = [&](uint16_t sequ) {
    CCmMessageBlock* body = sfutest::ChainOf(payload(sequ));
    nov::MediaDataPdu pdu(nov::DASTPT_MEDDATA, 0, sequ, 0);
    CCmMessageBlock* datagram = nov::BuildPduDatagram(pdu, body);
    body->DestroyChained();
    feed(datagram);
  };
  // The sender's group over 990..992, FEC units 993 and 994.
  nov::DataUnitList sent;
  for (uint16_t s = 990; s < 993; ++s) {
    CCmMessageBlock* body = sfutest::ChainOf(payload(s));
    sent.PushBack(std::make_unique<nov::DataUnit>(nov::CACHE_MEDIA, s, nullptr, *body, true, 0));
    body->DestroyChained();
  }
  // The counter gives the parity units their numbers, so they follow the media directly as 993 and
  // 994.
  uint16_t counter = 993;
  nov::NovFecEncoderService service(sent, counter);
  nov::RsFecContext rs;
  std::vector<nov::NovGenedPacket> fec;
  ASSERT_EQ(0, service.FecEncodePriv({2, 0, 2}, 0, &rs, fec));
  ASSERT_EQ(2u, fec.size());
  auto parity = [&](size_t i) { feed(nov::BuildPduDatagram(fec[i]._pdu, fec[i]._block)); };

  // With three media and two parity units, any three of the five restore the rest. After these two
  // calls the receiver holds two, so nothing can be decoded until 994 arrives.
  media(990);
  parity(0);
  CmClock::Advance(600);
  media(980);
  // These 125 units together with 990, 993 and 980 make 128 and fill the cache, so the next unit
  // stored has to push one out.
  for (uint16_t s = 1000; s < 1125; ++s) media(s);
  auto& rx = static_cast<nov::NovAudRecvTrapt*>(b.recv.Get())->Receiver();
  ASSERT_EQ(nov::NovAudReceiver::kMaxUnits, rx.Units().Count());
  // The units 990 and 993 are now 1100 ms old, and the rest of the cache only 500, which is why
  // age removes just those two.
  CmClock::Advance(500);
  parity(1);
  for (uint16_t s : {991, 992}) {
    const Bytes p = payload(s);
    EXPECT_EQ(1, b.media[std::string(p.begin(), p.end())]) << s << " restored once";
  }
  // Returns a pointer into the receiver's cache, or null if the number is not held; it must not be
  // kept across another delivery.
  const auto held = [&](uint16_t sequ) -> const nov::DataUnit* {
    for (const auto& u : rx.Units())
      if (u->_cached_sequ == sequ) return u.get();
    return nullptr;
  };
  EXPECT_EQ(nullptr, held(993)) << "the group's first FEC unit was evicted while restoring";
  ASSERT_NE(nullptr, held(994));
  // The mark that stops a second decoding has to be on a group member that survived, here the
  // parity unit that arrived last.
  EXPECT_TRUE(held(994)->_group_done);
}

}  // namespace
