/*
 * Sends one video stream: pictures or ready access units go in, RTP packets or whole units come
 * out. Submit calls only store work under m_mutex and signal m_wake; the thread started by Create
 * runs Run, which takes one item at a time, encodes it if it is a picture and passes the result to
 * SendUnit. SendUnit either hands the unit to the sink or cuts it into payloads for SendPacket,
 * which numbers, protects and sends them. Bitrate, frame rate and key-frame wishes are shared
 * fields that Run picks up with its next item. Stop ends the thread and must come before the
 * transport, sinks or events go away; the destructor calls it too.
 */
#include "video_sender.h"

#include <chrono>
#include <cstring>

#include "libyuv/planar_functions.h"
#include "marl/base/threading/clock.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtp_packet.h"
#include "stream_keys.h"
#include "zrtc/access_unit_frame.h"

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

// Encoded frames waiting to be sent; more are dropped.
constexpr size_t kEncodedQueue = 30;

}  // namespace

// A true result with a null `out` means the half travels in the clear, so callers test the return
// value for failure and the pointer for protection. `out` is reset first: a failed call leaves no
// earlier context in place.
bool MakeSrtpContext(int32_t suite, const std::vector<uint8_t>& key, std::unique_ptr<rtp::SrtpContext>& out) {
  out.reset();
  if (suite == kSrtpNone) return true;
  auto s = SuiteOf(suite);
  if (!s) return false;
  out = rtp::SrtpContext::Create(rtp::SrtpKey{*s, key});
  return out != nullptr;
}

uint32_t VideoSender::Timestamp90k() {
  auto now = marl::base::threading::Clock::Now().time_since_epoch();
  // Microseconds times 9/100 are 90 kHz ticks: 1,000,000 us give 90,000. The cast keeps the low 32
  // bits, so the value wraps about every 13 hours and only differences modulo 2^32 mean something.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 9 / 100);
}

std::unique_ptr<VideoSender> VideoSender::Create(const VideoSenderConfig& config) {
  if ((config.transport == nullptr && config.encodedSink == nullptr) ||
      CheckChannelKeys(config.keys) == KeyVerdict::kRejected) {
    return nullptr;
  }
  std::unique_ptr<VideoSender> self(new VideoSender(config));
  if (!MakeSrtpContext(config.keys.rtpSuite, config.keys.rtpKey, self->m_rtpSrtp)) return nullptr;
  self->m_bitrate = config.bitrate;
  self->m_fps = config.fps;
  // The thread starts last, when the SRTP context and rates are set, because Run reads them. It
  // holds a bare pointer, which stays valid since the destructor joins the thread.
  self->m_thread = std::thread([s = self.get()] { s->Run(); });
  return self;
}

VideoSender::~VideoSender() { Stop(); }

// Must not run on the encoder thread, for example from a sink or event callback made there: a
// thread cannot join itself. A second call finds nothing to join and only clears again.
void VideoSender::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  // Once m_stop is set the submit calls refuse new work, so what is cleared after the join stays
  // empty. Waiting pictures and units are dropped, not sent.
  std::lock_guard lock(m_mutex);
  m_slot.Reset();
  m_encoded.clear();
}

uint32_t VideoSender::SentPackets() const {
  std::lock_guard lock(m_mutex);
  return m_counters.packets;
}

SendCounters VideoSender::Counters() const {
  std::lock_guard lock(m_mutex);
  return m_counters;
}

int32_t VideoSender::Bitrate() const {
  std::lock_guard lock(m_mutex);
  return m_bitrate;
}

float VideoSender::FrameRate() const {
  std::lock_guard lock(m_mutex);
  return m_fps;
}

bool VideoSender::SubmitI420(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                             int strideV, int width, int height) {
  // 4:2:0 chroma planes are half as wide and high, hence even sizes only: a 1280x720 picture needs
  // strides of at least 1280, 640 and 640. Negative strides fail the same test.
  if (y == nullptr || u == nullptr || v == nullptr || width <= 0 || height <= 0 || (width & 1) || (height & 1) ||
      strideY < width || strideU < width / 2 || strideV < width / 2) {
    return false;
  }
  // Read before the allocation and copy, so their duration does not shift the picture's time.
  const uint32_t timestamp = Timestamp90k();
  EngineFrame* frame = EngineFrame::Create(width, height);
  if (frame == nullptr) return false;
  FrameRef ref(frame);
  libyuv::I420Copy(y, strideY, u, strideU, v, strideV, frame->Plane(0), frame->GetPlaneStride(0), frame->Plane(1),
                   frame->GetPlaneStride(1), frame->Plane(2), frame->GetPlaneStride(2), width, height);
  return SubmitFrame(std::move(ref), timestamp);
}

