/*
 * Drives one SFU talk from start to teardown: it brings up the audio engine, creates and routes
 * send streams, queues incoming packets, and answers volume, statistics and lookup requests.
 * StartSession sets up the engine first, then the main send stream, then the receive thread and
 * timer, and ReleaseAll undoes this for a stop or a failed start. Outgoing packets leave through
 * the handlers made in ConnectSendSignal, while incoming ones go from RecvAudioNetData into the
 * queue. Methods mostly work on copies of the stream tables taken by Senders() and Decoders(), so
 * calls into a stream run without the table lock.
 */
#include "marl/audio/sfu_session.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

#include "marl/audio/ssrc_generator.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/business/talk/media/audio_engine/calculate_mos.h"

namespace marl::business::talk::media::audio {

namespace {

using marl::base::threading::Fiber;
using marl::business::talk::media::audio_engine::AudioEngineParam;

constexpr const char* kSfuTag = "marl.audio.sfu";

// Called while the base class arguments are evaluated, so a null factory throws before any part of
// Session is constructed.
std::shared_ptr<AudioCodecFactory> RequireFactory(std::shared_ptr<AudioCodecFactory> factory) {
  if (!factory) throw marl::base::exception::MarlException("Vexo factory is nullptr", kNoCodecFactoryCode);
  return factory;
}

// The comma goes in front of each id but the first, so {3, 7} becomes "3,7" and an empty set gives
// an empty string.
std::string Joined(const std::set<int>& ids) {
  std::string text;
  for (int id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}


}  // namespace

SfuSession::SfuSession(int talkId, std::shared_ptr<AudioCodecFactory> factory, int engineType,
                       marl::audio::MediaDirection direction)
    : Session(talkId, RequireFactory(std::move(factory)), engineType, kSfuTag),
      m_initialDirection(static_cast<int>(direction)) {
  StoreDirection(direction);
  bool independent = false;
  // Read into a plain bool because the member is atomic. The flag picks the key of the main send
  // stream: 1 when main and share are independent, otherwise 0.
  marl::base::profile::ProfileGet("audio.independent.main_share", independent);
  m_independent = independent;
  m_logger->Info("talkId[{}] type[{}] SfuSession create, independentMainAndShare = [{}]", talkId, engineType,
                 independent);
}

SfuSession::~SfuSession() {
  m_logger->Info("talkId[{}] SfuSession release", m_talkId);
  // Has to run in this destructor and not in the base one, where virtual calls would no longer
  // reach the overrides here and the members would already be gone. Weak pointers to the session
  // can no longer be locked at this point, so late callbacks return at once.
  StopInDestructor();
}

// Without independent streams the SSRC equals the user id, so id 42 sends with SSRC 42. With them
// the SSRC is drawn, and the user id alone still names the user.
AudioCodecFactory::AudioSenderConfig SfuSession::SenderConfig(int id) const {
  AudioCodecFactory::AudioSenderConfig config;
  config.ssrc = id;
  config.userId = id;
  // The SSRC starts equal to the id, so the loop draws at least once and repeats until the two
  // differ.
  if (m_independent.load()) {
    while (config.ssrc == id) config.ssrc = SsrcGenerator::Next();
  }
  return config;
}

void SfuSession::StartSession() {
  m_logger->Info("talkId[{}] SfuSession start, direction[{}]", m_talkId, static_cast<int>(GetDirection()));
  // Checked before the try block: a throw from inside it would run ReleaseAll and tear down the
  // session that is already running.
  if (started.load()) {
    m_logger->Warn("talkId[{}] SfuSession already start.", m_talkId);
    ThrowRestart();
  }
  ReadEngineType();
  // ReleaseAll leaves this flag set, so a restart has to clear it before the receive thread
  // starts.
  m_stopping = false;
  const bool independent = m_independent.load();
  // The local user id is read here, so SetMeetingIdInfos has to come before the start for the main
  // stream to carry it.
  auto config = SenderConfig(static_cast<int>(m_localUserId.load()));
  config.mediaKind = independent ? 1 : 0;
  try {
    auto manager = m_factory->GetEngineManager();
    auto engine = manager ? manager->CreateEngine(m_talkId) : nullptr;
    // Stored before the engine is initialised, so that ReleaseAll finds it and gives it back to
    // the manager when a later step throws.
    m_engine.store(engine);
    bool running = false;
    if (engine) {
      AudioEngineParam param;
      param.talkId = m_talkId;
      param.localSsrc = config.ssrc;
      param.engineMode = 0;
      param.streamInfo = StreamInfo();
      engine->SetEngineParam(param);
      running = engine->EngineInit();
      if (running) engine->StartEngine();
    }
    // One error covers a missing manager, a missing engine and a failed EngineInit, since
    // `running` stays false in all three cases.
    if (!running) Throw("audio engine create failed", kStreamCreateFailedCode);
    m_maxDecoderNum = m_factory->GetMaxDecoderNum(m_talkId);
    auto tx = m_factory->CreateAudioTx(m_talkId, config);
    if (!tx) Throw("meeting audio encoder create failed", kStreamCreateFailedCode);
    // The main stream is filed under this key and sends on the channel of the same number.
    // GetSendReport picks the key by the same rule.
    const int mainType = independent ? 1 : 0;
    tx->SetType(mainType);
    tx->SetChannelId(mainType);
    tx->SetSsrcId(config.ssrc);
    tx->SetUserId(static_cast<int>(m_localUserId.load()));
    // Direction 0 holds both ways, 1 leaves sending open, 2 leaves receiving open and 3 holds
    // neither. With direction 2, for example, the sender is held and m_receiveHeld becomes false.
    const int direction = m_direction.load();
    if (direction == 0 || direction == 2) tx->Hold(true);
    m_receiveHeld = direction == 0 || direction == 1;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      m_senders[mainType] = tx;
    }
    ConnectSendSignal(tx);
    StartWatchDog();
    StartAudioNetRecvThread();
    // A strong pointer in the task would close a cycle from session to timer to task and back, and
    // the destructor would not run while the timer is kept.
    std::weak_ptr<SfuSession> weak = weak_from_this();
    auto task = std::make_shared<marl::base::threading::SimpleTask>(
        [weak] {
          if (auto self = weak.lock()) self->UpdateJitterBuffer();
        },
        "audio.updateJitterBuffer");
    m_jitterTimer = std::make_shared<marl::base::threading::SteadyTimer>(
        task, Fiber::GetLogicExecutorNoexcept(), std::chrono::seconds(0), std::chrono::seconds(1),
        "audio.UpdateJitterBufferTimer");
    m_jitterTimer->Start();
    started = true;
  } catch (...) {
    // Works on a half-built session too: tables not yet filled are empty, and a timer or engine
    // not yet made is null and skipped.
    ReleaseAll();
    throw;
  }
}

// Connects the two outputs of a send stream to the session's own signals. The connections are
// filed under the stream, so DestroyEncoder can release those of one stream and leave the others
// connected.
void SfuSession::ConnectSendSignal(const std::shared_ptr<AudioTx>& tx) {
  m_logger->Info("talkId[{}] SfuSession audioTx send connect.", m_talkId);
  std::weak_ptr<SfuSession> weak = weak_from_this();
  Connections connections;
  connections.emplace_back(tx->onRtpData.Connect([weak](void* data, int length, int channelId, int userId) {
    auto self = weak.lock();
    if (!self) return;
    // fetch_add returns the value before the increment, so the first packet after a start has
    // count 0. Relaxed order is enough because the number serves only the log.
    const uint64_t before = self->m_sendCount.fetch_add(1, std::memory_order_relaxed);
    if (ShouldLogCount(before)) {
      marl::base::log::LogManager::GetCommonLogger(kSfuTag)->Info(
          "talkId[{}] SfuSession send audio data, count [{}], channle_id = [{}]", self->m_talkId, before, channelId);
    }
    marl::audio::AudioRtpExtendInfo info;
    info.userId = userId;
    info.channelId = channelId;
    // Holds the level last computed by GetAudioStatisticResult, or -1 before that. The receiving
    // side in RecvAudioNetData ignores negative levels, so -1 acts as "no level yet".
    info.signalLevel = self->m_signalLevel.load();
    AudioTx::WithPacketBytes(data, length, [&](const std::vector<uint8_t>& bytes) {
      self->onDataToSend(bytes, marl::audio::NetStreamType::Rtp, info);
    });
  }));
  connections.emplace_back(tx->onRecordData.Connect([weak](const marl::audio::RecordDataInfo& record) {
    auto self = weak.lock();
    if (!self) return;
    // With independent streams, records from channel 0 are not passed on; those from other
    // channels are.
    if (self->m_independent.load() && record.channelId == 0) return;
    self->onRecordData(record);
  }));
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Creates the list on first use and appends to it, so connections already filed for this stream
  // are kept.
  auto& list = m_sendConnections[tx];
  for (auto& connection : connections) list.push_back(std::move(connection));
}

void SfuSession::UpdateAudioStreamInfo(const marl::audio::AudioStreamInfo& info) { StoreStreamInfo(info); }

// Stores the direction and applies it to the streams that exist now. Value 2, for example,
// releases the decoders and holds the senders, and value 1 does the reverse.
void SfuSession::UpdateDirection(const marl::audio::MediaDirection& direction) {
  const int value = static_cast<int>(direction);
  m_logger->Info("talkId[{}] SfuSession update direction[{}]", m_talkId, value);
  StoreDirection(direction);
  // There is no return here: StartSession later reads the stored direction for the main stream it
  // creates.
  if (!started.load()) m_logger->Warn("talkId[{}] SfuSession not start, stash direction", m_talkId);
  const bool holdDecoders = !(value == 3 || value == 2);
  const bool holdSenders = !(value == 3 || value == 1);
  for (auto& [key, decoder] : Decoders()) decoder->Hold(holdDecoders);
  for (auto& [type, sender] : Senders()) sender->Hold(holdSenders);
  m_receiveHeld = holdDecoders;
}

// Stores the id for streams created afterwards; existing ones keep the user id and SSRC they were
// given. The meeting id goes only to the log.
void SfuSession::SetMeetingIdInfos(const std::string& meetingId, uint32_t userId, int) {
  m_logger->Info("talkId[{}] SfuSession set meeting id = [{}], user id = [{}]", m_talkId, meetingId, userId);
  m_localUserId = userId;
}

// Shared teardown for a stop and a failed start, and it can run twice because every table and
// pointer is emptied as it is taken. Subscribed channels, speaker ids, filtered users and the
// local user id are not reset here, so they carry over to a restart.
void SfuSession::ReleaseAll() {
  if (auto timer = std::exchange(m_jitterTimer, nullptr)) timer->Stop();
  // Set before waiting for the receive thread, so that decoder work still in progress can see that
  // the session is ending.
  m_stopping = true;
  StopAudioNetRecvThread();
  std::map<int, std::shared_ptr<AudioTx>> senders;
  std::map<std::shared_ptr<AudioTx>, Connections> sendConnections;
  std::map<DecoderKey, std::shared_ptr<AudioRx>> decoders;
  std::map<DecoderKey, Connections> decoderConnections;
  {
    // The tables are swapped into locals under the lock and the streams are stopped after it is
    // released. Other callers see empty tables at once and do not wait while streams shut down.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    senders.swap(m_senders);
    sendConnections.swap(m_sendConnections);
    decoders.swap(m_decoders);
    decoderConnections.swap(m_decoderConnections);
  }
  for (auto& [type, tx] : senders) {
    // Each sender is stopped while its connections still exist; they are released after this loop.
    tx->StopNetSendThread();
    tx->Stop();
  }
  sendConnections.clear();
  senders.clear();
  m_connections.clear();
  decoderConnections.clear();
  for (auto& [key, decoder] : decoders) decoder->Stop();
  decoders.clear();
  {
    std::lock_guard<std::mutex> lock(m_recentMutex);
    m_recentDecoders.clear();
  }
  m_sendCount = 0;
  m_recvCount = 0;
  m_maxDecoderNum = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Volumes and remote levels belong to one run, so the next start begins at main volume 100
    // with no stored values.
    m_volumeRefresh = false;
    m_streamTypeVolumes.clear();
    m_mainVolume = 100;
    m_remoteLevels.clear();
  }
  StopWatchDog();
  m_receiveHeld = true;
  m_signalLevel = -1;
  m_subscribed = false;
  started = false;
  ClearRoundTrips();
  // The engine goes last, after the streams that use it have stopped. ReleaseEngine is called only
  // if an engine had been stored, which keeps it paired with a successful CreateEngine.
  if (auto engine = m_engine.exchange(nullptr)) {
    engine->StopEngine();
    if (auto manager = m_factory->GetEngineManager()) manager->ReleaseEngine(m_talkId);
  }
}

