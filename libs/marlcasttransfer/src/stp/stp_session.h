#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stp/bandwidth_estimator.h"
#include "stp/rtcp.h"
#include "stp/rtp_packet.h"
#include "stp/srtp_context.h"
#include "stp/stp_types.h"

namespace marl::cast_transfer::stp {

// One end of the video stream transport, independent of the socket under it:
// datagrams leave through StpCallbacks::output and arrive through Input. The
// same session sends frames (to the peer) and receives frames (from it); RTP
// and RTCP share the datagram path.
//
// Sender: SendFrame queues the frame (the frame cache); the session's worker
// thread packetises, protects and sends it, keeps the sent packets for NACK
// retransmission, sends sender reports, and raises the events:
//   STP_EVENT_CONNECT        the receiver asked for a key frame (PLI), after a
//                            cache overflow, and again every 30 frames while a
//                            request is pending without a key frame sent
//   STP_EVNT_CACHE_OVERFLOW  more than maxQueuedFrames/maxQueuedBytes wait:
//                            the waiting frames are dropped
//   STP_EVNT_UPDATE_BPS      after each receiver report: {estimate, loss %}
// Receiver: Input reassembles frames (waiting up to frameTimeoutMs for
// missing packets, asking for them by NACK), hands complete frames out in
// frame order, sends receiver reports, and asks for a key frame (PLI) on
// RequestKeyFrame, when the first frame is no key frame, and when a frame
// had to be dropped.
class StpSession {
 public:
  // Empty with *error when the key line is malformed, or empty without
  // allowUnprotected.
  static std::unique_ptr<StpSession> Create(const StpConfig& config, StpCallbacks callbacks,
                                            std::string* error = nullptr);
  // Stops the worker; no callback runs after it returns. Input must no
  // longer be called.
  ~StpSession();
  StpSession(const StpSession&) = delete;
  StpSession& operator=(const StpSession&) = delete;

  // Queues one encoded frame; any thread. False for an empty frame, one over
  // kMaxFrameSize, or splice data over kMaxSpliceData.
  bool SendFrame(const FrameInfo& info, const uint8_t* data, size_t size);

  // One received datagram, decrypted in place. Up to parallelInputs threads
  // may call it at once (packets of different SRTP stripes are then checked
  // in parallel); frames still come out in order. False when it was not an
  // authentic packet of the transport.
  bool Input(uint8_t* data, size_t size);

  // Asks the peer's sender for a key frame (sent by the worker at once).
  void RequestKeyFrame();

  size_t QueuedFrames() const;
  int32_t EstimateBps() const;
  uint32_t Ssrc() const { return m_ssrc; }
  bool Protected() const { return m_srtp != nullptr; }

  struct Stats {
    uint64_t framesSent = 0;
    uint64_t packetsSent = 0;
    uint64_t retransmissions = 0;
    uint64_t framesReceived = 0;
    uint64_t framesDropped = 0;
    uint64_t rejectedDatagrams = 0;
    uint64_t nacksSent = 0;
    uint64_t plisSent = 0;
  };
  Stats GetStats() const;

 private:
  struct QueuedFrame {
    FrameInfo info;
    std::vector<uint8_t> data;
  };
  struct Partial {
    uint16_t count = 0;
    uint16_t have = 0;
    uint8_t payloadType = 0;
    uint32_t timestamp = 0;
    int64_t firstMs = 0;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<bool> present;
    std::optional<FrameExtension> info;
  };
  struct Missing {
    int64_t sinceMs = 0;
    int64_t lastNackMs = 0;
    int nacks = 0;
  };
  struct PendingEvent {
    StpEvent event;
    StpEventInfo info;
  };

  StpSession(const StpConfig& config, StpCallbacks callbacks, std::unique_ptr<SrtpContext> srtp);
  void Run();
  void SendQueued(QueuedFrame& frame, std::vector<PendingEvent>& events);
  bool Protect(std::vector<uint8_t>& packet);
  void Send(std::vector<uint8_t>& packet);
  void SendRtcp(std::vector<uint8_t>& packet);
  void SenderTimers(int64_t nowMs);
  void ReceiverTimers(int64_t nowMs);
  bool ProcessRtp(uint8_t* data, size_t size);
  void OnRtp(const ParsedRtp& packet, int64_t nowMs);
  void OnRtcp(const RtcpFeedback& feedback, int64_t nowMs, std::vector<PendingEvent>& events);
  void DeliverReady(int64_t nowMs);
  std::optional<ReportBlock> MakeReportBlock(int64_t nowMs);
  // Raises the events and every frame made ready so far, in frame order.
  void Dispatch(std::vector<PendingEvent>& events);
  void KeyFrameRequested(std::vector<PendingEvent>& events);

  const StpConfig m_config;
  const StpCallbacks m_callbacks;
  const std::unique_ptr<SrtpContext> m_srtp;
  const uint32_t m_ssrc;
  std::mutex m_callbackMutex;

  // Frame cache and the worker's wake-up (m_queueMutex).
  mutable std::mutex m_queueMutex;
  std::condition_variable m_wake;
  std::deque<QueuedFrame> m_queue;
  size_t m_queuedBytes = 0;
  bool m_stop = false;
  bool m_pliWanted = false;
  std::vector<PendingEvent> m_queuedEvents;

  // Sender state (m_sendMutex; sequence, frame number and clock base are
  // worker-only).
  mutable std::mutex m_sendMutex;
  uint16_t m_sequence;
  uint32_t m_frameNumber = 0;
  uint32_t m_timestampBase;
  uint32_t m_lastTimestamp = 0;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> m_sentPackets;  // by sequence % size
  uint64_t m_octetsSent = 0;
  uint32_t m_packetsSentTotal = 0;
  uint32_t m_payloadOctets = 0;
  int64_t m_lastSrMs = 0;
  BandwidthEstimator m_estimator;
  bool m_keyPending = false;
  int m_framesSinceRequest = 0;

  // Receiver state (m_recvMutex).
  mutable std::mutex m_recvMutex;
  std::optional<uint32_t> m_remoteSsrc;
  uint32_t m_baseSeq = 0;
  uint32_t m_maxSeq = 0;  // extended
  uint32_t m_received = 0;
  uint32_t m_expectedPrior = 0;
  uint32_t m_receivedPrior = 0;
  double m_jitter = 0;
  std::optional<int64_t> m_lastTransit;
  uint32_t m_lastSr = 0;
  int64_t m_lastSrMsLocal = 0;
  std::map<uint32_t, Missing> m_missing;
  std::map<int64_t, Partial> m_frames;
  std::deque<ReceivedFrame> m_ready;  // complete, in order, not yet handed out
  std::optional<int64_t> m_nextFrame;
  int64_t m_lastFrameNumber = 0;
  bool m_sawKeyFrame = false;
  bool m_pliPending = false;
  int64_t m_lastPliMs = -1000000;
  int64_t m_lastReportMs = 0;

  struct Counters {
    std::atomic<uint64_t> framesSent{0}, packetsSent{0}, retransmissions{0}, framesReceived{0},
        framesDropped{0}, rejectedDatagrams{0}, nacksSent{0}, plisSent{0};
  };
  Counters m_stats;
  std::thread m_worker;
};

}  // namespace marl::cast_transfer::stp
