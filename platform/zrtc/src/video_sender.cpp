#include "video_sender.h"

#include <chrono>
#include <cstring>

#include "rtp/h264_packetizer.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "stream_keys.h"

namespace zrtc {
namespace {

std::optional<rtp::SrtpSuite> SuiteOf(int32_t suite) {
  switch (suite) {
    case kSrtpAesCm128HmacSha1_80: return rtp::SrtpSuite::kAesCm128HmacSha1_80;
    case kSrtpAesCm128HmacSha1_32: return rtp::SrtpSuite::kAesCm128HmacSha1_32;
    case kSrtpAes256CmHmacSha1_80: return rtp::SrtpSuite::kAes256CmHmacSha1_80;
    case kSrtpAes256CmHmacSha1_32: return rtp::SrtpSuite::kAes256CmHmacSha1_32;
    default: return std::nullopt;
  }
}

// A context for one protected half (null for a clear half); false on failure.
bool MakeContext(int32_t suite, const std::vector<uint8_t>& key, std::unique_ptr<rtp::SrtpContext>& out) {
  if (suite == kSrtpNone) return true;
  auto s = SuiteOf(suite);
  if (!s) return false;
  out = rtp::SrtpContext::Create(rtp::SrtpKey{*s, key});
  return out != nullptr;
}

uint32_t Timestamp90k() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 9 / 100);
}

}  // namespace

std::unique_ptr<VideoSender> VideoSender::Create(const VideoSenderConfig& config) {
  if (config.transport == nullptr || CheckChannelKeys(config.keys) == KeyVerdict::kRejected) return nullptr;
  std::unique_ptr<VideoSender> self(new VideoSender(config));
  if (!MakeContext(config.keys.rtpSuite, config.keys.rtpKey, self->m_rtpSrtp) ||
      !MakeContext(config.keys.rtcpSuite, config.keys.rtcpKey, self->m_rtcpSrtp)) {
    return nullptr;
  }
  self->m_thread = std::thread([s = self.get()] { s->Run(); });
  return self;
}

VideoSender::~VideoSender() { Stop(); }

void VideoSender::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

uint32_t VideoSender::SentPackets() const {
  std::lock_guard lock(m_mutex);
  return m_sent;
}

bool VideoSender::SubmitI420(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                             int strideV, int width, int height) {
  if (y == nullptr || u == nullptr || v == nullptr || width <= 0 || height <= 0 || (width & 1) || (height & 1) ||
      strideY < width || strideU < width / 2 || strideV < width / 2) {
    return false;
  }
  const uint32_t timestamp = Timestamp90k();
  std::lock_guard lock(m_mutex);
  if (m_stop) return false;
  const size_t ySize = static_cast<size_t>(width) * height;
  m_slot.resize(ySize * 3 / 2);
  for (int r = 0; r < height; ++r) std::memcpy(m_slot.data() + r * width, y + r * strideY, width);
  uint8_t* du = m_slot.data() + ySize;
  uint8_t* dv = du + ySize / 4;
  for (int r = 0; r < height / 2; ++r) {
    std::memcpy(du + r * (width / 2), u + r * strideU, width / 2);
    std::memcpy(dv + r * (width / 2), v + r * strideV, width / 2);
  }
  m_slotWidth = width;
  m_slotHeight = height;
  m_slotTimestamp = timestamp;
  m_pending = true;
  m_wake.notify_one();
  return true;
}

void VideoSender::RequestKeyFrame() {
  std::lock_guard lock(m_mutex);
  m_keyFrame = true;
}

bool VideoSender::InputRtcp(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return false;
  {
    std::lock_guard lock(m_mutex);
    if (m_stop) return false;
  }
  std::vector<uint8_t> packet(data, data + size);
  if (m_rtcpSrtp) {
    if (!m_rtcpSrtp->UnprotectRtcp(packet.data(), &size)) return false;
    packet.resize(size);
  }
  auto fb = rtp::ParseRtcp(packet.data(), packet.size(), m_config.ssrc);
  if (!fb) return false;
  if (fb->pli || fb->fir) {
    RequestKeyFrame();
    Event(kEventKeyFrameRequired, {static_cast<int32_t>(m_config.ssrc)});
  }
  return true;
}

void VideoSender::Event(uint32_t id, const std::vector<int32_t>& payload) {
  if (m_config.events == nullptr) return;
  m_config.events->OnEvent(id, static_cast<int>(payload.size() * sizeof(int32_t)),
                           payload.empty() ? nullptr : payload.data());
}

void VideoSender::Run() {
  std::vector<uint8_t> picture, unit;
  for (;;) {
    int width = 0, height = 0;
    uint32_t timestamp = 0;
    bool key = false;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [&] { return m_stop || m_pending; });
      if (m_stop) return;
      picture.swap(m_slot);
      width = m_slotWidth;
      height = m_slotHeight;
      timestamp = m_slotTimestamp;
      key = m_keyFrame;
      m_keyFrame = false;
      m_pending = false;
    }
    if (!m_encoder || m_encoder->Config().width != width || m_encoder->Config().height != height) {
      m_encoder = H264Encoder::Create({width, height, m_config.bitrate, m_config.fps, m_config.screenContent,
                                       m_config.intraPeriod, m_config.frameSkip});
      if (!m_encoder) continue;
      Event(kEventSendSizeChanged, {width, height});
      key = true;
    }
    const size_t ySize = static_cast<size_t>(width) * height;
    const uint8_t* y = picture.data();
    if (!m_encoder->Encode(y, width, y + ySize, width / 2, y + ySize + ySize / 4, width / 2, timestamp / 90, key,
                           unit)) {
      continue;
    }
    if (!unit.empty()) SendUnit(unit, timestamp);
  }
}

void VideoSender::SendUnit(const std::vector<uint8_t>& unit, uint32_t timestamp) {
  const size_t budget = kMtu - rtp::kRtpHeaderSize - rtp::kSrtpMaxTrailer;
  auto payloads = rtp::PacketizeH264(unit, budget, budget);
  for (size_t i = 0; i < payloads.size(); ++i) {
    m_packet.clear();
    rtp::WriteRtpHeader({i + 1 == payloads.size(), m_config.payloadType, m_sequence++, timestamp, m_config.ssrc}, {},
                        m_packet);
    m_packet.insert(m_packet.end(), payloads[i].begin(), payloads[i].end());
    size_t size = m_packet.size();
    m_packet.resize(size + rtp::kSrtpMaxTrailer);
    if (m_rtpSrtp && !m_rtpSrtp->ProtectRtp(m_packet.data(), &size)) continue;
    m_config.transport->SendData(m_packet.data(), static_cast<int32_t>(size));
    std::lock_guard lock(m_mutex);
    ++m_sent;
  }
}

}  // namespace zrtc
