/*
 * Runs a talk over one engine in one of two modes, chosen when StartSession reads m_multiEncoding.
 * In the single-stream mode it creates a sender and a receiver, starts the receive thread and
 * connects the stream signals, which send outgoing packets through EmitPacket. In the
 * multi-encoding mode it creates only the engine, and CreateEncoder adds one sender per stream
 * type. Both modes set started last and are undone by ReleaseAll, on failure as well as on stop.
 */
#include "marl/audio/p2p_session.h"

#include <exception>

namespace marl::business::talk::media::audio {

namespace {

constexpr int kP2pEngineMode = 1;
constexpr const char* kP2pTag = "marl.audio.p2p";

}  // namespace

// PairSession formats the count, start and stop texts at run time, so the compiler does not check
// their placeholders. A changed text must still fit the arguments passed there: the talk id, and
// for the count line also the packet count.
P2PSession::P2PSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType)
    : PairSession(talkId, std::move(factory), engineType, kP2pTag,
                  Texts{"Tvs Audio Net Recv", kP2pTag, "talkId[{}] P2PSession recv audio data count [{}]",
                        "start p2p net recv thread [{}]", "stop p2p net recv thread [{}] begin"}) {
  m_logger->Info("talkId[{}] type[{}] P2PSession create", talkId, engineType);
}

// No weak pointer to this object can be locked any more at this point, so signal handlers that
// still fire return without touching it.
P2PSession::~P2PSession() {
  m_logger->Info("talkId[{}] P2PSession release", m_talkId);
  StopInDestructor();
}

// The local SSRC comes from the stored stream info, so UpdateAudioStreamInfo has to run first for
// its generated id to be used here.
void P2PSession::StartSession() {
  const int localSsrc = GetLocalSsrc();
  if (m_multiEncoding.load()) {
    m_logger->Info("talkId[{}] Session start, direction[{}]", m_talkId, static_cast<int>(GetDirection()));
    if (started.load()) {
      m_logger->Warn("talkId[{}] Session already start", m_talkId);
      ThrowRestart();
    }
    // Engine type 1 makes UpdateDirection pass the direction to the engine instead of holding
    // single streams.
    m_engineType = 1;
    try {
      CreateEngine(localSsrc, kP2pEngineMode);
    } catch (...) {
      ReleaseAll();
      throw;
    }
    m_logger->Info("talkId[{}] Session start", m_talkId);
    started = true;
    return;
  }
  if (started.load()) {
    m_logger->Warn("talkId[{}] P2PSession already start", m_talkId);
    ThrowRestart();
  }
  ReadEngineType();
  try {
    CreateEngine(localSsrc, kP2pEngineMode);
    AudioCodecFactory::AudioSenderConfig sender;
    // Sender and receiver get the same id as SSRC and as user id. With a local SSRC of 1234,
    // GetUserIdBySsrc(1234) therefore returns 1234.
    sender.ssrc = localSsrc;
    sender.userId = localSsrc;
    sender.mediaKind = 1;
    AudioCodecFactory::AudioReceiverConfig receiver;
    receiver.ssrc = localSsrc;
    receiver.userId = localSsrc;
    receiver.mediaKind = 1;
    auto [tx, rx] = m_factory->CreateAudioTxRx(m_talkId, sender, receiver);
    // Both results are stored before they are checked, so that if only one was created, ReleaseAll
    // in the catch block still finds and stops it.
    m_tx.store(tx);
    m_rx.store(rx);
    if (!tx || !rx) Throw("p2p audio coder create failed", kStreamCreateFailedCode);
    tx->SetType(0);
    tx->SetChannelId(0);
    tx->SetSsrcId(localSsrc);
    tx->SetUserId(localSsrc);
    rx->SetType(0);
    rx->SetChannelId(0);
    rx->SetSsrcId(localSsrc);
    rx->SetUserId(localSsrc);
    m_logger->Info("talkId[{}] P2PSession start", m_talkId);
    // The receiver has its ids before this call, because from here on the new thread may hand it
    // packets. RecvAudioNetData looks only at the queue and does not wait for started.
    StartReceiveThread();
    ConnectSignal();
    started = true;
  } catch (...) {
    ReleaseAll();
    throw;
  }
}

