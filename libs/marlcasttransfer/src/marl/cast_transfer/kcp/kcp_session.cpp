#include "marl/cast_transfer/kcp/kcp_session.h"

#include <algorithm>
#include <cstring>

namespace marl::cast_transfer::kcp {
namespace {

// The KCP protocol's ceiling on a retransmission time-out.
constexpr uint32_t kMaxRto = 60000;
constexpr uint32_t kProbeInitialMs = 100;
constexpr uint32_t kProbeLimitMs = 10000;
// Fragments of one message we send at most: what a receiver with a window
// of 128 segments can assemble.
constexpr uint32_t kMaxFragments = 127;
// RTT samples above this are bogus (a peer echoing a timestamp of long ago).
constexpr uint32_t kMaxRttSample = kMaxRto;
constexpr uint32_t kRatePeriodMs = 1000;
constexpr uint32_t kMinRateSampleMs = 20;
constexpr uint32_t kDeadLinkRtos = 4;

inline int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

KcpSession::KcpSession(uint32_t conv, Output output, const KcpOptions& options)
    : m_conv(conv), m_output(std::move(output)), m_opt(options) {
  m_opt.mtu = std::max<uint32_t>(m_opt.mtu, kSegmentHeaderSize + 1);
  m_opt.minSendWindow = std::max<uint32_t>(m_opt.minSendWindow, 1);
  m_opt.maxSendWindow = std::max(m_opt.maxSendWindow, m_opt.minSendWindow);
  // A window travels in a 16-bit field; a tick of 0 would spin, one above 5 s stall the retransmissions.
  m_opt.receiveWindow = std::clamp<uint32_t>(m_opt.receiveWindow, 2, 65535);
  m_opt.intervalMs = std::clamp<uint32_t>(m_opt.intervalMs, 1, 5000);
  m_mss = m_opt.mtu - static_cast<uint32_t>(kSegmentHeaderSize);
  m_remoteWindow = m_opt.receiveWindow;
  m_minRto = m_opt.noDelay ? 30 : 100;
  m_buffer.reserve(m_opt.mtu);
}

std::optional<uint32_t> KcpSession::ReadConv(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 4) return std::nullopt;
  return Get32(data);
}

int KcpSession::Send(const uint8_t* data, size_t size) {
  size_t count = size == 0 ? 1 : (size + m_mss - 1) / m_mss;
  // The receiver assembles a message in its receive queue, which holds at
  // most a window of segments; a longer message could never complete.
  if (count > kMaxFragments || count >= m_opt.receiveWindow) return kErrTooLarge;
  if (m_waitingBytes > 0 && m_waitingBytes + size > m_opt.sendQueueBytes) return kErrQueueFull;
  m_waitingBytes += size;
  for (size_t i = 0; i < count; ++i) {
    Segment seg;
    size_t offset = i * m_mss;
    size_t len = std::min<size_t>(m_mss, size - std::min(size, offset));
    if (len > 0) seg.data.assign(data + offset, data + offset + len);
    seg.frg = static_cast<uint8_t>(count - i - 1);
    m_sendQueue.push_back(std::move(seg));
  }
  return kOk;
}

int KcpSession::PeekSize() const {
  if (m_receiveQueue.empty()) return -1;
  const Segment& first = m_receiveQueue.front();
  if (first.frg == 0) return static_cast<int>(first.data.size());
  if (m_receiveQueue.size() < static_cast<size_t>(first.frg) + 1) return -1;
  size_t total = 0;
  for (const Segment& seg : m_receiveQueue) {
    total += seg.data.size();
    if (seg.frg == 0) break;
  }
  return static_cast<int>(total);
}

std::optional<std::vector<uint8_t>> KcpSession::Receive() {
  if (PeekSize() < 0) return std::nullopt;
  bool wasFull = m_receiveQueue.size() >= m_opt.receiveWindow;
  std::vector<uint8_t> message;
  message.reserve(static_cast<size_t>(PeekSize()));
  while (!m_receiveQueue.empty()) {
    Segment seg = std::move(m_receiveQueue.front());
    m_receiveQueue.pop_front();
    message.insert(message.end(), seg.data.begin(), seg.data.end());
    if (seg.frg == 0) break;
  }
  MoveReadyToQueue();
  // The peer saw a closed window; tell it the window opened again.
  if (wasFull && m_receiveQueue.size() < m_opt.receiveWindow) m_tellWindow = true;
  return message;
}

void KcpSession::MoveReadyToQueue() {
  while (!m_receiveBuffer.empty() && m_receiveBuffer.front().sn == m_receiveNext) {
    Segment& seg = m_receiveBuffer.front();
    // A message longer than the receive queue could never be assembled and
    // would close the window for good: its fragments are dropped.
    if (m_dropMessage || seg.frg >= m_opt.receiveWindow) {
      m_dropMessage = seg.frg != 0;
    } else if (m_receiveQueue.size() < m_opt.receiveWindow) {
      m_receiveQueue.push_back(std::move(seg));
    } else {
      break;
    }
    m_receiveBuffer.pop_front();
    ++m_receiveNext;
  }
}

uint16_t KcpSession::FreeWindow() const {
  if (m_receiveQueue.size() >= m_opt.receiveWindow) return 0;
  return static_cast<uint16_t>(m_opt.receiveWindow - m_receiveQueue.size());
}

void KcpSession::ShrinkSendBuffer() {
  m_sendUna = m_sendBuffer.empty() ? m_sendNext : m_sendBuffer.front().sn;
}

void KcpSession::Acknowledged(const Segment& seg) {
  m_waitingBytes -= std::min(m_waitingBytes, seg.data.size());
  if (seg.transmissions == 0) return;
  ++m_delivered;
  // Segments delivered over at least a round trip: bursts of ACKs average out.
  const uint32_t elapsed = m_now - m_deliveredAt;
  if (elapsed < std::max(m_srtt, kMinRateSampleMs)) return;
  const double rate = static_cast<double>(m_delivered - m_deliveredBefore) / elapsed;
  m_deliveredAt = m_now;
  m_deliveredBefore = m_delivered;
  const uint32_t sincePeriod = m_now - m_ratePeriodAt;
  if (sincePeriod >= kRatePeriodMs) {
    m_rateMax[0] = sincePeriod >= 2 * kRatePeriodMs ? 0 : m_rateMax[1];
    m_rateMax[1] = 0;
    m_ratePeriodAt = m_now;
  }
  m_rateMax[1] = std::max(m_rateMax[1], rate);
}

uint32_t KcpSession::SendWindow() const {
  const double rate = std::max(m_rateMax[0], m_rateMax[1]);
  if (!m_haveRtt) return m_opt.minSendWindow;
  // The smallest RTT is the path's delay without a queue: twice that leaves
  // room to grow, and four variances on top of it (up to 2.5 times) cover a
  // jittery path. The smoothed RTT would take a standing queue for path
  // delay and ratchet.
  const uint32_t minRtt = std::max<uint32_t>(m_minRtt, 1);
  const double bdp = rate * std::min(2.5 * minRtt, static_cast<double>(std::max(2 * minRtt, minRtt + 4 * m_rttvar)));
  const double window = std::min<double>(bdp, m_opt.maxSendWindow);
  return std::max(m_opt.minSendWindow, static_cast<uint32_t>(window));
}

void KcpSession::HandleUna(uint32_t una) {
  while (!m_sendBuffer.empty() && Diff(una, m_sendBuffer.front().sn) > 0) {
    Acknowledged(m_sendBuffer.front());
    m_sendBuffer.pop_front();
  }
}

uint64_t KcpSession::HandleAck(uint32_t sn) {
  if (Diff(sn, m_sendUna) < 0 || Diff(sn, m_sendNext) >= 0) return 0;
  for (auto it = m_sendBuffer.begin(); it != m_sendBuffer.end(); ++it) {
    if (it->sn == sn) {
      const uint64_t order = it->order;
      Acknowledged(*it);
      m_sendBuffer.erase(it);
      return order;
    }
    if (Diff(sn, it->sn) < 0) return 0;
  }
  return 0;
}

void KcpSession::HandleFastAck(uint64_t ackedOrder) {
  // Only a segment that left after this one's last transmission tells that
  // this one was probably lost.
  for (Segment& seg : m_sendBuffer) {
    if (seg.transmissions > 0 && seg.order < ackedOrder) ++seg.fastAck;
  }
}

void KcpSession::UpdateRtt(uint32_t rtt) {
  if (!m_haveRtt) {
    m_haveRtt = true;
    m_srtt = rtt;
    m_rttvar = rtt / 2;
  } else {
    const uint32_t delta = rtt > m_srtt ? rtt - m_srtt : m_srtt - rtt;
    m_rttvar = (3 * m_rttvar + delta) / 4;
    m_srtt = std::max<uint32_t>(1, (7 * m_srtt + rtt) / 8);
  }
  // The smallest RTT ever seen: a full flight keeps a standing queue, so a
  // fresher minimum would take that queue for path delay and let the window
  // ratchet up.
  if (m_minRtt == 0 || rtt < m_minRtt) m_minRtt = std::max<uint32_t>(rtt, 1);
  // Half an RTT at least on top: queueing at a bottleneck moves the RTT
  // faster than the variance follows.
  const uint32_t rto = m_srtt + std::max({m_opt.intervalMs, 4 * m_rttvar, m_srtt / 2});
  m_rto = std::clamp(rto, m_minRto, kMaxRto);
}

void KcpSession::HandlePush(Segment&& seg) {
  if (Diff(seg.sn, m_receiveNext + m_opt.receiveWindow) >= 0) return;  // beyond the window: no ACK
  m_acks.emplace_back(seg.sn, seg.ts);
  if (Diff(seg.sn, m_receiveNext) < 0) return;  // duplicate of a delivered segment
  auto it = m_receiveBuffer.end();
  while (it != m_receiveBuffer.begin()) {
    auto prev = std::prev(it);
    if (prev->sn == seg.sn) return;  // duplicate
    if (Diff(seg.sn, prev->sn) > 0) break;
    it = prev;
  }
  m_receiveBuffer.insert(it, std::move(seg));
  MoveReadyToQueue();
}

int KcpSession::Input(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kSegmentHeaderSize) return kErrTruncated;
  // Validate everything first so that a bad datagram changes no state.
  for (size_t pos = 0; pos < size;) {
    if (size - pos < kSegmentHeaderSize) return kErrTruncated;
    const uint8_t* p = data + pos;
    if (Get32(p) != m_conv) return kErrConvMismatch;
    uint8_t cmd = p[4];
    if (cmd < static_cast<uint8_t>(Command::kPush) || cmd > static_cast<uint8_t>(Command::kWindowTell)) {
      return kErrBadCommand;
    }
    uint32_t len = Get32(p + 20);
    if (len > size - pos - kSegmentHeaderSize) return kErrTruncated;
    pos += kSegmentHeaderSize + len;
  }

