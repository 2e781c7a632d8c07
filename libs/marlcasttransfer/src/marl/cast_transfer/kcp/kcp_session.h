#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace marl::cast_transfer::kcp {

// Wire format of one segment (all fields little-endian), several segments may
// share one datagram:
//   conv u32 | cmd u8 | frg u8 | wnd u16 | ts u32 | sn u32 | una u32 | len u32 | data[len]
// cmd: 81 data (PUSH), 82 acknowledgement (ACK), 83 window probe (WASK),
// 84 window answer (WINS). frg counts the fragments that still follow in the
// same message (0 = last). wnd is the sender's free receive window in
// segments, una the next sequence number it expects (everything below has
// arrived), ts the sender's clock in ms (echoed in ACKs for the RTT).
inline constexpr size_t kSegmentHeaderSize = 24;

enum class Command : uint8_t { kPush = 81, kAck = 82, kWindowAsk = 83, kWindowTell = 84 };

struct KcpOptions {
  uint32_t mtu = 1400;             // largest datagram handed to the output
  // Segments in flight at most: twice the measured bandwidth-delay product,
  // kept within these bounds. How far past the oldest unacknowledged
  // segment we send is bounded by the peer's free receive window.
  uint32_t minSendWindow = 16;
  uint32_t maxSendWindow = 1024;
  uint32_t receiveWindow = 1024;   // segments buffered for reordering and reading at most
  uint32_t intervalMs = 10;        // flush period of Update
  bool noDelay = true;             // minimum RTO 30 ms (else 100 ms), RTO backs off by 1.5 instead of 2
  uint32_t fastResend = 2;         // resend after ACKs in this many datagrams for later-sent segments (0: only on timeout)
  bool congestionControl = false;
  // Segments in flight and no acknowledgement progress for this long (and
  // for at least four RTOs) marks the link dead, until progress resumes.
  uint32_t deadLinkMs = 5000;
  // Payload bytes queued or in flight at most; Send refuses beyond it.
  size_t sendQueueBytes = 1 << 20;
};

// What a session has sent, for tests and measurements.
struct KcpCounters {
  uint64_t segments = 0;        // data segments queued for a first transmission and sent
  uint64_t transmissions = 0;   // data segments put on the wire, resends included
  uint64_t fastResends = 0;
  uint64_t timeoutResends = 0;
  uint32_t maxTransmissions = 0;  // most transmissions of one segment
};

// Reliable, ordered message delivery over an unreliable datagram path, one
// conversation (conv) per session. Not thread-safe: the owner serialises all
// calls (the output is called from inside Send/Update/Flush/Input).
class KcpSession {
 public:
  using Output = std::function<void(const uint8_t* data, size_t size)>;

  enum Result : int {
    kOk = 0,
    kErrTooLarge = -1,    // message needs more fragments than a receiver can assemble
    kErrTruncated = -2,   // a segment header or body runs past the datagram
    kErrConvMismatch = -3,
    kErrBadCommand = -4,
    kErrQueueFull = -5,   // the send queue holds its bound of bytes; try again later
  };

  KcpSession(uint32_t conv, Output output, const KcpOptions& options = {});
  KcpSession(const KcpSession&) = delete;
  KcpSession& operator=(const KcpSession&) = delete;

  uint32_t Conv() const { return m_conv; }

  // Queues one message (split into fragments); it leaves on the next flush.
  // An empty queue takes any message that fits the fragment limit; otherwise
  // a message that would take the queued bytes past sendQueueBytes is
  // refused with kErrQueueFull.
  int Send(const uint8_t* data, size_t size);

  // Feeds one received datagram. The whole datagram is checked before any
  // segment is used: a datagram of another conversation or a malformed one
  // changes nothing and answers its error. A message with more fragments
  // than the receive window can hold is acknowledged and dropped, fragment
  // by fragment, so that the conversation goes on with the next one.
  int Input(const uint8_t* data, size_t size);

  // The next complete message in order, if any.
  std::optional<std::vector<uint8_t>> Receive();
  // Size of the next complete message, -1 when none is ready.
  int PeekSize() const;