// The handlers capture the session weakly. A strong capture would close a cycle, since the session
// owns the streams whose signals hold the handlers, and the destructor would not run. The channel
// and user ids of the packets are ignored here and an empty extend info is sent.
void P2PSession::ConnectSignal() {
  std::weak_ptr<P2PSession> weak = weak_from_this();
  auto tx = GetTx();
  if (tx) {
    m_connections.emplace_back(tx->onRtpData.Connect([weak](void* data, int length, int, int) {
      auto self = weak.lock();
      if (!self) return;
      self->CountSent(kP2pTag, "talkId[{}] P2PSession send audio data count [{}]");
      self->EmitPacket(data, length, marl::audio::NetStreamType::Rtp, {});
    }));
    m_connections.emplace_back(tx->onRtcpData.Connect([weak](void* data, int length, int, int) {
      if (auto self = weak.lock()) self->EmitPacket(data, length, marl::audio::NetStreamType::Rtcp, {});
    }));
    m_connections.emplace_back(tx->onRecordData.Connect([weak](const marl::audio::RecordDataInfo& record) {
      if (auto self = weak.lock()) self->onRecordData(record);
    }));
  }
  ConnectRxSignals(true);
}

// Unlike the handlers of the single stream, the RTP handler passes the channel and user id on in
// the extend info, which tells the packets of several senders apart. RTCP packets still go out
// with an empty one.
void P2PSession::ConnectSendSignal(const std::shared_ptr<AudioTx>& tx) {
  std::weak_ptr<P2PSession> weak = weak_from_this();
  Connections connections;
  connections.emplace_back(tx->onRtpData.Connect([weak](void* data, int length, int channelId, int userId) {
    auto self = weak.lock();
    if (!self) return;
    self->CountSent(kP2pTag, "talkId[{}] Session send audio data count [{}]");
    marl::audio::AudioRtpExtendInfo info;
    info.userId = userId;
    info.channelId = channelId;
    self->EmitPacket(data, length, marl::audio::NetStreamType::Rtp, info);
  }));
  connections.emplace_back(tx->onRtcpData.Connect([weak](void* data, int length, int, int) {
    if (auto self = weak.lock()) self->EmitPacket(data, length, marl::audio::NetStreamType::Rtcp, {});
  }));
  // The signals are connected before the lock is taken, so the mutex covers only the map update.
  // Keying the connections by sender keeps each group together until ReleaseAll swaps the whole
  // map out.
  std::lock_guard<std::mutex> lock(m_sendersMutex);
  auto& list = m_sendConnections[tx];
  for (auto& connection : connections) list.push_back(std::move(connection));
}

// Keeps at most one sender per stream type: a repeated type is logged and leaves the existing
// sender and its channel unchanged. Each sender gets a freshly generated SSRC rather than the
// session's local one.
void P2PSession::CreateEncoder(const marl::audio::CodecStreamType& type, int channelId) {
  if (GetSender(type)) {
    m_logger->Warn("type[{}] audioTx already exist", static_cast<int>(type));
    return;
  }
  const int ssrc = GenerateSsrc();
  AudioCodecFactory::AudioSenderConfig config;
  config.ssrc = ssrc;
  config.userId = ssrc;
  config.mediaKind = static_cast<int>(type);
  auto tx = m_factory->CreateAudioTx(m_talkId, config);
  if (!tx) Throw("meeting audio encoder create failed", kStreamCreateFailedCode);
  tx->SetType(static_cast<int>(type));
  tx->SetChannelId(channelId);
  tx->SetSsrcId(ssrc);
  // Connected before it is published in m_senders, so a sender obtained through GetSender already
  // has its packet handlers.
  ConnectSendSignal(tx);
  std::lock_guard<std::mutex> lock(m_sendersMutex);
  m_senders[static_cast<int>(type)] = tx;
}

std::shared_ptr<AudioTx> P2PSession::GetSender(int type) {
  std::lock_guard<std::mutex> lock(m_sendersMutex);
  auto found = m_senders.find(type);
  return found == m_senders.end() ? nullptr : found->second;
}