void SfuSession::StopSession() {
  m_logger->Info("talkId[{}] SfuSession stop begin", m_talkId);
  // The teardown still runs after this warning, which also clears volumes that were set before any
  // start.
  if (!started.load()) m_logger->Warn("talkId[{}] SfuSession not initialized", m_talkId);
  ReleaseAll();
  m_logger->Info("talkId[{}] SfuSession stop end", m_talkId);
}

// Returns a copy whose shared pointers keep each decoder alive while the caller loops over it. A
// decoder may be removed from the table meanwhile, so the copy can hold one that has already
// stopped.
std::map<SfuSession::DecoderKey, std::shared_ptr<AudioRx>> SfuSession::Decoders() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_decoders;
}

std::map<int, std::shared_ptr<AudioTx>> SfuSession::Senders() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_senders;
}

int SfuSession::GetMainVolume() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_mainVolume;
}

// Computes a send score if there is a send stream and averages the receive scores over the
// decoders. It also refreshes the signal level that goes out with every later RTP packet.
marl::audio::AudioStatisticResult SfuSession::GetAudioStatisticResult(const marl::audio::SfuChannelStatistic& s) {
  using marl::business::talk::media::audio_engine::CalculateMos;
  marl::audio::AudioStatisticResult result;
  if (!Senders().empty()) {
    result.mos = CalculateMos(s.lossRate, s.sendRtt, true);
    result.valid = true;
  }
  int sum = 0;
  int counted = 0;
  for (auto& [key, decoder] : Decoders()) {
    const auto stats = decoder->GetReceiveStatistics().receive;
    // Engine type 1 derives the score from the channel's loss and from jitter plus round trip.
    // Other types use the decoder's own score and leave out zeros: 40, 0 and 44 average to 84 / 2
    // = 42.
    if (m_engineType.load() == 1) {
      sum += CalculateMos(s.recvLossRate, stats.jitter + s.recvRtt, true);
      ++counted;
      result.recvValid = true;
    } else if (stats.mos != 0) {
      sum += stats.mos;
      ++counted;
      result.recvValid = true;
    }
  }
  // Integer division drops the fraction, so 40 and 43 give 41. With nothing counted the score is 0
  // and recvValid is not set here.
  result.recvMos = counted == 0 ? 0 : sum / counted;
  // The slower of the two directions decides the level: round trips of 80 and 200 are rated as
  // 200.
  result.statisticsValue = CalculateSignalLevel(m_talkId, std::max(s.recvRtt, s.sendRtt));
  m_signalLevel = result.statisticsValue;
  return result;
}