// True means the picture was accepted, not that it will be sent: a newer one may still replace it
// before the encoder thread takes it.
bool VideoSender::SubmitFrame(FrameRef frame, uint32_t timestamp) {
  if (!frame) return false;
  FrameRef replaced;
  {
    std::lock_guard lock(m_mutex);
    if (m_stop) return false;
    replaced = std::move(m_slot);  // released outside the lock
    m_slot = std::move(frame);
    m_slotTimestamp = timestamp;
  }
  m_wake.notify_one();
  return true;
}

bool VideoSender::SubmitEncoded(std::vector<uint8_t> accessUnit, uint32_t timestamp) {
  if (accessUnit.empty()) return false;
  {
    std::lock_guard lock(m_mutex);
    // Unlike pictures, waiting units are not replaced, since later H.264 units may refer to
    // earlier ones. With 30 waiting, the new unit is refused and the caller learns of it.
    if (m_stop || m_encoded.size() >= kEncodedQueue) return false;
    m_encoded.emplace_back(std::move(accessUnit), timestamp);
  }
  m_wake.notify_one();
  return true;
}

// The flag is taken by the next picture, so several requests before it yield one IDR. Units
// submitted already encoded leave it set.
void VideoSender::RequestKeyFrame() {
  std::lock_guard lock(m_mutex);
  m_keyFrame = true;
}

// Takes effect with the next picture; the encoder thread is not woken for it. Zero and negative
// rates are ignored.
void VideoSender::SetBitrate(int32_t bitrate) {
  if (bitrate <= 0) return;
  std::lock_guard lock(m_mutex);
  m_bitrate = bitrate;
}

void VideoSender::SetFrameRate(float fps) {
  if (fps <= 0) return;
  std::lock_guard lock(m_mutex);
  m_fps = fps;
}

// True says that the packet was parsed, not that it held a key-frame request; OnFeedback's answer
// is not passed on.
bool VideoSender::InputRtcp(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return false;
  {
    std::lock_guard lock(m_mutex);
    if (m_stop) return false;
  }
  auto fb = rtp::ParseRtcp(data, size, m_config.ssrc);
  if (!fb) return false;
  OnFeedback(*fb);
  return true;
}

// The lock is released before RequestKeyFrame, which takes the same non-recursive mutex, and the
// event is raised without it, so its handler may call back into the sender.
bool VideoSender::OnFeedback(const rtp::RtcpFeedback& feedback) {
  if (!feedback.pli && !feedback.fir) return false;
  {
    std::lock_guard lock(m_mutex);
    if (m_stop) return false;
  }
  RequestKeyFrame();
  Event(kEventKeyFrameRequired, {static_cast<int32_t>(m_config.ssrc)});
  return true;
}

void VideoSender::Event(uint32_t id, const std::vector<int32_t>& payload) {
  if (m_config.events == nullptr) return;
  // The size is in bytes: a width and height pair is announced as 8.
  m_config.events->OnEvent(id, static_cast<int>(payload.size() * sizeof(int32_t)),
                           payload.empty() ? nullptr : payload.data());
}

void VideoSender::Run() {
  std::vector<uint8_t> unit;
  for (;;) {
    FrameRef frame;
    std::vector<uint8_t> encoded;
    uint32_t timestamp = 0, encodedTimestamp = 0;
    bool key = false, haveEncoded = false;
    int32_t bitrate = 0;
    float fps = 0;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [&] { return m_stop || m_slot || !m_encoded.empty(); });
      // Checked before the queues, so a stop wins over waiting work.
      if (m_stop) return;
      // Ready units go ahead of a waiting picture. The key-frame flag is cleared only in the other
      // branch, where an encoder can honour it.
      if (!m_encoded.empty()) {
        encoded = std::move(m_encoded.front().first);
        encodedTimestamp = m_encoded.front().second;
        m_encoded.pop_front();
        haveEncoded = true;
      } else {
        frame = std::move(m_slot);
        timestamp = m_slotTimestamp;
        key = m_keyFrame;
        m_keyFrame = false;
      }
      bitrate = m_bitrate;
      fps = m_fps;
    }
    if (haveEncoded) {
      SendUnit(encoded, encodedTimestamp, 0, 0);
      continue;
    }
    const int width = frame->GetWidth(), height = frame->GetHeight();
    // A size change replaces the encoder, and the first picture of the new one is forced to be a
    // key picture.
    if (!m_encoder || m_encoder->Config().width != width || m_encoder->Config().height != height) {
      m_encoder = H264Encoder::Create({width, height, bitrate, fps, m_config.screenContent, m_config.intraPeriod,
                                       m_config.frameSkip});
      if (!m_encoder) continue;
      key = true;
    }
    // The rate control takes the frame rate into its per-picture budget when
    // the bitrate is set: the frame rate goes first, and moves the bitrate too.
    if (m_encoder->Config().fps != fps) {
      m_encoder->SetFrameRate(fps);
      m_encoder->SetBitrate(bitrate);
    } else if (m_encoder->Config().bitrate != bitrate) {
      m_encoder->SetBitrate(bitrate);
    }
    bool idr = false;
    if (!m_haveFirst) {
      m_haveFirst = true;
      m_firstTimestamp = timestamp;
    }
    // Subtracting in 32 bits bridges a timestamp wrap: a first timestamp of 4294967206 and a
    // current one of 0 differ by 90 ticks, or 1 ms. The first timestamp outlives encoder changes,
    // so time does not restart with a new size.
    const int64_t ms = static_cast<int64_t>(static_cast<uint32_t>(timestamp - m_firstTimestamp)) / 90;
    if (!m_encoder->Encode(frame->GetPlaneData(0), frame->GetPlaneStride(0), frame->GetPlaneData(1),
                           frame->GetPlaneStride(1), frame->GetPlaneData(2), frame->GetPlaneStride(2), ms, key, unit,
                           &idr)) {
      continue;
    }
    // Gives the picture back before sending, which may take a while.
    frame.Reset();
    if (unit.empty()) {
      if (key) RequestKeyFrame();  // the skipped picture owed an IDR
      continue;
    }
    // The event precedes the first unit of the new size, so a listener knows the size before the
    // data leaves.
    if (width != m_sentWidth || height != m_sentHeight) {
      m_sentWidth = width;
      m_sentHeight = height;
      Event(kEventSendSizeChanged, {width, height});
    }
    SendUnit(unit, timestamp, width, height);
    std::lock_guard lock(m_mutex);
    m_counters.width = width;
    m_counters.height = height;
    if (idr) ++m_counters.keyFrames;
  }
}

