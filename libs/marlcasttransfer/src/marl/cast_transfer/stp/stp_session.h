#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "marl/cast_transfer/stp/bandwidth_estimator.h"
#include "rtp/receive_statistics.h"
#include "rtp/rtcp.h"
#include "marl/cast_transfer/stp/frame_extension.h"
#include "rtp/srtp_context.h"
#include "marl/cast_transfer/stp/stp_types.h"

namespace marl::cast_transfer::stp {

// One end of the video stream transport, independent of the socket under it:
// datagrams leave through StpCallbacks::output and arrive through Input. The
// same session sends frames (to the peer) and receives frames (from it); RTP
// and RTCP share the datagram path.
//
// Sender: SendFrame queues the frame (the frame cache); the session's worker
// thread packetises and protects it and paces its packets out at about the
// estimate (faster only to drain a backlog within 100 ms; on a path that
// loses packets that rate shrinks with the backlog; from a key frame on
// until the backlog is gone, never faster than 1.1 times the larger of the
// estimate and the rate at which the path last showed overuse (less for a
// backlog that takes longer than 250 ms at that rate: it queues no more
// than 25 ms of it on the path; after a cut of the path, while the reports
// show a deeper queue there, as much slower, down to 0.8 times that rate,
// as drains it to 25 ms by the backlog's end), however late that leaves the frames behind
// it (an encoder above the path apart, whose key frame's rate ends with its
// last packet); at the start, while the path is unknown, a key frame's
// first kStartProbeBytes leave at the drain rate (at least kStartProbeBps),
// the rest no faster than the smaller of the estimate and a path's default
// estimate until the receiver's first report tells the path: one that
// delivered all that was sent by then (the jitter apart), the whole probe
// among it, takes the backlog
// at the rate that still sends it within 100 ms of its queueing; one that
// fell behind, or has not delivered the probe's end, is slower than the
// probe: the backlog, the key frame and the frames queued behind it, leaves
// at the rate it delivered since the
// sender report sent behind the first packets (0.9 times it, and no more
// than half of it above a path's default rate: a queue's burst allowance is
// in it), then at 0.9 times the rate the next report shows between the two,
// until the backlog is gone; the estimate is held to that rate and the
// encoder is given half the path's rate meanwhile, unless it does not
// follow: a start above a path of unknown rate would overflow its queue
// with the frame everything after it needs, and the frames behind it would
// as its own burst would), keeps the sent
// packets for NACK repairs, sends sender reports, and raises the events
// below. An encoder whose delta frames came at more than 1.1 times the
// larger of the estimate and the path's overuse rate over the latest report
// interval is above the path: its packets leave at the estimate (its
// backlog never empties, so neither the drain rate nor a key frame's would
// ever end), a key frame's at the larger of the estimate and the overuse
// rate, the estimate holds closer under the overuse rate (its key frames
// need no room above it), and a delta frame that could not leave within
// 100 ms at 1.1 times the larger rate, behind the whole backlog, beyond what
// its group's key frame waited, is dropped whole before any packet of it
// leaves (its frame number is skipped), and so is every delta frame after
// it up to the next key frame (they refer to it), so that it loses whole
// frames from the end of a group rather than a packet of each or frames
// that cannot be decoded:
//   STP_EVENT_CONNECT        the receiver asked for a key frame (PLI), after a
//                            cache overflow, and again every 30 frames while a
//                            request is pending without a key frame sent
//   STP_EVNT_CACHE_OVERFLOW  more than maxQueuedFrames/maxQueuedBytes wait:
//                            the waiting frames are dropped
//   STP_EVNT_UPDATE_BPS      after each receiver report: {rate for the
//                            encoder, loss %}: the estimate less the rate
//                            of repairs since the report before (at most
//                            their budget), and at most kProbeStep times
//                            the highest delivered rate of the latest
//                            reports
// A NACKed packet is resent ahead of new packets (the oldest repair first),
// unless it is of a delta frame sent before a requested key frame (queued
// repairs of such packets are dropped when the key frame is queued), unless it was resent less than 3/4 RTT ago (the NACK was sent before that
// repair could arrive; before the reports have measured the RTT, less than
// 20 ms ago: the second copy of one NACK), it can no longer reach the receiver within
// frameTimeoutMs of its first sending (twice that for a key frame), or the
// repairs would exceed their budget: 30 % of the highest delivered rate of
// the latest reports (the estimate before any), plus twice the path's learnt
// random loss. When its deadline leaves no time for another round, it is
// resent twice, once per packet, if the budget holds both copies. The RTT comes from the LSR/DLSR of the receiver's reports.
// Receiver: Input reassembles frames (giving a frame up frameTimeoutMs after
// its first packet arrived, twice that for a key frame since nothing decodes
// without it, or a repair round after its latest packet if that is later),
// asks for missing packets by NACK (once
// a gap has stayed open a moment, again every time the RTT + 10 ms have
// passed without the repair, as many rounds as the frame's deadline leaves,
// never when the repair could not come back before it nor once the frame was
// handed out or given up; while its latest report showed more than 5 % lost, each
// NACK goes twice, the second alone behind an empty report, so a lost NACK
// does not cost a round), hands complete frames out in frame order (a whole key
// frame ends the wait for incomplete frames before it), sends receiver reports
// (the first two kStartReportsMs after a sender's first packet, so that the
// sender learns the path while its first key frame is still on its way;
// the estimator reads the regular ones after them, from the first packet
// on), and asks for a key
// frame (PLI) on RequestKeyFrame, when the first frame is no key frame, and
// when a frame had to be dropped, or packets resume with a gap after a
// silence longer than frameTimeoutMs (the first of them are past repair;
// a PLI sent during the silence does not hold that one back);
// the last ones stay pending, the PLI repeated every max(300 ms, 2 RTT),
// and no sooner than the latest key frame could cross the path (its size at
// the higher of the rate of the latest two report intervals and its own, and
// a round trip; at most 2 s), while no key frame is on its way, until one
// arrives (for frames the sender dropped whole, which come with no gap in
// the sequence numbers and are given up at once, no sooner than 8 times
// the span of the latest key frame delivered after both the latest request
// and that key frame). Its RTT is the time from a
// first NACK to the repair. Packets that overtake each other are not loss;
// each sequence number counts once.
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
  // authentic packet of the transport. `authentic` runs once the packet is
  // known to be authentic, before anything of it is handed on (a transport
  // learns its peer there, so that an answer to what it carries reaches it).
  bool Input(uint8_t* data, size_t size, const std::function<void()>& authentic = {});

