#include "marl/audio/rtsp_session.h"

#include <atomic>

#include "marl/audio/session.h"
#include "marl/audio/ssrc_generator.h"
#include "marl/base/exception/marl_exception.h"

namespace marl::business::talk::media::audio {

namespace {

using marl::business::talk::media::audio_engine::AudioEngineParam;

// Shared by every RTSP stream; they only thin the log.
std::atomic<uint64_t> g_rtpCount{0};
std::atomic<uint64_t> g_rtcpCount{0};

}  // namespace

RtspSession::RtspSession(int talkId, int userId, marl::audio::RtspStreamType streamType,
                         std::shared_ptr<AudioCodecFactory> factory, std::shared_ptr<AudioEngineManager> engineManager,
                         int sendKey, std::function<int()> drawKey)
    : m_talkId(talkId),
      m_userId(userId),
      m_ssrc(SsrcGenerator::Next()),
      m_streamType(streamType),
      m_factory(std::move(factory)),
      m_engineManager(std::move(engineManager)),
      m_sendKey(sendKey),
      m_drawKey(std::move(drawKey)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.rtsp_session")) {}

RtspSession::~RtspSession() {
  try {
    Stop();
  } catch (...) {
  }
}

void RtspSession::SetSenderConfig(const AudioCodecFactory::AudioSenderConfig& config,
                                  const marl::audio::AudioStreamInfo& info) {
  m_senderConfig = config;
  m_streamInfo = info;
  m_receiveStreamInfo = info;
}

void RtspSession::Start() {
  auto engine = m_engineManager ? m_engineManager->CreateEngine(m_sendKey) : nullptr;
  bool running = false;
  if (engine) {
    AudioEngineParam param;
    param.talkId = m_sendKey;
    param.localSsrc = m_ssrc;
    param.engineMode = 1;
    param.streamInfo = m_streamInfo;
    engine->SetEngineParam(param);
    running = engine->EngineInit();
  }
  m_sendEngine = engine;
  if (running) m_tx = m_factory->CreateAudioTx(m_sendKey, m_senderConfig);
  if (!running || !m_tx) {
    Stop();
    throw marl::base::exception::MarlException("audio engine create failed", kStreamCreateFailedCode);
  }
  m_tx->SetType(0);
  m_tx->SetChannelId(0);
  m_tx->SetSsrcId(m_ssrc);
  m_tx->SetUserId(m_userId);
  ConnectAudioTxSignal(m_tx);
}

void RtspSession::ConnectAudioTxSignal(const std::shared_ptr<AudioTx>& tx) {
  std::weak_ptr<RtspSession> weak = weak_from_this();
  m_connections.emplace_back(tx->onRtpData.Connect([weak](void* data, int length, int, int) {
    if (auto self = weak.lock()) self->Relay(data, length, marl::audio::NetStreamType::Rtp);
  }));
  m_connections.emplace_back(tx->onRtcpData.Connect([weak](void* data, int length, int, int) {
    if (auto self = weak.lock()) self->Relay(data, length, marl::audio::NetStreamType::Rtcp);
  }));
}

void RtspSession::Relay(void* data, int length, marl::audio::NetStreamType type) {
  marl::audio::RtspAudioInfo info;
  info.talkId = m_talkId;
  info.bytes = static_cast<const uint8_t*>(data);
  info.length = length;
  info.userId = m_userId;
  info.streamType = m_streamType;
  const bool rtp = type == marl::audio::NetStreamType::Rtp;
  auto& counter = rtp ? g_rtpCount : g_rtcpCount;
  const uint64_t count = counter.fetch_add(1) + 1;
  if (count % 500 == 0) {
    counter.fetch_sub(500);
    if (rtp) {
      m_logger->Info("rtsp send rtp data count [{}] streamType [{}]", 500, static_cast<int>(m_streamType));
    } else {
      m_logger->Info("rtsp send rtcp data count [{}] streamType [{}]", 500, static_cast<int>(m_streamType));
    }
  }
  onRtspSendData(info, type, m_streamType);
}

void RtspSession::Stop() {
  m_connections.clear();
  if (auto tx = std::exchange(m_tx, nullptr)) tx->StopNetSendThread();
  if (std::exchange(m_sendEngine, nullptr) && m_engineManager) m_engineManager->ReleaseEngine(m_sendKey);
  m_rx.reset();
  if (std::exchange(m_receiveEngine, nullptr) && m_engineManager) m_engineManager->ReleaseEngine(m_receiveKey);
}

void RtspSession::PushAudioFrame(const marl::audio::AudioFrameData& frame) {
  if (!m_sendEngine) return;
  const int bytes = static_cast<int>(frame.data.size() * 2) & ~1;
  m_sendEngine->PutMicFrame(frame.channels, frame.sampleRate, frame.data.data(), bytes);
}

void RtspSession::PushMicFrame(const marl::audio::AudioFrameData& frame) {
  if (!m_sendEngine) return;
  const int bytes = static_cast<int>(frame.data.size() * 2) & ~1;
  m_sendEngine->PutSpkFrame(frame.channels, frame.sampleRate, frame.data.data(), bytes);
}

void RtspSession::PushRtpPacket(const std::vector<uint8_t>& bytes, marl::audio::NetStreamType type,
                                const marl::audio::AudioRtpExtendInfo& info, marl::audio::ChannelSessionType kind) {
  if (!m_receiveTried) {
    m_receiveTried = true;
    m_receiveKey = m_drawKey ? m_drawKey() : 0;
    auto engine = m_engineManager ? m_engineManager->CreateEngine(m_receiveKey) : nullptr;
    if (engine) {
      m_receiveEngine = engine;
      AudioEngineParam param;
      param.talkId = m_receiveKey;
      param.localSsrc = info.ssrc;
      param.engineMode = static_cast<int>(kind);
      param.streamInfo = m_receiveStreamInfo;
      engine->SetEngineParam(param);
      if (engine->EngineInit()) {
        AudioCodecFactory::AudioReceiverConfig config;
        config.ssrc = info.ssrc;
        config.userId = info.userId;
        config.receiveOption = info.syncMark;
        m_rx = m_factory->CreateAudioRx(m_receiveKey, config);
      }
      if (m_rx) {
        m_rx->SetType(0);
        m_rx->SetChannelId(0);
        m_rx->SetSsrcId(info.ssrc);
        m_rx->SetUserId(info.userId);
      }
    }
  }
  if (!m_rx) return;
  if (type == marl::audio::NetStreamType::Rtcp) {
    m_rx->RecvRtcpData(bytes.data(), static_cast<int>(bytes.size()));
  } else if (type == marl::audio::NetStreamType::Rtp) {
    m_rx->RecvRtpData(bytes.data(), static_cast<int>(bytes.size()));
  }
}

void RtspSession::ReEncode() {
  if (m_streamType != marl::audio::RtspStreamRemoteUser || !m_receiveEngine || !m_sendEngine) return;
  int rate = m_streamInfo.remoteCodec.sampleRate;
  if (rate < 8000 || rate > 48000) rate = 16000;
  std::vector<int16_t> buffer(static_cast<size_t>(m_pullSamples), 0);
  m_receiveEngine->GetPlayoutData(1, rate, buffer.data(), static_cast<int>(buffer.size() * 2));
  m_sendEngine->PutMicFrame(1, rate, buffer.data(), (rate / 100) * 2);
}

void RtspSession::SetLocalMicMute(bool mute) {
  m_localMicMute = mute;
  if (m_sendEngine && m_streamType == marl::audio::RtspStreamLocalMic) m_sendEngine->Mute(mute);
}

}  // namespace marl::business::talk::media::audio
