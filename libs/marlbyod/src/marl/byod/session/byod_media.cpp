// The session base's media path: the cast-transfer channels, the video and
// audio sessions and the routing of media bytes, frames and pictures.

#include <libyuv.h>

#include <exception>
#include <fstream>

#include "marl/audio/audio.h"
#include "marl/base/filesystem/path.h"
#include "marl/byod/session/byod_session.h"
#include "marl/byod/session/media_keys.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/video/video.h"

namespace marl::byod {

namespace {

constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr int kFrameRate = 30;
constexpr int kSampleRate = 32000;

bool UcpLink(ByodChannelType type) { return type == ChannelUcpServer || type == ChannelUcpClient; }

// The first and every `every`th of a counted event.
bool Thinned(uint64_t count, uint64_t every) { return count == 1 || count % every == 0; }

const char* What(const std::exception& e) { return e.what(); }

video::StpCodec EncodeType(int32_t codec) {
  switch (codec) {
    case 0:
      return static_cast<video::StpCodec>(-1);
    case 2:
      return static_cast<video::StpCodec>(3);
    case 3:
      return static_cast<video::StpCodec>(4);
    case 4:
      return static_cast<video::StpCodec>(5);
    default:
      return static_cast<video::StpCodec>(1);
  }
}

}  // namespace

int ByodSession::OpenChannel(const cast_transfer::ChannelInfo& info, const char* what) {
  try {
    const int id = m_castTransfer->CreateChannel(info);
    return id >= 1 ? id : 0;
  } catch (const std::exception& e) {
    m_logger->Warn("{} local port {} remote port {} failed: {}", what, info.localPort, info.remotePort, What(e));
    return 0;
  }
}

void ByodSession::CreateVideoChannel() {
  const int width = m_camInfo.width == 0 ? kDefaultWidth : m_camInfo.width;
  const int height = m_camInfo.height == 0 ? kDefaultHeight : m_camInfo.height;
  if (m_videoChannelId >= 1 || m_videoPort <= 0 || !m_castTransfer) {
    m_logger->Info("CreateVideoChannel talkid:{} m_videoChannelId: {} m_videoPort {} remote ip {}", m_videoTalkId.load(),
                   m_videoChannelId.load(), m_videoPort, m_hostIp);
    return;
  }
  cast_transfer::ChannelInfo info;
  info.localPort = m_videoPort;
  info.remoteIp = m_hostIp;
  info.enableKcp = UcpLink(m_channelType);
  info.enableStp = UcpLink(m_channelType);
  info.key = m_videoKey;
  info.width = width;
  info.height = height;
  info.bps = kFrameRate;
  info.codecType = 1;
  info.transport = m_transport == "trpt" ? 4 : 0;
  m_videoChannelId = OpenChannel(info, "CreateVideoChannel");
  m_logger->Info("CreateVideoChannel success talkid:{} m_videoChannelId: {} m_videoPort {} remote ip {} transport{}",
                 m_videoTalkId.load(), m_videoChannelId.load(), m_videoPort, m_hostIp, info.transport);
}

void ByodSession::ReleaseVideoChannel() {
  const int id = m_videoChannelId.exchange(0);
  if (id > 0 && m_castTransfer) m_castTransfer->ReleaseChannel(id);
}

void ByodSession::CreateAudioSpkChannel() {
  if (m_audioChannelId >= 1 || m_audioSendPort <= 0 || !m_castTransfer) return;
  cast_transfer::ChannelInfo info;
  info.remoteIp = m_hostIp;
  info.remotePort = m_audioSendPort;
  m_audioChannelId = OpenChannel(info, "CreateAudioSpkChannel");
  m_logger->Info(
      "CreateAudioSpkChannel success talkid:{} m_audioChannelId: {} m_audioRecvPort {} m_audioSendPort {} remote ip {}",
      m_audioTalkId.load(), m_audioChannelId.load(), m_audioRecvPort, m_audioSendPort, m_hostIp);
}

void ByodSession::ReleaseAudioSpkChannel() {
  const int id = m_audioChannelId.exchange(0);
  if (id > 0 && m_castTransfer) m_castTransfer->ReleaseChannel(id);
}

void ByodSession::CreateAudioMicChannel() {
  if (m_audioMicChannelId >= 1 || m_audioRecvPort <= 0 || !m_castTransfer) return;
  cast_transfer::ChannelInfo info;
  info.localPort = m_audioRecvPort;
  info.remoteIp = m_hostIp;
  info.remotePort = m_channelType == ChannelRpc ? m_audioSendPort : 0;
  m_audioMicChannelId = OpenChannel(info, "CreateAudioMicChannel");
  m_logger->Info(
      "CreateAudioMicChannel success talkid:{} m_audioChannelId: {} m_audioRecvPort {} m_audioSendPort {} remote ip {}",
      m_audioTalkId.load(), m_audioMicChannelId.load(), m_audioRecvPort, m_audioSendPort, m_hostIp);
}

void ByodSession::ReleaseAudioMicChannel() {
  const int id = m_audioMicChannelId.exchange(0);
  if (id > 0 && m_castTransfer) m_castTransfer->ReleaseChannel(id);
}

void ByodSession::CreateVideoSession() {
  if (m_videoTalkId >= 1 || !m_video) return;
  const bool trpt = m_transport == "trpt";
  const int talkId = GetNextTalkId();
  video::VideoStreamInfo info;
  info.stream.transportId = 1000;
  info.stream.mediaDirection = video::MediaDirection::Recv;
  info.transport = trpt ? 4 : 2;
  video::VideoCodec codec;
  codec.name = m_codec;
  codec.bandWidth = 1024;
  codec.profile = video::CodecProfile::Baseline;
  codec.width = m_camInfo.width == 0 ? kDefaultWidth : m_camInfo.width;
  codec.height = m_camInfo.height == 0 ? kDefaultHeight : m_camInfo.height;
  codec.frameRate = kFrameRate;
  info.localCodec = codec;
  info.remoteCodec = codec;
  info.transportMode = trpt ? 1 : 2;
  info.auxFlag = true;
  if (m_videoKey.empty()) m_logger->Info("CreateVideoSession video key null ip {}", m_hostIp);
  SetVideoReceiveKeys(info.stream.channelReceive, m_videoKey, m_channelType, m_fixedKeyParam);
  try {
    m_video->CreateAvcSession(talkId, video::VideoType::Video, info);
  } catch (const std::exception& e) {
    m_logger->Warn("CreateAvcSession fail talkid:{} error {}", talkId, What(e));
    return;
  }
  try {
    m_video->StartVideoSession(talkId, video::MediaDirection::Recv);
  } catch (const std::exception& e) {
    try {
      m_video->StopVideoSession(talkId);
      m_video->ReleaseSession(talkId, video::VideoType::Video);
    } catch (const std::exception&) {
    }
    m_logger->Warn("StartVideoSession  fail talkid:{} error {}", talkId, What(e));
    return;
  }
  m_videoTalkId = talkId;
}

void ByodSession::ReleaseVideoSession() {
  const int talkId = m_videoTalkId.exchange(0);
  if (talkId <= 0 || !m_video) return;
  try {
    m_video->StopVideoSession(talkId);
  } catch (const std::exception& e) {
    m_logger->Warn("StopVideoSession  fail talkid:{} error {}", talkId, What(e));
  }
  try {
    m_video->ReleaseSession(talkId, video::VideoType::Video);
  } catch (const std::exception& e) {
    m_logger->Warn("ReleaseVideoSession  fail talkid:{} error {}", talkId, What(e));
  }
}

void ByodSession::CreateAudioSession() {
  if (!m_audio) return;
  const int talkId = GetNextTalkId();
  m_bMarkerSent = false;
  try {
    m_audio->CreateSession(talkId, audio::Dpx, audio::MediaDirection::SendRecv);
  } catch (const std::exception& e) {
    m_logger->Warn("CreateAudioSession  fail talkid:{} error {}", talkId, What(e));
    return;
  }
  audio::AudioStreamInfo info;
  info.stream.mediaDirection = audio::MediaDirection::SendRecv;
  info.localCodec.name = "L16";
  info.localCodec.payload = m_localAudioPayload;
  info.localCodec.sampleRate = kSampleRate;
  info.localCodec.packetTime = 10;
  info.localCodec.channel = 1;
  info.remoteCodec = info.localCodec;
  info.remoteCodec.payload = m_audioPayload;
  info.numericSetting1 = 1;
  info.numericSetting2 = 1;
  SetAudioKeys(info.stream.channelSend, info.stream.channelReceive, m_audioKey);
  try {
    m_audio->UpdateSessionAudioStreamInfo(talkId, info);
    m_audio->StartSession(talkId);
  } catch (const std::exception& e) {
    try {
      m_audio->ReleaseSession(talkId);
    } catch (const std::exception&) {
    }
    m_bMarkerSent = false;
    m_logger->Warn("StartAudioSession  fail talkid:{} error {}", talkId, What(e));
    return;
  }
  m_audioTalkId = talkId;
  try {
    m_audio->UpdateSessionDirection(
        talkId, m_bShareAudioEnable ? audio::MediaDirection::RecvOnly : audio::MediaDirection::SendRecv);
  } catch (const std::exception& e) {
    m_logger->Warn("CreateAudioSession direction talkid:{} error {}", talkId, What(e));
  }
  if (m_driver) m_driver->SetCurrentAudioTalkId(talkId);
  onAudioTalkIdChanged(talkId);
  m_logger->Info("CreateAudioSession  succcess talkid:{}", talkId);
}

void ByodSession::ReleaseAudioSession() {
  const int talkId = m_audioTalkId.load();
  if (talkId <= 0 || !m_audio) return;
  try {
    m_audio->StopSession(talkId);
  } catch (const std::exception& e) {
    m_logger->Warn("StopAudioSession  fail talkid:{} error {}", talkId, What(e));
  }
  try {
    m_audio->ReleaseSession(talkId);
    m_bMarkerSent = false;
  } catch (const std::exception& e) {
    m_logger->Warn("ReleaseAudioSession  fail talkid:{} error {}", talkId, What(e));
  }
  m_logger->Info("ReleaseAudioSession  suc talkid:{} ", talkId);
  m_audioTalkId = 0;
  if (m_driver) m_driver->SetCurrentAudioTalkId(0);
}

void ByodSession::SetShareAudioEnable(bool enable) {
  m_logger->Info("SetShareAudioEnable enable:{} ", enable);
  m_bShareAudioEnable = enable;
  if (const int talkId = m_audioTalkId; talkId > 0 && m_audio) {
    try {
      m_audio->UpdateSessionDirection(talkId,
                                      enable ? audio::MediaDirection::RecvOnly : audio::MediaDirection::SendRecv);
    } catch (const std::exception& e) {
      m_logger->Warn("SetShareAudioEnable talkid:{} error {}", talkId, What(e));
    }
  }
  m_logger->Info("ShareAudioEnable change on Session,new Enable {}", enable);
}

void ByodSession::OnVideoFrame(int talkId, const video::VideoFrame& frame) {
  const int own = m_videoTalkId;
  if (own <= 0 || talkId != own || m_byodState != ByodStateOn || !m_video || !m_driver) return;
  m_video->AddFrameReference(frame.frameId, video::UserSource::Unknown);
  try {
    m_driver->PutVideoFrame(frame);
  } catch (...) {
    // The driver releases the reference only for a frame it took.
    m_video->ReleaseFrameReference(frame.frameId, video::UserSource::Unknown);
    if (Thinned(++m_directFailures, 500)) m_logger->Warn("OnVideoFrame PutVideoFrame failed talkid:{}", own);
  }
}

void ByodSession::OnSendAudioNetData(int talkId, const std::vector<uint8_t>& data, audio::NetStreamType type,
                                     const audio::AudioRtpExtendInfo& info) {
  const uint64_t count = ++m_sendAudioCount;
  const int own = m_audioTalkId;
  if (Thinned(count, 500)) {
    m_logger->Info(
        "OnSendAudioNetData talkid:{} current talkid {} type {} size: {} count {} m_byodState {} m_byodState {} "
        "m_bShareAudioEnable {} m_hardAudioEnable {} exterdInfo.channelId {}",
        talkId, own, static_cast<int>(type), data.size(), count, static_cast<int>(m_byodState.load()),
        static_cast<int>(m_byodState.load()), m_bShareAudioEnable.load(), m_hardAudioEnable.load(), info.channelId);
  }
  if (own <= 0 || talkId != own || info.channelId != 1 || type != audio::NetStreamType::Rtp) return;
  if (m_bShareAudioEnable && m_byodState == ByodStateOn && !m_hardAudioEnable) return;
  if (!m_bMarkerSent.exchange(true)) {
    m_logger->Info("OnSendAudioNetData SendData talkid:{} marker", talkId);
    return;
  }
  const int channel = m_channelType == ChannelRpc ? m_audioMicChannelId.load() : m_audioChannelId.load();
  if (channel <= 0 || !m_castTransfer) return;
  try {
    m_castTransfer->SendData(channel, std::vector<int8_t>(data.begin(), data.end()));
  } catch (...) {
  }
  if (Thinned(count, 1000)) {
    m_logger->Info("OnSendAudioNetData SendData talkid:{} current talkid {} type {} size: {} count {} ", talkId, own,
                   static_cast<int>(type), data.size(), count);
  }
}

void ByodSession::OnRecvChannelData(int channelId, const std::vector<int8_t>& data) {
  if (channelId <= 0) return;
  try {
    if (const int talkId = m_videoTalkId; channelId == m_videoChannelId && talkId > 0 && m_video) {
      const uint64_t count = ++m_recvVideoCount;
      if (Thinned(count, 10000)) {
        m_logger->Info("recv video data channelId:{} size: {} count {}", channelId, data.size(), count);
      }
      m_video->PushVideoNetData(talkId, video::VideoType::Video,
                                std::vector<unsigned char>(data.begin(), data.end()), video::NetStreamType::Data);
    }
    if (const int talkId = m_audioTalkId; channelId == m_audioMicChannelId && talkId > 0 && m_audio) {
      const uint64_t count = ++m_recvAudioCount;
      if (Thinned(count, 10000)) {
        m_logger->Info("recv audio data channelId:{} size: {} count {}", channelId, data.size(), count);
      }
      m_audio->RecvAudioNetData(talkId, std::vector<uint8_t>(data.begin(), data.end()), audio::NetStreamType::Rtp,
                                audio::AudioRtpExtendInfo{});
    }
  } catch (...) {
    if (Thinned(++m_directFailures, 500)) m_logger->Warn("received media of channel {} not taken", channelId);
  }
}

void ByodSession::OnRecvStpFrame(int channelId, const cast_transfer::StpFrame& frame) {
  // Only this session's own video: every channel's frames reach every session.
  const int talkId = m_videoTalkId;
  if (channelId <= 0 || channelId != m_videoChannelId || talkId <= 0 || !m_video) return;
  video::StpFrame copy;
  copy.data.assign(frame.data.begin(), frame.data.end());
  copy.width = frame.width;
  copy.height = frame.height;
  copy.vid = frame.vid;
  copy.count = frame.count;
  copy.codec = EncodeType(frame.codec);
  copy.spliceData.assign(frame.spliceData.begin(), frame.spliceData.end());
  copy.timestamp = frame.timestamp;
  const uint64_t count = ++m_recvVideoCount;
  if (Thinned(count, 300)) {
    m_logger->Info(
        "recv channel stp frame  channelId:{} frame width {} height {} count {} data size {} splice data {} vid {} "
        "timestamp {} count {}",
        channelId, frame.width, frame.height, frame.count, frame.data.size(), frame.spliceData.size(), frame.vid,
        frame.timestamp, count);
  }
  try {
    m_video->RecvVideoStpFrame(talkId, video::VideoType::Video, copy);
  } catch (...) {
  }
}

// Only for this session's decoder: every decoder's requests reach every
// session.
void ByodSession::OnRequestKeyFrame(int talkId, video::VideoType type) {
  const int own = m_videoTalkId;
  if (own <= 0 || talkId != own) return;
  m_logger->Info("OnRequestKeyFrame talkid:{} type: {}", own, static_cast<int>(type));
  if (m_castTransfer && m_videoChannelId > 0) m_castTransfer->RequestKeyFrame(m_videoChannelId);
}

void ByodSession::OnCameraInfoChanged(const CameraInfo& info) {
  const CameraInfo old = m_camInfo;
  m_logger->Info(
      "OnCameraInfoChanged talkid:{} width {} height {} state {} format {} old width {} height {} state {} format {} "
      "byod state {}",
      m_videoTalkId.load(), info.width, info.height, info.state, info.format, old.width, old.height, old.state,
      old.format, static_cast<int>(m_byodState.load()));
  m_camInfo = info;
  ByodStatusInfo copy = m_status;
  if (info.state == 1) {
    if (old.state == 1 && !m_status.cameraMute) {
      if (info.width != old.width || info.height != old.height || info.format != old.format) {
        copy.cameraMute = false;
        PutWaitingFrame(copy);
        OpenByodCamera();
      }
    } else {
      copy.cameraMute = false;
      if (m_status.cameraMute) {
        ControlByodVideo(copy);
      } else {
        OpenByodVideo();
      }
      PutWaitingFrame(copy);
    }
  } else if (info.state == 2 && old.state != 2) {
    copy.cameraMute = true;
    ControlByodVideo(copy);
  }
  m_status = copy;
  onByodStatusChanged(m_clientHandle, m_status);
}

void ByodSession::PutWaitingFrame(const ByodStatusInfo& status) {
  if (m_byodState != ByodStateOn || !m_video || !m_driver) return;
  const int width = m_camInfo.width;
  const int height = m_camInfo.height;
  if (width <= 0 || width > 1280 || height <= 0 || height > 720) {
    m_logger->Info("PutWaitingFrame fail talkid:{} width: {} height: {}", m_videoTalkId.load(), width, height);
    return;
  }
  video::VideoFrame frame;
  try {
    frame = m_video->AllocVideoFrame(video::PixelFormat::I420, width, height);
  } catch (const std::exception& e) {
    m_logger->Warn("PutWaitingFrame no frame talkid:{} error {}", m_videoTalkId.load(), What(e));
    return;
  }
  m_logger->Info("PutWaitingFrame talkid:{} frameid: {}", m_videoTalkId.load(), frame.frameId);
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  // Each plane must hold its rows at its stride before anything is written.
  const bool writable =
      frame.planes.size() >= 3 && frame.planes[0].data != 0 && frame.planes[1].data != 0 &&
      frame.planes[2].data != 0 && frame.planes[0].stride >= width && frame.planes[1].stride >= chromaWidth &&
      frame.planes[2].stride >= chromaWidth &&
      static_cast<long long>(frame.planes[0].len) >= static_cast<long long>(frame.planes[0].stride) * height &&
      static_cast<long long>(frame.planes[1].len) >= static_cast<long long>(frame.planes[1].stride) * chromaHeight &&
      static_cast<long long>(frame.planes[2].len) >= static_cast<long long>(frame.planes[2].stride) * chromaHeight;
  m_video->AddFrameReference(frame.frameId, video::UserSource::Unknown);
  if (!writable) {
    m_logger->Warn("PutWaitingFrame talkid:{} frame {} planes do not hold {}x{}", m_videoTalkId.load(), frame.frameId,
                   width, height);
    m_video->ReleaseFrameReference(frame.frameId, video::UserSource::Unknown);
    return;
  }
  auto* y = reinterpret_cast<uint8_t*>(frame.planes[0].data);
  auto* u = reinterpret_cast<uint8_t*>(frame.planes[1].data);
  auto* v = reinterpret_cast<uint8_t*>(frame.planes[2].data);
  const std::vector<uint8_t>* picture = nullptr;
  if (status.cameraMute && width == 1280 && height == 720 && !m_mutePic720.empty()) picture = &m_mutePic720;
  if (status.cameraMute && width == 640 && height == 360 && !m_mutePic360.empty()) picture = &m_mutePic360;
  if (picture) {
    const uint8_t* py = picture->data();
    const uint8_t* pu = py + static_cast<std::size_t>(width) * height;
    const uint8_t* pv = pu + static_cast<std::size_t>(width) * height / 4;
    libyuv::I420Copy(py, width, pu, width / 2, pv, width / 2, y, frame.planes[0].stride, u, frame.planes[1].stride, v,
                     frame.planes[2].stride, width, height);
  } else {
    libyuv::I420Rect(y, frame.planes[0].stride, u, frame.planes[1].stride, v, frame.planes[2].stride, 0, 0, width,
                     height, 0, 128, 128);
  }
  try {
    m_driver->PutVideoFrame(frame);
  } catch (const std::exception& e) {
    m_video->ReleaseFrameReference(frame.frameId, video::UserSource::Unknown);
    m_logger->Warn("PutWaitingFrame PutVideoFrame failed: {}", What(e));
  }
}

void ByodSession::ReadMutePic() {
  base::filesystem::Path folder = base::filesystem::Path::GetProgramPath().GetParentPath().GetParentPath();
  folder.Append("Resources/theme/default/draw/VideoMute");
  ReadMutePic(folder.GetUtf8String());
}

void ByodSession::ReadMutePic(const std::string& folder) {
  struct Picture {
    const char* name;
    std::size_t size;
    std::vector<uint8_t>* buffer;
    const char* line;
  };
  const Picture pictures[] = {{"720.yuv", 1280u * 720u * 3u / 2u, &m_mutePic720, "ReadMutePic sucess talkid:{} 720p: {}"},
                              {"360.yuv", 640u * 360u * 3u / 2u, &m_mutePic360, "ReadMutePic sucess talkid:{} 360p: {}"}};
  for (const auto& picture : pictures) {
    const std::string path = folder + "/" + picture.name;
    m_logger->Info("ReadMutePic talkid:{} 720p: {}", m_videoTalkId.load(), path);
    if (!picture.buffer->empty()) continue;
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;
    std::vector<uint8_t> bytes(picture.size);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::size_t>(file.gcount()) != picture.size) continue;
    *picture.buffer = std::move(bytes);
    m_logger->Info(fmt::runtime(picture.line), m_videoTalkId.load(), path);
  }
}

}  // namespace marl::byod
