#include "marl/audio/audio_rx.h"

#include <chrono>
#include <exception>

#include "marl/base/threading/fiber.h"

namespace marl::business::talk::media::audio {

namespace {

using marl::business::talk::media::audio_engine::DataType;

}  // namespace

AudioRx::AudioRx(uint32_t rxId, std::shared_ptr<AudioEngine> engine)
    : m_engine(std::move(engine)), m_rxId(rxId), m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.rx")) {}

AudioRx::~AudioRx() {
  try {
    m_logger->Info("audioRx release: rxId = [{}], userId = [{}], channelId = [{}]", m_rxId, m_state.userId.load(),
                   m_state.channelId.load());
    m_connections.clear();
  } catch (const std::exception& error) {
    m_logger->Warn("audioRx release failed: rxId = [{}], {}", m_rxId, error.what());
  } catch (...) {
    m_logger->Warn("audioRx release failed: rxId = [{}]", m_rxId);
  }
}

void AudioRx::SetChannelId(int channelId) {
  m_logger->Info("AudioRx set channel id = [{}], userId = [{}], rxId = [{}]", channelId, m_state.userId.load(), m_rxId);
  m_state.channelId = channelId;
}

void AudioRx::SetSsrcId(int ssrc) {
  m_logger->Info("AudioRx set ssrcId = [{}], rxId = [{}]", ssrc, m_rxId);
  m_state.ssrcId = ssrc;
}

void AudioRx::SetUserId(int userId) {
  m_logger->Info("AudioRx set userId = [{}], rxId = [{}]", userId, m_rxId);
  m_state.userId = userId;
}

void AudioRx::RecvRtpData(const uint8_t* data, int length) {
  if (m_engine) m_engine->ReceivePacket(static_cast<int>(m_rxId), data, length, DataType::kRtp);
}

void AudioRx::RecvRtcpData(const uint8_t* data, int length) {
  if (m_engine) m_engine->ReceivePacket(static_cast<int>(m_rxId), data, length, DataType::kRtcp);
}

void AudioRx::SignalConnect() {
  if (!m_engine) return;
  std::weak_ptr<AudioRx> weak = weak_from_this();
  const int rxId = static_cast<int>(m_rxId);
  auto logic = marl::base::threading::Fiber::GetLogicExecutorNoexcept();
  if (logic) {
    m_connections.emplace_back(m_engine->onCodecDead.Connect(
        [weak, rxId](int channel) {
          if (channel != rxId) return;
          if (auto self = weak.lock()) self->Hold(true);
        },
        logic, "audioEngine.onCodecDead"));
  }
  m_connections.emplace_back(m_engine->onRecordData.Connect([weak](const marl::audio::RecordDataInfo& info) {
    auto self = weak.lock();
    if (!self) return;
    if (auto copy = self->m_state.Rewrite(info)) self->onRecordData(*copy);
  }));
  if (logic) {
    m_connections.emplace_back(m_engine->onBroken.Connect(
        [weak, rxId](int channel) {
          if (channel != rxId) return;
          if (auto self = weak.lock()) self->onBroken();
        },
        logic, "audioEngine.onBroken"));
    m_connections.emplace_back(m_engine->onResume.Connect(
        [weak, rxId](int channel) {
          if (channel != rxId) return;
          if (auto self = weak.lock()) self->onResume();
        },
        logic, "audioEngine.onResume"));
  }
}

void AudioRx::Stop() {
  m_logger->Info("audioRx stop: rxId = [{}], userId = [{}], channelId = [{}]", m_rxId, m_state.userId.load(),
                 m_state.channelId.load());
  if (m_engine) m_engine->StopReceiver(static_cast<int>(m_rxId));
}


void AudioRx::SetVolume(int volume) {
  m_logger->Info("AudioRx set volume = [{}], channel_id = [{}], userId = [{}], old volume = [{}]", volume,
                 m_state.channelId.load(), m_state.userId.load(), m_volume.load());
  m_volume = volume;
  if (m_engine) m_engine->SetReceiverVolume(static_cast<int>(m_rxId), volume);
  onVolumeChanged(static_cast<uint32_t>(m_state.userId.load()), m_state.channelId.load(), volume);
}

marl::audio::Stats AudioRx::GetReceiveStatistics() {
  marl::audio::Stats stats =
      m_engine ? m_engine->GetReceiveStatistics(static_cast<int>(m_rxId)) : AudioEngine::DefaultStats();
  stats.receive.valid = true;
  return stats;
}

marl::audio::RecvReportInfo AudioRx::GetRecvReport() {
  marl::audio::RecvReportInfo report =
      m_engine ? m_engine->GetRecvReport(static_cast<int>(m_rxId)) : AudioEngine::DefaultRecvReport();
  report.rtpChanInfo.ssrc = m_state.userId.load();
  return report;
}

std::pair<int, int> AudioRx::GetJitterBufferInfo() {
  return m_engine ? m_engine->GetJitterBufferInfo(static_cast<int>(m_rxId)) : std::pair<int, int>{0, 0};
}

void AudioRx::UpdateCodecInfo(const marl::audio::AudioCodec& codec) {
  if (m_engine) m_engine->UpdateReceiverCodecInfo(static_cast<int>(m_rxId), codec);
}

void AudioRx::UpdateMediaTimeStamp(int value) {
  if (m_engine) m_engine->UpdateMediaTimeStamp(static_cast<int>(m_rxId), value);
}

std::pair<int, int> AudioRx::GetMediaTimeStamp(int a, int b) {
  return m_engine ? m_engine->GetMediaTimeStamp(static_cast<int>(m_rxId), a, b) : std::pair<int, int>{0, 0};
}

}  // namespace marl::business::talk::media::audio

namespace marl::business::talk::media::audio {

void AudioRx::Hold(bool hold) {
  bool old = false;
  m_state.SwitchHold(hold, old, [&] {
    if (m_engine) m_engine->HoldReceiver(static_cast<int>(m_rxId), hold);
  });
  m_logger->Info("AudioRx hold = [{}], old = [{}], userId = [{}], rxId = [{}] ", hold, old, m_state.userId.load(),
                 m_rxId);
}

}  // namespace marl::business::talk::media::audio
