#include "marl/cast_transfer/stp/stp_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/clock.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtcp.h"
#include "marl/cast_transfer/stp/frame_extension.h"
#include "marl/cast_transfer/stp/frame_payload.h"

namespace marl::cast_transfer::stp {
namespace {

constexpr int64_t kTickMs = 10;
constexpr int64_t kSenderReportMs = 250;
// Packets of parallel SRTP stripes and of the network overtake each other; a
// gap is only asked for once it has stayed open this long.
constexpr int64_t kReorderAllowanceMs = 20;
// Added to the RTT before a packet is asked for again: the repair was due.
constexpr int64_t kRepairMarginMs = 10;
// Round trip assumed until one is measured.
constexpr int64_t kDefaultRttMs = 100;
// A path losing more than this share gets each NACK twice.
constexpr int kLossyPathFraction = 13;  // of 256, about 5 %
constexpr int64_t kPliMinIntervalMs = 300;
constexpr int kFramesPerKeyRequest = 30;
// A key frame wanted after frames the sender dropped whole is asked for
// again no sooner than this many times the latest key frame took to arrive.
constexpr int64_t kKeyRequestSpans = 8;
// A key frame asked for again waits until the one asked for before could
// have crossed the path, but never longer than this: a lost request is
// repeated within it.
constexpr int64_t kKeyCrossingMaxMs = 2000;
// The time of a key frame request that holds none back.
constexpr int64_t kNoRequestMs = -1000000;
// The least transit of a frame is taken over two windows of this length.
constexpr int64_t kTransitWindowMs = 10000;
constexpr size_t kMaxPartialFrames = 256;
constexpr uint32_t kMaxGapForNack = 512;
constexpr int64_t kStartWindow = 32;
constexpr uint32_t kSeenWindow = 4096;  // sequence numbers the received bitmap covers
// The pacer sends at kPacingFactor times the estimate, faster only to send a
// backlog within kDrainMs, in bursts of at most kPacerBurstMs.
constexpr double kPacingFactor = 1.25;
constexpr double kDrainMs = 100;
// From a key frame on until the backlog is gone at most this factor above
// the path's rate: the queue a shallow buffer takes, and room to drain.
constexpr double kKeyPacingFactor = 1.1;
// No more than this of the path's queue, though: a key frame that takes
// longer than kKeyQueueMs / 0.1 on the path leaves closer to its rate (at
// 1.1 times it, 330 KB on 3 Mbit/s queue 87 ms, and what follows overflows
// a deep queue).
constexpr double kKeyQueueMs = 25;
// The least of the path's rate a key frame's backlog leaves at while a
// deeper queue drains.
constexpr double kKeyDrainFactor = 0.8;
constexpr double kPacerBurstMs = 5;
// Repairs, every copy, take at most this share of the delivered rate, and
// twice the path's own loss more, up to kRepairLossLimit of it (bursts of
// kRepairBurstMs).
constexpr double kRepairShare = 0.3;
constexpr double kRepairLossLimit = 0.1;
constexpr double kRepairBurstMs = 200;
// Sequence numbers of delta frames before a requested key frame that are no
// longer repaired.
constexpr uint16_t kKeyCutoffSpan = 0x4000;
// Least rate given to the encoder.
constexpr double kMinMediaBps = 100000;
// While the path is unknown a start's key frame sends this much at the
// drain rate (a shallow queue of a few Mbit/s path takes it whole): a path
// slower than that rate is behind by the receiver's first report.
constexpr size_t kStartProbeBytes = 32 * 1024;
// The probe's rate, at least: a path of a few Mbit/s falls behind it by
// the first report, its queue's burst allowance apart.
constexpr double kStartProbeBps = 16'000'000;
// The receiver's first reports, after a sender's first packet.
constexpr int64_t kStartReportsMs[] = {30, 80};
// A packet's delay varies by the path's jitter: what was sent this much
// before the receiver's report need not have arrived by it.
constexpr int64_t kStartSlackMs = 10;
// Of the rate a slow path delivered at the start: the held backlog's (and
// the estimate's), and the encoder's while the backlog lasts, far enough
// below it that the frames queued behind the key frame drain within about
// a second of it.
constexpr double kStartPathShare = 0.9;
constexpr double kStartEncoderShare = 0.5;
// A backlog released on a fast path is sent within what is left of
// kDrainMs since its key frame was queued, at least within this.
constexpr double kStartReleaseMinMs = 25;
// Sends recorded while the start is judged: far more than its reports need.
constexpr size_t kStartSendsKept = 4096;

std::shared_ptr<base::log::Logger> Log() {
  static auto logger = base::log::LogManager::GetCommonLogger("marl.cast_transfer.stp");
  return logger;
}

// The framework's clock, so that tests on a fake clock drive the timers too.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(base::threading::Clock::Now().time_since_epoch())
      .count();
}

uint32_t Random32() {
  static thread_local std::mt19937 rng(std::random_device{}());
  return rng();
}

uint64_t NtpNow() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  uint64_t seconds = static_cast<uint64_t>(us / 1000000) + 2208988800ULL;
  uint64_t fraction = (static_cast<uint64_t>(us % 1000000) << 32) / 1000000;
  return (seconds << 32) | fraction;
}

bool TestBit(const std::vector<uint64_t>& bits, uint32_t seq) {
  return (bits[(seq / 64) % bits.size()] >> (seq % 64)) & 1u;
}

void SetBit(std::vector<uint64_t>& bits, uint32_t seq, bool on) {
  uint64_t& word = bits[(seq / 64) % bits.size()];
  const uint64_t mask = 1ull << (seq % 64);
  word = on ? (word | mask) : (word & ~mask);
}

}  // namespace

std::unique_ptr<StpSession> StpSession::Create(const StpConfig& config, StpCallbacks callbacks, std::string* error) {
  std::unique_ptr<rtp::SrtpContext> srtp;
  if (config.key.find_first_not_of(" \t") == std::string::npos) {
    if (!config.allowUnprotected) {
      if (error) *error = "no SRTP key given";
      return nullptr;
    }
  } else {
    auto key = rtp::ParseKeyLine(config.key, error);
    if (!key) return nullptr;
    srtp = rtp::SrtpContext::Create(*key, std::clamp<uint32_t>(config.parallelInputs, 1, 8), error);
    if (!srtp) return nullptr;
  }
  if (config.mtu < 200 || config.mtu > 65000) {
    if (error) *error = "mtu out of range";
    return nullptr;
  }
  return std::unique_ptr<StpSession>(new StpSession(config, std::move(callbacks), std::move(srtp)));
}

StpSession::StpSession(const StpConfig& config, StpCallbacks callbacks, std::unique_ptr<rtp::SrtpContext> srtp)
    : m_config(config),
      m_callbacks(std::move(callbacks)),
      m_srtp(std::move(srtp)),
      m_ssrc(Random32() | 1u),
      m_sequence(static_cast<uint16_t>(Random32())),
      m_timestampBase(Random32()),
      m_sentPackets(std::max<uint32_t>(config.retransmitCachePackets, 64)),
      m_estimator(config.startBps, config.maxBps),
      m_seen(kSeenWindow / 64, 0),
      m_nacked(kSeenWindow / 64, 0) {
  m_pacerMs = m_repairMs = m_nextTickMs = m_reportMs = Now();
  m_repairCredit = 4.0 * m_config.mtu;
  if (!m_config.manualPoll) m_worker = std::thread([this] { Run(); });
}

int64_t StpSession::Now() const { return NowMs(); }

double StpSession::RepairBudgetBps() const {
  const double delivered = m_estimator.DeliveredBps();
  return (kRepairShare + 2.0 * std::min(m_estimator.RandomLoss(), kRepairLossLimit)) * (delivered > 0 ? delivered : m_estimator.Estimate());
}

