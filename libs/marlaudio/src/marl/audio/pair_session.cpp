/*
 * Holds what sessions with one sender and one receiver share: the engine, the receive path and the
 * teardown. Incoming packets are copied into a bounded queue by RecvAudioNetData, pulled by the
 * receive thread and handed to the receiver by HandlePacket. Outgoing packets arrive through
 * stream signals and leave through EmitPacket. Streams, engine and queue are swapped atomically,
 * while m_threadMutex guards the thread and m_sendersMutex the senders added per type.
 */
#include "marl/audio/pair_session.h"

#include <algorithm>
#include <exception>

namespace marl::business::talk::media::audio {

namespace {

using marl::business::talk::media::audio_engine::AudioEngineParam;

}  // namespace

PairSession::PairSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType,
                         const std::string& loggerTag, Texts texts)
    : Session(talkId, std::move(factory), engineType, loggerTag), m_texts(std::move(texts)) {
  m_engineManager = m_factory->GetEngineManager();
}

void PairSession::RecvAudioNetData(int, const std::vector<uint8_t>& data, marl::audio::NetStreamType type,
                                   const marl::audio::AudioRtpExtendInfo&) {
  // The local reference keeps the queue alive if another thread replaces it meanwhile. Without a
  // queue, before the first receive thread is started, the packet is dropped silently.
  auto queue = m_queue.load();
  if (!queue) return;
  try {
    BeforeQueue();
    // A packet of 65535 bytes still passes; one of 65536 is counted as a drop and not copied.
    if (data.size() > kMaxNetPacketBytes) {
      queue->NoteDrop();
      return;
    }
    auto packet = std::make_shared<VexoNetData>();
    packet->data = data;
    // Every type other than Rtp is treated as RTCP.
    packet->rtcp = type != marl::audio::NetStreamType::Rtp;
    queue->Push(std::move(packet));
  } catch (const std::exception& error) {
    m_logger->Warn("on net rtp data recv failed [{}]", error.what());
  }
}

bool PairSession::IsRxUser(int userId) {
  auto rx = GetRx();
  return rx && rx->GetUserId() == userId;
}

void PairSession::SendDtmf(signed char digit) {
  if (auto tx = GetTx()) tx->SendDtmf(digit);
}

bool PairSession::ReceiveThreadRunning() {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  return m_thread.Running();
}

void PairSession::CreateEngine(int localSsrc, int engineMode) {
  std::shared_ptr<AudioEngine> engine = m_engineManager ? m_engineManager->CreateEngine(m_talkId) : nullptr;
  // Stored before it is initialized, so that ReleaseEngine below finds it when EngineInit fails. A
  // missing manager or engine ends in the same error.
  m_engine.store(engine);
  bool running = false;
  if (engine) {
    AudioEngineParam param;
    param.talkId = m_talkId;
    param.localSsrc = localSsrc;
    param.engineMode = engineMode;
    param.streamInfo = StreamInfo();
    engine->SetEngineParam(param);
    running = engine->EngineInit();
    if (running) engine->StartEngine();
  }
  if (!running) {
    ReleaseEngine();
    Throw("audio engine create failed", kStreamCreateFailedCode);
  }
}

// The exchange lets only one of several concurrent callers see the engine, so it is stopped and
// released once.
void PairSession::ReleaseEngine() {
  // Only an engine this session holds: the talk id may meanwhile name
  // another session's engine.
  auto engine = m_engine.exchange(nullptr);
  if (!engine) return;
  engine->StopEngine();
  if (m_engineManager) m_engineManager->ReleaseEngine(m_talkId);
}

void PairSession::StartReceiveThread() {
  m_logger->Info(fmt::runtime(m_texts.startThread), m_talkId);
  std::lock_guard<std::mutex> lock(m_threadMutex);
  // Closing the old queue wakes a loop still waiting on it; it would otherwise never notice that
  // m_queue now names another one.
  if (auto old = m_queue.load()) old->Close();
  auto queue = std::make_shared<Queue>("audio recv queue", kReceiveQueueCapacity, m_logger);
  m_queue.store(queue);
  std::weak_ptr<PairSession> weak = WeakPair();
  // The thread shares ownership of the queue and logger but holds the session weakly. The loop can
  // thus still read the closed queue after the session has been destroyed, even when its own last
  // reference destroyed it.
  m_thread.Start([weak, queue, logger = m_logger, kind = m_texts.threadKind] {
    RunNetThread(weak, *queue, *logger, kind.c_str(), "marl.audio_net_receiver", "audio net data recv",
                 "audio net data recv", [](PairSession& self, const VexoNetData& packet) { self.HandlePacket(packet); });
  });
}

void PairSession::HandlePacket(const VexoNetData& packet) {
  if (packet.rtcp) {
    if (auto rx = GetRx()) rx->RecvRtcpData(packet.data.data(), static_cast<int>(packet.data.size()));
    return;
  }
  // fetch_add returns the count before this packet, so the first packet is logged as 0 and the
  // hundredth would be 99. RTCP packets return earlier and are not counted.
  const uint64_t before = m_recvCount.fetch_add(1, std::memory_order_relaxed);
  if (ShouldLogCount(before)) {
    marl::base::log::LogManager::GetCommonLogger(m_texts.countTag)->Info(fmt::runtime(m_texts.recvCount), m_talkId,
                                                                          before);
  }
  if (auto rx = GetRx()) rx->RecvRtpData(packet.data.data(), static_cast<int>(packet.data.size()));
}

