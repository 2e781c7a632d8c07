/*
 * Builds senders and receivers for the transport tests and runs them against each other over a
 * simulated path. RunPath moves a manual clock one millisecond at a time: the sender's datagrams
 * wait in one queue for the receiver, and its feedback waits in another for a second receiver that
 * passes NACK lists back to the sender. Losses come from a seeded generator, so a run can be
 * repeated. The remaining helpers make deterministic sequence numbers, headers and payloads.
 */
#include "trpt_rigs.h"

#include <algorithm>
#include <deque>
#include <random>

#include "nov_sender_variants.h"

namespace sfutest {

FakeTimer::~FakeTimer() {
  // When a timer is replaced, the platform already points to the new one as the old one dies, so
  // only a pointer to this timer is cleared.
  if (platform->timer == this) platform->timer = nullptr;
}

void SendMedia(nov::NovSender& sender, uint8_t status, const std::string& payload, int64_t now, int32_t priority) {
  nov::NovGenedPacket p;
  p._kind = nov::MEDIA_DATA_PDU;
  p._data_type = nov::CACHE_MEDIA;
  CCmMessageBlock block(static_cast<uint32_t>(payload.size()));
  block.Write(payload.data(), static_cast<uint32_t>(payload.size()));
  // The packet gets its own chain because the local block ends with this function.
  p._block = block.DuplicateChained();
  p._attr._priority = priority;
  p._attr._timestamp = static_cast<uint32_t>(now);
  sender.SendPacket(p, status, now);
}

nov::SendInfo TestSendInfo(uint8_t fec) {
  nov::SendInfo info;
  info.fec_enable = fec;
  info.feature = 1;
  info.nackmedpkt = 1;
  return info;
}

AnySenderRig::AnySenderRig(SenderKind kind, nov::MEDTRPT_APP_TYPE type, uint8_t fec) {
  if (kind == SenderKind::kExperimental) {
    sender = std::make_unique<nov::experimental::NovSender2>(&owner, &owner, type, 0);
  } else if (type == nov::MEDTRPT_APP_DATA) {
    sender = std::make_unique<nov::NovSenderData>(&owner, &owner, type, 0);
  } else {
    sender = std::make_unique<nov::NovSenderRTVideo>(&owner, &owner, type, 0);
  }
  // Must be set before Start, since the owner's callbacks send through this pointer.
  owner.sender = sender.get();
  sender->Start(TestSendInfo(fec));
}

PathResult RunPath(const PathRun& run) {
  PathResult out;
  AnySenderRig tx(SenderKind::kExperimental, run.type, 0);
  RecvRig rx(run.type, 0x111);
  RecvRig back(run.type, 0x111);  // the sending end's receive side, for the NACK lists
  if (rx.start_rc != CM_OK || back.start_rc != CM_OK) return out;
  // The round trip both ends learn from their echoes, smoothed.
  for (int i = 0; i < 16; ++i) {
    rx.Media().SetRTT(static_cast<uint32_t>(2 * run.delay));
    tx.sender->SetRTT(static_cast<uint32_t>(2 * run.delay));
  }
  std::mt19937 rng(run.seed);
  std::bernoulli_distribution drop(run.loss);
  std::deque<std::pair<int64_t, Bytes>> forward, backward;
  const int64_t t0 = CmClock::NowMs();
  // The outage includes its first millisecond and excludes its last: at 100 for 50 covers 100 to
  // 149.
  auto in_outage = [&] {
    const int64_t t = CmClock::NowMs() - t0;
    return t >= run.outage_at && t < run.outage_at + run.outage;
  };
  int sending = -1;  // the unit whose first copy goes out
  int64_t sent_at = 0;
  // Only a first copy is recorded as lost; retransmissions go out while sending is -1 and vanish
  // without a trace. The outage test comes first, so no random draw is used up during an outage.
  // Feedback suffers random loss but no outage.
  tx.owner.on_send = [&](CCmMessageBlock& d) {
    if (in_outage() || drop(rng)) {
      if (sending >= 0) out.lost[sending] = sent_at;
      return;
    }
    forward.emplace_back(CmClock::NowMs() + run.delay, Flatten(d));
  };
  rx.sink.on_ctrl = [&](CCmMessageBlock& d) {
    if (!drop(rng)) backward.emplace_back(CmClock::NowMs() + run.delay, Flatten(d));
  };
  back.sink.on_nack = [&](nov::NetTrptNackAck& ack) {
    out.nacked += ack._nack_list.size();
    for (uint16_t n : ack._nack_list) out.asked[n].push_back(CmClock::NowMs() - t0);
    tx.sender->OnNackAcked(ack._nack_list, CmClock::NowMs());
  };
  auto deliver = [](std::deque<std::pair<int64_t, Bytes>>& q, RecvRig& to) {
    // The delay is constant, so arrival times never decrease along the queue and looking at the
    // front is enough.
    while (!q.empty() && q.front().first <= CmClock::NowMs()) {
      const Bytes b = std::move(q.front().second);
      q.pop_front();
      to.Feed(b);
    }
  };
  int sent = 0;
  // With the default run, 1500 units every 2 ms end at 3000, and the tail carries the loop on to
  // 6000.
  for (int64_t t = 1; t <= run.units * run.unit_every + run.tail; ++t) {
    CmClock::Advance(1);
    const int64_t now = CmClock::NowMs();
    if (t % run.unit_every == 0 && sent < run.units) {
      sending = sent;
      sent_at = t;
      tx.Media(Payload(sent++, 1000), now);
      sending = -1;
      // The store drops from its oldest end as it takes new units.
      const auto& store = tx.sender->NackCache();
      // The map's size doubles as the next number to record. With 0 to 9 recorded and 12 the
      // oldest held, 10 and 11 are marked as dropped at t; an empty store marks everything sent so
      // far.
      const int oldest = store.Empty() ? sent : store.Front()->_cached_sequ;
      while (static_cast<int>(out.dropped.size()) < oldest) out.dropped.emplace(out.dropped.size(), t);
    }
    if (t % 25 == 0) tx.sender->WorkLoop(now);
    deliver(forward, rx);
    deliver(backward, back);
    for (RecvRig* r : {&rx, &back}) {
      if (t % 20 == 0 && r->platform.timer && r->platform.timer->sink) {
        r->platform.timer->sink->OnTimerTrigger(r->platform.timer);
      }
    }
  }
  out.media = rx.sink.media;
  out.ctrl = rx.sink.ctrl;
  return out;
}

PathResult::Late PathResult::AskedAfterDropped(const PathRun& run) const {
  // The receiver's retry interval: its base and the smoothed round trip.
  const int64_t rtt = 2 * run.delay;
  // For a 10 ms delay this gives 20 + 20 + 20 = 60 ms for video and 20 + 60 + 20 = 100 ms for
  // other types.
  const int64_t grace = rtt + (run.type == nov::MEDTRPT_APP_VIDEO ? 20 : 60) + rtt;
  Late late;
  for (const auto& [n, times] : asked) {
    const auto gone = dropped.find(n);
    if (gone == dropped.end()) continue;
    const auto after =
        std::count_if(times.begin(), times.end(), [&](int64_t at) { return at > gone->second + grace; });
    if (after == 0) continue;
    late.entries += static_cast<size_t>(after);
    ++late.numbers;
    // Times are appended in clock order, so the front is the first request.
    late.held_when_asked += times.front() < gone->second;
  }
  return late;
}

std::vector<uint16_t> ForgedSequences(size_t n) {
  std::vector<uint16_t> out;
  uint32_t x = 12345;
  while (out.size() < n) {
    // Unsigned arithmetic wraps at 32 bits, and the fixed start value makes the sequence
    // repeatable. The upper half is taken as the number.
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<uint16_t>(x >> 16));
  }
  return out;
}

