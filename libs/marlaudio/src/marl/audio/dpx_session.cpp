#include "marl/audio/dpx_session.h"

#include <exception>

namespace marl::business::talk::media::audio {

namespace {

constexpr int kMainKey = 1;
constexpr int kDpxEngineMode = 4;

}  // namespace

DpxSession::DpxSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType)
    : PairSession(talkId, std::move(factory), engineType, "marl.audio.DpxSession",
                  Texts{"dpx Audio Net Recv", "marl.audio.dpx", "talkId[{}] DpxSession, Audio data recv, count: {}.",
                        "start dpx net recv thread: [{}].", "stop dpx net recv thread: [{}]."}) {
  m_logger->Info("talkId[{}] type:{} DpxSession create.", talkId, engineType);
}

DpxSession::~DpxSession() {
  m_logger->Info("talkId[{}] DpxSession release.", m_talkId);
  StopInDestructor();
}

AudioCodecFactory::AudioSenderConfig DpxSession::SenderConfig() const {
  AudioCodecFactory::AudioSenderConfig config;
  config.ssrc = static_cast<int>(m_localId.load());
  config.userId = static_cast<int>(m_localId.load());
  config.mediaKind = 1;
  return config;
}

void DpxSession::StartSession() {
  if (started.load()) {
    m_logger->Warn("talkId[{}] DpxSession already start.", m_talkId);
    ThrowRestart();
  }
  ReadEngineType();
  const auto sender = SenderConfig();
  AudioCodecFactory::AudioReceiverConfig receiver;
  receiver.ssrc = sender.ssrc;
  receiver.userId = sender.userId;
  receiver.mediaKind = sender.mediaKind;
  try {
    CreateEngine(sender.ssrc, kDpxEngineMode);
    auto tx = m_factory->CreateAudioTx(m_talkId, sender);
    if (!tx) Throw("dpx audio Tx create failed", kStreamCreateFailedCode);
    {
      std::lock_guard<std::mutex> lock(m_sendersMutex);
      m_senders[kMainKey] = tx;
    }
    m_tx.store(tx);
    tx->SetType(1);
    tx->SetChannelId(1);
    tx->SetSsrcId(sender.ssrc);
    tx->SetUserId(sender.userId);
    ConnectTxSignal(tx);
    auto rx = m_factory->CreateAudioRx(m_talkId, receiver);
    if (!rx) Throw("dpx audio Rx create failed", kStreamCreateFailedCode);
    rx->SetType(1);
    rx->SetChannelId(1);
    rx->SetSsrcId(receiver.ssrc);
    rx->SetUserId(sender.userId);
    m_rx.store(rx);
    m_logger->Info("talkId[{}] DpxSession start.", m_talkId);
    StartReceiveThread();
    ConnectRxSignal();
    started = true;
  } catch (...) {
    // A session left not started holds no engine, stream or thread.
    ReleaseAll();
    throw;
  }
}

void DpxSession::ConnectTxSignal(const std::shared_ptr<AudioTx>& tx) {
  m_logger->Info("talkId[{}] DpxSession audioTx connect.", m_talkId);
  std::weak_ptr<DpxSession> weak = weak_from_this();
  Connections connections;
  connections.emplace_back(tx->onRtpData.Connect([weak](void* data, int length, int channelId, int) {
    auto self = weak.lock();
    if (!self) return;
    self->CountSent("marl.audio.dpx", "talkId[{}] DpxSession, Audio data send, count: {}.");
    marl::audio::AudioRtpExtendInfo info;
    info.channelId = channelId;
    self->EmitPacket(data, length, marl::audio::NetStreamType::Rtp, info);
  }));
  connections.emplace_back(tx->onRtcpData.Connect([weak](void* data, int length, int channelId, int) {
    auto self = weak.lock();
    if (!self) return;
    marl::audio::AudioRtpExtendInfo info;
    info.channelId = channelId;
    self->EmitPacket(data, length, marl::audio::NetStreamType::Rtcp, info);
  }));
  connections.emplace_back(tx->onRecordData.Connect([weak](const marl::audio::RecordDataInfo& record) {
    if (auto self = weak.lock()) self->onRecordData(record);
  }));
  std::lock_guard<std::mutex> lock(m_sendersMutex);
  auto& list = m_sendConnections[tx];
  for (auto& connection : connections) list.push_back(std::move(connection));
}

void DpxSession::UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) {
  StoreStreamInfo(info);
  const int id = GenerateSsrc();
  m_localId = static_cast<uint32_t>(id);
  m_logger->Info("talkId[{}] UpdateAudioStreamInfo id_1 = [{}], id_2 = [{}]", m_talkId, info.rtpSsrcId, id);
}