  // Asks the peer's sender for a key frame (sent by the worker at once).
  void RequestKeyFrame();

  // With StpConfig::manualPoll: sends what is due and runs the timers at the
  // clock's time; answers the clock time at which it wants to run again.
  int64_t Poll();

  size_t QueuedFrames() const;
  // Packets (new and repairs) waiting for the pacer.
  size_t PacedPackets() const;
  int32_t EstimateBps() const;
  uint32_t Ssrc() const { return m_ssrc; }
  bool Protected() const { return m_srtp != nullptr; }

  struct Stats {
    uint64_t framesSent = 0;
    uint64_t framesShed = 0;  // delta frames dropped whole by the sender, ahead of a path that cannot take them
    uint64_t packetsSent = 0;
    uint64_t retransmissions = 0;
    uint64_t framesReceived = 0;
    uint64_t framesDropped = 0;
    uint64_t rejectedDatagrams = 0;
    uint64_t nacksSent = 0;
    uint64_t plisSent = 0;
    uint64_t repairsSkipped = 0;   // NACKed packets not resent (too soon, too late, over budget)
    uint64_t packetsReceived = 0;  // distinct media packets, first deliveries and repairs
    uint64_t packetsRepaired = 0;  // of those, arrived after a NACK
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
    int64_t firstMs = 0;  // first packet to arrive
    int64_t lastMs = 0;   // latest packet
    uint32_t firstSequence = 0;  // extended sequence number of its first packet
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<bool> present;
    std::optional<FrameExtension> info;
  };
  struct Missing {
    int64_t sinceMs = 0;
    int64_t deadlineMs = 0;  // no NACK after it could still be answered
    int64_t firstNackMs = 0;
    int64_t lastNackMs = 0;
    int nacks = 0;
  };
  struct PendingEvent {
    StpEvent event;
    StpEventInfo info;
  };
  struct SentPacket {
    uint16_t sequence = 0;
    std::vector<uint8_t> bytes;
    int64_t firstSentMs = 0;
    int64_t lastRepairMs = -1;
    bool doubled = false;  // resent twice for its deadline
    bool key = false;
    uint64_t octets = 0;   // new media octets sent up to and with it
  };
  struct SenderReport {
    uint32_t middle = 0;  // middle 32 NTP bits, as the receiver echoes them
    int64_t ms = 0;       // local time of its sending
    uint64_t octets = 0;  // new media octets sent before it
  };
  // What the start learnt of the path before the estimator had: unknown,
  // fast (no hold), slow (the backlog held to m_startPathBps), or settled.
  enum class StartPath : uint8_t { kUnknown, kFast, kSlow, kSettled };
  struct Outgoing {
    std::vector<uint8_t> bytes;
    bool repair = false;
    bool key = false;       // of a key frame
    uint16_t sequence = 0;  // of a repair
  };

