#pragma once

#include <algorithm>
#include <cstdint>

#include "rtp/rtcp.h"

namespace rtp {

// Receive statistics of one source (RFC 3550 A.3 and A.8): the extended
// highest sequence number across wraps, expected and lost packets, the
// fraction lost since the previous report and the interarrival jitter in
// wrapping 32-bit timestamp arithmetic. Not thread-safe.
class ReceiveStatistics {
 public:
  // A packet with `sequence` and RTP `timestamp` arrived at `arrival` (the
  // same clock as the timestamps). A jump of more than `kMaxDropout` (or back
  // more than `kMaxMisorder`) restarts the count after two in a row.
  void Update(uint16_t sequence, uint32_t timestamp, uint32_t arrival);
  // Counts the source from `firstSequence` on (expected at once), so that
  // packets before the first one to arrive are expected too.
  void Start(uint16_t firstSequence);

  bool Started() const { return m_started; }
  uint32_t ExtendedHighest() const { return m_cycles + m_maxSeq; }
  int64_t Expected() const;
  int64_t Received() const { return m_received; }
  int64_t CumulativeLost() const { return Expected() - m_received; }
  // Timestamp units.
  uint32_t Jitter() const { return static_cast<uint32_t>(std::min<uint64_t>(m_jitter >> 4, 0xFFFFFFFFu)); }

  // The block for the next report (fraction lost since the previous call);
  // lastSr and delaySinceLastSr are the caller's.
  ReportBlock MakeReport(uint32_t ssrc);

  // The sequence-validation bounds of RFC 3550 appendix A.1.
  static constexpr uint16_t kMaxDropout = 3000;
  static constexpr uint16_t kMaxMisorder = 100;

 private:
  void Restart(uint16_t sequence);

  bool m_started = false;
  uint16_t m_maxSeq = 0;
  uint32_t m_cycles = 0;
  uint32_t m_baseSeq = 0;
  uint32_t m_badSeq = 0x10000 + 1;
  int64_t m_received = 0;
  int64_t m_expectedPrior = 0;
  int64_t m_receivedPrior = 0;
  uint32_t m_transit = 0;
  bool m_haveTransit = false;
  uint64_t m_jitter = 0;  // scaled by 16: a 32-bit jitter times 16 needs 36 bits
};

}  // namespace rtp