void DpxSession::UpdateDirection(const marl::audio::MediaDirection& direction) {
  m_logger->Info("talkId[{}] DpxSession udpate direction: [{}].", m_talkId, static_cast<int>(direction));
  StoreDirection(direction);
  if (m_engineType.load() == 1) {
    if (auto engine = GetEngine()) engine->UpdateDirection(direction);
    return;
  }
  HoldByDirection(static_cast<int>(direction), true);
}

void DpxSession::BeforeQueue() {
  auto rx = GetRx();
  if (rx && rx->IsHold()) rx->Hold(false);
}

void DpxSession::StopSession() {
  if (!started.load()) {
    m_logger->Warn("talkId[{}] DpxSession stop error, {}.", m_talkId, false);
    ThrowStopBeforeStart();
  }
  m_logger->Info("talkId[{}] dpx stop session", m_talkId);
  ReleaseAll();
}

marl::audio::Stats DpxSession::GetStats() {
  auto main = GetSender(kMainKey);
  if (!main) return AudioEngine::DefaultStats();
  return StreamStats(main);
}

std::vector<marl::audio::RecvReportInfo> DpxSession::GetRecvReport() {
  Throw("dpx session get recv report not support.", kNotSupportedCode);
}

std::vector<marl::audio::SendReportInfo> DpxSession::GetSendReport() {
  Throw("dpx session get send report not support.", kNotSupportedCode);
}

void DpxSession::SendDtmf(signed char digit) {
  if (auto main = GetSender(kMainKey)) main->SendDtmf(digit);
}

std::shared_ptr<AudioTx> DpxSession::GetSender(int type) {
  std::lock_guard<std::mutex> lock(m_sendersMutex);
  auto found = m_senders.find(type);
  return found == m_senders.end() ? nullptr : found->second;
}

void DpxSession::CreateEncoder(const marl::audio::CodecStreamType& type, int channelId) {
  if (GetSender(type)) {
    m_logger->Warn("type[{}] audioTx already exist", static_cast<int>(type));
    return;
  }
  auto config = SenderConfig();
  int ssrc = GenerateSsrc();
  while (static_cast<uint32_t>(ssrc) == m_localId.load()) ssrc = GenerateSsrc();
  config.ssrc = ssrc;
  config.userId = ssrc;
  config.mediaKind = static_cast<int>(type);
  auto tx = m_factory->CreateAudioTx(m_talkId, config);
  if (!tx) Throw("dpx audio Tx create failed", kStreamCreateFailedCode);
  tx->SetType(static_cast<int>(type));
  tx->SetChannelId(channelId);
  tx->SetSsrcId(ssrc);
  tx->SetUserId(ssrc);
  ConnectTxSignal(tx);
  std::lock_guard<std::mutex> lock(m_sendersMutex);
  m_senders[static_cast<int>(type)] = tx;
}

void DpxSession::DestroyEncoder(marl::audio::CodecStreamType type) {
  std::shared_ptr<AudioTx> tx;
  Connections connections;
  {
    std::lock_guard<std::mutex> lock(m_sendersMutex);
    auto found = m_senders.find(static_cast<int>(type));
    if (found == m_senders.end()) return;
    tx = found->second;
    m_senders.erase(found);
    auto conn = m_sendConnections.find(tx);
    if (conn != m_sendConnections.end()) {
      connections.swap(conn->second);
      m_sendConnections.erase(conn);
    }
  }
  connections.clear();
  tx->StopNetSendThread();
  if (m_tx.load() == tx) m_tx.store(nullptr);
}

int DpxSession::GetUserIdBySsrc(int ssrc) {
  if (auto main = GetSender(kMainKey); main && main->GetSsrcId() == ssrc) return main->GetUserId();
  if (auto rx = GetRx(); rx && rx->GetSsrcId() == ssrc) return rx->GetUserId();
  return -1;
}

void DpxSession::UpdateCodecInfo(const marl::audio::AudioStreamInfo&, const marl::audio::CodecType& type) {
  m_logger->Info("talkId[{}] update codec info [{}]", m_talkId, static_cast<int>(type));
}

void DpxSession::StartEngineDump(const std::string& path) {
  m_logger->Info("DpxSession [{}] start engine dump [{}]", m_talkId, path);
  Session::StartEngineDump(path);
}

void DpxSession::StopEngineDump() {
  m_logger->Info("DpxSession [{}] stop engine dump ", m_talkId);
  Session::StopEngineDump();
}

Session::FrameRules DpxSession::GetFrameRules() const {
  FrameRules rules;
  rules.mic = (1u << 1) | (1u << 3);
  return rules;
}

}  // namespace marl::business::talk::media::audio