  StpSession(const StpConfig& config, StpCallbacks callbacks, std::unique_ptr<rtp::SrtpContext> srtp);
  int64_t Now() const;
  void Run();
  // One round of the worker: queued frames, paced sending, timers. Answers
  // the time of the next round.
  int64_t Step(std::vector<PendingEvent>& events);
  void SendQueued(QueuedFrame& frame, int64_t nowMs, std::vector<PendingEvent>& events);
  // Sends the paced packets that are due; answers when the next one is.
  int64_t SendPaced(int64_t nowMs);
  bool Protect(std::vector<uint8_t>& packet);
  void SendRtcp(std::vector<uint8_t>& packet);
  void SenderTimers(int64_t nowMs);
  void ReceiverTimers(int64_t nowMs);
  bool ProcessRtp(uint8_t* data, size_t size, const std::function<void()>& authentic);
  void OnRtp(const ParsedRtp& packet, int64_t nowMs);
  void OnRtcp(const rtp::RtcpFeedback& feedback, int64_t nowMs, std::vector<PendingEvent>& events);
  // The receiver's report during the start: whether the path kept up with
  // what was sent (m_sendMutex).
  void JudgeStartPath(const rtp::ReportBlock& block, int64_t nowMs, std::vector<PendingEvent>& events);
  // New media octets sent by `ms` during the start (m_sendMutex).
  uint64_t StartOctetsBy(int64_t ms) const;
  void QueueRepairs(const std::vector<uint16_t>& nacks, int64_t nowMs);
  void DeliverReady(int64_t nowMs);
  void NoteTransit(uint32_t timestamp, int64_t nowMs);
  std::optional<rtp::ReportBlock> MakeReportBlock(int64_t nowMs);
  // Raises the events and every frame made ready so far, in frame order.
  void Dispatch(std::vector<PendingEvent>& events);
  void KeyFrameRequested(std::vector<PendingEvent>& events);
  // A frame handed to the pacer (or shed): a pending request is answered by
  // a key frame, or raised again after kFramesPerKeyRequest others.
  void CountTowardsKeyRequest(bool key, std::vector<PendingEvent>& events);
  // Whether a delta frame of `frameBytes` is to be dropped whole rather than
  // sent: the encoder is above the path and the frame could not leave
  // within kDrainMs (m_sendMutex not held).
  bool Shed(size_t frameBytes);
  // The rate Shed judges the backlog by (m_sendMutex).
  double SheddingBps() const;
  int64_t ReceiverRttMs() const;
  // Repairs allowed per second (m_sendMutex).
  double RepairBudgetBps() const;

