#include "avc_engine.h"

#include "log.h"

namespace zrtc {

std::shared_ptr<AvcEngine> AvcEngine::Create(const VideoEngineConfig& config) {
  return std::shared_ptr<AvcEngine>(new AvcEngine(config));
}

AvcEngine::~AvcEngine() { ReleaseResources(); }

int32_t AvcEngine::UpdateStreamDesc(const StreamDesc& desc) {
  std::lock_guard lock(m_mutex);
  if (m_keyCheck.Accept(desc) != 0) return -1;
  m_desc = desc;
  m_accepted = true;
  m_sender.reset();
  if ((desc.direction == 1 || desc.direction == 3) && m_config.transport != nullptr) {
    VideoSenderConfig sc;
    sc.ssrc = desc.localSsrc != 0 ? desc.localSsrc : m_config.ssrc;
    if (!desc.sendCodecs.empty()) sc.payloadType = static_cast<uint8_t>(desc.sendCodecs.front().payloadType & 0x7F);
    sc.screenContent = m_config.videoType == 2;
    sc.bitrate = m_config.bitrate;
    sc.keys = desc.sendKeys;
    sc.transport = m_config.transport;
    sc.events = m_config.eventSink;
    m_sender = VideoSender::Create(sc);
    if (!m_sender) return -1;
  }
  return 0;
}

int32_t AvcEngine::SetRecvSsrc(uint32_t, int32_t) { return 0; }

int32_t AvcEngine::Stop() {
  std::lock_guard lock(m_mutex);
  if (m_sender) m_sender->Stop();
  return 0;
}

int32_t AvcEngine::StopTransport() { return 0; }

void AvcEngine::ReleaseStreams() {
  std::lock_guard lock(m_mutex);
  m_sender.reset();
}

void AvcEngine::ReleaseResources() { ReleaseStreams(); }

int32_t AvcEngine::UpdateBandwidth(uint32_t, uint32_t) { return 0; }
int32_t AvcEngine::SetDirection(int32_t) { return 0; }
int32_t AvcEngine::SetMaxEncodeSize(int32_t, int32_t) { return 0; }

int32_t AvcEngine::RequestKeyFrame() {
  std::lock_guard lock(m_mutex);
  if (!m_sender) return -1;
  m_sender->RequestKeyFrame();
  return 0;
}

int32_t AvcEngine::RequestRecvKeyFrame(uint32_t) { return -1; }
int32_t AvcEngine::InputRtp(const uint8_t*, int32_t) { return -1; }

int32_t AvcEngine::InputRtcp(const uint8_t* data, int32_t length) {
  std::lock_guard lock(m_mutex);
  if (!m_sender || data == nullptr || length <= 0) return -1;
  return m_sender->InputRtcp(data, static_cast<size_t>(length)) ? 0 : -1;
}

int32_t AvcEngine::InputEncodedFrame(uint32_t, IVideoEncodedFrame*) { return -1; }

int32_t AvcEngine::SendVideoFrame(IVideoFrame* frame) {
  std::lock_guard lock(m_mutex);
  if (!m_sender || frame == nullptr || frame->GetPlaneCount() < 3) return -1;
  return m_sender->SubmitI420(frame->GetPlaneData(0), frame->GetPlaneStride(0), frame->GetPlaneData(1),
                              frame->GetPlaneStride(1), frame->GetPlaneData(2), frame->GetPlaneStride(2),
                              frame->GetWidth(), frame->GetHeight())
             ? 0
             : -1;
}

int32_t AvcEngine::SendCursorFrame(ICursorFrame*) { return 0; }
int32_t AvcEngine::GetSendChannelStats(ChannelStats&) { return -1; }
int32_t AvcEngine::GetRecvChannelStats(int32_t, ChannelStats&) { return -1; }

}  // namespace zrtc
