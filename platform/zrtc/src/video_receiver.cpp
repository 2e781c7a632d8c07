/*
 * Two threads share this work. The caller of InputRtp orders packets, joins them into units and
 * queues these under m_mutex; the decoder thread empties the queue and calls the sink with no lock
 * held. FinishUnit takes m_decodeMutex while m_mutex is held, so code holding m_decodeMutex must
 * not ask for m_mutex. The need for a key frame travels up as a bool and is signalled after
 * unlocking, and m_waitKey holds units back until an IDR comes.
 */
#include "video_receiver.h"

#include <cmath>

#include "rtp/h264_packetizer.h"
#include "rtp/rtp_packet.h"

namespace zrtc {
namespace {

// Units waiting for the decoder; beyond it the receiver waits for a key frame.
constexpr size_t kDecodeQueue = 16;

// Microseconds to 90 kHz ticks: one second, 1000000 us, gives 90000. The cast wraps modulo 2^32 as
// RTP timestamps do.
uint32_t Rtp90k(VideoReceiver::Clock::TimePoint t) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return static_cast<uint32_t>(us * 9 / 100);
}

}  // namespace

std::unique_ptr<VideoReceiver> VideoReceiver::Create(const VideoReceiverConfig& config) {
  std::unique_ptr<VideoReceiver> self(new VideoReceiver(config));
  self->m_ssrc = config.ssrc;
  self->m_reorderTime = config.reorderTime;
  self->m_decoder = H264Decoder::Create();
  if (!self->m_decoder) return nullptr;
  self->m_thread = std::thread([s = self.get()] { s->Decode(); });
  return self;
}

VideoReceiver::~VideoReceiver() { Stop(); }

// Discards queued units and may be called again, as the destructor does. It must not run on the
// decoder thread, for instance from the sink, since that thread would then join itself.
void VideoReceiver::Stop() {
  {
    std::lock_guard lock(m_decodeMutex);
    m_stop = true;
    m_units.clear();
  }
  m_decodeWake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void VideoReceiver::SetSsrc(uint32_t ssrc) {
  std::lock_guard lock(m_mutex);
  if (ssrc == m_ssrc) return;
  m_ssrc = ssrc;
  // Makes the next packet set a new sequence base and restart the loss and jitter statistics in
  // InputRtp.
  m_started = false;
  m_window.clear();
  m_inUnit = false;
  m_unit.clear();
  m_waitKey = true;
}

void VideoReceiver::SetReorderTime(std::chrono::milliseconds time) {
  std::lock_guard lock(m_mutex);
  m_reorderTime = time;
}

uint32_t VideoReceiver::Ssrc() const {
  std::lock_guard lock(m_mutex);
  return m_ssrc;
}

bool VideoReceiver::InputRtp(const uint8_t* data, size_t size) {
  auto parsed = rtp::ParseRtp(data, size);
  if (!parsed) return false;
  const auto& h = parsed->header;
  const auto now = Clock::Now();
  bool need = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_ssrc == 0) m_ssrc = h.ssrc;
    if (h.ssrc != m_ssrc) return false;
    uint64_t ext;
    if (!m_started) {
      m_started = true;
      // Starting one cycle up leaves room below the first packet: after sequence 5, a late 65530
      // gives delta -11 and lands at 2^32 - 6 instead of wrapping under zero.
      ext = (1ull << 32) | h.sequence;
      m_maxExt = m_baseExt = m_nextExt = ext;
      m_received = m_expectedPrior = m_receivedPrior = 0;
      m_haveTransit = false;
      m_jitter = 0;
    } else {
      // The signed 16-bit difference carries the count over the wrap: with 65535 as the highest,
      // sequence 2 gives delta 3.
      const int16_t delta = static_cast<int16_t>(h.sequence - static_cast<uint16_t>(m_maxExt));
      ext = m_maxExt + delta;
      if (delta > 0) m_maxExt = ext;
    }
    const bool latest = ext == m_maxExt;
    // Returning before the counting keeps repeats out of m_received, where they would hide losses.
    if (ext < m_nextExt || m_window.count(ext) != 0) return false;  // late or repeated
    ++m_received;
    m_counters.ssrc = m_ssrc;
    ++m_counters.packets;
    m_counters.bytes += size;
    if (latest) m_counters.timestamp = h.timestamp;
    // The two clocks share no origin, but only the change of transit between packets enters the
    // jitter, so the offset cancels out.
    const int64_t transit = static_cast<int32_t>(Rtp90k(now) - h.timestamp);
    if (m_haveTransit) {
      const double d = std::fabs(static_cast<double>(transit - m_lastTransit));
      m_jitter += (d - m_jitter) / 16.0;
    }
    m_lastTransit = transit;
    m_haveTransit = true;

    Packet packet;
    packet.timestamp = h.timestamp;
    packet.marker = h.marker;
    packet.arrival = now;
    // A keepalive is stored without payload so that its sequence number still fills its place and
    // doesn't look like a gap.
    const bool keepalive = m_config.keepalivePayloadType >= 0 && h.payloadType == m_config.keepalivePayloadType;
    if (!keepalive) packet.payload.assign(parsed->payload, parsed->payload + parsed->payloadSize);
    m_window.emplace(ext, std::move(packet));
    need = Drain(now);
  }
  if (need) NeedKeyFrame();
  return true;
}