  const StpConfig m_config;
  const StpCallbacks m_callbacks;
  const std::unique_ptr<rtp::SrtpContext> m_srtp;
  const uint32_t m_ssrc;
  std::mutex m_callbackMutex;

  // Frame cache and the worker's wake-up (m_queueMutex).
  mutable std::mutex m_queueMutex;
  std::condition_variable m_wake;
  std::deque<QueuedFrame> m_queue;
  size_t m_queuedBytes = 0;
  bool m_stop = false;
  bool m_pliWanted = false;
  bool m_repairsQueued = false;
  std::vector<PendingEvent> m_queuedEvents;

  // Sender state (m_sendMutex; sequence, frame number and clock base are
  // worker-only).
  mutable std::mutex m_sendMutex;
  uint16_t m_sequence;
  uint32_t m_frameNumber = 0;
  uint32_t m_timestampBase;
  uint32_t m_lastTimestamp = 0;
  std::vector<SentPacket> m_sentPackets;  // by sequence % size
  std::deque<Outgoing> m_paced;           // repairs first, then new packets
  size_t m_pacedRepairs = 0;
  bool m_keyBacklog = false;              // a key frame was queued since the pacer was last idle
  size_t m_pacedBytes = 0;
  size_t m_pacedKeyBytes = 0;             // of them, new packets of key frames
  uint64_t m_offeredBytes = 0;            // of delta frames handed to the pacer or shed
  uint64_t m_reportOffered = 0;           // m_offeredBytes at the latest receiver report
  bool m_pathAnswered = false;            // a receiver report has given an estimate
  StartPath m_startPath = StartPath::kUnknown;
  size_t m_startProbeSent = 0;            // key frame octets sent while the path is unknown
  int64_t m_startProbeEndMs = -1;         // when the probe was out,
  uint64_t m_startProbeEndOctets = 0;     // and m_newOctetsSent then
  int64_t m_startKeyQueuedMs = -1;        // when the start's key frame was queued
  double m_startPathBps = 0;              // a slow path's delivered rate at the start
  uint32_t m_startJudgedSr = 0;           // the slow verdict's report: its sender report,
  int64_t m_startJudgedSinceSr = 0;       // its time since that one reached the receiver,
  uint64_t m_startJudgedOctets = 0;       // the octets up to its highest packet,
  uint32_t m_startJudgedHighest = 0;      // that packet's extended number,
  int32_t m_startJudgedLost = 0;          // and the packets lost by then
  uint16_t m_firstSequence = 0;           // of the first media packet sent
  bool m_startRefined = false;            // the next report has told the path's rate
  int64_t m_startRefinedMs = 0;           // when the path's rate was told,
  uint64_t m_startOfferedAtRefine = 0;    // and m_offeredBytes then
  double m_startEstimate = 0;             // the estimate before the verdict cut it
  int m_reportsSeen = 0;                  // receiver reports of this stream
  uint64_t m_newOctetsSent = 0;           // new media packets' octets
  std::vector<std::pair<int64_t, uint64_t>> m_startSends;  // during the start: time, m_newOctetsSent then
  bool m_firstSrDue = false;              // the first media left: a sender report follows it at once
  bool m_aboveThePath = false;            // the encoder offers more than the path takes (Shed)
  bool m_shedToKey = false;               // a delta frame was dropped whole: so are the rest of its group
  double m_groupKeyWaitMs = 0;            // the backlog, at the shedding rate, when the group's key frame was queued
  double m_offeredBps = 0;                // the encoder's delta frames over the report interval before
  double m_pacerCredit = 0;               // bytes that may leave now
  double m_drainBps = 0;                  // rate that sends the backlog in time
  double m_keyPacingFactor = 1.1;         // of the path's rate, for the latest key frame's backlog
  int64_t m_pacerMs = 0;
  double m_repairCredit = 0;              // bytes of repairs that may leave now
  int64_t m_repairMs = 0;
  uint64_t m_octetsSent = 0;
  uint64_t m_repairOctetsSent = 0;
  int64_t m_reportMs = 0;              // latest receiver report
  uint64_t m_reportRepairOctets = 0;   // m_repairOctetsSent then
  uint32_t m_packetsSentTotal = 0;
  uint32_t m_payloadOctets = 0;
  int64_t m_lastSrMs = -1000000;
  std::deque<SenderReport> m_srSent;
  std::optional<int64_t> m_rttMs;              // smoothed, from the receiver's reports
  std::atomic<int64_t> m_senderRttMs{-1};      // the same for the receiver side; -1: none
  BandwidthEstimator m_estimator;
  int64_t m_nextTickMs = 0;                    // worker-only
  bool m_keyPending = false;
  std::optional<uint16_t> m_keyCutoff;  // first packet of the latest requested key frame
  int m_framesSinceRequest = 0;