  uint32_t oldUna = m_sendUna;
  uint64_t maxAckedOrder = 0;
  for (size_t pos = 0; pos < size;) {
    const uint8_t* p = data + pos;
    Segment seg;
    seg.conv = m_conv;
    seg.cmd = p[4];
    seg.frg = p[5];
    seg.wnd = Get16(p + 6);
    seg.ts = Get32(p + 8);
    seg.sn = Get32(p + 12);
    seg.una = Get32(p + 16);
    uint32_t len = Get32(p + 20);
    pos += kSegmentHeaderSize + len;

    m_remoteWindow = seg.wnd;
    HandleUna(seg.una);
    ShrinkSendBuffer();
    switch (static_cast<Command>(seg.cmd)) {
      case Command::kAck: {
        // Wrapping difference; an echo from the future or from long ago is
        // no RTT sample.
        const uint32_t rtt = m_now - seg.ts;
        if (rtt <= kMaxRttSample) UpdateRtt(rtt);
        const uint64_t order = HandleAck(seg.sn);
        if (order > maxAckedOrder) {
          maxAckedOrder = order;
          if (rtt <= kMaxRttSample) m_latestRtt = rtt;
        }
        ShrinkSendBuffer();
        break;
      }
      case Command::kPush:
        seg.data.assign(p + kSegmentHeaderSize, p + kSegmentHeaderSize + len);
        HandlePush(std::move(seg));
        break;
      case Command::kWindowAsk:
        m_tellWindow = true;
        break;
      case Command::kWindowTell:
        break;
    }
  }
  if (maxAckedOrder > 0) HandleFastAck(maxAckedOrder);
  // A peer that answers with a closed window is alive, only slow to read.
  if (Diff(m_sendUna, oldUna) > 0 || m_remoteWindow == 0) {
    m_progressAt = m_now;
    m_dead = false;
    // The path carries again: timers backed off meanwhile start over.
    for (Segment& seg : m_sendBuffer) {
      if (seg.transmissions > 0 && seg.rto > m_rto) {
        seg.rto = m_rto;
        if (Diff(seg.resendAt, m_now + m_rto) > 0) seg.resendAt = m_now + m_rto;
      }
    }
  }

