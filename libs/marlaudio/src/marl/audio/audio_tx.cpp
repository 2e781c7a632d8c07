#include "marl/audio/audio_tx.h"

#include <chrono>
#include <exception>
#include <utility>

namespace marl::business::talk::media::audio {

namespace {

}  // namespace

AudioTx::AudioTx(uint32_t txId, std::shared_ptr<AudioEngine> engine)
    : m_txId(txId),
      m_engine(std::move(engine)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.tx")) {}

AudioTx::~AudioTx() {
  try {
    m_logger->Info("audioTx release: txId = [{}], userId = [{}], channelId = [{}]", m_txId, m_state.userId.load(),
                   m_state.channelId.load());
    m_connections.clear();
    StopNetSendThread();
  } catch (const std::exception& error) {
    m_logger->Warn("audioTx release failed: txId = [{}], {}", m_txId, error.what());
  } catch (...) {
    m_logger->Warn("audioTx release failed: txId = [{}]", m_txId);
  }
}

void AudioTx::SetChannelId(int channelId) {
  m_logger->Info("audioTx set channel id = [{}], userId = [{}], txId = [{}]", channelId, m_state.userId.load(), m_txId);
  m_state.channelId = channelId;
}

void AudioTx::SetSsrcId(int ssrc) {
  m_logger->Info("audioTx set ssrcId = [{}], txId = [{}]", ssrc, m_txId);
  m_state.ssrcId = ssrc;
}

void AudioTx::SetUserId(int userId) {
  m_logger->Info("audioTx set userId = [{}], txId = [{}]", userId, m_txId);
  m_state.userId = userId;
}

void AudioTx::StartNetSendThread() {
  m_logger->Info("AudioTx start net send thread: txId = [{}], userId = [{}], channelId = [{}]", m_txId,
                 m_state.userId.load(), m_state.channelId.load());
  std::weak_ptr<AudioTx> weak = weak_from_this();
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (auto old = m_queue.load()) old->Close();
  auto queue = std::make_shared<Queue>("audioTx send queue", kSendQueueCapacity, m_logger);
  m_queue.store(queue);
  // Packets still queued at Close go with the queue.
  m_thread.Start([weak, queue, logger = m_logger] {
    RunNetThread(weak, *queue, *logger, "AudioTx Audio Net Send", "marl.audio_net_sender", "audio net data send",
                 "audio net data send", [](AudioTx& self, const VexoNetData& packet) { self.Emit(packet); });
  });
}

void AudioTx::Emit(const VexoNetData& packet) {
  auto* data = const_cast<uint8_t*>(packet.data.data());
  const int length = static_cast<int>(packet.data.size());
  struct Emitting {
    explicit Emitting(const std::vector<uint8_t>& bytes) : previous(std::exchange(t_emitting, &bytes)) {}
    ~Emitting() { t_emitting = previous; }
    const std::vector<uint8_t>* previous;
  } emitting(packet.data);
  if (packet.type == DataType::kRtp) {
    onRtpData(data, length, m_state.channelId.load(), m_state.userId.load());
  } else if (packet.type == DataType::kRtcp) {
    onRtcpData(data, length, m_state.channelId.load(), m_state.userId.load());
  }
}

void AudioTx::StopNetSendThread() {
  m_logger->Info("AudioTx stop net send thread: txId = [{}], userId = [{}], channelId = [{}]", m_txId,
                 m_state.userId.load(), m_state.channelId.load());
  NetThread ending = [this] {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (auto queue = m_queue.load()) queue->Close();
    return m_thread.Take();
  }();
  ending.Stop();
}

void AudioTx::SignalConnect() {
  m_logger->Info("audioTx signal connect: txId = [{}], userId = [{}], channelId = [{}]", m_txId, m_state.userId.load(),
                 m_state.channelId.load());
  if (!m_engine) return;
  std::weak_ptr<AudioTx> weak = weak_from_this();
  const uint32_t txId = m_txId;
  m_connections.emplace_back(
      m_engine->onDataToSend.Connect([weak, txId](int channel, const uint8_t* data, int length, DataType type) {
        if (channel != static_cast<int>(txId)) return;
        if (auto self = weak.lock()) self->OnDataToSend(channel, data, length, type);
      }));
  m_connections.emplace_back(m_engine->onRecordData.Connect([weak](const marl::audio::RecordDataInfo& info) {
    auto self = weak.lock();
    if (!self) return;
    if (auto copy = self->m_state.Rewrite(info)) self->onRecordData(*copy);
  }));
}

void AudioTx::OnDataToSend(int /*channel*/, const uint8_t* data, int length, DataType type) {
  auto queue = m_queue.load();
  if (!queue) return;
  try {
    if (data == nullptr || length < 0 || static_cast<std::size_t>(length) > kMaxNetPacketBytes) {
      queue->NoteDrop();
      return;
    }
    auto packet = std::make_shared<VexoNetData>();
    packet->data.assign(data, data + length);
    packet->type = type;
    queue->Push(std::move(packet));
  } catch (const std::exception& error) {
    m_logger->Warn("on net data to send [{}]", error.what());
  }
}

void AudioTx::Stop() {
  m_logger->Info("audioTx stop: txId = [{}], userId = [{}], channelId = [{}]", m_txId, m_state.userId.load(),
                 m_state.channelId.load());
  if (m_engine) m_engine->StopSender(static_cast<int>(m_txId));
}


void AudioTx::SetVad(int onOff) {
  m_logger->Info("audioTx set vad onOff= [{}], txId = [{}]", onOff, m_txId);
  if (m_engine) m_engine->SetSenderVad(static_cast<int>(m_txId), onOff);
}

void AudioTx::UpdateFec(int a, int b, int c) {
  if (m_engine) m_engine->UpdateSenderFec(static_cast<int>(m_txId), a, b, c);
}

void AudioTx::SendDtmf(int value) {
  if (m_engine) m_engine->SendDtmf(static_cast<int>(m_txId), value);
}

marl::audio::Stats AudioTx::GetSendStatistics() {
  marl::audio::Stats stats = m_engine ? m_engine->GetSendStatistics(static_cast<int>(m_txId)) : AudioEngine::DefaultStats();
  stats.send.valid = true;
  return stats;
}

marl::audio::SendReportInfo AudioTx::GetSendReport() {
  marl::audio::SendReportInfo report =
      m_engine ? m_engine->GetSendReport(static_cast<int>(m_txId)) : AudioEngine::DefaultSendReport();
  report.rtpChanInfo.ssrc = m_state.userId.load();
  return report;
}

void AudioTx::UpdateCodecInfo(const marl::audio::AudioCodec& codec) {
  if (m_engine) m_engine->UpdateSenderCodecInfo(static_cast<int>(m_txId), codec);
}

}  // namespace marl::business::talk::media::audio

namespace marl::business::talk::media::audio {

void AudioTx::Hold(bool hold) {
  bool old = false;
  m_state.SwitchHold(hold, old, [&] {
    if (m_engine) m_engine->HoldSender(static_cast<int>(m_txId), hold);
  });
  m_logger->Info("audioTx hold = [{}], old = [{}], userId = [{}], txId = [{}] ", hold, old, m_state.userId.load(),
                 m_txId);
}

}  // namespace marl::business::talk::media::audio