// Held decoders are left out, so the result can be empty while decoders exist.
std::vector<marl::audio::RecvReportInfo> SfuSession::GetRecvReport() {
  std::vector<marl::audio::RecvReportInfo> reports;
  for (auto& [key, decoder] : Decoders()) {
    if (!decoder->IsHold()) reports.push_back(decoder->GetRecvReport());
  }
  return reports;
}

// Reports on the main stream alone, giving one entry, or an empty list when that stream does not
// exist.
std::vector<marl::audio::SendReportInfo> SfuSession::GetSendReport() {
  auto senders = Senders();
  auto main = senders.find(m_independent.load() ? 1 : 0);
  if (main == senders.end()) return {};
  return {main->second->GetSendReport()};
}

void SfuSession::SendDtmf(signed char digit) {
  for (auto& [type, sender] : Senders()) {
    // Streams of type 2, the share audio, do not carry the digit.
    if (sender->GetType() != 2) sender->SendDtmf(digit);
  }
}

std::vector<int> SfuSession::GetSpeakerIds() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_speakerIds;
}

void SfuSession::SetSpeakerIds(const std::vector<int>& ids) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_speakerIds = ids;
}

// Filters, copies and queues a packet; decoding happens later from the queue. Packets from
// filtered users, and those arriving while no queue exists, are dropped without a trace, and
// standard exceptions are logged so that they do not reach the caller.
void SfuSession::RecvAudioNetData(int, const std::vector<uint8_t>& data, marl::audio::NetStreamType,
                                  const marl::audio::AudioRtpExtendInfo& info) {
  try {
    {
      std::lock_guard<std::mutex> lock(m_filterMutex);
      if (m_filterUsers.count(info.userId) != 0) return;
    }
    auto queue = m_queue.load();
    if (!queue) return;
    // Checked before the copy, so an oversized packet costs no allocation. It is counted as a drop
    // in the queue's own figures.
    if (data.size() > kMaxNetPacketBytes) {
      queue->NoteDrop();
      return;
    }
    auto packet = std::make_shared<SfuAudioNetData>();
    // The bytes are copied because the caller owns the buffer and the queue outlives this call.
    packet->data = data;
    packet->userId = info.userId;
    packet->timeStamp = info.timeStamp;
    packet->channelId = info.channelId;
    packet->syncMark = info.syncMark;
    packet->ssrc = info.ssrc;
    queue->Push(std::move(packet));
    if (info.signalLevel >= 0) {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      // When the table is full, users already in it still get new levels and only new ids are
      // refused. With 1024 entries, a known user 7 is updated while an unknown user 8 is skipped.
      if (m_remoteLevels.size() < kMaxRemoteLevels || m_remoteLevels.count(info.userId) != 0) {
        m_remoteLevels[info.userId] = info.signalLevel;
      }
    }
  } catch (const std::exception& error) {
    m_logger->Warn("recv sfu net data [{}]", error.what());
  }
}