// Hands on consecutive packets, then either waits at a gap or skips it. With 10 missing and 12
// waiting, m_nextExt jumps to 12 once the time is up or the window is overfull. No timer drives
// this: the age is checked when InputRtp accepts a packet.
bool VideoReceiver::Drain(Clock::TimePoint now) {
  bool need = false;
  for (;;) {
    while (!m_window.empty() && m_window.begin()->first == m_nextExt) {
      Packet packet = std::move(m_window.begin()->second);
      m_window.erase(m_window.begin());
      ++m_nextExt;
      need |= Assemble(packet);
    }
    if (m_window.empty()) break;
    if (m_window.size() <= kReorderPackets && now - m_window.begin()->second.arrival < m_reorderTime) break;
    need |= Loss();  // give up on the gap
    m_nextExt = m_window.begin()->first;
  }
  return need;
}

bool VideoReceiver::Assemble(Packet& packet) {
  if (packet.payload.empty()) return false;  // keepalive or padding
  bool need = false;
  if (m_inUnit && packet.timestamp != m_unitTimestamp) {  // the unit's last packet was lost
    m_unitBroken = true;
    need |= FinishUnit();
  }
  if (!m_inUnit) {
    m_inUnit = true;
    m_unitBroken = false;
    m_unitTimestamp = packet.timestamp;
    m_unitBytes = 0;
    m_unit.clear();
  }
  // Packets of a broken unit are still consumed, as their marker or the next timestamp shows where
  // the following unit begins.
  if (!m_unitBroken) {
    if (m_unit.size() >= kMaxUnitPackets || m_unitBytes + packet.payload.size() > kMaxUnitBytes) {
      m_unitBroken = true;
      m_unit.clear();
    } else {
      m_unitBytes += packet.payload.size();
      m_unit.push_back(std::move(packet.payload));
    }
  }
  if (packet.marker) need |= FinishUnit();
  return need;
}

bool VideoReceiver::FinishUnit() {
  m_inUnit = false;
  std::optional<std::vector<uint8_t>> unit;
  if (!m_unitBroken) unit = rtp::DepacketizeH264(m_unit);
  m_unit.clear();
  if (!unit || unit->empty()) {
    ++m_counters.dropped;
    m_waitKey = true;
    return true;
  }
  // Each unit refused while waiting asks again, so keyFrameNeeded can be called many times before
  // the IDR arrives.
  if (m_waitKey) {
    if (!rtp::ContainsIdr(*unit)) {
      ++m_counters.dropped;
      return true;
    }
    m_waitKey = false;
  }
  {
    std::lock_guard lock(m_decodeMutex);
    if (m_stop) return false;
    // Later units may refer to the one dropped here, so decoding can resume only at a key frame.
    if (m_units.size() >= kDecodeQueue) {
      ++m_counters.dropped;
      m_waitKey = true;
      return true;
    }
    m_units.emplace_back(std::move(*unit), m_unitTimestamp);
  }
  m_decodeWake.notify_one();
  return false;
}

// A gap between units counts too, since a whole unit may have been lost in it.
bool VideoReceiver::Loss() {
  if (m_inUnit) m_unitBroken = true;
  m_waitKey = true;
  return true;
}