std::vector<uint16_t> StoreWideJumps(size_t n) {
  std::vector<uint16_t> out;
  // Gives 1000, 999, 998, 997, 996, then 1500, 1499 and so on, wrapping at 65536. Each pass adds
  // five, so the final resize trims the surplus: for 7, ten are made and three cut.
  for (uint16_t top = 1000; out.size() < n; top = static_cast<uint16_t>(top + 500)) {
    out.push_back(top);
    for (int k = 1; k <= 4; ++k) out.push_back(static_cast<uint16_t>(top - k));
  }
  out.resize(n);
  return out;
}

std::vector<Bytes> MediaHeaders(const std::vector<uint16_t>& sequs) {
  std::vector<Bytes> out;
  // The number is stored high byte first: 0x1234 becomes 0x12, 0x34.
  for (uint16_t s : sequs) out.push_back({0x21, 0x00, static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s), 0, 0, 0, 0});
  return out;
}

std::string Payload(int n, size_t len) {
  std::string s(len, '\0');
  // This pattern alone repeats every 256 units, hence the number written over the start, low byte
  // first: 300 gives 0x2C, 0x01, 0, 0.
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((n * 131 + i * 11 + 5) & 0xFF);
  // The first bytes carry the number, so no two units are alike.
  for (size_t i = 0; i < len && i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xFF);
  return s;
}

std::string HexOf(const std::string& s) { return ToHex(Bytes(s.begin(), s.end())); }

}  // namespace sfutest