  if (m_opt.congestionControl && Diff(m_sendUna, oldUna) > 0 && m_cwnd < m_remoteWindow) {
    if (m_cwnd < m_ssthresh) {
      ++m_cwnd;
      m_incr += m_mss;
    } else {
      m_incr = std::max(m_incr, m_mss);
      m_incr += (m_mss * m_mss) / m_incr + m_mss / 16;
      if ((m_cwnd + 1) * m_mss <= m_incr) ++m_cwnd;
    }
    m_cwnd = std::min(m_cwnd, m_remoteWindow);
  }
  return kOk;
}

void KcpSession::Emit(const Segment& seg) {
  if (m_buffer.size() + kSegmentHeaderSize + seg.data.size() > m_opt.mtu) FlushBuffer();
  size_t at = m_buffer.size();
  m_buffer.resize(at + kSegmentHeaderSize);
  uint8_t* p = m_buffer.data() + at;
  Put32(p, seg.conv);
  p[4] = seg.cmd;
  p[5] = seg.frg;
  Put16(p + 6, seg.wnd);
  Put32(p + 8, seg.ts);
  Put32(p + 12, seg.sn);
  Put32(p + 16, seg.una);
  Put32(p + 20, static_cast<uint32_t>(seg.data.size()));
  m_buffer.insert(m_buffer.end(), seg.data.begin(), seg.data.end());
}