void SfuSession::SetEncodeVad(bool enable) {
  m_logger->Info("SfuSession::EncodeSetVad = [{}]", enable);
  auto senders = Senders();
  // Engine type 1 uses the stream under key 0, other types the share stream under key 2. If there
  // is no such stream, the call changes nothing.
  auto found = senders.find(m_engineType.load() == 1 ? 0 : 2);
  if (found != senders.end()) found->second->SetVad(enable ? 1 : 0);
}

void SfuSession::UpdateFec(int lossRate) {
  auto senders = Senders();
  // Applies to the stream under key 0 alone. With independent streams StartSession files the main
  // stream under 1, so nothing happens until a stream 0 is created.
  auto found = senders.find(0);
  if (found == senders.end()) return;
  m_logger->Info("SfuSession::UpdateFec lossRate = [{}]", lossRate);
  found->second->UpdateFec(lossRate, 0, 0);
}

// Removals come first, so an id present in both lists ends up subscribed. Without independent
// streams, ids 1 and 2 are skipped when subscribing.
void SfuSession::SetAudioRecvChannel(const std::vector<int>& subscribe, const std::vector<int>& unsubscribe) {
  size_t count = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (int id : unsubscribe) {
      m_logger->Info("interpretation event, audio unSub [{}]", id);
      m_receiveChannels.erase(id);
    }
    for (int id : subscribe) {
      m_logger->Info("interpretation event, audio sub [{}]", id);
      if (!m_independent.load() && (id == 1 || id == 2)) continue;
      m_receiveChannels.insert(id);
    }
    count = m_receiveChannels.size();
  }
  // Tests the size of the resulting set, so duplicates count once: {0, 11} plus 12 and 12 again
  // gives 3. The volume work starts after the lock is released.
  if (count == 3) HandleAudioStreamVolume(true);
}

