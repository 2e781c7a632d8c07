/*
 * Sends local pictures as layered H.264 over RTP and receives other users' streams over the same
 * transport. SendVideoFrame leaves a copy in a one-place slot; Run takes it on the encoder thread,
 * applies the latest layer and key-picture requests, encodes it and passes the units to SendUnit
 * for packetizing. InputRtp routes packets by SSRC to receivers made on their first packet,
 * InputRtcp takes in levels, sender reports and key requests, and Tick sends the periodic reports.
 * m_mutex guards the sending state and m_receiveMutex the receiving state; they are taken one
 * after the other, never nested. StopAll ends the threads, and Start resumes with the same encoder
 * and counters.
 */
#include "svc_engine.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "libyuv/planar_functions.h"
#include "avc_engine.h"
#include "log.h"
#include "rtp/frame_marking.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "video_sender.h"

namespace zrtc {

std::shared_ptr<SvcEngine> SvcEngine::Create(const VideoEngineConfig& config) {
  if (config.transport == nullptr) {
    LogWarning("[zrtc] SVC engine needs a transport");
    return nullptr;
  }
  // The SSRC of a layer is the user id times 16 plus the spatial id, so the id must fit in 28
  // bits: 0x0FFFFFFF gives 0xFFFFFFF0 for layer 0, and a larger id would overflow into another
  // user's range.
  if (config.ssrc == 0 || config.ssrc > 0x0FFFFFFFu) {
    LogWarning("[zrtc] SVC engine: user id " + std::to_string(config.ssrc) + " does not name layer streams");
    return nullptr;
  }
  // Options this engine cannot honour are only logged; creation goes on with software AVC.
  bool unavailable = false;
  for (const auto& v : config.videoConfigs) {
    unavailable = unavailable || v.options.h265 || v.options.yuv444 || v.options.yuv444Send || v.options.yuv444Recv;
  }
  if (unavailable || config.encodeMode != 0 || config.decodeMode != 0 || config.i444Send || config.i444Recv) {
    LogInfo("[zrtc] hardware codecs, H.265 and YUV444 are not available; software AVC layers");
  }
  // Only the first video configuration shapes the layer plan. An empty list falls back to a
  // default VideoConfig, and a missing frame rate to 30.
  const VideoConfig video = config.videoConfigs.empty() ? VideoConfig{} : config.videoConfigs.front();
  const float fps = video.MaxFps() > 0 ? static_cast<float>(video.MaxFps()) : 30.0f;
  auto plan = PlanSvcLayers(video, fps, config.bitrate);
  // SetShareMode applies the same test later, so the two must change together.
  const bool screen = config.videoType == 2 && config.shareType != 1;
  auto encoder = SvcEncoder::Create(plan, screen);
  if (!encoder) {
    LogWarning("[zrtc] SVC encoder refused the layer plan");
    return nullptr;
  }
  // The constructor is private, which rules out std::make_shared here.
  std::shared_ptr<SvcEngine> self(new SvcEngine(config));
  self->m_encoder = std::move(encoder);
  self->m_shareMode = config.shareType >= 0 && config.shareType <= 2 ? config.shareType : -1;
  self->m_screen = screen;
  self->m_wantedLayers = self->m_sentLayers = self->m_encoder->ActiveLayers();
  // Run, SendUnit and the key masks index m_layers by spatial id, so it needs its final size
  // before the thread starts.
  self->m_layers.resize(plan.layers.size());
  // The thread gets a plain pointer because StopAll, called from the destructor, joins it before
  // the members go. A shared_ptr held by the thread would keep the engine alive and the destructor
  // would never run.
  self->m_thread = std::thread([s = self.get()] { s->Run(); });
  // The engine owns the timer, so a strong pointer in its task would form a cycle. With the weak
  // one, a tick that comes after the last owner has let go finds nothing and does nothing.
  std::weak_ptr<SvcEngine> weak = self;
  self->m_timer = std::make_unique<marl::base::threading::SteadyTimer>(
      marl::base::threading::SimpleTask(
          [weak] {
            if (auto engine = weak.lock()) engine->Tick();
          },
          "zrtc.svc.tick"),
      TimerExecutor(), kRtcpInterval, "zrtc.svc.tick");
  self->m_timer->Start();
  return self;
}

void SvcEngine::Tick() {
  // Held to the end, so StopAll, which clears m_ticking under the same mutex, waits for a running
  // tick to finish its sends.
  std::lock_guard tick(m_tickMutex);
  if (!m_ticking) return;
  std::vector<rtp::ReportBlock> blocks;
  {
    std::lock_guard lock(m_receiveMutex);
    for (auto& [ssrc, r] : m_receivers) {
      if (blocks.size() == 31) break;  // what one report holds
      if (auto block = r.receiver->MakeReportBlock()) blocks.push_back(*block);
    }
  }
  std::vector<std::pair<uint32_t, rtp::SenderInfo>> senders;
  int32_t level;
  {
    std::lock_guard lock(m_mutex);
    level = m_signalLevel;
    // Read once for all layers and from the clock that stamps pictures in SendVideoFrame, so the
    // NTP and RTP times in a report relate to the media timestamps.
    const uint32_t now = VideoSender::Timestamp90k();
    for (size_t s = 0; s < m_layers.size() && m_delivering; ++s) {
      // A layer that is switched off or has not sent a packet yet gets no sender report. While
      // delivery is stopped the list stays empty and the receiver report below takes over.
      if ((m_sentLayers & (1u << s)) == 0 || m_layers[s].packets == 0) continue;
      senders.push_back({SvcLayerSsrc(m_userId, static_cast<int32_t>(s)),
                         rtp::SenderInfo{NtpNow(), now, m_layers[s].packets, m_layers[s].octets}});
    }
  }
  std::vector<uint8_t> out;
  auto send = [&](uint32_t ssrc) {
    m_config.transport->SendSignal(out.data(), static_cast<int32_t>(out.size()), PacketOptions{ssrc});
    out.clear();
  };
  // Meaningful only when the level is 0 to 3; appendLevel leaves the byte out for -1.
  const uint8_t levelByte = static_cast<uint8_t>(level);
  auto appendLevel = [&] {
    if (level >= 0) rtp::AppendApp(SvcLayerSsrc(m_userId, 0), 0, kSignalLevelName, {&levelByte, 1}, out);
  };
  // Each layer's report leaves as a packet of its own. The report blocks and the signal level ride
  // on the first one only, so they are not repeated per layer.
  for (size_t i = 0; i < senders.size(); ++i) {
    rtp::AppendSenderReport(senders[i].first, senders[i].second,
                            i == 0 ? std::span<const rtp::ReportBlock>(blocks) : std::span<const rtp::ReportBlock>(),
                            out);
    if (i == 0) appendLevel();
    send(senders[i].first);
  }
  // With nothing being sent, reception and the level are still reported, under the SSRC of layer
  // 0. If there is neither a block nor a level, nothing leaves.
  if (senders.empty() && (!blocks.empty() || level >= 0)) {
    rtp::AppendReceiverReport(SvcLayerSsrc(m_userId, 0), blocks, out);
    appendLevel();
    send(SvcLayerSsrc(m_userId, 0));
  }
}

SvcEngine::~SvcEngine() { StopAll(); }

void SvcEngine::StopAll() {
  // Reached from Stop, StopTransport, both Release calls and the destructor, so it must stand
  // being repeated: a second run finds no joinable thread and an empty receiver map. It must not
  // be called on the encoder thread, which cannot join itself.
  std::lock_guard run(m_runMutex);
  {
    std::lock_guard tick(m_tickMutex);
    m_ticking = false;
  }
  if (m_timer) m_timer->Stop();
  {
    std::lock_guard lock(m_mutex);
    // Set under m_mutex so that Run cannot check its wait condition, miss the change and then
    // sleep through the notification.
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  std::map<uint32_t, Receiver> receivers;
  {
    std::lock_guard lock(m_receiveMutex);
    // Set in the same locked section as the swap, so a packet arriving during the stop cannot
    // create a receiver that nobody would end.
    m_receiveStopped = true;
    receivers.swap(m_receivers);
  }
  for (auto& [ssrc, r] : receivers) r.receiver->Stop();  // outside the lock: decoder threads end here
  std::lock_guard lock(m_mutex);
  m_slot.Reset();
}

int32_t SvcEngine::Stop() {
  StopAll();
  return 0;
}

int32_t SvcEngine::Start() {
  std::lock_guard run(m_runMutex);
  {
    std::lock_guard lock(m_mutex);
    // m_stop is true only after StopAll, so Start on a running engine, including one fresh from
    // Create, changes nothing.
    if (!m_stop) return 0;
    // Must be cleared before the thread is started, or Run would see it and return at once.
    m_stop = false;
    m_keyLayers = (1u << m_layers.size()) - 1;  // receivers start again at an IDR
  }
  m_thread = std::thread([this] { Run(); });  // StopAll joined the one before
  {
    std::lock_guard lock(m_receiveMutex);
    m_receiveStopped = false;
  }
  {
    std::lock_guard tick(m_tickMutex);
    m_ticking = true;
  }
  m_timer->Start();
  return 0;
}

int32_t SvcEngine::Subscribe(int32_t userId, int32_t, int32_t) {
  std::lock_guard lock(m_receiveMutex);
  // Only lifts an earlier refusal. The receiver itself is made by InputRtp when a packet comes,
  // and the requested size is not used.
  m_refused.erase(userId);
  return 0;
}

int32_t SvcEngine::Unsubscribe(int32_t userId) {
  std::vector<Receiver> ended;
  {
    std::lock_guard lock(m_receiveMutex);
    // Refused under the same lock that removes the receivers, so the next packet cannot bring the
    // stream back.
    m_refused.insert(userId);
    for (auto it = m_receivers.begin(); it != m_receivers.end();) {
      // Matches all layers of the user: for user 100 these are the SSRCs 1600 to 1615, which all
      // divide down to 100.
      if (static_cast<int32_t>(it->first / 16) == userId) {
        ended.push_back(std::move(it->second));
        it = m_receivers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : ended) r.receiver->Stop();  // outside the lock: their decoder threads end here
  return 0;
}

// Acceptance does not lift an earlier refusal; that takes a call to Subscribe.
int32_t SvcEngine::SetSubscribeResult(int32_t userId, bool accepted) { return accepted ? 0 : Unsubscribe(userId); }

int32_t SvcEngine::SetMediaCache(int32_t type, int32_t ms) {
  if (type != 0) return -1;
  // Zero or less restores the default, and anything above a second is cut to 1000 ms.
  const auto time = ms <= 0 ? VideoReceiver::kReorderTime : std::chrono::milliseconds(std::min(ms, 1000));
  std::lock_guard lock(m_receiveMutex);
  // Kept for receivers that InputRtp creates later; the loop updates those already running.
  m_reorderTime = time;
  for (auto& [ssrc, r] : m_receivers) r.receiver->SetReorderTime(time);
  return 0;
}

int32_t SvcEngine::SetMediaSync(const std::vector<MediaSyncRecord>& records) {
  std::lock_guard lock(m_receiveMutex);
  for (const auto& r : records) {
    if (r.set) {
      m_sync[r.id] = {r.time1, static_cast<uint32_t>(r.time2)};
    } else {
      m_sync.erase(r.id);
    }
  }
  return 0;
}

int32_t SvcEngine::GetMediaSync(const std::vector<int32_t>& ids, std::vector<MediaSyncRecord>& records) {
  records.clear();
  std::lock_guard lock(m_receiveMutex);
  for (int32_t id : ids) {
    // Timestamps are compared by their signed difference, which survives the 32-bit wrap: 5 counts
    // as later than 0xFFFFFFFB because the difference is 10.
    std::optional<uint32_t> latest;
    for (auto& [ssrc, r] : m_receivers) {
      if (static_cast<int32_t>(ssrc / 16) != id) continue;
      const auto c = r.receiver->Counters();
      if (c.packets == 0) continue;
      // The layers of one sender share its clock: the later timestamp wins.
      if (!latest || static_cast<int32_t>(c.timestamp - *latest) > 0) latest = c.timestamp;
    }
    // A user without received packets gets no record, so the result can be shorter than the list
    // of ids.
    if (!latest) continue;
    MediaSyncRecord record{id, id, 0, *latest, 0, false};
    if (auto it = m_sync.find(id); it != m_sync.end()) {
      // Moves the known point by the elapsed 90 kHz ticks. With wallMs 5000 at timestamp 900000, a
      // latest timestamp of 990000 gives 5000 + 90000 / 90 = 6000. The signed difference also
      // handles a latest timestamp before the point. Without a point, time1 stays 0 and set stays
      // false.
      record.time1 = it->second.wallMs + static_cast<int32_t>(*latest - it->second.timestamp) / 90;
      record.set = true;
    }
    records.push_back(record);
  }
  return 0;
}

int32_t SvcEngine::SetShareMode(int32_t mode, int32_t option) {
  if (mode < -1 || mode > 2) return -1;
  {
    std::lock_guard lock(m_mutex);
    m_shareMode = mode;
    m_shareOption = option;
    m_screen = m_config.videoType == 2 && mode != 1;
  }
  m_wake.notify_one();
  return 0;
}

int32_t SvcEngine::StartDelivery() {
  std::lock_guard lock(m_mutex);
  // Only a real change from stopped to running asks for IDRs, so repeated calls cost no extra key
  // pictures. They are needed because SendUnit may have broken off in the middle of a picture and
  // later ones were dropped.
  if (!m_delivering) {
    m_delivering = true;
    m_keyLayers = (1u << m_layers.size()) - 1;
  }
  return 0;
}

int32_t SvcEngine::StopDelivery() {
  // Declared before the lock so that it is destroyed after it: the waiting picture is released
  // with m_mutex already free.
  FrameRef dropped;
  std::lock_guard lock(m_mutex);
  m_delivering = false;
  dropped = std::move(m_slot);
  return 0;
}

int32_t SvcEngine::SetLocalStream(int32_t width, int32_t height, int32_t fps) {
  if (width < 0 || height < 0 || fps < 0) return -1;
  {
    std::lock_guard lock(m_mutex);
    m_localWidth = width;
    m_localHeight = height;
    m_localFps = fps;
    // Starts a new time grid. Otherwise a change from 1 to 30 fps could still wait up to a second
    // for the due time of the old rate.
    m_nextDue.reset();
  }
  m_wake.notify_one();
  return 0;
}

int32_t SvcEngine::SetSignalLevel(int32_t level) {
  if (level < -1 || level > 3) return -1;
  std::lock_guard lock(m_mutex);
  // Tick reads it, so a new level goes out with the next report. -1 ends the sending of levels.
  m_signalLevel = level;
  return 0;
}

int32_t SvcEngine::GetRemoteSignalLevels(std::map<int32_t, uint8_t>& levels) {
  std::lock_guard lock(m_receiveMutex);
  levels = m_remoteLevels;
  return 0;
}

int32_t SvcEngine::StopTransport() { return Stop(); }
void SvcEngine::ReleaseStreams() { StopAll(); }
void SvcEngine::ReleaseResources() { StopAll(); }

int32_t SvcEngine::UpdateStreamDesc(const StreamDesc&) { return 0; }  // layers carry no keys
int32_t SvcEngine::SetRecvSsrc(uint32_t, int32_t) { return 0; }         // the SSRC names the user
int32_t SvcEngine::UpdateBandwidth(uint32_t bitrate, uint32_t) {
  {
    std::lock_guard lock(m_mutex);
    // In bit/s; 0 lifts the limit. Like the other layer settings, it takes effect when Run takes
    // its next picture.
    m_bandwidth = bitrate;
  }
  m_wake.notify_one();
  return 0;
}

int32_t SvcEngine::SetMaxEncodeSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return -1;
  {
    std::lock_guard lock(m_mutex);
    m_maxWidth = width;
    m_maxHeight = height;
  }
  m_wake.notify_one();
  return 0;
}

uint32_t SvcEngine::AllowedLayersLocked() const {
  const auto& layers = m_encoder->Plan().layers;
  uint32_t allowed = 0;
  int64_t sumBps = 0;
  for (size_t s = 0; s < layers.size(); ++s) {
    // Rates add up from the smallest layer. With layers of 150, 500 and 1500 kbit/s and a
    // bandwidth of 700000, the sums are 150, 650 and 2150 kbit/s, so layers 0 and 1 fit and the
    // mask is 0b011. The 64-bit sum cannot overflow on large rates.
    sumBps += layers[s].bitrate;
    const bool fitsRate = m_bandwidth == 0 || sumBps <= static_cast<int64_t>(m_bandwidth);
    // Only 0 by 0 means no limit. A limit of 1280 by 0 is taken literally, and just layer 0
    // remains.
    const bool fitsSize = (m_maxWidth == 0 && m_maxHeight == 0) ||
                          (layers[s].width <= m_maxWidth && layers[s].height <= m_maxHeight);
    const bool fitsLocal = (m_localWidth == 0 && m_localHeight == 0) ||
                           (layers[s].width <= m_localWidth && layers[s].height <= m_localHeight);
    // Layer 0 passes whatever the limits, so a poor link reduces the picture but does not stop it.
    // Only the wanted mask below can take it away.
    if (s == 0 || (fitsRate && fitsSize && fitsLocal)) allowed |= 1u << s;
  }
  return m_wantedLayers & allowed;
}

int32_t SvcEngine::SetDirection(int32_t direction) {
  if (direction < 0 || direction > 3) return -1;
  std::lock_guard lock(m_mutex);
  // Bit 0 decides whether SendVideoFrame takes pictures: 1 and 3 send, 0 and 2 do not.
  m_direction = direction;
  return 0;
}

int32_t SvcEngine::SetSendLayers(uint32_t spatialMask) {
  {
    std::lock_guard lock(m_mutex);
    m_wantedLayers = spatialMask & ((1u << m_layers.size()) - 1);
  }
  m_wake.notify_one();
  return 0;
}

int32_t SvcEngine::SetSelfSubscribe(const std::vector<SelfSubscribeRecord>& records) {
  uint32_t mask = 0;
  for (const auto& r : records) {
    // The range is checked before the shift, since shifting by a negative or too large count is
    // undefined. Active records for layers 0 and 2 give 0b101; an empty list gives 0, which stops
    // all layers.
    if (r.active && r.spatialId >= 0 && r.spatialId < static_cast<int32_t>(kMaxSpatialLayers)) mask |= 1u << r.spatialId;
  }
  return SetSendLayers(mask);
}

int32_t SvcEngine::RequestKeyFrame() {
  std::lock_guard lock(m_mutex);
  // Requests gather in the mask until Run takes them with its next picture, so several before that
  // picture cost one IDR per layer.
  m_keyLayers = (1u << m_layers.size()) - 1;
  return 0;
}

int32_t SvcEngine::SendVideoFrame(IVideoFrame* frame) {
  if (frame == nullptr || frame->GetPixelFormat() != kFormatI420 || frame->GetWidth() <= 0 ||
      frame->GetHeight() <= 0) {
    return -1;
  }
  // A copy: the caller's frame is valid for this call only.
  const int32_t w = frame->GetWidth() & ~1, h = frame->GetHeight() & ~1;
  // I420 halves the chroma planes, so odd sizes are rounded down: 1281 becomes 1280, and a width
  // of 1 becomes 0 and is rejected. Strides must cover the rounded width, which also keeps out
  // negative ones.
  if (w == 0 || h == 0 || frame->GetPlaneData(0) == nullptr || frame->GetPlaneData(1) == nullptr ||
      frame->GetPlaneData(2) == nullptr || frame->GetPlaneStride(0) < w || frame->GetPlaneStride(1) < w / 2 ||
      frame->GetPlaneStride(2) < w / 2) {
    return -1;
  }
  EngineFrame* copy = EngineFrame::Create(w, h);
  if (copy == nullptr) return -1;
  FrameRef ref(copy);
  libyuv::I420Copy(frame->GetPlaneData(0), frame->GetPlaneStride(0), frame->GetPlaneData(1), frame->GetPlaneStride(1),
                   frame->GetPlaneData(2), frame->GetPlaneStride(2), copy->Plane(0), copy->GetPlaneStride(0),
                   copy->Plane(1), copy->GetPlaneStride(1), copy->Plane(2), copy->GetPlaneStride(2), w, h);
  FrameRef replaced;
  {
    std::lock_guard lock(m_mutex);
    if (m_stop) return -1;
    // A picture dropped on purpose is no error, so the caller gets 0. This comes before the rate
    // check, so such pictures do not move the time grid.
    if ((m_direction & 1) == 0 || !m_delivering) return 0;
    const uint32_t now = VideoSender::Timestamp90k();
    if (m_localFps > 0) {
      // Pictures are taken on a grid of 1/fps, so the rate holds whatever
      // the capture's own spacing.
      const int32_t interval = 90000 / m_localFps;
      if (m_nextDue && static_cast<int32_t>(now - *m_nextDue) < 0) return 0;
      // The next due time follows the grid, not the arrival. At 15 fps the interval is 6000 ticks:
      // a picture due at 7000 that comes at 8500 sets 13000, not 14500. One that comes at 20000 is
      // more than an interval late and restarts the grid at 26000, so no burst follows to catch
      // up.
      m_nextDue = !m_nextDue || static_cast<int32_t>(now - *m_nextDue) >= interval ? now + interval
                                                                                   : *m_nextDue + interval;
    }
    replaced = std::move(m_slot);  // released outside the lock
    // The slot holds one picture. If the encoder is slow, a newer picture replaces the waiting
    // one, which drops pictures instead of building up delay.
    m_slot = std::move(ref);
    m_slotTimestamp = now;
  }
  m_wake.notify_one();
  return 0;
}

void SvcEngine::Run() {
  std::vector<SvcLayerUnit> units;
  for (;;) {
    FrameRef frame;
    uint32_t timestamp = 0;
    uint32_t wanted = 0;
    uint32_t keys = 0;
    bool screen = false;
    {
      std::unique_lock lock(m_mutex);
      // Wakes for a picture or a stop only. A notification after a change of settings lets the
      // thread sleep again, and the new values are read below with the next picture.
      m_wake.wait(lock, [&] { return m_stop || m_slot; });
      // Tested before the slot, so a picture still waiting at a stop is not encoded; StopAll
      // releases it.
      if (m_stop) return;
      frame = std::move(m_slot);
      timestamp = m_slotTimestamp;
      wanted = AllowedLayersLocked();
      // Read and cleared in one locked step, so a request that arrives during encoding is kept for
      // the following picture.
      keys = std::exchange(m_keyLayers, 0u);
      screen = m_screen;
    }
    if (!m_encoder->SetScreenContent(screen)) LogWarning("[zrtc] SVC encoder refused the content type");
    // Compared first because SetActiveLayers sets the encoder up anew: calling it for each picture
    // would make each one an IDR.
    if (wanted != m_encoder->ActiveLayers() && !m_encoder->SetActiveLayers(wanted)) {
      LogWarning("[zrtc] SVC encoder refused the layer set");
    }
    for (size_t s = 0; s < m_layers.size(); ++s) {
      if (keys & (1u << s)) m_encoder->RequestKeyFrame(static_cast<int32_t>(s));
    }
    IVideoFrame* f = frame.get();
    if (!m_encoder->Encode(f->GetPlaneData(0), f->GetPlaneStride(0), f->GetPlaneData(1), f->GetPlaneStride(1),
                           f->GetPlaneData(2), f->GetPlaneStride(2), f->GetWidth(), f->GetHeight(),
                           static_cast<int64_t>(timestamp / 90), units)) {
      LogWarning("[zrtc] SVC encode failed");
      continue;
    }
    // Frees the picture before the sends, which can take a while.
    frame.Reset();
    for (const auto& unit : units) SendUnit(unit, timestamp);
    std::lock_guard lock(m_mutex);
    // Published for Tick and GetSendLayerStats, which run on other threads and must not ask the
    // encoder for its active layers. It is read back from the encoder because a requested set may
    // have been refused.
    m_sentLayers = m_encoder->ActiveLayers();
  }
}

void SvcEngine::SendUnit(const SvcLayerUnit& unit, uint32_t timestamp) {
  const uint32_t ssrc = SvcLayerSsrc(m_userId, unit.spatialId);
  uint8_t marking[rtp::kFrameMarkingSize];
  // Points at the marking buffer, so the header written for each packet picks up whatever
  // WriteFrameMarking last put there.
  const rtp::ExtensionElement element{rtp::kFrameMarkingExtensionId, marking, sizeof marking};
  // The header length depends on the element's size, not its content, so it holds for all packets
  // of the unit. The payload can then be written straight to its final place behind the header;
  // with a 20-byte header, 1180 of the 1200 bytes remain for it.
  const size_t headerSize = rtp::RtpHeaderLength({&element, 1});
  const size_t budget = kMaxPacket - headerSize;
  rtp::H264Packetizer packetizer(unit.annexB, budget, budget);
  std::vector<uint8_t> header;
  uint8_t* payload = m_packet.data() + headerSize;
  bool last = false;
  bool first = true;
  PacketOptions options{ssrc, unit.spatialId, unit.temporalId, unit.idr, unit.temporalId};
  // A size of 0 ends the unit. The packetizer also sets last, which becomes both the end flag of
  // the marking and the RTP marker bit.
  while (const size_t size = packetizer.Next(payload, &last)) {
    rtp::FrameMarking m{first, last, unit.idr, unit.discardable, unit.baseSync,
                        static_cast<uint8_t>(unit.temporalId), static_cast<uint8_t>(unit.spatialId), unit.tl0PicIdx};
    rtp::WriteFrameMarking(m, marking);
    uint16_t sequence;
    {
      std::lock_guard lock(m_mutex);
      if (!m_delivering) return;  // stopped while this picture was encoded
      // Taken only once the packet is certain to be sent, so stopping delivery leaves no gap in
      // the numbering. The 16-bit counter wraps from 65535 to 0, as RTP expects.
      sequence = m_layers[unit.spatialId].sequence++;
      m_layers[unit.spatialId].bytes += headerSize + size;
      ++m_layers[unit.spatialId].packets;
      // Payload only, as sender reports count it, while bytes includes the header.
      m_layers[unit.spatialId].octets += static_cast<uint32_t>(size);
    }
    header.clear();
    rtp::WriteRtpHeader({last, kPayloadType, sequence, timestamp, ssrc}, {&element, 1}, header);
    // The header must come out exactly headerSize long, or it would leave a gap before the payload
    // or overwrite its start.
    std::copy(header.begin(), header.end(), m_packet.begin());
    m_config.transport->SendData(m_packet.data(), static_cast<int32_t>(headerSize + size), options);
    first = false;
  }
  std::lock_guard lock(m_mutex);
  ++m_layers[unit.spatialId].frames;
}

int32_t SvcEngine::InputRtp(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return -1;
  auto parsed = rtp::ParseRtp(data, static_cast<size_t>(length));
  if (!parsed) return -1;
  const uint32_t ssrc = parsed->header.ssrc;
  std::lock_guard lock(m_receiveMutex);
  if (m_receiveStopped || m_refused.count(static_cast<int32_t>(ssrc / 16)) != 0) return -1;
  auto it = m_receivers.find(ssrc);
  if (it == m_receivers.end()) {
    if (m_receivers.size() >= kMaxReceivers) return -1;
    Receiver r;
    // The receiver keeps a plain pointer to this sink, so the sink is made first and, being
    // declared first in Receiver, destroyed last. It lives on the heap, so moving the Receiver
    // into the map does not change its address.
    r.sink = std::make_unique<UserSink>(m_config.frameSink, static_cast<int32_t>(ssrc / 16));
    VideoReceiverConfig rc;
    rc.ssrc = ssrc;
    rc.sink = r.sink.get();
    // Capturing this is sound only because StopAll and Unsubscribe stop the receivers while the
    // engine still exists.
    rc.keyFrameNeeded = [this, ssrc] { SendPli(ssrc); };
    rc.reorderTime = m_reorderTime;
    r.receiver = VideoReceiver::Create(rc);
    if (!r.receiver) return -1;
    it = m_receivers.emplace(ssrc, std::move(r)).first;
  }
  // Called under m_receiveMutex, so Unsubscribe and StopAll cannot take the receiver away during
  // the call.
  return it->second.receiver->InputRtp(data, static_cast<size_t>(length)) ? 0 : -1;
}

int32_t SvcEngine::InputRtcp(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return -1;
  // This first pass serves the parts that do not depend on a layer of ours: signal levels and the
  // sender report. Feedback is read per layer below.
  auto any = rtp::ParseRtcp(data, static_cast<size_t>(length), 0);
  if (!any) return -1;
  for (const auto& app : any->apps) {
    if (app.subtype != 0 || std::string_view(app.name.data(), 4) != kSignalLevelName || app.data.empty()) continue;
    // Levels above 3 are ignored, and so is our own level if it comes back.
    if (app.data[0] > 3 || static_cast<int32_t>(app.ssrc / 16) == m_userId) continue;
    std::lock_guard lock(m_receiveMutex);
    m_remoteLevels[static_cast<int32_t>(app.ssrc / 16)] = app.data[0];
  }
  if (any->senderReport) {
    std::lock_guard lock(m_receiveMutex);
    if (auto it = m_receivers.find(any->senderSsrc); it != m_receivers.end()) {
      it->second.receiver->OnSenderReport(*any->senderReport);
    }
  }
  std::lock_guard lock(m_mutex);
  for (size_t s = 0; s < m_layers.size(); ++s) {
    // Parsed again with each layer's SSRC, so a PLI or FIR marks only the layer it names. A
    // request for layer 1 sets 0b010.
    auto feedback = rtp::ParseRtcp(data, static_cast<size_t>(length), SvcLayerSsrc(m_userId, static_cast<int32_t>(s)));
    if (!feedback) return -1;
    if (feedback->pli || feedback->fir) m_keyLayers |= 1u << s;
  }
  return 0;
}

int32_t SvcEngine::RequestRecvKeyFrame(uint32_t ssrc) {
  SendPli(ssrc);
  return 0;
}

void SvcEngine::SendPli(uint32_t mediaSsrc) {
  // Takes none of the engine's locks, because a receiver may ask for a key picture while InputRtp
  // holds m_receiveMutex.
  std::vector<uint8_t> packet;
  rtp::AppendPli(SvcLayerSsrc(m_userId, 0), mediaSsrc, packet);
  m_config.transport->SendSignal(packet.data(), static_cast<int32_t>(packet.size()), PacketOptions{mediaSsrc});
}

// This engine encodes its own layers from raw pictures, so encoded frames and cursor images are
// rejected.
int32_t SvcEngine::InputEncodedFrame(uint32_t, IVideoEncodedFrame*) { return -1; }
int32_t SvcEngine::SendCursorFrame(ICursorFrame*) { return -1; }

int32_t SvcEngine::GetSendLayerStats(std::vector<ChannelStats>& layers) {
  std::lock_guard lock(m_mutex);
  layers.clear();
  const auto& plan = m_encoder->Plan();
  for (size_t s = 0; s < m_layers.size(); ++s) {
    if ((m_sentLayers & (1u << s)) == 0) continue;
    ChannelStats st;
    // Size, rate and bitrate are the plan's figures for the layer, not measurements.
    st.width = plan.layers[s].width;
    st.height = plan.layers[s].height;
    st.frameRate = static_cast<int32_t>(plan.layers[s].fps);
    st.kbps = plan.layers[s].bitrate / 1000;
    layers.push_back(st);
  }
  return 0;
}

int32_t SvcEngine::GetSendChannelStats(ChannelStats& stats) {
  std::vector<ChannelStats> layers;
  GetSendLayerStats(layers);
  // Layers are listed by rising spatial id, so the last is the largest one being sent. With none
  // sent, the figures start from zero.
  stats = layers.empty() ? ChannelStats{} : layers.back();
  NetMetrics m;
  if (m_config.transport->GetSendMetrics(m)) {
    stats.rttMs = m.rttMs;
    stats.peerRttMs = m.peerRttMs;
    // Clamped before the cast, since -1 would turn into 4294967295.
    stats.jitter = static_cast<uint32_t>(std::max(m.jitter, 0));
    stats.lossFraction = m.lossRate;
    stats.cumulativeLost = m.totalLost;
    stats.bandwidthEstimateKbps = m.bandwidthEstimateKbps;
    stats.allocatedKbps = m.allocatedKbps;
  }
  return 0;
}

int32_t SvcEngine::GetRecvChannelStats(int32_t userId, ChannelStats& stats) {
  bool found = false;
  {
    std::lock_guard lock(m_receiveMutex);
    for (auto& [ssrc, r] : m_receivers) {
      if (static_cast<int32_t>(ssrc / 16) != userId) continue;
      auto c = r.receiver->Counters();
      // The first stream with decoded pictures supplies the figures, and the map order makes that
      // the user's lowest such spatial id. If there is none, the call returns -1 and leaves stats
      // untouched.
      if (c.decoded == 0) continue;
      stats = ChannelStats{};
      stats.width = c.width;
      stats.height = c.height;
      stats.lossFraction = c.lossFraction;
      stats.cumulativeLost = static_cast<int32_t>(c.lost);
      stats.jitter = c.jitter;
      found = true;
      break;
    }
  }
  if (!found) return -1;
  NetMetrics m;
  if (m_config.transport->GetRecvMetrics(m)) {  // outside the lock: the transport takes its own
    stats.rttMs = m.rttMs;
    stats.peerRttMs = m.peerRttMs;
    stats.bandwidthEstimateKbps = m.bandwidthEstimateKbps;
  }
  return 0;
}

}  // namespace zrtc