void KcpSession::FlushBuffer() {
  if (m_buffer.empty()) return;
  if (m_output) m_output(m_buffer.data(), m_buffer.size());
  m_buffer.clear();
}

void KcpSession::Flush() {
  if (!m_updated) return;
  uint32_t now = m_now;
  Segment ctl;
  ctl.conv = m_conv;
  ctl.wnd = FreeWindow();
  ctl.una = m_receiveNext;

  ctl.cmd = static_cast<uint8_t>(Command::kAck);
  for (const auto& [sn, ts] : m_acks) {
    ctl.sn = sn;
    ctl.ts = ts;
    Emit(ctl);
  }
  m_acks.clear();
  ctl.sn = 0;
  ctl.ts = 0;

  // A closed remote window is probed with a growing period until it opens.
  if (m_remoteWindow == 0) {
    if (m_probeWait == 0) {
      m_probeWait = kProbeInitialMs;
      m_probeAt = now + m_probeWait;
    } else if (Diff(now, m_probeAt) >= 0) {
      m_probeWait = std::min(kProbeLimitMs, m_probeWait + m_probeWait / 2);
      m_probeAt = now + m_probeWait;
      m_askWindow = true;
    }
  } else {
    m_probeWait = 0;
    m_probeAt = 0;
  }
  if (m_askWindow) {
    ctl.cmd = static_cast<uint8_t>(Command::kWindowAsk);
    Emit(ctl);
  }
  if (m_tellWindow) {
    ctl.cmd = static_cast<uint8_t>(Command::kWindowTell);
    Emit(ctl);
  }
  m_askWindow = false;
  m_tellWindow = false;

  // The peer's free receive window bounds how far past una we may send;
  // the bandwidth-delay product bounds how many segments are in flight.
  uint32_t window = m_remoteWindow;
  if (m_opt.congestionControl) window = std::min(window, m_cwnd);
  const size_t flight = SendWindow();
  // A zero remote window still lets one segment through so that the
  // conversation cannot stall on a lost window update.
  window = std::max<uint32_t>(window, 1);
  if (m_sendBuffer.empty()) {
    // A new flight: neither silence nor the rate clock runs while idle.
    m_progressAt = now;
    m_deliveredAt = now;
    m_deliveredBefore = m_delivered;
  }
  // A segment counts as lost, not just overtaken, once later-sent ones were
  // acknowledged and it is this much older than the RTT of the last-sent
  // segment acknowledged. Lost ones hold no place in the flight until resent.
  const uint32_t reorderAfter = m_latestRtt + std::max(m_minRtt / 2, 2 * m_rttvar);
  auto seemsLost = [&](const Segment& seg) {
    return m_opt.fastResend > 0 && seg.fastAck >= m_opt.fastResend && now - seg.sentAt >= reorderAfter;
  };
  size_t inFlight = 0;
  for (const Segment& seg : m_sendBuffer) {
    if (!seemsLost(seg)) ++inFlight;
  }
  while (!m_sendQueue.empty() && Diff(m_sendNext, m_sendUna + window) < 0 && inFlight < flight) {
    ++inFlight;
    Segment seg = std::move(m_sendQueue.front());
    m_sendQueue.pop_front();
    seg.conv = m_conv;
    seg.cmd = static_cast<uint8_t>(Command::kPush);
    seg.sn = m_sendNext++;
    seg.resendAt = now;
    seg.rto = m_rto;
    seg.fastAck = 0;
    seg.transmissions = 0;
    m_sendBuffer.push_back(std::move(seg));
  }
  ShrinkSendBuffer();

  bool lost = false;
  bool fastResent = false;
  for (Segment& seg : m_sendBuffer) {
    bool send = false;
    if (seg.transmissions == 0) {
      send = true;
      seg.rto = m_rto;
      seg.resendAt = now + seg.rto;
      ++m_counters.segments;
    } else if (Diff(now, seg.resendAt) >= 0) {
      send = true;
      lost = true;
      seg.rto = std::min(kMaxRto, seg.rto + (m_opt.noDelay ? seg.rto / 2 : seg.rto));
      // A dead link's oldest segment probes it at least every dead-link
      // time, so that a path that comes back is found within that time.
      if (m_dead && &seg == &m_sendBuffer.front()) seg.rto = std::min(seg.rto, std::max(m_rto, m_opt.deadLinkMs));
      seg.resendAt = now + seg.rto;
      ++m_counters.timeoutResends;
    } else if (seemsLost(seg) && (!seg.fastResent || now - seg.fastResentAt >= m_srtt)) {
      // At most once per RTT; a fast resend that is lost again waits for its RTO.
      send = true;
      fastResent = true;
      seg.fastResent = true;
      seg.fastResentAt = now;
      seg.resendAt = now + seg.rto;
      ++m_counters.fastResends;
    }
    if (!send) continue;
    ++seg.transmissions;
    seg.fastAck = 0;
    seg.order = ++m_order;
    seg.sentAt = now;
    seg.ts = now;
    seg.wnd = ctl.wnd;
    seg.una = m_receiveNext;
    Emit(seg);
    ++m_counters.transmissions;
    m_counters.maxTransmissions = std::max(m_counters.maxTransmissions, seg.transmissions);
  }
  if (!m_sendBuffer.empty() && now - m_progressAt >= std::max(m_opt.deadLinkMs, kDeadLinkRtos * m_rto)) {
    m_dead = true;
  }
  FlushBuffer();

  if (m_opt.congestionControl) {
    if (fastResent) {
      uint32_t inflight = m_sendNext - m_sendUna;
      m_ssthresh = std::max<uint32_t>(inflight / 2, 2);
      m_cwnd = m_ssthresh + m_opt.fastResend;
      m_incr = m_cwnd * m_mss;
    }
    if (lost) {
      m_ssthresh = std::max<uint32_t>(m_cwnd / 2, 2);
      m_cwnd = 1;
      m_incr = m_mss;
    }
  }
}