// With independent streams, a subscription to 0 hides 1 and 2 in the answer: {0, 1, 2, 11} returns
// 0 and 11. The stored set keeps all four.
std::vector<int> SfuSession::GetAudioRecvChannel() {
  std::set<int> channels;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    channels = m_receiveChannels;
  }
  std::vector<int> result;
  const bool dropMainPair = m_independent.load() && channels.count(0) != 0;
  for (int id : channels) {
    m_logger->Info("interpretation event, get audio sub channel id [{}]", id);
    if (dropMainPair && (id == 1 || id == 2)) continue;
    result.push_back(id);
  }
  return result;
}

// Routes sending by channel number; the type goes only to the log. Below 3, streams 1 and 2 are
// released and go back to their own channels. From 3 up they are held, and stream 0 sends on the
// requested channel.
void SfuSession::SetAudioSendChannel(marl::audio::CodecStreamType type, int channelId) {
  m_logger->Info("interpretation event, set audio send channel type =  [{}], id = [{}]", static_cast<int>(type),
                 channelId);
  auto senders = Senders();
  auto of = [&](int key) -> std::shared_ptr<AudioTx> {
    auto found = senders.find(key);
    return found == senders.end() ? nullptr : found->second;
  };
  auto main = of(0);
  auto one = of(1);
  auto share = of(2);
  if (channelId < 3) {
    if (one) {
      one->Hold(false);
      one->SetChannelId(1);
    }
    if (share) {
      share->Hold(false);
      share->SetChannelId(2);
    }
    int previous = 0;
    if (main) {
      previous = main->GetChannelId();
      main->SetChannelId(0);
    }
    // With independent streams, stream 0 is not needed once 1 and 2 send again, unless a
    // subscription asked for one. Coming from channel 11 it is destroyed; coming from channel 3 it
    // is kept but held.
    if (main && !m_subscribed.load() && m_independent.load()) {
      if (previous != 3) {
        DestroyEncoder(marl::audio::CodecStreamMain);
      } else {
        main->Hold(true);
      }
    }
    return;
  }
  if (!main) {
    CreateEncoder(marl::audio::CodecStreamMain, 0);
    main = of(0);
    // `senders` was copied before CreateEncoder ran, so of(0) cannot see the new stream and a
    // fresh copy is needed. The [] works on that temporary copy: a missing stream gives null and
    // adds nothing to m_senders.
    if (!main) main = Senders()[0];
  }
  if (one) one->Hold(true);
  if (share) share->Hold(true);
  if (main) {
    // Only channel 3 lifts a hold on stream 0; for higher channels its hold state stays as it was.
    if (channelId == 3) main->Hold(false);
    main->SetChannelId(channelId);
  }
}

int SfuSession::GetAudioSendChannel(marl::audio::CodecStreamType type) {
  m_logger->Info("interpretation event, get audio send channel type =  [{}]", static_cast<int>(type));
  int key = static_cast<int>(type);
  // Without independent streams the main stream is filed under 0, so a question about type 1 is
  // answered from there. A missing stream gives -1.
  if (key == 1 && !m_independent.load()) key = 0;
  auto senders = Senders();
  auto found = senders.find(key);
  return found == senders.end() ? -1 : found->second->GetChannelId();
}

