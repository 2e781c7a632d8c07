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
  uint32_t mtu = 1400;          // largest datagram handed to the output
  uint32_t sendWindow = 64;     // segments in flight at most
  uint32_t receiveWindow = 128; // segments buffered for reordering at most
  uint32_t intervalMs = 10;     // flush period of Update
  bool noDelay = true;          // minimum RTO 30 ms (else 100 ms), RTO backs off by 1.5 instead of 2
  uint32_t fastResend = 2;      // resend after this many later ACKs (0: only on timeout)
  bool congestionControl = false;
  uint32_t deadLinkTransmissions = 20;  // a segment sent this often without ACK marks the link dead
};

// Reliable, ordered message delivery over an unreliable datagram path, one
// conversation (conv) per session. Not thread-safe: the owner serialises all
// calls (the output is called from inside Send/Update/Flush/Input).
class KcpSession {
 public:
  using Output = std::function<void(const uint8_t* data, size_t size)>;

  enum Result : int {
    kOk = 0,
    kErrTooLarge = -1,    // message needs more fragments than the windows allow
    kErrTruncated = -2,   // a segment header or body runs past the datagram
    kErrConvMismatch = -3,
    kErrBadCommand = -4,
  };

  KcpSession(uint32_t conv, Output output, const KcpOptions& options = {});
  KcpSession(const KcpSession&) = delete;
  KcpSession& operator=(const KcpSession&) = delete;

  uint32_t Conv() const { return m_conv; }

  // Queues one message (split into fragments); it leaves on the next flush.
  int Send(const uint8_t* data, size_t size);

  // Feeds one received datagram. The whole datagram is checked before any
  // segment is used: a datagram of another conversation or a malformed one
  // changes nothing and answers its error.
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
  bool IsDeadLink() const { return m_dead; }
  uint32_t RtoMs() const { return m_rto; }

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
  };

  void HandleUna(uint32_t una);
  void HandleAck(uint32_t sn);
  void HandleFastAck(uint32_t sn);
  void UpdateRtt(int32_t rtt);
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

  int32_t m_srtt = 0;
  int32_t m_rttvar = 0;
  uint32_t m_rto = 200;
  uint32_t m_minRto;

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