  // Drives timers; call every few ms with a monotonic clock in ms (wrapping is fine).
  void Update(uint32_t nowMs);
  // The clock value at which Update should next be called.
  uint32_t Check(uint32_t nowMs) const;
  // Sends pending ACKs, probes and due segments now.
  void Flush();

  // Segments queued or in flight, not yet acknowledged.
  size_t WaitingSegments() const { return m_sendQueue.size() + m_sendBuffer.size(); }
  // Payload bytes of those segments.
  size_t WaitingBytes() const { return m_waitingBytes; }
  // True while segments are in flight and the peer has acknowledged no
  // progress for the dead-link time; clears as soon as progress resumes.
  bool IsDeadLink() const { return m_dead; }
  uint32_t RtoMs() const { return m_rto; }
  uint32_t SendWindow() const;
  const KcpCounters& Counters() const { return m_counters; }

  // Conversation id of a datagram, when it is long enough to hold one.
  static std::optional<uint32_t> ReadConv(const uint8_t* data, size_t size);

 private:
  struct Segment {
    uint32_t conv = 0;
    uint8_t cmd = 0;
    uint8_t frg = 0;
    uint16_t wnd = 0;
    uint32_t ts = 0;
    uint32_t sn = 0;
    uint32_t una = 0;
    std::vector<uint8_t> data;
    uint32_t resendAt = 0;
    uint32_t rto = 0;
    uint32_t fastAck = 0;
    uint32_t transmissions = 0;
    uint64_t order = 0;         // transmission order of the last transmission
    uint32_t sentAt = 0;        // clock of the last transmission
    uint32_t fastResentAt = 0;
    bool fastResent = false;
  };

  void HandleUna(uint32_t una);
  // The transmission order of the segment it acknowledged, 0 when none.
  uint64_t HandleAck(uint32_t sn);
  void HandleFastAck(uint64_t ackedOrder);
  void Acknowledged(const Segment& seg);
  void UpdateRtt(uint32_t rtt);
  void ShrinkSendBuffer();
  void HandlePush(Segment&& seg);
  void MoveReadyToQueue();
  uint16_t FreeWindow() const;
  void Emit(const Segment& seg);
  void FlushBuffer();

  uint32_t m_conv;
  Output m_output;
  KcpOptions m_opt;
  uint32_t m_mss;

  uint32_t m_sendUna = 0;
  uint32_t m_sendNext = 0;
  uint32_t m_receiveNext = 0;
  uint32_t m_remoteWindow;
  uint32_t m_cwnd = 1;
  uint32_t m_ssthresh = 2;
  uint32_t m_incr = 0;

  bool m_haveRtt = false;
  uint32_t m_srtt = 0;
  uint32_t m_rttvar = 0;
  uint32_t m_rto = 200;
  uint32_t m_minRto;
  uint32_t m_minRtt = 0;

  // Delivery rate, in segments per ms, as the larger of this and the last
  // period's largest sample.
  uint64_t m_delivered = 0;
  uint64_t m_deliveredBefore = 0;
  uint32_t m_deliveredAt = 0;
  uint32_t m_latestRtt = 0;  // of the last-sent segment acknowledged
  double m_rateMax[2] = {0, 0};
  uint32_t m_ratePeriodAt = 0;

  uint64_t m_order = 0;
  size_t m_waitingBytes = 0;
  uint32_t m_progressAt = 0;
  bool m_dropMessage = false;  // dropping the rest of a message too long for the window
  KcpCounters m_counters;

  uint32_t m_now = 0;
  uint32_t m_nextFlush = 0;
  bool m_updated = false;
  bool m_dead = false;

  uint32_t m_probeWait = 0;
  uint32_t m_probeAt = 0;
  bool m_askWindow = false;
  bool m_tellWindow = false;

  std::deque<Segment> m_sendQueue;
  std::deque<Segment> m_sendBuffer;
  std::deque<Segment> m_receiveBuffer;  // out of order, sorted by sn
  std::deque<Segment> m_receiveQueue;   // in order, waiting for Receive
  std::vector<std::pair<uint32_t, uint32_t>> m_acks;  // (sn, ts)
  std::vector<uint8_t> m_buffer;
};

}  // namespace marl::cast_transfer::kcp