void KcpSession::Update(uint32_t nowMs) {
  m_now = nowMs;
  if (!m_updated) {
    m_updated = true;
    m_nextFlush = nowMs;
  }
  int32_t slap = Diff(nowMs, m_nextFlush);
  if (slap >= 10000 || slap < -10000) {
    m_nextFlush = nowMs;
    slap = 0;
  }
  if (slap >= 0) {
    m_nextFlush += m_opt.intervalMs;
    if (Diff(nowMs, m_nextFlush) >= 0) m_nextFlush = nowMs + m_opt.intervalMs;
    Flush();
  }
}

uint32_t KcpSession::Check(uint32_t nowMs) const {
  if (!m_updated) return nowMs;
  int32_t wait = Diff(m_nextFlush, nowMs);
  if (wait <= 0 || wait >= 10000) return nowMs;
  if (!m_acks.empty() || m_tellWindow) return nowMs;
  for (const Segment& seg : m_sendBuffer) {
    int32_t d = Diff(seg.resendAt, nowMs);
    if (d <= 0) return nowMs;
    wait = std::min(wait, d);
  }
  return nowMs + static_cast<uint32_t>(std::min<int32_t>(wait, static_cast<int32_t>(m_opt.intervalMs)));
}

}  // namespace marl::cast_transfer::kcp