void PairSession::StopReceiveThread() {
  m_logger->Info(fmt::runtime(m_texts.stopThread), m_talkId);
  // The queue is closed first because the loop may be blocked in WaitPull. The thread is moved out
  // under the lock but stopped after it, so a second caller gets an empty NetThread and returns at
  // once.
  NetThread ending = [this] {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (auto queue = m_queue.load()) queue->Close();
    return m_thread.Take();
  }();
  ending.Stop();
}

void PairSession::StopSender(const std::shared_ptr<AudioTx>& tx) {
  if (!tx) return;
  tx->StopNetSendThread();
  tx->Stop();
}

// Undoes a full or a partly failed start: each step accepts a stream, queue or engine that is not
// there, so a repeated call finds nothing left to stop.
void PairSession::ReleaseAll() {
  std::map<int, std::shared_ptr<AudioTx>> senders;
  std::map<std::shared_ptr<AudioTx>, Connections> sendConnections;
  {
    std::lock_guard<std::mutex> lock(m_sendersMutex);
    // The maps are swapped out so that senders are stopped without holding m_sendersMutex, which
    // GetSender and HoldByDirection also need.
    senders.swap(m_senders);
    sendConnections.swap(m_sendConnections);
  }
  sendConnections.clear();
  for (auto& [type, tx] : senders) StopSender(tx);
  senders.clear();
  m_connections.clear();
  StopSender(m_tx.exchange(nullptr));
  // The thread ends before the receiver is stopped, so HandlePacket does not feed a receiver that
  // is shutting down. Called from the receive thread itself, this only detaches it.
  StopReceiveThread();
  if (auto rx = m_rx.exchange(nullptr)) rx->Stop();
  started = false;
  ClearRoundTrips();
  ReleaseEngine();
}

// Does nothing without a receiver. With records false, only the broken and resume signals are
// forwarded.
void PairSession::ConnectRxSignals(bool records) {
  auto rx = GetRx();
  if (!rx) return;
  std::weak_ptr<PairSession> weak = WeakPair();
  m_connections.emplace_back(rx->onBroken.Connect([weak] {
    if (auto self = weak.lock()) self->onCodecDead(self->m_talkId);
  }));
  m_connections.emplace_back(rx->onResume.Connect([weak] {
    if (auto self = weak.lock()) self->onVexoResume(self->m_talkId);
  }));
  if (!records) return;
  m_connections.emplace_back(rx->onRecordData.Connect([weak](const marl::audio::RecordDataInfo& record) {
    if (auto self = weak.lock()) self->onRecordData(record);
  }));
}

void PairSession::EmitPacket(void* data, int length, marl::audio::NetStreamType type,
                             const marl::audio::AudioRtpExtendInfo& info) {
  // The lambda captures type and info by reference, so it has to run before EmitPacket returns.
  AudioTx::WithPacketBytes(data, length, [&](const std::vector<uint8_t>& bytes) { onDataToSend(bytes, type, info); });
}

// One counter serves all senders of the session, so with several encoders the logged number is
// their sum.
void PairSession::CountSent(const std::string& tag, const std::string& text) {
  const uint64_t before = m_sendCount.fetch_add(1, std::memory_order_relaxed);
  if (ShouldLogCount(before)) {
    marl::base::log::LogManager::GetCommonLogger(tag)->Info(fmt::runtime(text), m_talkId, before);
  }
}

// A missing stream leaves its side at the default values. For engine type 1 the send delay
// replaces the receive delay before the level is computed: with 80 for sending and 120 for
// receiving, the level is based on 80, and for other engine types on 120.
marl::audio::Stats PairSession::StreamStats(const std::shared_ptr<AudioTx>& tx) {
  marl::audio::Stats stats = AudioEngine::DefaultStats();
  if (tx) stats.send = tx->GetSendStatistics().send;
  if (auto rx = GetRx()) stats.receive = rx->GetReceiveStatistics().receive;
  if (m_engineType.load() == 1) stats.receive.delay = stats.send.delay;
  stats.statisticsValue = CalculateSignalLevel(m_talkId, std::max(stats.send.delay, stats.receive.delay));
  return stats;
}

// Maps the direction to a hold flag per side. Directions 0 and 1 hold receiving, and sending too
// unless releaseSendOnSendOnly is set; 2 holds only sending; 3 holds neither. Any other value
// leaves the streams as they are.
void PairSession::HoldByDirection(int direction, bool releaseSendOnSendOnly) {
  bool holdRx = false;
  bool holdTx = false;
  switch (direction) {
    case 0:
      holdRx = true;
      holdTx = !releaseSendOnSendOnly;
      break;
    case 1:
      holdRx = true;
      holdTx = !releaseSendOnSendOnly;
      break;
    case 2:
      holdTx = true;
      break;
    case 3:
      break;
    default:
      return;
  }
  if (auto rx = GetRx()) rx->Hold(holdRx);
  if (auto tx = GetTx()) tx->Hold(holdTx);
  // Senders added per type follow the same flag as the pair's own sender; the lock keeps the map
  // from changing during the loop.
  std::lock_guard<std::mutex> lock(m_sendersMutex);
  for (auto& [type, sender] : m_senders) sender->Hold(holdTx);
}

}  // namespace marl::business::talk::media::audio