// ReleaseAll clears started, so a second stop ends in the same error as a stop before the start.
void P2PSession::StopSession() {
  if (!started.load()) {
    m_logger->Warn("talkId[{}] P2PSession stop error [{}]", m_talkId, false);
    ThrowStopBeforeStart();
  }
  m_logger->Info("talkId[{}] P2PSession stop begin", m_talkId);
  ReleaseAll();
  m_logger->Info("stop tvs net recv thread [{}] end", m_talkId);
  m_logger->Info("talkId[{}] P2PSession stop end", m_talkId);
}

// The caller's SSRC is replaced by a generated one and appears only in the log, as id_1; id_2 is
// the value that is stored.
void P2PSession::UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) {
  auto copy = info;
  copy.rtpSsrcId = GenerateSsrc();
  StoreStreamInfo(copy);
  m_logger->Info("talkId[{}] UpdateAudioStreamInfo id_1 = [{}], id_2 = [{}]", m_talkId, info.rtpSsrcId,
                 copy.rtpSsrcId);
}

// The direction is stored in either case. With engine type 1 it goes to the engine, if there is
// one; otherwise the streams are held one by one. Passing false means that directions 0 and 1 hold
// both sides, 2 holds only sending and 3 releases both.
void P2PSession::UpdateDirection(const marl::audio::MediaDirection& direction) {
  m_logger->Info("talkId[{}] P2PSession udpate direction [{}]", m_talkId, static_cast<int>(direction));
  StoreDirection(direction);
  if (m_engineType.load() == 1) {
    if (auto engine = GetEngine()) engine->UpdateDirection(direction);
    return;
  }
  HoldByDirection(static_cast<int>(direction), false);
}

marl::audio::Stats P2PSession::GetStats() { return StreamStats(GetTx()); }

std::vector<marl::audio::RecvReportInfo> P2PSession::GetRecvReport() {
  Throw("tvs session get recv report not support.", kNotSupportedCode);
}

std::vector<marl::audio::SendReportInfo> P2PSession::GetSendReport() {
  Throw("tvs session get send report not support.", kNotSupportedCode);
}

// Looks only at the single pair, sender first, and not at the senders made by CreateEncoder.
// Returns -1 when neither matches.
int P2PSession::GetUserIdBySsrc(int ssrc) {
  if (auto tx = GetTx(); tx && tx->GetSsrcId() == ssrc) return tx->GetUserId();
  if (auto rx = GetRx(); rx && rx->GetSsrcId() == ssrc) return rx->GetUserId();
  return -1;
}

void P2PSession::UpdateCodecInfo(const marl::audio::AudioStreamInfo& info, const marl::audio::CodecType& type) {
  m_logger->Info("talkId[{}] update codec info [{}]", m_talkId, static_cast<int>(type));
  auto copy = info;
  // Keeps the SSRC already in use. If the stored id is 1234 and the new info carries 5, the stored
  // info takes the new codecs but stays at 1234, matching the running streams.
  copy.rtpSsrcId = StreamInfo().rtpSsrcId;
  StoreStreamInfo(copy);
  if (type == 0) {
    if (auto tx = GetTx()) tx->UpdateCodecInfo(info.localCodec);
  } else if (type == 1) {
    if (auto rx = GetRx()) rx->UpdateCodecInfo(info.remoteCodec);
  }
}

void P2PSession::StartEngineDump(const std::string& path) {
  m_logger->Info("p2pSession [{}] start engine dump [{}]", m_talkId, path);
  Session::StartEngineDump(path);
}

void P2PSession::StopEngineDump() {
  m_logger->Info("p2pSession [{}] stop engine dump ", m_talkId);
  Session::StopEngineDump();
}

// The flag is read only by StartSession, so a change during a running session takes effect at the
// next start.
void P2PSession::EnableP2pMultiEncoding(bool enable) {
  m_logger->Info("EnableP2pMultiEncoding: {}", enable);
  m_multiEncoding = enable;
}

}  // namespace marl::business::talk::media::audio