// Goes straight to the queue, past the reorder window and the wait for a key frame; a full queue
// refuses the unit.
bool VideoReceiver::InputAccessUnit(std::vector<uint8_t> unit, uint32_t timestamp) {
  if (unit.empty() || unit.size() > kMaxUnitBytes) return false;
  {
    std::lock_guard lock(m_decodeMutex);
    if (m_stop || m_units.size() >= kDecodeQueue) return false;
    m_units.emplace_back(std::move(unit), timestamp);
  }
  m_decodeWake.notify_one();
  return true;
}

void VideoReceiver::Decode() {
  for (;;) {
    std::vector<uint8_t> unit;
    uint32_t timestamp;
    {
      std::unique_lock lock(m_decodeMutex);
      m_decodeWake.wait(lock, [&] { return m_stop || !m_units.empty(); });
      if (m_stop) return;
      unit = std::move(m_units.front().first);
      timestamp = m_units.front().second;
      m_units.pop_front();
    }
    EngineFrame* picture = nullptr;
    const auto result = m_decoder->Decode(unit.data(), unit.size(), &picture);
    if (result == H264Decoder::Result::kError) {
      {
        std::lock_guard lock(m_mutex);
        ++m_counters.dropped;
        m_waitKey = true;
      }
      NeedKeyFrame();
      continue;
    }
    if (picture == nullptr) continue;
    picture->SetTimestamp(timestamp);
    {
      std::lock_guard lock(m_mutex);
      m_counters.width = picture->GetWidth();
      m_counters.height = picture->GetHeight();
      ++m_counters.decoded;
    }
    if (m_config.sink != nullptr) m_config.sink->OnFrame(0, picture);
    picture->Release();
  }
}

void VideoReceiver::NeedKeyFrame() {
  if (m_config.keyFrameNeeded) m_config.keyFrameNeeded();
}

void VideoReceiver::OnSenderReport(const rtp::SenderInfo& info) {
  std::lock_guard lock(m_mutex);
  // The middle 32 bits of the 64-bit NTP time, the form a report block returns to the sender.
  m_lastSr = static_cast<uint32_t>(info.ntp >> 16);
  m_lastSrArrival = Clock::Now();
}

std::optional<rtp::ReportBlock> VideoReceiver::MakeReportBlock() {
  std::lock_guard lock(m_mutex);
  if (!m_started) return std::nullopt;
  const uint64_t expected = m_maxExt - m_baseExt + 1;
  const uint64_t expectedInterval = expected - m_expectedPrior;
  const uint64_t receivedInterval = m_received - m_receivedPrior;
  // Each call closes an interval and opens the next, so the fraction covers only the packets since
  // the previous call.
  m_expectedPrior = expected;
  m_receivedPrior = m_received;
  const int64_t lostInterval = static_cast<int64_t>(expectedInterval) - static_cast<int64_t>(receivedInterval);
  rtp::ReportBlock b;
  b.ssrc = m_ssrc;
  // Packets filling an older gap can make the interval's loss negative, which reads as 0. With 100
  // expected and 95 received, 5 * 256 / 100 gives 12.
  b.fractionLost = expectedInterval == 0 || lostInterval <= 0
                       ? 0
                       : static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
  b.cumulativeLost = static_cast<int32_t>(static_cast<int64_t>(expected) - static_cast<int64_t>(m_received));
  b.highestSequence = static_cast<uint32_t>(m_maxExt);
  b.jitter = static_cast<uint32_t>(m_jitter);
  b.lastSr = m_lastSr;
  if (m_lastSr != 0) {
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(Clock::Now() - m_lastSrArrival).count();
    // In units of 1/65536 second: half a second gives 32768.
    b.delaySinceLastSr = static_cast<uint32_t>(delay * 65536 / 1000000);
  }
  m_counters.lossFraction = b.fractionLost;
  return b;
}

RecvCounters VideoReceiver::Counters() const {
  std::lock_guard lock(m_mutex);
  RecvCounters c = m_counters;
  if (m_started) c.lost = static_cast<int64_t>(m_maxExt - m_baseExt + 1) - static_cast<int64_t>(m_received);
  c.jitter = static_cast<uint32_t>(m_jitter);
  return c;
}

}  // namespace zrtc
