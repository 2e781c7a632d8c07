// Send policies: what a tick's budget releases, the hold by the configured
// delay, low-priority dropping and its end, serious delay, the backlog
// purges per variant, the order of FEC and retransmissions, and TinySend.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nov_send_policy.h"
#include "trace_capture.h"
#include "wire_codec.h"

namespace {

using nov::AutoDataBlock;
using nov::DataAttr;
using nov::NovGenedPacket;
using nov::SendInput;
using nov::SendOutput;

// Records what a policy reports. The packets of TinySend arrive here directly, while PaceSend
// hands its packets out through GetPacketToSend and uses the sink for the delay reports and the
// send rate.
struct Sink : nov::INovSendPolicySink {
  void OnTinySend(NovGenedPacket& pkt, int64_t) override {
    kinds.push_back(pkt._kind);
    if (pkt._block != nullptr) {
      lens.push_back(pkt._block->GetChainedLength());
      // The block passes to the sink with the call. The pointer is cleared after the release so
      // that the packet no longer refers to a freed chain.
      pkt._block->DestroyChained();
      pkt._block = nullptr;
    }
  }
  void OnPaceSendDelayedSerious(bool delayed) override { serious.push_back(delayed); }
  uint32_t GetSendRate() const override { return rate; }
  std::vector<int> kinds;
  std::vector<uint32_t> lens;
  std::vector<bool> serious;
  // In bits per second; DropByData weighs its backlog against it.
  uint32_t rate = 0;
};

DataAttr Attr(int32_t priority, uint32_t ts = 0, bool frameend = false) {
  DataAttr a;
  a._priority = priority;
  a._timestamp = ts;
  a._frameend = frameend ? 1 : 0;
  return a;
}

// The policy gets the chain only for the call, as it is destroyed right after, so a queued packet
// has to stand on its own.
void Media(nov::INovSendPolicyApi& p, int64_t now, uint32_t len, const DataAttr& attr = {}) {
  CCmMessageBlock* mb = sfutest::ChainOf(sfutest::Bytes(len, 0x5A));
  p.SavePacket(now, *mb, attr);
  mb->DestroyChained();
}

// Builds a packet that carries its own block, which the policy or the sink has to release. The
// number is set in both sequence fields, so a lookup by either finds it.
NovGenedPacket Gened(uint8_t kind, uint16_t sequ, uint32_t len, bool probe = false) {
  NovGenedPacket g;
  g._kind = kind;
  g._block = sfutest::ChainOf(sfutest::Bytes(len, 0x33));
  g._pdu._sequ = sequ;
  g._nack_sequ = sequ;
  g._is_probe_fec = probe;
  return g;
}

// Saves one batch in a single call, which matters because a later batch goes ahead of an earlier
// one but keeps its own order.
void Fecs(nov::INovSendPolicyApi& p, std::vector<std::pair<uint16_t, bool>> seqs, int64_t now = 0) {
  std::vector<NovGenedPacket> v;
  for (auto [s, probe] : seqs) v.push_back(Gened(nov::FEC_DATA_PDU, s, 50, probe));
  p.SaveFecBy(v, now);
}

void Nacks(nov::INovSendPolicyApi& p, std::vector<uint16_t> seqs, int64_t now = 0) {
  nov::NovListOpt<NovGenedPacket> l;
  for (uint16_t s : seqs) l.PushBack(std::make_unique<NovGenedPacket>(Gened(nov::NACK_DATA_PDU, s, 60)));
  p.SaveNackBy(l, now);
}

// One sending tick: slen is the budget in bytes and spup asks for a speed-up. A budget of 0 lets
// the queue age and the drop rules run without sending anything.
SendOutput Tick(nov::INovSendPolicyApi& p, int64_t now, uint32_t slen, AutoDataBlock& out, bool spup = false) {
  SendOutput o;
  p.GetPacketToSend(SendInput{now, spup, slen}, out, o);
  return o;
}

std::vector<uint32_t> Lens(const AutoDataBlock& out) {
  std::vector<uint32_t> v;
  for (const auto& p : out) v.push_back(p->_block->GetChainedLength());
  return v;
}

TEST(PaceSend, BudgetReleasesFromTheHeadOnly) {
  Sink sink;
  nov::PaceSendRTVideo p(0, &sink, nov::MEDTRPT_APP_VIDEO);
  AutoDataBlock out;
  SendOutput o = Tick(p, 1000, 5000, out);
  EXPECT_TRUE(o._empty);
  EXPECT_EQ(0u, o._sent_len);
  EXPECT_EQ(0, p.MaximalStayInBuffer(1000));

  Media(p, 1000, 800);
  Media(p, 1000, 100);
  uint32_t first = 0;
  uint32_t total = 0;
  p.GetDataLenBySending(first, total);
  EXPECT_EQ(800u, first);
  EXPECT_EQ(900u, total);
  // The budget of 700 is below the 800 bytes at the head. The 100-byte packet would fit but must
  // not overtake.
  o = Tick(p, 1010, 700, out);
  EXPECT_FALSE(o._empty);
  EXPECT_EQ(0u, o._sent_len) << "the smaller packet behind the head waits";
  EXPECT_TRUE(out.Empty());
  EXPECT_EQ(2u, o._cached_cnt);
  // The unused 700 bytes are not carried over: 700 + 850 would have released both packets, yet
  // only the first leaves.
  o = Tick(p, 1020, 850, out);
  EXPECT_EQ(800u, o._sent_len);
  EXPECT_EQ((std::vector<uint32_t>{800}), Lens(out));
  EXPECT_FALSE(p.CacheBufferSpace());
  EXPECT_FALSE(p.PaceSendDelayed(1120)) << "waited 120 ms";
  // The remaining packet was queued at 1000, and the limit of 120 ms has to be exceeded, not just
  // reached.
  EXPECT_TRUE(p.PaceSendDelayed(1121));
}

TEST(PaceSend, RetransmissionsAheadOfFecAheadOfMedia) {
  Sink sink;
  nov::PaceSendRTVideo p(0, &sink, nov::MEDTRPT_APP_VIDEO);
  Media(p, 0, 100);
  Fecs(p, {{10, false}});
  Nacks(p, {1});
  Fecs(p, {{20, false}, {21, false}});
  Nacks(p, {2, 3});
  std::vector<std::pair<int, uint16_t>> order;
  // Media has no number to compare here, so it is entered as 0.
  for (const auto& e : p._cache) order.push_back({e->_kind, e->_kind == nov::MEDIA_DATA_PDU ? 0 : e->_pdu._sequ});
  // Kind 4 is a retransmission, 2 is FEC and 1 is media. Retransmissions 2 and 3 queue behind 1,
  // while the FEC batch 20, 21 goes in front of the older 10.
  const std::vector<std::pair<int, uint16_t>> want = {{4, 1}, {4, 2}, {4, 3}, {2, 20}, {2, 21}, {2, 10}, {1, 0}};
  EXPECT_EQ(want, order);
  EXPECT_TRUE(p.FindCacheNackBlock(3));
  EXPECT_FALSE(p.FindCacheNackBlock(10)) << "a FEC number is no retransmission";
  EXPECT_EQ(6u, p.GetNACKFECBlocks());
}

TEST(PaceSend, ConfiguredDelayHoldsMedia) {
  Sink sink;
  nov::PaceSendRTVideo p(0, &sink, nov::MEDTRPT_APP_VIDEO);
  const int64_t t = 5000;
  p.SetDelayed(400, t);
  // The hold starts at half the configured delay and grows to all of it within one second: after
  // 300 ms it is 200 + 200 * 300 / 1000 = 260.
  EXPECT_EQ(200, p.CalculateMediaDelayMills(t));
  EXPECT_EQ(260, p.CalculateMediaDelayMills(t + 300));
  EXPECT_EQ(400, p.CalculateMediaDelayMills(t + 1000));

  Media(p, t + 100, 100);
  Fecs(p, {{7, false}});
  AutoDataBlock out;
  SendOutput o = Tick(p, t + 300, 100000, out);
  EXPECT_TRUE(o._held) << "queued 200 ms ago, hold 260 ms";
  EXPECT_EQ(50u, o._sent_len) << "the FEC packet ahead still leaves";
  // Together with the first packet 20 are queued, and at that count the head leaves in spite of
  // the hold. Its departure brings the count to 19, and the hold applies again.
  for (int i = 0; i < 19; ++i) Media(p, t + 300, 100);
  o = Tick(p, t + 300, 100000, out);
  EXPECT_EQ(100u, o._sent_len) << "20 queued: the head leaves, then 19 are held";
  EXPECT_TRUE(o._held);
  // The hold has grown meanwhile: at 620 ms it is 200 + 124 = 324, at 630 ms it is 326. The 19
  // packets have waited since 300 ms, so only the later tick releases them.
  o = Tick(p, t + 620, 100000, out);
  EXPECT_EQ(0u, o._sent_len) << "waited 320 ms, hold 324";
  o = Tick(p, t + 630, 100000, out);
  EXPECT_EQ(19u * 100, o._sent_len) << "waited 330 ms, hold 326";
  EXPECT_TRUE(p.CacheBufferSpace());
}

TEST(PaceSend, LowPriorityDroppingStartsDeepensAndEnds) {
  Sink sink;
  sfutest::TraceCapture trace;
  nov::PaceSendRTVideo p(0, &sink, nov::MEDTRPT_APP_VIDEO);
  AutoDataBlock out;
  for (int32_t prio : {0, 1, 2, 3}) Media(p, 0, 100, Attr(prio));
  Tick(p, 180, 0, out);
  EXPECT_FALSE(p._drop_policy._dropping) << "180 ms is the base delay";
  Tick(p, 181, 0, out);
  EXPECT_TRUE(p._drop_policy._dropping);
  // The threshold is 1 at this stage, and packets with a higher priority number are the ones that
  // go.
  EXPECT_EQ(2u, p._cache.Count()) << "queued priorities 2 and 3 dropped";
  EXPECT_TRUE(trace.Contains("GetPacketToSend opt=1 drop=0"));
  Media(p, 181, 100, Attr(2));
  Media(p, 181, 100, Attr(1));
  EXPECT_EQ(3u, p._cache.Count());
  // Only the priority 2 packet refused on arrival is counted, not the two removed from the queue.
  EXPECT_EQ(1, p._drop_policy._drop_count);

  Tick(p, 721, 0, out);
  // 4 * 180 is 720 ms, so 721 is the first wait that lowers the threshold to 0.
  EXPECT_EQ(0, p._drop_policy._cur_threshold) << "above 4 x 180";
  Media(p, 721, 100, Attr(1));
  // The lower threshold acts on arrivals only: the two priority 1 packets already queued stay,
  // which together with priority 0 makes 3.
  EXPECT_EQ(3u, p._cache.Count()) << "priority 1 refused too";
  Media(p, 721, 100, Attr(0));
  EXPECT_EQ(4u, p._cache.Count());

  // The backlog drains; dropping ends only after 1001 ms without a change
  // and a wait below 90 ms.
  while (!p._cache.Empty()) p._cache.PopFront();
  Media(p, 1500, 100, Attr(0));
  Tick(p, 1590, 0, out);
  EXPECT_TRUE(p._drop_policy._dropping) << "90 ms is not below 90";
  Tick(p, 1589 + 130, 0, out);
  EXPECT_TRUE(p._drop_policy._dropping) << "1001 ms after the last change, but waited 219 ms";
  while (!p._cache.Empty()) p._cache.PopFront();
  Media(p, 1700, 100, Attr(0));
  // The last change was at 721, so this tick is exactly 1000 ms later. The head has waited only 21
  // ms, which leaves the time since the change as the one thing that holds dropping on.
  Tick(p, 1721, 0, out);
  EXPECT_TRUE(p._drop_policy._dropping) << "1000 ms after the change";
  Tick(p, 1722, 0, out);
  EXPECT_FALSE(p._drop_policy._dropping);
  // Ending also resets the threshold, so the next episode starts with the mild stage again.
  EXPECT_EQ(1, p._drop_policy._cur_threshold);
  // The two counted drops are the arrivals refused at 181 and at 721.
  EXPECT_TRUE(trace.Contains("GetPacketToSend opt=2 drop=2"));
}

TEST(PaceSend, SeriousDelayReportedOnceEachWay) {
  Sink sink;
  nov::PaceSendRTVideo p(0, &sink, nov::MEDTRPT_APP_VIDEO);
  AutoDataBlock out;
  Media(p, 0, 100);
  for (int64_t now : {1200, 1201, 1300}) Tick(p, now, 0, out);
  EXPECT_EQ(std::vector<bool>{true}, sink.serious);
  // While the delay is serious any number is reported as already queued, even one never saved, so
  // a caller that asks first adds no retransmission.
  EXPECT_TRUE(p.FindCacheNackBlock(999)) << "no retransmission while seriously delayed";
  // The delay is measured at the head, so the old packet has to go before a younger one can set
  // the wait.
  p._cache.PopFront();
  Media(p, 1000, 100);
  Tick(p, 1600, 0, out);
  EXPECT_EQ(std::vector<bool>{true}, sink.serious) << "600 ms is not below half";
  p._cache.PopFront();
  // Queued at 1001, the head has waited 599 ms at 1600, the first value below half of 1200.
  Media(p, 1001, 100);
  Tick(p, 1600, 0, out);
  EXPECT_EQ((std::vector<bool>{true, false}), sink.serious);
  EXPECT_FALSE(p.FindCacheNackBlock(999));
}

TEST(PaceSend, StatisticsLineFirstTickThenEvery1501Ms) {
  Sink sink;
  sfutest::TraceCapture trace;
  nov::PaceSendRTVideo p(0, &sink, nov::MEDTRPT_APP_VIDEO);
  AutoDataBlock out;
  // 1600 and 3101 are each 1500 ms after the last line, one too few; 1601 and 3102 reach 1501.
  for (int64_t now : {100, 200, 1600, 1601, 3101, 3102}) Tick(p, now, 0, out);
  EXPECT_EQ(3u, trace.Count("GetPacketToSend min=")) << "at 100, 1601 and 3102";
}

TEST(PaceSend, SpeedUpTickMovesBeyondTheBudgetAndEndsDropping) {
  Sink sink;
  nov::PaceSendRTVideo p(0, &sink, nov::MEDTRPT_APP_VIDEO);
  AutoDataBlock out;
  // Priority 0 packets survive low-priority dropping, so all 40 are still queued for the speed-up.
  for (int i = 0; i < 40; ++i) Media(p, 0, 1200, Attr(0));
  Tick(p, 200, 0, out);
  ASSERT_TRUE(p._drop_policy._dropping);
  SendOutput o = Tick(p, 200, 12000, out, true);
  EXPECT_EQ(12000u, o._sent_len) << "the speed-up is not charged to the budget";
  // The budget of 12000 covers ten packets of 1200 bytes. The speed-up adds 12000 / 2400 = 5 more,
  // which appear in out but not in _sent_len.
  EXPECT_EQ(15u, out.Count()) << "10 by the budget, 12000 / 2400 more";
  EXPECT_FALSE(p._drop_policy._dropping);

  // A short queue of fresh media: no speed-up beyond the budget.
  nov::PaceSendRTVideo q(0, &sink, nov::MEDTRPT_APP_VIDEO);
  AutoDataBlock out2;
  for (int i = 0; i < 10; ++i) Media(q, 0, 1200, Attr(0));
  // The media is only 10 ms old, so the request changes nothing and 2400 bytes release two
  // packets.
  o = Tick(q, 10, 2400, out2, true);
  EXPECT_EQ(2u, out2.Count());
}

TEST(PaceSend, CongestedAverageDropsByVariant) {
  // Real-time video: every queued media packet goes, FEC and retransmissions stay.
  Sink sink;
  nov::PaceSendRTVideo v(0, &sink, nov::MEDTRPT_APP_VIDEO);
  AutoDataBlock out;
  Media(v, 0, 100, Attr(0));
  Media(v, 0, 100, Attr(1));
  Fecs(v, {{5, false}});
  Nacks(v, {4});
  // The budget is 0, so the queue can shrink only by dropping. The loop stops at the tick that
  // leaves just the FEC packet and the retransmission, without fixing which tick that is.
  for (int64_t now = 3300; now <= 5000; now += 100) {
    Tick(v, now, 0, out);
    if (v._cache.Count() == 2) break;
  }
  EXPECT_EQ(2u, v._cache.Count());
  EXPECT_EQ(2u, v.GetNACKFECBlocks());

  // Data: 9 frames without a frame end are never dropped.
  struct Row {
    const char* what;
    int frames;
    bool frameend;
    uint32_t len;
    uint32_t rate;
    size_t left;
  };
  // Cost is the queued bytes sent at the given rate: 10 * 8200 * 8 / 65536 is just over 10 s, and
  // 10 * 8000 * 8 / 65536 about 9.8 s. Three frames of 11000 bytes cost about 4 s at 65536 but
  // only 0.26 s at 1000000, so the faster sender keeps them.
  const std::vector<Row> rows = {
      {"9 frames, no end", 9, false, 100000, 65536, 9},
      {"10 frames, no end, 10 s of cost", 10, false, 8200, 65536, 1},
      {"10 frames, no end, under 10 s", 10, false, 8000, 65536, 10},
      {"3 frames with an end, 4 s of cost", 3, true, 11000, 65536, 1},
      {"2 frames with an end", 2, true, 100000, 65536, 2},
      {"3 frames with an end, faster sender", 3, true, 11000, 1000000, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sink s;
    s.rate = row.rate;
    nov::PaceSendData d(0, &s, nov::MEDTRPT_APP_DATA);
    // Marks timestamp 100 as the frame already on its way. Removing the rest of it would leave the
    // receiver with a partial frame.
    d._last_sent_ts = 100;
    Media(d, 0, 500, Attr(0, 100));  // the frame being sent stays
    for (int f = 1; f <= row.frames; ++f) {
      Media(d, 0, row.len, Attr(0, 100 + f * 10, row.frameend && f == row.frames));
    }
    d.DropByData();
    // The one added is the packet of the frame being sent, which the rows do not count.
    EXPECT_EQ(row.left + 1, d._cache.Count());
    EXPECT_EQ(100u, d._cache.Front()->_attr._timestamp);
  }
}

TEST(PaceSend, StopFecProbeRemovesLeadingProbePackets) {
  Sink sink;
  sfutest::TraceCapture trace;
  uint16_t sequ = 0;
  // Starts as true so that the call has to clear it when nothing was removed.
  bool deleted = true;
  // Media at the head: nothing is looked at behind it.
  nov::PaceSendRTVideo m(0, &sink, nov::MEDTRPT_APP_VIDEO);
  Media(m, 0, 100);
  m.StopFecProbe(sequ, deleted);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(1u, m._cache.Count());

  nov::PaceSendRTVideo q(0, &sink, nov::MEDTRPT_APP_VIDEO);
  Media(q, 0, 100);
  Fecs(q, {{40, false}, {41, true}, {42, true}});
  Nacks(q, {9});
  // The queue is retransmission 9, FEC 40, probes 41 and 42, then media. The search passes over 9
  // and 40, removes both probes and reports the number of the first one.
  q.StopFecProbe(sequ, deleted);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(41, sequ);
  EXPECT_EQ(3u, q._cache.Count());
  EXPECT_TRUE(trace.Contains("StopFecProbe nackpkt"));
  EXPECT_TRUE(trace.Contains("StopFecProbe sequ=41 dcnt=2"));

  q.ClearBufferByConfigureChange(sequ, deleted);
  EXPECT_TRUE(deleted);
  // Everything is removed, yet the number reported is that of the first FEC packet, 40, and not of
  // the retransmission 9 in front of it.
  EXPECT_EQ(40, sequ);
  EXPECT_TRUE(q.CacheBufferSpace());
}

TEST(TinySend, HandsEveryPacketOverAtOnce) {
  Sink sink;
  nov::TinySend t(1 << 20, &sink);
  // Priority 9 would be the first to go under low-priority dropping, but here it is handed over
  // like the rest.
  Media(t, 0, 100, Attr(9));
  Fecs(t, {{1, false}, {2, true}});
  Nacks(t, {3});
  // The packets come out in the order of the calls, so the retransmission stays last. There is no
  // queue in which it could move ahead.
  EXPECT_EQ((std::vector<int>{1, 2, 2, 4}), sink.kinds);
  EXPECT_EQ((std::vector<uint32_t>{100, 50, 50, 60}), sink.lens);
  // Unlike an empty PaceSend queue, this answers false although nothing is held.
  EXPECT_FALSE(t.CacheBufferSpace());
  AutoDataBlock out;
  SendOutput o = Tick(t, 0, 1000, out);
  EXPECT_TRUE(out.Empty());
  EXPECT_EQ(0u, o._sent_len);
}

}  // namespace