void VideoSender::SendUnit(const std::vector<uint8_t>& unit, uint32_t timestamp, int32_t width, int32_t height) {
  if (m_config.transport == nullptr) {
    AccessUnitFrame frame(unit, width, height);
    m_config.encodedSink->OnEncodedFrame(0, &frame);
    std::lock_guard lock(m_mutex);
    ++m_counters.frames;
    m_counters.bytes += unit.size();
    m_counters.lastTimestamp = timestamp;
    return;
  }
  // Leaves room for the header in front and the SRTP trailer behind, so a protected packet still
  // fits kMtu and m_unitPacket.
  const size_t budget = kMtu - rtp::kRtpHeaderSize - rtp::kSrtpMaxTrailer;
  rtp::H264Packetizer packetizer(unit, budget, budget);
  uint8_t* packet = m_unitPacket.data();
  bool last = false;
  while (const size_t size = packetizer.Next(packet + rtp::kRtpHeaderSize, &last)) {
    // The zero is a placeholder: SendPacket assigns the sequence number. `last` becomes the marker
    // bit, which ends the access unit at the receiver.
    SendPacket({last, m_config.payloadType, 0, timestamp, m_config.ssrc}, packet, size);
  }
  std::lock_guard lock(m_mutex);
  ++m_counters.frames;
}

void VideoSender::SendKeepalive(uint8_t payloadType) {
  if (m_config.transport == nullptr) return;
  uint32_t timestamp;
  {
    std::lock_guard lock(m_mutex);
    if (m_stop) return;
    // Reuses the last media timestamp, so a keepalive does not move the stream's time forward.
    timestamp = m_counters.lastTimestamp;
  }
  uint8_t packet[rtp::kRtpHeaderSize + rtp::kSrtpMaxTrailer];
  SendPacket({false, static_cast<uint8_t>(payloadType & 0x7F), 0, timestamp, m_config.ssrc}, packet, 0);
}

void VideoSender::SendPacket(const rtp::RtpHeader& header, uint8_t* packet, size_t payloadSize) {
  // Numbering, protection and sending form one step, so packets of the encoder thread and
  // keepalives leave in sequence order. m_mutex is taken inside m_sendMutex; the reverse order
  // could deadlock. SendData runs under m_sendMutex and must not call SendKeepalive.
  std::lock_guard send(m_sendMutex);
  rtp::RtpHeader h = header;
  h.sequence = m_sequence++;
  rtp::WriteRtpHeader(h, packet);
  size_t size = rtp::kRtpHeaderSize + payloadSize;
  // ProtectRtp updates `size`, so what is sent and counted in `bytes` includes the SRTP trailer,
  // while `octets` stays payload only.
  if (m_rtpSrtp && !m_rtpSrtp->ProtectRtp(packet, &size)) return;
  m_config.transport->SendData(packet, static_cast<int32_t>(size));
  std::lock_guard lock(m_mutex);
  ++m_counters.packets;
  m_counters.octets += static_cast<uint32_t>(payloadSize);
  m_counters.bytes += size;
  if (payloadSize > 0) m_counters.lastTimestamp = h.timestamp;
}

}  // namespace zrtc