// Adds a send stream for a type that has none yet; for an existing type it logs and leaves that
// stream and its channel alone. It throws if the factory returns no stream, before the tables are
// changed.
void SfuSession::CreateEncoder(const marl::audio::CodecStreamType& type, int channelId) {
  const int key = static_cast<int>(type);
  if (Senders().count(key) != 0) {
    m_logger->Warn("type[{}] audioTx already exist", key);
    return;
  }
  const int local = static_cast<int>(m_localUserId.load());
  auto config = SenderConfig(local);
  if (key == 0) {
    // Stream 0 uses the local user id as its SSRC even with independent streams, replacing the one
    // SenderConfig drew.
    config.ssrc = local;
  } else {
    // The engine keys its send channels by SSRC: a stream whose SSRC another
    // send stream already uses (the local user id when main and share are not
    // independent) would never be created there, so it gets a drawn one.
    const auto senders = Senders();
    auto inUse = [&](int ssrc) {
      return std::any_of(senders.begin(), senders.end(),
                         [&](const auto& entry) { return entry.second->GetSsrcId() == ssrc; });
    };
    while (inUse(config.ssrc)) config.ssrc = GenerateSsrc();
  }
  config.mediaKind = key;
  auto tx = m_factory->CreateAudioTx(m_talkId, config);
  if (!tx) Throw("meeting audio encoder create failed", kStreamCreateFailedCode);
  tx->SetType(key);
  tx->SetChannelId(channelId);
  tx->SetSsrcId(config.ssrc);
  tx->SetUserId(local);
  // Done before the new stream enters m_senders, so the search for an interpretation stream cannot
  // find the new one. The channel set above may be replaced here.
  if (key != 1 && IsInterpretationUser(local)) AdjustInterpretationSend(key, tx);
  ConnectSendSignal(tx);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_senders[key] = tx;
}

// Fits a new stream in beside one already sending on a channel of 11 or more. If the share stream
// sends on 12, a new stream 0 takes over 12 and streams 1 and 2 are held. A new share stream is
// held if stream 0 exists, and otherwise takes that channel.
void SfuSession::AdjustInterpretationSend(int type, const std::shared_ptr<AudioTx>& tx) {
  auto senders = Senders();
  std::shared_ptr<AudioTx> interpretation;
  for (auto& [key, sender] : senders) {
    if (IsInterpretationChannel(sender->GetChannelId())) {
      interpretation = sender;
      break;
    }
  }
  if (!interpretation) return;
  if (type == 0) {
    for (int key : {1, 2}) {
      if (auto found = senders.find(key); found != senders.end()) found->second->Hold(true);
    }
    tx->SetChannelId(interpretation->GetChannelId());
  } else if (type == 2) {
    if (senders.count(0) != 0) {
      tx->Hold(true);
    } else {
      tx->SetChannelId(interpretation->GetChannelId());
    }
  }
}

// Takes the stream and its connections out of the tables under the lock, then releases the
// connections before stopping the stream outside it. A type without a stream is ignored.
void SfuSession::DestroyEncoder(marl::audio::CodecStreamType type) {
  std::shared_ptr<AudioTx> tx;
  Connections connections;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto found = m_senders.find(static_cast<int>(type));
    if (found == m_senders.end()) return;
    tx = found->second;
    m_senders.erase(found);
    if (auto conn = m_sendConnections.find(tx); conn != m_sendConnections.end()) {
      connections.swap(conn->second);
      m_sendConnections.erase(conn);
    }
  }
  connections.clear();
  tx->StopNetSendThread();
  tx->Stop();
}

// Channels 0 and 1 count as main, and 11 and above as interpretation. Channels 2 to 10 match
// neither, so their decoders keep their volume.
void SfuSession::ApplyVolume(int volume, bool interpretation) {
  for (auto& [key, decoder] : Decoders()) {
    const int channel = decoder->GetChannelId();
    if (interpretation ? IsInterpretationChannel(channel) : IsMainChannel(channel)) decoder->SetVolume(volume);
  }
}

// The value is remembered for each type, even with no decoder to apply it to. Only types 0 and 2
// are passed on to decoders that exist now.
void SfuSession::SetAudioStreamVolume(marl::audio::AudioStreamType type, int volume) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_streamTypeVolumes[static_cast<int>(type)] = volume;
    if (type == 0) m_mainVolume = volume;
  }
  if (type == 2) ApplyVolume(volume, true);
  if (type == 0) ApplyVolume(volume, false);
}