StpSession::~StpSession() {
  {
    std::lock_guard lock(m_queueMutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

bool StpSession::SendFrame(const FrameInfo& info, const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0 || size > kMaxFrameSize || info.spliceData.size() > kMaxSpliceData) {
    return false;
  }
  {
    std::lock_guard lock(m_queueMutex);
    if (m_stop) return false;
    if (m_queue.size() >= m_config.maxQueuedFrames || m_queuedBytes + size > m_config.maxQueuedBytes) {
      // The frames behind a dropped one cannot be decoded: drop them all and
      // ask the encoder for a fresh key frame.
      Log()->Warn("frame cache overflow, {} frames dropped", m_queue.size());
      m_queue.clear();
      m_queuedBytes = 0;
      m_queuedEvents.push_back({StpEvent::STP_EVNT_CACHE_OVERFLOW, {}});
      m_queuedEvents.push_back({StpEvent::STP_EVENT_CONNECT, {}});
    }
    m_queue.push_back({info, std::vector<uint8_t>(data, data + size)});
    m_queuedBytes += size;
  }
  m_wake.notify_one();
  return true;
}

void StpSession::RequestKeyFrame() {
  {
    std::lock_guard lock(m_queueMutex);
    m_pliWanted = true;
  }
  m_wake.notify_one();
}

size_t StpSession::QueuedFrames() const {
  std::lock_guard lock(m_queueMutex);
  return m_queue.size();
}

size_t StpSession::PacedPackets() const {
  std::lock_guard lock(m_sendMutex);
  return m_paced.size();
}

int32_t StpSession::EstimateBps() const {
  std::lock_guard lock(m_sendMutex);
  return m_estimator.Estimate();
}

StpSession::Stats StpSession::GetStats() const {
  Stats s;
  s.framesSent = m_stats.framesSent;
  s.framesShed = m_stats.framesShed;
  s.packetsSent = m_stats.packetsSent;
  s.retransmissions = m_stats.retransmissions;
  s.framesReceived = m_stats.framesReceived;
  s.framesDropped = m_stats.framesDropped;
  s.rejectedDatagrams = m_stats.rejectedDatagrams;
  s.nacksSent = m_stats.nacksSent;
  s.plisSent = m_stats.plisSent;
  s.repairsSkipped = m_stats.repairsSkipped;
  s.packetsReceived = m_stats.packetsReceived;
  s.packetsRepaired = m_stats.packetsRepaired;
  return s;
}

void StpSession::Dispatch(std::vector<PendingEvent>& events) {
  std::lock_guard lock(m_callbackMutex);
  for (const PendingEvent& e : events) {
    if (m_callbacks.onEvent) m_callbacks.onEvent(e.event, e.info);
  }
  events.clear();
  // Frames are taken under the callback lock, so that frames made ready on
  // different threads still come out in frame order.
  std::deque<ReceivedFrame> ready;
  {
    std::lock_guard recv(m_recvMutex);
    ready.swap(m_ready);
  }
  for (ReceivedFrame& f : ready) {
    if (m_callbacks.onFrame) m_callbacks.onFrame(std::move(f));
  }
}

void StpSession::Run() {
  std::vector<PendingEvent> events;
  int64_t next = Now();
  for (;;) {
    {
      std::unique_lock lock(m_queueMutex);
      // At most a tick of real time, so that a fake clock's advance is seen.
      auto deadline = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(std::clamp<int64_t>(next - Now(), 0, kTickMs));
      m_wake.wait_until(lock, deadline, [&] {
        return m_stop || !m_queue.empty() || m_pliWanted || !m_queuedEvents.empty() || m_repairsQueued;
      });
      if (m_stop) return;
    }
    next = Step(events);
  }
}

int64_t StpSession::Poll() {
  std::vector<PendingEvent> events;
  return Step(events);
}

int64_t StpSession::Step(std::vector<PendingEvent>& events) {
  const int64_t now = Now();
  std::deque<QueuedFrame> work;
  bool pli = false;
  {
    std::lock_guard lock(m_queueMutex);
    work.swap(m_queue);
    m_queuedBytes = 0;
    pli = m_pliWanted;
    m_pliWanted = false;
    m_repairsQueued = false;
    events.insert(events.end(), m_queuedEvents.begin(), m_queuedEvents.end());
    m_queuedEvents.clear();
  }
  if (!events.empty()) {
    std::lock_guard lock(m_sendMutex);
    for (const PendingEvent& e : events) {
      if (e.event == StpEvent::STP_EVENT_CONNECT) {
        m_keyPending = true;
        m_framesSinceRequest = 0;
      }
    }
  }
  if (pli) {
    std::lock_guard lock(m_recvMutex);
    m_pliPending = true;
    m_lastPliMs = kNoRequestMs;  // an explicit request is never held back
  }
  for (QueuedFrame& f : work) SendQueued(f, now, events);
  if (!events.empty()) Dispatch(events);
  const int64_t nextPaced = SendPaced(now);
  bool firstSr = false;
  {
    std::lock_guard lock(m_sendMutex);
    firstSr = std::exchange(m_firstSrDue, false);
  }
  // The first sender report right behind the first media packets: the
  // receiver's first report then tells what arrived since they did.
  if (firstSr) SenderTimers(now);
  if (pli || now >= m_nextTickMs) {
    SenderTimers(now);
    ReceiverTimers(now);
    m_nextTickMs = now + kTickMs;
    Dispatch(events);
  } else if (!events.empty()) {
    Dispatch(events);
  }
  return std::min(nextPaced, m_nextTickMs);
}

void StpSession::KeyFrameRequested(std::vector<PendingEvent>& events) {
  m_keyPending = true;
  m_framesSinceRequest = 0;
  events.push_back({StpEvent::STP_EVENT_CONNECT, {}});
}

void StpSession::SendQueued(QueuedFrame& frame, int64_t nowMs, std::vector<PendingEvent>& events) {
  const FrameInfo& info = frame.info;
  std::span<const uint8_t> bytes(frame.data);
  bool h264 = info.encodeType == static_cast<uint8_t>(EncodeType::kH264);
  bool key = info.keyFrame || IsKeyFrame(info.encodeType, bytes);
  if (!key) {
    // Key frames apart: a following encoder's key frame is several times
    // its rate for one frame.
    std::lock_guard lock(m_sendMutex);
    m_offeredBytes += bytes.size();
  }
  if (!key && Shed(bytes.size())) {
    // Dropped whole before any packet left: the receiver sees its number
    // missing.
    ++m_frameNumber;
    ++m_stats.framesShed;
    // The reports' RTP timestamp goes on: the receiver tells frames made
    // and not sent from an encoder that made none.
    m_lastTimestamp = info.rtpTimestamp ? *info.rtpTimestamp : m_timestampBase + static_cast<uint32_t>(nowMs * 90);
    CountTowardsKeyRequest(false, events);
    return;
  }

  FrameExtension ext;
  ext.frameNumber = m_frameNumber++;
  ext.hasInfo = true;
  ext.width = static_cast<uint16_t>(std::clamp(info.width, 0, 65535));
  ext.height = static_cast<uint16_t>(std::clamp(info.height, 0, 65535));
  ext.vid = info.vid;
  ext.encodeType = info.encodeType;
  ext.keyFrame = key;
  ext.spliceData = info.spliceData;
  FrameExtension rest;
  rest.frameNumber = ext.frameNumber;

  size_t trailer = m_srtp ? rtp::kSrtpMaxTrailer : 0;
  size_t firstBudget = m_config.mtu - RtpHeaderLength(ext) - trailer;
  size_t budget = m_config.mtu - RtpHeaderLength(rest) - trailer;
  auto payloads = h264 ? rtp::PacketizeH264(bytes, firstBudget, budget) : PacketizeGeneric(bytes, firstBudget, budget);
  if (payloads.empty() || payloads.size() > 0xFFFF) return;

  uint32_t timestamp = info.rtpTimestamp ? *info.rtpTimestamp
                                         : m_timestampBase + static_cast<uint32_t>(nowMs * 90);
  RtpHeader header;
  header.payloadType = h264 ? kPayloadTypeH264 : kPayloadTypeGeneric;
  header.timestamp = timestamp;
  header.ssrc = m_ssrc;
  std::vector<Outgoing> packets(payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    packets[i].key = key;
    FrameExtension& e = i == 0 ? ext : rest;
    e.packetIndex = static_cast<uint16_t>(i);
    e.packetCount = static_cast<uint16_t>(payloads.size());
    header.sequence = m_sequence++;
    header.marker = i + 1 == payloads.size();
    std::vector<uint8_t>& packet = packets[i].bytes;
    packet.reserve(RtpHeaderLength(e) + payloads[i].size() + rtp::kSrtpMaxTrailer);
    WriteRtpHeader(header, e, packet);
    packet.insert(packet.end(), payloads[i].begin(), payloads[i].end());
    m_payloadOctets += static_cast<uint32_t>(payloads[i].size());
  }
  m_lastTimestamp = timestamp;
  ++m_stats.framesSent;

  std::lock_guard lock(m_sendMutex);
  if (m_keyCutoff && static_cast<uint16_t>(header.sequence - *m_keyCutoff) >= kKeyCutoffSpan) m_keyCutoff.reset();
  if (key && m_keyPending) {
    // The requested key frame replaces what the receiver is missing: the
    // repairs of delta frames before it would only delay it (those of an
    // earlier key frame stay: it may still be whole first).
    m_keyCutoff = static_cast<uint16_t>(header.sequence + 1 - packets.size());
    const auto repairsEnd = m_paced.begin() + static_cast<std::ptrdiff_t>(m_pacedRepairs);
    const auto kept = std::stable_partition(m_paced.begin(), repairsEnd, [](const Outgoing& o) { return o.key; });
    for (auto it = kept; it != repairsEnd; ++it) m_pacedBytes -= it->bytes.size();
    const auto dropped = static_cast<size_t>(repairsEnd - kept);
    m_stats.repairsSkipped += dropped;
    m_pacedRepairs -= dropped;
    m_paced.erase(kept, repairsEnd);
  }
  if (key) m_keyBacklog = true;
  for (Outgoing& packet : packets) {
    if (!Protect(packet.bytes)) continue;
    m_pacedBytes += packet.bytes.size();
    if (key) m_pacedKeyBytes += packet.bytes.size();
    m_paced.push_back(std::move(packet));
  }
  if (key && m_startPath == StartPath::kUnknown && !m_pathAnswered && m_startKeyQueuedMs < 0) {
    m_startKeyQueuedMs = nowMs;
  }
  if (key) {
    m_shedToKey = false;
    m_groupKeyWaitMs = static_cast<double>(m_pacedBytes) * 8000.0 / SheddingBps();
    // The backlog from the key frame on, at the path's rate: what it may
    // queue there is bounded by kKeyQueueMs.
    const double rate = std::max<double>(m_estimator.Estimate(), m_estimator.PathBps());
    const double backlogMs = static_cast<double>(m_pacedBytes) * 8000.0 / rate;
    m_keyPacingFactor = std::clamp(1.0 + kKeyQueueMs / backlogMs, 1.0, kKeyPacingFactor);
  }
  // The rate that sends the whole backlog within kDrainMs holds until the
  // backlog is gone, so that no frame waits longer.
  m_drainBps = std::max(m_drainBps, static_cast<double>(m_pacedBytes) * 8.0 * 1000.0 / kDrainMs);
  CountTowardsKeyRequest(key, events);
}

void StpSession::CountTowardsKeyRequest(bool key, std::vector<PendingEvent>& events) {
  if (!m_keyPending) return;
  if (key) {
    m_keyPending = false;
  } else if (++m_framesSinceRequest >= kFramesPerKeyRequest) {
    KeyFrameRequested(events);
  }
}

double StpSession::SheddingBps() const {
  return kKeyPacingFactor * std::max<double>(m_estimator.Estimate(), m_estimator.PathBps());
}

bool StpSession::Shed(size_t frameBytes) {
  std::lock_guard lock(m_sendMutex);
  // Only an encoder that offered more than the path takes, on a path that
  // has shown its limit: below it the drain rule sends any backlog in time.
  const double path = m_estimator.PathBps();
  const double bps = SheddingBps();
  m_aboveThePath = path > 0 && m_offeredBps > bps;
  m_estimator.SetBacklogged(m_aboveThePath);
  // Every delta frame after a dropped one refers to what never arrives.
  if (m_shedToKey) return true;
  // The start's backlog behind a held key frame is no encoder above the
  // path: it drains at the path's rate while the encoder is held below.
  if (!m_aboveThePath || m_startPath == StartPath::kSlow) return false;
  // The whole backlog ahead of this frame, a key frame's too, and the frame
  // itself, beyond what its group's key frame waited: the delta frames of a
  // group cannot arrive before their key frame, so the drop is from the
  // group's end.
  const double backlog = static_cast<double>(m_pacedBytes + frameBytes);
  m_shedToKey = backlog * 8000.0 / bps > kDrainMs + m_groupKeyWaitMs;
  return m_shedToKey;
}

int64_t StpSession::SendPaced(int64_t nowMs) {
  std::vector<Outgoing> out;
  std::vector<uint64_t> octets;  // of the new packets sent, m_newOctetsSent with each
  int64_t next = std::numeric_limits<int64_t>::max();
  {
    std::lock_guard lock(m_sendMutex);
    // On a path that loses packets the drain follows the backlog as it
    // shrinks rather than holding its peak: under steady repairs the
    // backlog never empties, and a held peak would keep sending above the
    // path's rate.
    if (m_paced.empty()) {
      m_drainBps = 0;
      m_keyBacklog = false;
      // The start's hold ends with its backlog; once the estimator has
      // answered, the start has nothing more to tell.
      if (m_startPath == StartPath::kSlow || (m_pathAnswered && m_startPath != StartPath::kSettled)) {
        m_startPath = StartPath::kSettled;
        m_startSends.clear();
      }
    } else if (m_aboveThePath && m_pacedKeyBytes == 0) {
      // Above the path the backlog never empties: the key frame's rate
      // ends with its last packet.
      m_keyBacklog = false;
    }
    if (!m_paced.empty() && m_estimator.Lossy()) {
      m_drainBps = std::min(m_drainBps, static_cast<double>(m_pacedBytes) * 8.0 * 1000.0 / kDrainMs);
    }
    double bitsPerSecond = std::max(kPacingFactor * m_estimator.Estimate(), m_drainBps);
    // A key frame (several delta frames at once), and the backlog behind
    // it, never leave faster than the path carried when it last showed
    // overuse: a burst above it overflows a shallow queue (the receiver
    // waits for a key frame whose packets keep coming; a burst would lose
    // it, and every request would bring another). So do the frames queued
    // behind a long key frame, however late they are by then (a key frame
    // of a second on the path after an outage): sent faster, they overflow
    // the queue and are lost, and the frames after them with them. Above
    // the path the key frame's rate ends with its last packet.
    const double path = m_estimator.PathBps();
    if (m_keyBacklog && path > 0) {
      const double rate = std::max<double>(m_estimator.Estimate(), path);
      double factor = m_keyPacingFactor;
      // After a cut of the path, a queue it holds beyond what the backlog
      // may add (a probe's, grown on while nothing came back) drains while
      // the rest of it leaves: at the path's rate it would stay, and the
      // backlog's packets overflow it.
      const double queueMs = static_cast<double>(m_estimator.QueueMs());
      if (m_estimator.CutQueue() && queueMs > kKeyQueueMs && m_pacedBytes > 0) {
        const double backlogMs = static_cast<double>(m_pacedBytes) * 8000.0 / rate;
        factor = std::min(factor, std::max(kKeyDrainFactor, backlogMs / (backlogMs + queueMs - kKeyQueueMs)));
      }
      bitsPerSecond = std::min(bitsPerSecond, factor * rate);
    }
    // Until a report has told the path its rate is unknown, and a start
    // above it overflows the path's queue with the key frame, which every
    // frame after it needs: the key frame's first kStartProbeBytes leave at
    // the drain rate, in bursts small enough that the first sender report
    // follows its first packets, the rest at no more than a path's default
    // rate until the receiver's first report tells fast from slow. A slow
    // path takes the backlog, the key frame and what queued behind it, at
    // the rate it delivered: the frames behind a held key frame would
    // overflow its queue as the key frame's own burst would.
    const bool startUnknown = m_startPath == StartPath::kUnknown && !m_pathAnswered;
    const bool probing = startUnknown && m_pacedKeyBytes > 0 && m_startProbeSent < kStartProbeBytes;
    if (probing) bitsPerSecond = std::max(bitsPerSecond, kStartProbeBps);
    if (startUnknown && m_pacedKeyBytes > 0 && !probing) {
      bitsPerSecond = std::min({bitsPerSecond, static_cast<double>(m_estimator.Estimate()),
                                static_cast<double>(BandwidthEstimator::kDefaultStartBps)});
    }
    // Once the key frame is out and the estimator has answered, the
    // backlog may follow the estimate upwards.
    if (m_startPath == StartPath::kSlow) {
      const bool follow = m_pathAnswered && m_pacedKeyBytes == 0;
      bitsPerSecond = std::min(bitsPerSecond, follow ? std::max<double>(m_startPathBps, m_estimator.Estimate())
                                                     : m_startPathBps);
    }
    // An encoder above the path keeps a backlog: every packet of it leaves
    // at the estimate; a key frame's at the rate the path showed (the rest
    // of the group before it was dropped, so the path's queue is empty).
    if (m_aboveThePath) {
      const double limit = m_pacedKeyBytes > 0 ? std::max<double>(m_estimator.Estimate(), path) : m_estimator.Estimate();
      bitsPerSecond = std::min(bitsPerSecond, limit);
    }
    const double bytesPerMs = bitsPerSecond / 8000.0;
    const double burst = probing ? 2.0 * m_config.mtu : std::max(2.0 * m_config.mtu, bytesPerMs * kPacerBurstMs);
    m_pacerCredit = std::min(burst, m_pacerCredit + static_cast<double>(nowMs - m_pacerMs) * bytesPerMs);
    m_pacerMs = nowMs;
    const bool firstMedia = m_packetsSentTotal == 0;
    while (!m_paced.empty() && m_pacerCredit >= 0) {
      Outgoing o = std::move(m_paced.front());
      m_paced.pop_front();
      if (o.repair) --m_pacedRepairs;
      if (o.key && !o.repair) m_pacedKeyBytes -= o.bytes.size();
      m_pacedBytes -= o.bytes.size();
      m_pacerCredit -= static_cast<double>(o.bytes.size());
      m_octetsSent += o.bytes.size();
      if (o.repair) {
        m_repairOctetsSent += o.bytes.size();
      } else {
        if (m_packetsSentTotal++ == 0) {
          m_firstSequence = static_cast<uint16_t>((o.bytes[2] << 8) | o.bytes[3]);
          m_estimator.Begin(static_cast<uint32_t>(m_firstSequence) - 1u, m_octetsSent - o.bytes.size(), nowMs);
        }
        m_newOctetsSent += o.bytes.size();
        octets.push_back(m_newOctetsSent);
        if (startUnknown && o.key) m_startProbeSent += o.bytes.size();
      }
      out.push_back(std::move(o));
    }
    if (startUnknown && m_startProbeEndMs < 0 && (m_startProbeSent >= kStartProbeBytes ||
                                                  (m_startProbeSent > 0 && m_pacedKeyBytes == 0))) {
      m_startProbeEndMs = nowMs;
      m_startProbeEndOctets = m_newOctetsSent;
    }
    if (firstMedia && m_packetsSentTotal > 0) m_firstSrDue = true;
    if (!octets.empty() && m_startPath != StartPath::kSettled && m_startSends.size() < kStartSendsKept) {
      m_startSends.emplace_back(nowMs, m_newOctetsSent);
    }
    if (!m_paced.empty()) next = nowMs + std::max<int64_t>(1, static_cast<int64_t>(std::ceil(-m_pacerCredit / bytesPerMs)));
  }
  for (Outgoing& o : out) {
    if (m_callbacks.output) m_callbacks.output(o.bytes.data(), o.bytes.size());
    ++(o.repair ? m_stats.retransmissions : m_stats.packetsSent);
  }
  std::lock_guard lock(m_sendMutex);
  size_t fresh = 0;
  for (Outgoing& o : out) {
    if (o.repair) continue;
    const uint64_t sentOctets = octets[fresh++];
    uint16_t sequence = static_cast<uint16_t>((o.bytes[2] << 8) | o.bytes[3]);
    SentPacket& slot = m_sentPackets[sequence % m_sentPackets.size()];
    slot.sequence = sequence;
    slot.bytes.swap(o.bytes);
    slot.firstSentMs = nowMs;
    slot.lastRepairMs = -1;
    slot.doubled = false;
    slot.key = o.key;
    slot.octets = sentOctets;
  }
  return next;
}

bool StpSession::Protect(std::vector<uint8_t>& packet) {
  if (!m_srtp) return true;
  size_t size = packet.size();
  packet.resize(size + rtp::kSrtpMaxTrailer);
  if (!m_srtp->ProtectRtp(packet.data(), &size)) {
    Log()->Warn("SRTP protect failed, packet dropped");
    return false;
  }
  packet.resize(size);
  return true;
}

void StpSession::SendRtcp(std::vector<uint8_t>& packet) {
  size_t size = packet.size();
  if (m_srtp) {
    packet.resize(size + rtp::kSrtpMaxTrailer);
    if (!m_srtp->ProtectRtcp(packet.data(), &size)) return;
    packet.resize(size);
  }
  if (m_callbacks.output) m_callbacks.output(packet.data(), packet.size());
}

void StpSession::SenderTimers(int64_t nowMs) {
  rtp::SenderInfo si;
  {
    std::lock_guard lock(m_sendMutex);
    if (m_packetsSentTotal == 0 || nowMs - m_lastSrMs < kSenderReportMs) return;
    m_lastSrMs = nowMs;
    si.packetCount = m_packetsSentTotal;
    si.ntp = NtpNow();
    // The receiver echoes the middle 32 bits (LSR); the round trip is timed
    // against the local clock of this send.
    m_srSent.push_back({static_cast<uint32_t>(si.ntp >> 16), nowMs, m_newOctetsSent});
    if (m_srSent.size() > 16) m_srSent.pop_front();
  }
  si.rtpTimestamp = m_lastTimestamp;
  si.octetCount = m_payloadOctets;
  std::vector<uint8_t> packet;
  rtp::AppendSenderReport(m_ssrc, si, packet);
  SendRtcp(packet);
}

std::optional<rtp::ReportBlock> StpSession::MakeReportBlock(int64_t nowMs) {
  if (!m_remoteSsrc) return std::nullopt;
  rtp::ReportBlock b = m_receiveStats.MakeReport(*m_remoteSsrc);
  m_lossyPath = b.fractionLost > kLossyPathFraction;
  b.lastSr = m_lastSr;
  if (m_lastSr != 0) b.delaySinceLastSr = static_cast<uint32_t>((nowMs - m_lastSrMsLocal) * 65536 / 1000);
  return b;
}

int64_t StpSession::ReceiverRttMs() const {
  if (m_repairRttMs) return *m_repairRttMs;
  const int64_t senderRtt = m_senderRttMs;
  return senderRtt >= 0 ? senderRtt : kDefaultRttMs;
}

void StpSession::ReceiverTimers(int64_t nowMs) {
  std::vector<uint8_t> packet;
  uint32_t remote = 0;
  bool pli = false;
  bool lossy = false;
  std::vector<uint16_t> nacks;
  {
    std::lock_guard lock(m_recvMutex);
    DeliverReady(nowMs);
    const int64_t rtt = ReceiverRttMs();
    const int64_t retry = rtt + kRepairMarginMs;
    for (auto it = m_missing.begin(); it != m_missing.end();) {
      Missing& m = it->second;
      // Asked for every round, however many that takes, until a repair asked
      // for now could not come back before the frame is given up (a key
      // frame's deadline leaves room for dozens of rounds; a lossy path
      // loses a fifth of them, the NACK or its repair); never again once its
      // frame was handed out or given up.
      if (nowMs + rtt > m.deadlineMs || (m_nextSequence && it->first < *m_nextSequence)) {
        it = m_missing.erase(it);
        continue;
      }
      bool due = m.nacks == 0 ? nowMs - m.sinceMs >= kReorderAllowanceMs : nowMs - m.lastNackMs >= retry;
      if (due) {
        nacks.push_back(static_cast<uint16_t>(it->first));
        if (m.nacks == 0) m.firstNackMs = nowMs;
        m.lastNackMs = nowMs;
        ++m.nacks;
        if (m_maxSeq - it->first < kSeenWindow) SetBit(m_nacked, it->first, true);
      }
      ++it;
    }
    // A key frame on its way answers the pending request.
    const bool keyComing = std::any_of(m_frames.begin(), m_frames.end(),
                                       [](const auto& f) { return f.second.info && f.second.info->keyFrame; });
    // A sender that drops whole frames is far above the path and drops them
    // all the time: key frames asked for each time would fill the path. The
    // wait counts from the latest key frame delivered too: one the encoder
    // made of its own accord answers as well as one asked for.
    // Nor is one asked for again before the key frame asked for last could
    // have crossed the path (its size at the rate the path delivered lately,
    // or the latest key frame's own, and a round trip) behind the frames
    // the sender still held and the path queued when it was made (the
    // newest frame's transit above the least): two key frames on a slow
    // path at once overflow its queue, and neither arrives. Once that time
    // has passed without a key frame this timer asks again, whether packets
    // still come or not.
    double arrivedBps = *std::max_element(m_arrivedBps.begin(), m_arrivedBps.end());
    if (m_keySpanMs > 0 && m_keyBytes > 0) {
      arrivedBps = std::max(arrivedBps, static_cast<double>(m_keyBytes) * 8000.0 / static_cast<double>(m_keySpanMs));
    }
    const int64_t backlogMs =
        m_transitTimestamp
            ? std::max<int64_t>(0, m_latestTransitMs - std::min(m_leastTransitMs[0], m_leastTransitMs[1]))
            : int64_t{0};
    const int64_t keyCrossing = std::min(
        kKeyCrossingMaxMs,
        backlogMs + (m_keyBytes > 0 && arrivedBps > 0
                         ? static_cast<int64_t>(static_cast<double>(m_keyBytes) * 8000.0 / arrivedBps) + rtt
                         : int64_t{0}));
    const int64_t keyInterval = std::max(
        {kPliMinIntervalMs, 2 * rtt, keyCrossing, m_shedWanted ? kKeyRequestSpans * m_keySpanMs : int64_t{0}});
    const int64_t keySince = m_shedWanted ? std::max(m_lastPliMs, m_lastKeyDeliveredMs) : m_lastPliMs;
    if ((m_pliPending && nowMs - m_lastPliMs >= kPliMinIntervalMs) ||
        (m_keyWanted && !keyComing && nowMs - keySince >= keyInterval)) {
      pli = true;
      m_pliPending = false;
      m_lastPliMs = nowMs;
    }
    constexpr int kStartReports = static_cast<int>(std::size(kStartReportsMs));
    const bool startReport = m_remoteSsrc && m_startReports < kStartReports &&
                             nowMs - m_firstPacketMs >= kStartReportsMs[m_startReports];
    bool report = startReport || (m_remoteSsrc && nowMs - m_lastReportMs >= static_cast<int64_t>(m_config.reportIntervalMs));
    if (!report && !pli && nacks.empty()) return;
    if (report) {
      if (nowMs > m_lastReportMs) {
        m_arrivedBps[m_arrivedNext] = static_cast<double>(m_arrivedBytes) * 8000.0 / static_cast<double>(nowMs - m_lastReportMs);
        m_arrivedNext = (m_arrivedNext + 1) % m_arrivedBps.size();
      }
      m_arrivedBytes = 0;
      m_lastReportMs = nowMs;
      if (startReport) ++m_startReports;
    }
    remote = m_remoteSsrc.value_or(0);
    lossy = m_lossyPath;
    // Feedback travels in a compound packet that starts with a report.
    rtp::AppendReceiverReport(m_ssrc, report ? MakeReportBlock(nowMs) : std::nullopt, packet);
  }
  if (pli) {
    rtp::AppendPli(m_ssrc, remote, packet);
    ++m_stats.plisSent;
  }
  std::vector<uint8_t> again;
  if (!nacks.empty()) {
    rtp::AppendNack(m_ssrc, remote, nacks, packet);
    ++m_stats.nacksSent;
    if (lossy) {
      rtp::AppendReceiverReport(m_ssrc, std::nullopt, again);
      rtp::AppendNack(m_ssrc, remote, nacks, again);
    }
  }
  SendRtcp(packet);
  if (!again.empty()) SendRtcp(again);
}

bool StpSession::Input(uint8_t* data, size_t size, const std::function<void()>& authentic) {
  if (data == nullptr || size == 0) return false;
  if (!LooksLikeRtcp(data, size)) return ProcessRtp(data, size, authentic);
  if (m_srtp && !m_srtp->UnprotectRtcp(data, &size)) {
    ++m_stats.rejectedDatagrams;
    return false;
  }
  auto fb = rtp::ParseRtcp(data, size, m_ssrc);
  if (!fb) {
    ++m_stats.rejectedDatagrams;
    return false;
  }
  if (authentic) authentic();
  std::vector<PendingEvent> events;
  OnRtcp(*fb, Now(), events);
  Dispatch(events);
  return true;
}

bool StpSession::ProcessRtp(uint8_t* data, size_t size, const std::function<void()>& authentic) {
  if (m_srtp && !m_srtp->UnprotectRtp(data, &size)) {
    ++m_stats.rejectedDatagrams;
    return false;
  }
  auto parsed = ParseRtp(data, size);
  if (!parsed || !parsed->ext ||
      (parsed->header.payloadType != kPayloadTypeH264 && parsed->header.payloadType != kPayloadTypeGeneric)) {
    ++m_stats.rejectedDatagrams;
    return false;
  }
  if (authentic) authentic();
  OnRtp(*parsed, Now());
  std::vector<PendingEvent> none;
  Dispatch(none);
  return true;
}

void StpSession::OnRtcp(const rtp::RtcpFeedback& feedback, int64_t nowMs, std::vector<PendingEvent>& events) {
  const rtp::RtcpFeedback* fb = &feedback;
  if (fb->senderReport) {
    std::lock_guard lock(m_recvMutex);
    // Before the first media packet too: the socket's reader threads may
    // take the report that follows the first packets ahead of them.
    if (!m_remoteSsrc || *m_remoteSsrc == fb->senderSsrc) {
      m_lastSr = static_cast<uint32_t>(fb->senderReport->ntp >> 16);
      m_lastSrMsLocal = nowMs;
      m_lastSrFrom = fb->senderSsrc;
      // Nothing sent since the report before, though frames were made well
      // after the newest that arrived: the sender drops them whole (the
      // rest of a group), and without a request an encoder that makes key
      // frames only when asked never ends it.
      const bool sentNone = m_srPackets && *m_srPackets == fb->senderReport->packetCount;
      if (sentNone && m_sawKeyFrame && m_transitTimestamp && !m_keyWanted &&
          static_cast<int32_t>(fb->senderReport->rtpTimestamp - *m_transitTimestamp) >
              static_cast<int32_t>(m_config.frameTimeoutMs) * 90) {
        m_keyWanted = true;
        m_shedWanted = true;
      }
      m_srPackets = fb->senderReport->packetCount;
    }
  }
  {
    std::lock_guard lock(m_sendMutex);
    for (const rtp::ReportBlock& b : fb->reports) {
      if (b.ssrc != m_ssrc) continue;
      std::optional<int64_t> rtt;
      if (b.lastSr != 0) {
        for (const SenderReport& sr : m_srSent) {
          if (sr.middle != b.lastSr) continue;
          int64_t sample = nowMs - sr.ms - static_cast<int64_t>(b.delaySinceLastSr) * 1000 / 65536;
          if (sample >= 0) rtt = sample;
        }
      }
      if (rtt) {
        m_rttMs = m_rttMs ? (*m_rttMs * 7 + *rtt) / 8 : *rtt;
        m_senderRttMs = *m_rttMs;
      }
      JudgeStartPath(b, nowMs, events);
      // The start's reports come close together and tell the start: the
      // estimator reads the path from the first packet on over the regular
      // reports after them.
      if (m_reportsSeen++ < static_cast<int>(std::size(kStartReportsMs))) continue;
      // An encoder that did not follow the start's rate down keeps the held
      // backlog growing: it is dealt with as any encoder above the path,
      // the start's measure taken as the path's rate (frames are shed above
      // it, the estimate is held under it).
      if (m_startPath == StartPath::kSlow && m_startRefined && !m_pathAnswered && nowMs > m_startRefinedMs &&
          static_cast<double>(m_offeredBytes - m_startOfferedAtRefine) * 8000.0 /
                  static_cast<double>(nowMs - m_startRefinedMs) > kKeyPacingFactor * m_startPathBps) {
        m_startPath = StartPath::kSettled;
        m_estimator.RestoreEstimate(m_startEstimate);
      }
      BandwidthEstimator::Update u;
      if (m_estimator.OnReport(b, m_octetsSent, m_packetsSentTotal, nowMs, rtt, &u)) {
        m_pathAnswered = true;
        // The estimate is what the path takes, repairs included: the encoder
        // is given what the repairs of the interval left of it (at most
        // their budget), and, once the path has shown a limit (overuse or
        // loss), never more than the probe step above what it delivered. A
        // sender that sends less than the path takes (a still screen) only
        // shows its own rate as delivered: that is no limit of the path.
        const int64_t elapsed = nowMs - m_reportMs;
        const double repairBps = std::min(
            RepairBudgetBps(),
            elapsed > 0 ? static_cast<double>(m_repairOctetsSent - m_reportRepairOctets) * 8000.0 / elapsed : 0.0);
        const bool pathLimited = m_estimator.PathBps() > 0 || m_estimator.Lossy();
        const double delivered = pathLimited ? BandwidthEstimator::kProbeStep * m_estimator.DeliveredBps()
                                             : static_cast<double>(u.bps);
        double media = std::max(kMinMediaBps, std::min(static_cast<double>(u.bps) - repairBps, delivered));
        // The start's held backlog drains first.
        if (m_startPath == StartPath::kSlow) media = std::min(media, kStartEncoderShare / kStartPathShare * m_startPathBps);
        events.push_back({StpEvent::STP_EVNT_UPDATE_BPS,
                          {std::min(u.bps, static_cast<int32_t>(media)), u.lossPercent}});
      }
      if (nowMs > m_reportMs) {
        m_offeredBps = static_cast<double>(m_offeredBytes - m_reportOffered) * 8000.0 / static_cast<double>(nowMs - m_reportMs);
      }

      m_reportOffered = m_offeredBytes;
      m_reportMs = nowMs;
      // So is one that offered more than the held backlog's rate over the
      // estimator's first interval.
      if (m_startPath == StartPath::kSlow && m_pathAnswered && m_offeredBps > kKeyPacingFactor * m_startPathBps) {
        m_startPath = StartPath::kSettled;
      }
      m_reportRepairOctets = m_repairOctetsSent;
    }
    if (fb->pli) {
      Log()->Info("key frame requested by the receiver");
      KeyFrameRequested(events);
    }
  }
  if (!fb->nacks.empty()) QueueRepairs(fb->nacks, nowMs);
}

uint64_t StpSession::StartOctetsBy(int64_t ms) const {
  auto it = std::upper_bound(m_startSends.begin(), m_startSends.end(), ms,
                             [](int64_t at, const auto& sent) { return at < sent.first; });
  return it == m_startSends.begin() ? 0 : std::prev(it)->second;
}

void StpSession::JudgeStartPath(const rtp::ReportBlock& block, int64_t nowMs, std::vector<PendingEvent>& events) {
  if (m_pathAnswered || block.lastSr == 0) return;
  if (m_startPath != StartPath::kUnknown && (m_startPath != StartPath::kSlow || m_startRefined)) return;
  const auto sr = std::find_if(m_srSent.begin(), m_srSent.end(),
                               [&](const SenderReport& r) { return r.middle == block.lastSr; });
  if (sr == m_srSent.end()) return;
  const SentPacket& highest = m_sentPackets[static_cast<uint16_t>(block.highestSequence) % m_sentPackets.size()];
  if (highest.sequence != static_cast<uint16_t>(block.highestSequence) || highest.bytes.empty() ||
      highest.octets <= sr->octets) {
    return;
  }
  // The receiver made the report this long after the sender report reached
  // it: what was sent by as long after the sender report, less the jitter,
  // has arrived on a path that kept up.
  const int64_t sinceSr = static_cast<int64_t>(block.delaySinceLastSr) * 1000 / 65536;
  if (m_startPath == StartPath::kSlow) {
    // The next report tells the path's own rate: between the two the path
    // was kept busy, and a queue's burst allowance, spent before the
    // first, no longer counts.
    const int64_t packets = static_cast<int32_t>(block.highestSequence - m_startJudgedHighest);
    if (sr->middle != m_startJudgedSr || sinceSr - m_startJudgedSinceSr < 2 * kStartSlackMs ||
        highest.octets <= m_startJudgedOctets || packets <= 0) {
      return;
    }
    // What the queue dropped is not delivered, though the packets after it
    // raised the highest number.
    const double arrived = std::clamp(
        1.0 - static_cast<double>(block.cumulativeLost - m_startJudgedLost) / static_cast<double>(packets), 0.0, 1.0);
    m_startRefined = true;
    m_startRefinedMs = nowMs;
    m_startOfferedAtRefine = m_offeredBytes;
    const double bps = arrived * static_cast<double>(highest.octets - m_startJudgedOctets) * 8000.0 /
                       static_cast<double>(sinceSr - m_startJudgedSinceSr);
    m_startPathBps = kStartPathShare * bps;
    m_estimator.LimitEstimate(m_startPathBps);
    m_estimator.StartMeasured(bps, arrived >= 1.0);
    Log()->Info("start: the path delivers {:.0f} bit/s", bps);
    events.push_back({StpEvent::STP_EVNT_UPDATE_BPS, {static_cast<int32_t>(kStartEncoderShare * bps), 0}});
    return;
  }
  // A path that fell behind what was sent is slower than the probe; one
  // that kept up is fast once the whole probe was sent before the report
  // and has arrived by it. A deep bucket passes the probe's head at once and
  // its tail at the path's rate: a report that came a little early (its
  // sender report taken late) finds the path level with what was sent by
  // then, but not with the probe's end.
  const int64_t judgedMs = sr->ms + sinceSr - kStartSlackMs;
  const bool keptUp = StartOctetsBy(judgedMs) <= highest.octets + m_config.mtu;
  if (keptUp && (m_startProbeEndMs < 0 || judgedMs + kStartSlackMs < m_startProbeEndMs)) return;  // too soon to tell
  if (keptUp && highest.octets >= m_startProbeEndOctets) {
    m_startPath = StartPath::kFast;
    const double left = std::max(kStartReleaseMinMs, kDrainMs - static_cast<double>(nowMs - m_startKeyQueuedMs));
    m_drainBps = std::max(m_drainBps, static_cast<double>(m_pacedBytes) * 8000.0 / left);
    Log()->Info("start: the path kept up, backlog of {} bytes released", m_pacedBytes);
    return;
  }
  if (sinceSr < kStartSlackMs) return;
  // Slower than the start: until the next report has told the path's own
  // rate, the backlog leaves at what arrived since the sender report, no
  // more than half of it above a path's default rate: a queue's burst
  // allowance is in it too (a deep bucket doubles it), and the queue the
  // probe left keeps the path busy meanwhile.
  const double packets = static_cast<double>(static_cast<uint16_t>(block.highestSequence - m_firstSequence)) + 1.0;
  const double arrived = std::clamp(1.0 - static_cast<double>(block.cumulativeLost) / packets, 0.0, 1.0);
  const double delivered =
      arrived * static_cast<double>(highest.octets - sr->octets) * 8000.0 / static_cast<double>(sinceSr);
  m_startPath = StartPath::kSlow;
  m_startJudgedHighest = block.highestSequence;
  m_startJudgedLost = block.cumulativeLost;
  m_startJudgedSr = sr->middle;
  m_startJudgedSinceSr = sinceSr;
  m_startJudgedOctets = highest.octets;
  m_startPathBps = std::min(kStartPathShare * delivered,
                            std::max<double>(BandwidthEstimator::kDefaultStartBps, 0.5 * delivered));
  m_startEstimate = m_estimator.Estimate();
  m_estimator.LimitEstimate(m_startPathBps);
  Log()->Info("start: the path delivered {:.0f} bit/s, below the start", delivered);
  // A bucket's burst, or a sender report taken late, reads as a rate far
  // above the path's: until the next report tells the rate, the encoder is
  // given its share of the held rate, and of no more than a path's default.
  const double held = std::min<double>(m_startPathBps, BandwidthEstimator::kDefaultStartBps);
  events.push_back({StpEvent::STP_EVNT_UPDATE_BPS, {static_cast<int32_t>(kStartEncoderShare / kStartPathShare * held), 0}});
}

void StpSession::QueueRepairs(const std::vector<uint16_t>& nacks, int64_t nowMs) {
  bool queued = false;
  {
    std::lock_guard lock(m_sendMutex);
    const int64_t rtt = m_rttMs.value_or(kDefaultRttMs);
    const double share = RepairBudgetBps() / 8000.0;  // bytes per ms
    const double cap = std::max(4.0 * m_config.mtu, share * kRepairBurstMs);
    m_repairCredit = std::min(cap, m_repairCredit + static_cast<double>(nowMs - m_repairMs) * share);
    m_repairMs = nowMs;
    for (uint16_t seq : nacks) {
      SentPacket& slot = m_sentPackets[seq % m_sentPackets.size()];
      const bool known = slot.sequence == seq && !slot.bytes.empty() &&
                         (slot.key || !m_keyCutoff || static_cast<uint16_t>(*m_keyCutoff - seq - 1) >= kKeyCutoffSpan);
      // A NACK the receiver sent after it could have seen the last repair
      // arrives about a round trip after it (less the path's jitter). Until
      // the reports have measured the RTT only the second copy of one NACK
      // is taken for such a one: the receiver paces its requests by the RTT
      // its repairs showed, and the default is longer than most paths'.
      const int64_t inFlightMs = m_rttMs ? rtt * 3 / 4 : kReorderAllowanceMs;
      const bool repairInFlight = slot.lastRepairMs >= 0 && nowMs - slot.lastRepairMs < inFlightMs;
      const int64_t wait = static_cast<int64_t>(m_config.frameTimeoutMs) * (slot.key ? 2 : 1);
      const int64_t left = wait - (nowMs - slot.firstSentMs);
      const bool tooLate = left < rtt / 2;
      // No time for another round after this one: the repair goes twice,
      // once per packet, when the budget has room for both copies.
      const double size = known ? static_cast<double>(slot.bytes.size()) : 0;
      const bool lastRound =
          known && !slot.doubled && left < 2 * rtt + kRepairMarginMs && m_repairCredit >= 2 * size;
      if (!known || repairInFlight || tooLate || m_repairCredit < size) {
        ++m_stats.repairsSkipped;
        continue;
      }
      const int copies = lastRound ? 2 : 1;
      if (lastRound) slot.doubled = true;
      m_repairCredit -= copies * size;
      slot.lastRepairMs = nowMs;
      // Repairs leave ahead of new media, the oldest packet first.
      auto at = m_paced.begin();
      while (at != m_paced.begin() + static_cast<std::ptrdiff_t>(m_pacedRepairs) &&
             static_cast<int16_t>(at->sequence - seq) < 0) {
        ++at;
      }
      for (int i = 0; i < copies; ++i) {
        m_pacedBytes += slot.bytes.size();
        at = m_paced.insert(at, Outgoing{slot.bytes, true, slot.key, seq}) + 1;
        ++m_pacedRepairs;
      }
      queued = true;
    }
  }
  if (!queued) return;
  {
    std::lock_guard lock(m_queueMutex);
    m_repairsQueued = true;
  }
  m_wake.notify_one();
}

void StpSession::OnRtp(const ParsedRtp& packet, int64_t nowMs) {
  const ParsedRtp* parsed = &packet;
  const RtpHeader& h = parsed->header;
  const FrameExtension& ext = *parsed->ext;
  if (ext.packetCount == 0 || ext.packetIndex >= ext.packetCount) return;
  std::lock_guard lock(m_recvMutex);
  if (!m_remoteSsrc || *m_remoteSsrc != h.ssrc) {
    // A new sender (first packet, or the peer restarted): start over. The
    // packets of its frame before this one count as missing, so that a lost
    // start of the first frame is asked for too.
    const uint32_t leading = ext.packetIndex <= kMaxGapForNack ? ext.packetIndex : 0;
    m_remoteSsrc = h.ssrc;
    m_maxSeq = static_cast<uint32_t>(h.sequence) - leading - 1u;  // so that the first of them is the next one
    m_receiveStats = rtp::ReceiveStatistics();
    m_receiveStats.Start(static_cast<uint16_t>(m_maxSeq + 1u));
    std::fill(m_seen.begin(), m_seen.end(), 0);
    std::fill(m_nacked.begin(), m_nacked.end(), 0);
    if (m_lastSrFrom != h.ssrc) m_lastSr = 0;
    m_missing.clear();
    m_frames.clear();
    m_nextFrame.reset();
    m_lastFrameNumber = ext.frameNumber;
    m_sawKeyFrame = false;
    m_keyWanted = false;
    m_keySpanMs = 0;
    m_nextSequence.reset();
    m_repairRttMs.reset();
    m_lossyPath = false;
    m_firstPacketMs = nowMs;
    m_lastReportMs = nowMs;
    m_startReports = 0;
    m_lastPacketMs = nowMs;
    m_arrivedBytes = 0;
    m_arrivedBps.fill(0);
    m_keyBytes = 0;
    m_transitTimestamp.reset();
    m_srPackets.reset();
  }

  int64_t frameNumber = m_lastFrameNumber + static_cast<int32_t>(ext.frameNumber - static_cast<uint32_t>(m_lastFrameNumber));
  if (frameNumber > m_lastFrameNumber) m_lastFrameNumber = frameNumber;
  // Packets missing before this one wait as long as its frame does; at the
  // start of a stream that is the first key frame.
  const auto known = m_frames.find(frameNumber);
  const bool keyFrame = (ext.hasInfo && ext.keyFrame) ||
                        (known != m_frames.end() && known->second.info && known->second.info->keyFrame) ||
                        (!m_sawKeyFrame && frameNumber < kStartWindow);
  const int64_t deadline = nowMs + static_cast<int64_t>(m_config.frameTimeoutMs) * (keyFrame ? 2 : 1);

  // Sequence bookkeeping (extended to 32 bits around the highest seen); each
  // sequence number counts once, repairs apart from first deliveries.
  uint32_t ext32 = m_maxSeq + static_cast<uint32_t>(static_cast<int16_t>(h.sequence - static_cast<uint16_t>(m_maxSeq)));
  int32_t ahead = static_cast<int32_t>(ext32 - m_maxSeq);
  bool repair = false;
  if (ahead > 0) {
    // Nothing arrived for longer than the sender repairs a frame: the first
    // packets missing are past repair, and the frames behind them need a key
    // frame; it is asked for now rather than once the frames after the gap
    // have waited out their time. A request made during the silence went
    // into the cut, or the key frame that answered it did: it does not hold
    // this one back.
    const bool silence = m_sawKeyFrame && nowMs - m_lastPacketMs > static_cast<int64_t>(m_config.frameTimeoutMs);
    if (static_cast<uint32_t>(ahead) > 1 && static_cast<uint32_t>(ahead) <= kMaxGapForNack) {
      for (uint32_t s = m_maxSeq + 1; s != ext32; ++s) m_missing[s] = {nowMs, deadline, 0, 0, 0};
      if (silence) m_keyWanted = true;
    } else if (static_cast<uint32_t>(ahead) > kMaxGapForNack) {
      m_keyWanted = true;
    }
    if (silence && ahead > 1 && m_lastPliMs > m_lastPacketMs) m_lastPliMs = kNoRequestMs;
    const uint32_t fresh = std::min<uint32_t>(static_cast<uint32_t>(ahead), kSeenWindow);
    for (uint32_t s = ext32 - fresh + 1; s != ext32 + 1; ++s) {
      SetBit(m_seen, s, false);
      SetBit(m_nacked, s, false);
    }
    m_maxSeq = ext32;
    m_lastPacketMs = nowMs;
  } else {
    if (m_maxSeq - ext32 >= kSeenWindow || TestBit(m_seen, ext32)) {
      DeliverReady(nowMs);
      return;  // a duplicate, or too old to tell
    }
    repair = TestBit(m_nacked, ext32);
    auto it = m_missing.find(ext32);
    if (it != m_missing.end()) {
      const Missing& m = it->second;
      if (m.nacks > 0) {
        const int64_t sinceNack = nowMs - m.firstNackMs;
        if (m_repairRttMs && sinceNack < *m_repairRttMs / 2) {
          repair = false;  // sooner than any repair comes back: the original, overtaken
        } else if (m.nacks == 1) {
          m_repairRttMs = m_repairRttMs ? (*m_repairRttMs * 7 + sinceNack) / 8 : sinceNack;
        }
      }
      m_missing.erase(it);
    }
  }
  SetBit(m_seen, ext32, true);
  ++m_stats.packetsReceived;
  m_arrivedBytes += parsed->payloadSize;
  if (repair) {
    ++m_stats.packetsRepaired;
  } else {
    // Packets that arrive after a NACK are repairs, not first deliveries: the
    // reports then show the loss of the path rather than the repaired loss.
    m_receiveStats.Update(h.sequence, h.timestamp, static_cast<uint32_t>(static_cast<uint64_t>(nowMs) * 90u));
    if (ext.packetIndex == 0) NoteTransit(h.timestamp, nowMs);
  }

  // Packets overtake each other (parallel inputs, the network), so the first
  // one seen need not be of the first frame: a stream still near its start
  // is taken from frame 0, a stream joined later from the frame seen first.
  if (!m_nextFrame) m_nextFrame = frameNumber < kStartWindow ? 0 : frameNumber;
  if (frameNumber < *m_nextFrame) return;  // too late: already delivered or given up

  Partial& p = m_frames[frameNumber];
  if (p.count == 0) {
    p.count = ext.packetCount;
    p.payloads.resize(p.count);
    p.present.assign(p.count, false);
    p.payloadType = h.payloadType;
    p.timestamp = h.timestamp;
    p.firstMs = p.lastMs = nowMs;
    p.firstSequence = ext32 - ext.packetIndex;
  }
  if (p.count != ext.packetCount || p.present[ext.packetIndex]) {
    DeliverReady(nowMs);
    return;
  }
  p.present[ext.packetIndex] = true;
  p.lastMs = nowMs;
  ++p.have;
  p.payloads[ext.packetIndex].assign(parsed->payload, parsed->payload + parsed->payloadSize);
  if (ext.packetIndex == 0 && ext.hasInfo) p.info = ext;
  // A key frame on its way: its size, by a packet that is not its last.
  if (p.info && p.info->keyFrame && ext.packetIndex + 1 < p.count) {
    m_keyBytes = static_cast<size_t>(p.count) * parsed->payloadSize;
  }
  DeliverReady(nowMs);
}

void StpSession::NoteTransit(uint32_t timestamp, int64_t nowMs) {
  if (!m_transitTimestamp) {
    m_transitTimestamp = timestamp;
    m_transitTicks = 0;
    m_transitWindowMs = nowMs;
    m_leastTransitMs.fill(nowMs);
    m_latestTransitMs = nowMs;
    return;
  }
  const int32_t ahead = static_cast<int32_t>(timestamp - *m_transitTimestamp);
  if (ahead <= 0) return;  // not newer than the newest frame
  m_transitTimestamp = timestamp;
  m_transitTicks += ahead;
  m_latestTransitMs = nowMs - m_transitTicks / 90;
  // The least over two windows follows the two clocks' drift.
  if (nowMs - m_transitWindowMs >= kTransitWindowMs) {
    m_leastTransitMs[0] = m_leastTransitMs[1];
    m_leastTransitMs[1] = m_latestTransitMs;
    m_transitWindowMs = nowMs;
  }
  m_leastTransitMs[1] = std::min(m_leastTransitMs[1], m_latestTransitMs);
}

void StpSession::DeliverReady(int64_t nowMs) {
  const int64_t rtt = ReceiverRttMs();
  while (!m_frames.empty() && m_nextFrame) {
    auto it = m_frames.begin();
    Partial& p = it->second;
    // Given up at its deadline, frameTimeoutMs after its first packet (the
    // sender gives up its repairs then too), unless packets of it still come
    // (a large frame paced out over a while): then a repair round after its
    // latest one.
    const int64_t wait = static_cast<int64_t>(m_config.frameTimeoutMs) * (p.info && p.info->keyFrame ? 2 : 1);
    const int64_t deadline = std::max(p.firstMs + wait, p.lastMs + rtt + kRepairMarginMs);
    // A key frame after it, whole for longer than packets overtake each
    // other: nothing before it is needed any more.
    auto wholeKey = [nowMs](const auto& f) {
      return f.second.info && f.second.info->keyFrame && f.second.have == f.second.count &&
             nowMs - f.second.lastMs >= kReorderAllowanceMs;
    };
    const bool superseded = (it->first != *m_nextFrame && wholeKey(*it)) ||
                            std::any_of(std::next(it), m_frames.end(), wholeKey);
    bool expired = nowMs > deadline || m_frames.size() > kMaxPartialFrames || superseded;
    if (it->first != *m_nextFrame) {
      // Not one packet of the next frame has arrived yet. When no sequence
      // number lies between the frame before and this one, the frames
      // between were never sent (the sender dropped them whole): none is
      // coming.
      const bool neverSent = m_nextSequence && p.firstSequence == *m_nextSequence;
      if (!expired && !neverSent) return;
      if (neverSent && !m_keyWanted) m_shedWanted = true;
      m_stats.framesDropped += static_cast<uint64_t>(it->first - *m_nextFrame);
      m_nextFrame = it->first;
      m_keyWanted = true;
      continue;
    }
    if (p.have < p.count) {
      if (!expired) return;
      ++m_stats.framesDropped;
      m_keyWanted = true;
      m_nextSequence = p.firstSequence + p.count;
      m_frames.erase(it);
      m_nextFrame = *m_nextFrame + 1;
      continue;
    }
    std::optional<std::vector<uint8_t>> bytes;
    if (p.payloadType == kPayloadTypeH264) {
      bytes = rtp::DepacketizeH264(p.payloads);
    } else {
      bytes.emplace();
      for (const auto& fragment : p.payloads) bytes->insert(bytes->end(), fragment.begin(), fragment.end());
    }
    if (!bytes || !p.info) {
      ++m_stats.framesDropped;
      m_keyWanted = true;
    } else {
      ReceivedFrame f;
      f.data = std::move(*bytes);
      f.width = p.info->width;
      f.height = p.info->height;
      f.vid = p.info->vid;
      f.count = it->first;
      f.encodeType = p.info->encodeType;
      f.keyFrame = p.info->keyFrame;
      f.spliceData = p.info->spliceData;
      f.timestamp = p.timestamp;
      if (f.keyFrame) {
        m_keySpanMs = p.lastMs - p.firstMs;
        m_keyBytes = f.data.size();
        m_lastKeyDeliveredMs = nowMs;
        m_shedWanted = false;
        m_sawKeyFrame = true;
        m_keyWanted = false;
      }
      if (!m_sawKeyFrame) m_keyWanted = true;
      m_ready.push_back(std::move(f));
      ++m_stats.framesReceived;
    }
    m_nextSequence = p.firstSequence + p.count;
    m_frames.erase(it);
    m_nextFrame = *m_nextFrame + 1;
  }
}

}  // namespace marl::cast_transfer::stp
