/*
 * Keeps the reception figures of one RTP stream along the lines of RFC 3550: Update takes each
 * packet, and MakeReport turns the totals into a report block. Sequence numbers are extended past
 * 16 bits by m_cycles.
 */
#include "rtp/receive_statistics.h"

#include <algorithm>

namespace rtp {

void ReceiveStatistics::Restart(uint16_t sequence) {
  m_baseSeq = sequence;
  m_maxSeq = sequence;
  m_badSeq = 0x10000 + 1;
  m_cycles = 0;
  m_received = 0;
  m_expectedPrior = 0;
  m_receivedPrior = 0;
  m_haveTransit = false;
  m_jitter = 0;
}

void ReceiveStatistics::Start(uint16_t firstSequence) {
  m_started = true;
  Restart(firstSequence);
}

void ReceiveStatistics::Update(uint16_t sequence, uint32_t timestamp, uint32_t arrival) {
  if (!m_started) {
    m_started = true;
    Restart(sequence);
  } else {
    const uint16_t delta = static_cast<uint16_t>(sequence - m_maxSeq);
    if (delta < kMaxDropout) {
      // From 65534 to 1 the delta is 3 while the number itself is smaller, which marks a wrap.
      if (sequence < m_maxSeq) m_cycles += 0x10000;  // wrapped
      m_maxSeq = sequence;
    } else if (delta <= 0x10000 - kMaxMisorder) {
      // A large jump: believed once the next packet follows it.
      if (sequence != m_badSeq) {
        // The jumping packet is not counted. If its direct successor comes next, all totals
        // restart there.
        m_badSeq = static_cast<uint16_t>(sequence + 1);
        return;
      }
      Restart(sequence);
    }
    // else a duplicate or reordered packet: counted, the highest stays.
  }
  ++m_received;
  // A.8: transit differences in wrapping arithmetic.
  const uint32_t transit = arrival - timestamp;
  if (m_haveTransit) {
    const int32_t d = static_cast<int32_t>(transit - m_transit);
    const uint32_t magnitude = d < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(d)) : static_cast<uint32_t>(d);
    // The jitter is held times 16 to keep fractions: 160 with a magnitude of 26 becomes 160 - 10 +
    // 26 = 176.
    m_jitter = m_jitter - ((m_jitter + 8) >> 4) + magnitude;
  }
  m_transit = transit;
  m_haveTransit = true;
}

int64_t ReceiveStatistics::Expected() const {
  if (!m_started) return 0;
  return static_cast<int64_t>(ExtendedHighest()) - m_baseSeq + 1;
}

// Each call closes an interval, as the next one measures from the totals stored here.
ReportBlock ReceiveStatistics::MakeReport(uint32_t ssrc) {
  ReportBlock b;
  b.ssrc = ssrc;
  const int64_t expected = Expected();
  const int64_t expectedInterval = expected - m_expectedPrior;
  const int64_t receivedInterval = m_received - m_receivedPrior;
  m_expectedPrior = expected;
  m_receivedPrior = m_received;
  const int64_t lostInterval = expectedInterval - receivedInterval;
  // The fraction is in 256ths: 25 lost of 100 gives 64. Duplicates can make the loss negative,
  // which is reported as 0.
  b.fractionLost = expectedInterval <= 0 || lostInterval <= 0
                       ? 0
                       : static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
  b.cumulativeLost = static_cast<int32_t>(std::clamp<int64_t>(CumulativeLost(), -0x800000, 0x7FFFFF));
  b.highestSequence = ExtendedHighest();
  b.jitter = Jitter();
  return b;
}

}  // namespace rtp