// A stored value wins over what the decoders report. Otherwise the first decoder of the matching
// group answers, and 100 is the fallback, except that type 0 falls back to the main volume when
// decoders exist but none is on a main channel.
int SfuSession::GetAudioStreamVolume(marl::audio::AudioStreamType type) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto found = m_streamTypeVolumes.find(static_cast<int>(type)); found != m_streamTypeVolumes.end()) {
      return found->second;
    }
  }
  auto decoders = Decoders();
  if (decoders.empty()) return 100;
  if (type == 2) {
    for (auto& [key, decoder] : decoders) {
      if (IsInterpretationChannel(decoder->GetChannelId())) return decoder->GetVolume();
    }
    return 100;
  }
  if (type != 0) return 100;
  for (auto& [key, decoder] : decoders) {
    if (IsMainChannel(decoder->GetChannelId())) return decoder->GetVolume();
  }
  return GetMainVolume();
}

void SfuSession::ResetAudioStreamVolume(marl::audio::AudioStreamType type) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Clears the stored values of every type, while only the named type is set back to 100. After
    // a reset of type 2, a question about type 0 is answered from the decoders again.
    m_streamTypeVolumes.clear();
    if (type == 0) m_mainVolume = 100;
  }
  if (type == 2) ApplyVolume(100, true);
  if (type == 0) ApplyVolume(100, false);
}

// A remote user counts only while a channel above 10 is subscribed and one of their decoders is on
// such a channel. For the local user, a send stream on such a channel is enough.
bool SfuSession::IsInterpretationUser(int userId) {
  if (userId < 0) return false;
  bool interpretationSubscribed = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (int id : m_receiveChannels) interpretationSubscribed |= id > 10;
  }
  if (interpretationSubscribed) {
    for (auto& [key, decoder] : Decoders()) {
      if (key.first == userId && key.second != 2 && decoder->GetChannelId() > 10) return true;
    }
  }
  for (auto& [type, sender] : Senders()) {
    if (sender->GetUserId() == userId && sender->GetChannelId() > 10) return true;
  }
  return false;
}

// Send streams are searched first and match by SSRC or user id, so a local user 42 sending with
// SSRC 9001 is found by either number. Decoders match by SSRC alone, type 2 streams are skipped,
// and -1 means no match.
int SfuSession::GetUserIdBySsrc(int ssrc) {
  for (auto& [type, sender] : Senders()) {
    if ((sender->GetSsrcId() == ssrc || sender->GetUserId() == ssrc) && sender->GetType() != 2) {
      return sender->GetUserId();
    }
  }
  for (auto& [key, decoder] : Decoders()) {
    if (decoder->GetSsrcId() == ssrc && decoder->GetType() != 2) return decoder->GetUserId();
  }
  return -1;
}

// For remote users a decoder on channel 2 decides; for the local user it is the send stream under
// key 2.
bool SfuSession::IsShareAudioUser(int userId) {
  if (userId < 0) return false;
  for (auto& [key, decoder] : Decoders()) {
    if (key.first == userId && key.second == 2) return true;
  }
  auto senders = Senders();
  auto share = senders.find(2);
  return share != senders.end() && share->second->GetUserId() == userId;
}

// Takes effect on the next packet in RecvAudioNetData; packets already queued are not removed
// here. The log line stays under the lock because it reads the whole set.
void SfuSession::AddFilterUser(int userId) {
  std::lock_guard<std::mutex> lock(m_filterMutex);
  m_filterUsers.insert(userId);
  m_logger->Info("add filer audio userId:[{}], [{}]", userId, Joined(m_filterUsers));
}

void SfuSession::RemoveFilterUser(int userId) {
  std::lock_guard<std::mutex> lock(m_filterMutex);
  m_filterUsers.erase(userId);
  m_logger->Info("remove filer audio userId:[{}], [{}]", userId, Joined(m_filterUsers));
}

bool SfuSession::IsRxUser(int userId) {
  for (auto& [key, decoder] : Decoders()) {
    if (key.first == userId) return true;
  }
  return false;
}

// Returns the last level each user sent along with a packet. Users whose packets carried no level
// of 0 or more are absent.
std::vector<marl::audio::UserSignalData> SfuSession::GetAudioRemoteSignalLevel() {
  std::vector<marl::audio::UserSignalData> levels;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& [user, level] : m_remoteLevels) {
    m_logger->Debug("remote signal level test GetAudioRemoteSignalLevel userId = [{}], level = [{}]", user, level);
    levels.push_back({user, level});
  }
  return levels;
}

void SfuSession::StartDeliveryStream(int a, int b) {
  // Without an engine, as before a start or after a stop, the request is dropped.
  if (auto engine = GetEngine()) engine->StartDeliveryStream(a, b);
}

void SfuSession::StopDeliveryStream(int a, int b) {
  if (auto engine = GetEngine()) engine->StopDeliveryStream(a, b);
}