  // Receiver state (m_recvMutex).
  mutable std::mutex m_recvMutex;
  std::optional<uint32_t> m_remoteSsrc;
  uint32_t m_maxSeq = 0;  // extended
  // Of first deliveries only, each sequence number once: repairs are not
  // counted, so that the reports show the path's loss.
  rtp::ReceiveStatistics m_receiveStats;
  // Bitmaps of the last kSeenWindow sequence numbers: received, asked for.
  std::vector<uint64_t> m_seen;
  std::vector<uint64_t> m_nacked;
  uint32_t m_lastSr = 0;
  int64_t m_lastSrMsLocal = 0;
  uint32_t m_lastSrFrom = 0;  // the sender whose report m_lastSr is
  std::map<uint32_t, Missing> m_missing;
  std::map<int64_t, Partial> m_frames;
  std::deque<ReceivedFrame> m_ready;  // complete, in order, not yet handed out
  std::optional<int64_t> m_nextFrame;
  std::optional<uint32_t> m_nextSequence;  // after the last frame handed out or given up
  int64_t m_lastFrameNumber = 0;
  bool m_sawKeyFrame = false;
  bool m_pliPending = false;  // one PLI, for an explicit request
  bool m_keyWanted = false;   // repeated until a key frame is delivered
  int64_t m_lastPliMs = -1000000;
  bool m_shedWanted = false;  // the key frame wanted is for frames the sender dropped whole
  int64_t m_keySpanMs = 0;    // the latest key frame delivered: its first packet to its last
  int64_t m_lastKeyDeliveredMs = -1000000;
  size_t m_keyBytes = 0;      // the latest key frame seen: its size
  // Arrival less capture time (RTP timestamp) of each new frame's first
  // packet: the least seen over the latest two windows, and the newest.
  // The newest above the least is what the sender holds and the path queues.
  std::optional<uint32_t> m_transitTimestamp;  // of the newest frame
  int64_t m_transitTicks = 0;                  // the newest frame's capture, 90 kHz, from the first
  std::array<int64_t, 2> m_leastTransitMs{};
  int64_t m_transitWindowMs = 0;  // start of the current window
  int64_t m_latestTransitMs = 0;
  std::optional<uint32_t> m_srPackets;  // the sender's packet count in its latest report
  int64_t m_lastPacketMs = 0;  // the latest media packet ahead of those before it
  uint64_t m_arrivedBytes = 0;  // media payload since the latest report
  std::array<double, 2> m_arrivedBps{};  // of the latest report intervals
  size_t m_arrivedNext = 0;
  int64_t m_lastReportMs = 0;
  int64_t m_firstPacketMs = 0;  // the sender's first packet
  int m_startReports = 0;       // of the start's reports, sent
  std::optional<int64_t> m_repairRttMs;
  bool m_lossyPath = false;  // the latest report showed over 5 % lost

  struct Counters {
    std::atomic<uint64_t> framesSent{0}, framesShed{0}, packetsSent{0}, retransmissions{0}, framesReceived{0},
        framesDropped{0}, rejectedDatagrams{0}, nacksSent{0}, plisSent{0}, repairsSkipped{0},
        packetsReceived{0}, packetsRepaired{0};
  };
  Counters m_stats;
  std::thread m_worker;
};

}  // namespace marl::cast_transfer::stp
