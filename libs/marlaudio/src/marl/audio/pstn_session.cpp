#include "marl/audio/pstn_session.h"

#include <algorithm>
#include <exception>

namespace marl::business::talk::media::audio {

namespace {

constexpr const char* kPstnTag = "marl.audio.pstn";

}  // namespace

PstnSession::PstnSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType)
    : PairSession(talkId, std::move(factory), engineType, kPstnTag,
                  Texts{"Pstn Audio Net Recv", kPstnTag, "talkId[{}] PstnSession, Audio data recv, count: {}.",
                        "start pstn net recv thread: [{}].", "stop pstn net recv thread: [{}]."}) {}

PstnSession::~PstnSession() {
  StopInDestructor();
}

void PstnSession::StartSession() {
  if (started.load()) {
    m_logger->Warn("talkId[{}] StartSession already start.", m_talkId);
    ThrowRestart();
  }
  ReadEngineType();
  const int localSsrc = StreamInfo().rtpSsrcId;
  try {
    CreateEngine(localSsrc, 1);
    AudioCodecFactory::AudioSenderConfig sender;
    sender.ssrc = localSsrc;
    sender.mediaKind = 1;
    AudioCodecFactory::AudioReceiverConfig receiver;
    receiver.ssrc = localSsrc;
    receiver.mediaKind = 1;
    auto [tx, rx] = m_factory->CreateAudioTxRx(m_talkId, sender, receiver);
    m_tx.store(tx);
    m_rx.store(rx);
    if (!rx || !tx) Throw("p2p audio decoder create failed", kStreamCreateFailedCode);
    tx->SetType(0);
    tx->SetChannelId(0);
    rx->SetChannelId(0);
    m_logger->Info("talkId[{}] PstnSession start.", m_talkId);
    StartReceiveThread();
    ConnectSignal();
    started = true;
  } catch (...) {
    ReleaseAll();
    throw;
  }
}

void PstnSession::ConnectSignal() {
  std::weak_ptr<PstnSession> weak = weak_from_this();
  if (auto tx = GetTx()) {
    m_connections.emplace_back(tx->onRtpData.Connect([weak](void* data, int length, int, int) {
      auto self = weak.lock();
      if (!self) return;
      self->CountSent(kPstnTag, "talkId[{}] PstnSession, Audio data send, count: {}.");
      self->EmitPacket(data, length, marl::audio::NetStreamType::Rtp, {});
    }));
  }
  ConnectRxSignals(false);
}

void PstnSession::StopSession() {
  if (!started.load()) {
    m_logger->Warn("talkId[{}] PstnSession stop error, {}.", m_talkId, false);
    ThrowStopBeforeStart();
  }
  m_logger->Info("talkId[{}] pstn stop session", m_talkId);
  ReleaseAll();
}

void PstnSession::UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) {
  auto copy = info;
  copy.rtpSsrcId = GenerateSsrc();
  StoreStreamInfo(copy);
  m_logger->Info("talkId[{}] UpdateAudioStreamInfo id_1 = [{}], id_2 = [{}]", m_talkId, info.rtpSsrcId,
                 copy.rtpSsrcId);
}

void PstnSession::UpdateDirection(const marl::audio::MediaDirection& direction) {
  m_logger->Info("talkId[{}] PstnSession udpate direction: [{}].", m_talkId, static_cast<int>(direction));
  StoreDirection(direction);
  HoldByDirection(static_cast<int>(direction), false);
}

int PstnSession::LossLevel(int codec, int lossRate) {
  const bool narrow = static_cast<unsigned>(codec) == 0u || static_cast<unsigned>(codec) == 1u;
  const int high = narrow ? 49 : 14;
  const int middle = narrow ? 45 : 10;
  const int low = narrow ? 40 : 5;
  if (lossRate > high) return 1;
  if (lossRate >= middle) return 2;
  if (lossRate >= low) return 3;
  return 4;
}

marl::audio::Stats PstnSession::GetStats() {
  marl::audio::Stats stats = AudioEngine::DefaultStats();
  if (auto tx = GetTx()) stats.send = tx->GetSendStatistics().send;
  if (auto rx = GetRx()) stats.receive = rx->GetReceiveStatistics().receive;
  stats.statisticsValue = std::min(LossLevel(stats.send.codec, stats.send.lossRate),
                                   LossLevel(stats.receive.codec, stats.receive.lossRate));
  return stats;
}

void PstnSession::StartEngineDump(const std::string& path) {
  m_logger->Info("PstnSession [{}] start engine dump [{}]", m_talkId, path);
  Session::StartEngineDump(path);
}

void PstnSession::StopEngineDump() {
  m_logger->Info("PstnSession [{}] stop engine dump ", m_talkId);
  Session::StopEngineDump();
}

}  // namespace marl::business::talk::media::audio