marl::audio::TotalTimeStampInfo SfuSession::GetMediaTimeStamps(int count, int) {
  std::deque<std::shared_ptr<AudioRx>> recent;
  {
    std::lock_guard<std::mutex> lock(m_recentMutex);
    recent = m_recentDecoders;
  }
  marl::audio::TotalTimeStampInfo info;
  // A count of zero or below still asks for one entry. The loop ends earlier if there are fewer
  // recent decoders.
  const size_t limit = static_cast<size_t>(std::max(count, 1));
  for (auto& decoder : recent) {
    if (info.timeStamps.size() >= limit) break;
    const auto stamp = decoder->GetMediaTimeStamp(0, 0);
    marl::audio::TimeStampInfo entry;
    entry.userId = decoder->GetUserId();
    // Packs the pair into one number, the first value in the upper 32 bits: (1, 5) becomes
    // 4294967301. The unsigned cast keeps a negative second value from filling the upper half with
    // ones.
    entry.timeStamp = (static_cast<int64_t>(stamp.first) << 32) | static_cast<uint32_t>(stamp.second);
    info.timeStamps.push_back(entry);
  }
  return info;
}

void SfuSession::UpdateMediaTimeStamps(const std::vector<marl::audio::TimeStampInfo>& stamps) {
  auto decoders = Decoders();
  for (const auto& stamp : stamps) {
    for (auto& [key, decoder] : decoders) {
      // Every decoder of the user gets the stamp, whatever its channel. The cast keeps the lower
      // 32 bits, so 4294967301 arrives as 5.
      if (key.first == stamp.userId) decoder->UpdateMediaTimeStamp(static_cast<int>(stamp.timeStamp));
    }
  }
}

void SfuSession::UpdateSubscribeRequest(int channelId, bool unsubscribe) {
  std::weak_ptr<SfuSession> weak = weak_from_this();
  // Covers the posting itself, including fetching the executor, so a failure there is logged and
  // does not reach the caller.
  try {
    Fiber::Async(
        [weak, channelId, unsubscribe] {
          if (auto self = weak.lock()) self->HandleSfuSubscribeRequest(channelId, unsubscribe);
        },
        Fiber::GetLogicExecutor(), "SfuSession.HandleSfuSubscribeRequest");
  } catch (const std::exception& error) {
    m_logger->Warn("handle sfu subscribe request error [{}]", error.what());
  }
}

// Makes sure a send stream exists for a channel someone wants to hear. An unsubscribe changes
// nothing, and neither does a request for a channel that is already being sent.
void SfuSession::HandleSfuSubscribeRequest(int channelId, bool unsubscribe) {
  m_logger->Info("HandleSfuSubscribeRequest channel_id={} deSub={}", channelId, unsubscribe);
  if (unsubscribe) return;
  bool found = false;
  for (auto& [type, sender] : Senders()) found |= sender->GetChannelId() == channelId;
  m_logger->Info("HandleSfuSubscribeRequest find channel_id[{}] = [{}]", channelId, found);
  if (found) return;
  // Channels 1 and 2 map to the streams of the same number and all others to stream 0, so a
  // request for 11 creates stream 0 sending on channel 11.
  const int type = channelId == 1 ? 1 : channelId == 2 ? 2 : 0;
  CreateEncoder(static_cast<marl::audio::CodecStreamType>(type), channelId);
  // Tells SetAudioSendChannel to keep stream 0 when sending returns to the normal channels. It is
  // set last, so a failed creation leaves it unchanged, and ReleaseAll clears it.
  m_subscribed = true;
}

void SfuSession::UpdateSfuNetStatistic(const marl::audio::SfuNetStatistic& statistic) {
  if (auto engine = GetEngine()) engine->UpdateSfuNetStatistic(statistic);
}

void SfuSession::UpdateSfuMediaCacheMs(int ms) {
  if (auto engine = GetEngine()) engine->UpdateSfuMediaCacheMs(ms);
}

void SfuSession::StartEngineDump(const std::string& path) {
  m_logger->Info("SfuSession [{}] start engine dump [{}]", m_talkId, path);
  Session::StartEngineDump(path);
}

void SfuSession::StopEngineDump() {
  m_logger->Info("SfuSession [{}] stop engine dump ", m_talkId);
  Session::StopEngineDump();
}

// Supplies the SFU values for the base class hook. Each of the three masks has bits 1 and 3 set,
// which is 2 + 8 = 10.
Session::FrameRules SfuSession::GetFrameRules() const {
  FrameRules rules;
  rules.mic = (1u << 1) | (1u << 3);
  rules.spk = (1u << 1) | (1u << 3);
  rules.share = (1u << 1) | (1u << 3);
  rules.exactPlayoutBuffer = true;
  return rules;
}

}  // namespace marl::business::talk::media::audio
