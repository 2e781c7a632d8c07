// SfuSession's receive side: queue, receive thread, decoders, ducking and
// its watchdog, the jitter report.

#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

#include "marl/audio/sfu_session.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::talk::media::audio {

namespace {

using marl::base::threading::Fiber;

constexpr const char* kSfuTag = "marl.audio.sfu";
constexpr const char* kDecoderTag = "marl.audio.sfu.audioRx";
// HandleDecoderStatus also compares m_mainVolume with this value, so once the main stream is
// ducked, further interpretation packets do not ask for it again.
constexpr int kDuckedVolume = 20;


}  // namespace

// The thread keeps its own reference to the queue made here, so a later restart that replaces
// m_queue does not change what this thread reads. Only a weak session reference is captured, since
// a strong one would let the running thread keep the session alive. Direction 1 has nothing to
// receive and leaves queue and thread untouched.
void SfuSession::StartAudioNetRecvThread() {
  if (m_initialDirection == 1) {
    m_logger->Info("SfuSession send only,no need start sfu net recv thread [{}]", m_talkId);
    return;
  }
  m_logger->Info("start sfu net recv thread [{}]", m_talkId);
  std::lock_guard<std::mutex> lock(m_threadMutex);
  // Closed before the new queue is published, because no one can reach the old one through m_queue
  // afterwards.
  if (auto old = m_queue.load()) old->Close();
  auto queue = std::make_shared<Queue>("sfu recv queue", kReceiveQueueCapacity, m_logger);
  m_queue.store(queue);
  std::weak_ptr<SfuSession> weak = weak_from_this();
  // The session is held while a packet is handled, so the logic-executor
  // tasks of HandlePacket never hold the last reference.
  m_thread.Start([weak, queue, logger = m_logger] {
    RunNetThread(weak, *queue, *logger, "SfuSession Audio Net Recv", "marl.audio_net_receiver",
                 "audio net data recv,sync queue error", "audio net data recv",
                 [](SfuSession& self, const SfuAudioNetData& packet) { self.HandlePacket(packet); });
  });
}

// Takes the thread out of m_thread under the lock, then waits for it without the lock, so the wait
// does not block another caller of start or stop. The queue is closed before the wait because the
// thread reads from it.
void SfuSession::StopAudioNetRecvThread() {
  m_logger->Info("stop sfu net recv thread [{}] begin", m_talkId);
  NetThread ending = [this] {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (auto queue = m_queue.load()) queue->Close();
    return m_thread.Take();
  }();
  m_logger->Info("SfuSession close recv queue success [{}]", m_talkId);
  // Waits on the thread's promise (a fiber suspends, so a decoder task the
  // thread waits for still runs), then joins.
  const bool running = ending.Running();
  // The running flag is read before this call, since afterwards there is no running thread left to
  // ask about.
  ending.Stop();
  m_logger->Info("SfuSession get future success [{}]", m_talkId);
  if (running) m_logger->Info("SfuSession stop net recv thread join success [{}]", m_talkId);
  m_logger->Info("SfuSession stop net recv thread [{}] end", m_talkId);
}

// Works in two places: the choice of decoder and its hold switch run on the logic executor, while
// the RTP bytes are handed to the decoder on the calling thread. A null decoder means the packet
// is dropped.
void SfuSession::HandlePacket(const SfuAudioNetData& packet) {
  // fetch_add returns the value before the increment, so the logged number does not include the
  // current packet. Relaxed order is enough because the counter guards no other data.
  const uint64_t before = m_recvCount.fetch_add(1, std::memory_order_relaxed);
  if (ShouldLogCount(before)) {
    marl::base::log::LogManager::GetCommonLogger(kSfuTag)->Info("talkId[{}] SfuSession recv audio data count [{}]",
                                                                 m_talkId, before);
  }
  const int length = static_cast<int>(packet.data.size());
  DecoderStatus status;
  status.userId = packet.userId;
  status.vad = m_factory->GetRtpVad(m_talkId, packet.data.data(), length);
  status.energy = m_factory->GetRtpEnergy(m_talkId, packet.data.data(), length);
  status.channelId = packet.channelId;
  status.syncMark = packet.syncMark;
  status.ssrc = packet.ssrc;
  bool holdAfterInput = false;
  auto logic = Fiber::GetLogicExecutor();
  // The status is copied, but holdAfterInput is a local captured by reference. That holds only
  // because Sync waits for the task; an asynchronous call here would leave the reference dangling.
  auto decoder = Fiber::Sync(
      [this, status, &holdAfterInput]() -> std::shared_ptr<AudioRx> {
        auto found = HandleDecoderStatus(status, holdAfterInput);
        bool refresh = false;
        {
          std::lock_guard<std::recursive_mutex> lock(m_mutex);
          refresh = m_volumeRefresh;
        }
        // The flag is copied first and the lock released, so the volume signal is not emitted with
        // m_mutex held. This runs even when no decoder was found, because releasing one can also
        // ask for a refresh.
        if (refresh) HandleAudioStreamVolume(false);
        return found;
      },
      logic, "audio.createDecoder");
  if (!decoder) return;
  decoder->RecvRtpData(packet.data.data(), length);
  // The first silent packet still reaches the decoder and only then is it held. Further silent
  // packets are dropped in HandleDecoderStatus until sound returns.
  if (holdAfterInput) {
    Fiber::Sync([decoder] { decoder->Hold(true); }, logic, "SfuSession.Decoder.Hold");
  }
}

// Picks the decoder for a packet, creating, replacing or waking it as needed; null drops the
// packet. For a held decoder, vad 0 gives null, vad 1 with energy 0 gives null, and vad 1 with
// energy 5 ends the hold and returns it. A decoder that is not held is returned for vad 0 too,
// with holdAfterInput set.
std::shared_ptr<AudioRx> SfuSession::HandleDecoderStatus(const DecoderStatus& status, bool& holdAfterInput) {
  m_logger->Debug("HandleDecoderStatus user [{}] channel [{}]", status.userId, status.channelId);
  if (m_stopping.load() || m_receiveHeld.load()) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::shared_ptr<AudioRx> decoder;
  if (auto found = m_decoders.find({status.userId, status.channelId}); found != m_decoders.end()) {
    m_logger->Debug("HandleDecoderStatus user [{}] channel [{}] find audioRx", status.userId, status.channelId);
    decoder = found->second;
    // Another SSRC under the same user and channel is a new RTP stream, so the old decoder is not
    // reused. The code then falls into the creation branch, where a silent packet leaves the user
    // without a decoder until sound arrives.
    if (decoder->GetSsrcId() != status.ssrc) {
      ReleaseDecoder(status.userId, status.channelId);
      decoder.reset();
    }
  }
  if (!decoder) {
    // Silence never creates a decoder, so silent participants take no place under the decoder
    // limit.
    if (status.energy < 1 || status.vad == 0) return nullptr;
    m_logger->Warn("user [{}] channel [{}] audioRx unfind", status.userId, status.channelId);
    decoder = CreateDecoder(status.userId, status.channelId, status.ssrc, status.syncMark);
    m_volumeRefresh = decoder != nullptr;
    if (!decoder) return nullptr;
  }
  decoder->UpdateActiveTime();
  if (status.channelId != 2 && status.channelId != decoder->GetChannelId()) {
    m_logger->Warn("user [{}] channel [{}] audioRx has different channel id [{}]", status.userId, status.channelId,
                   decoder->GetChannelId());
    ReleaseDecoder(status.userId, decoder->GetChannelId());
    decoder = CreateDecoder(status.userId, status.channelId, status.ssrc, status.syncMark);
    m_volumeRefresh = decoder != nullptr;
    if (!decoder) return nullptr;
  }
  AddRecentDecoder(status, decoder);
  if (status.vad != 0) {
    if (decoder->IsHold()) {
      if (status.energy < 1) return nullptr;
      decoder->Hold(false);
    }
  } else {
    if (decoder->IsHold()) {
      m_logger->Warn("user [{}] channel [{}] audioRx is already in hold state", status.userId, status.channelId);
      return nullptr;
    }
    holdAfterInput = true;
  }
  // The test for energy above 0 keeps log10 away from zero. The level is relative to 16-bit full
  // scale: energy 104 gives about -49.97 dB and passes, 103 gives about -50.05 dB and does not.
  if (IsInterpretationChannel(decoder->GetChannelId()) && status.energy > 0 &&
      20.0 * std::log10(status.energy / 32768.0) > -50.0) {
    // A volume set for stream type 0 overrides ducking in HandleAudioStreamVolume, so a refresh
    // would change nothing then.
    if (m_streamTypeVolumes.count(0) == 0 && m_mainVolume != kDuckedVolume) m_volumeRefresh = true;
    // Each audible interpretation packet postpones the bark; once they stop arriving, OnBark ends
    // the ducking.
    FeedWatchDog();
  }
  return decoder;
}

// Makes room if the limit is reached, then builds, connects and registers the decoder under its
// user and channel. The mutex must be recursive, since HandleDecoderStatus calls this with it held
// and this calls ReleaseDecoder. Room is made before the factory is asked, so a null result can
// still have cost another decoder its place.
std::shared_ptr<AudioRx> SfuSession::CreateDecoder(int userId, int channelId, int ssrc, int syncMark) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int maximum = m_maxDecoderNum.load();
  // A maximum of 0 or less means no limit. One decoder at most is released per call: with a limit
  // of 4 and 4 decoders the count stays at 4, but with 6 present it stays at 6.
  if (maximum > 0 && static_cast<int>(m_decoders.size()) >= maximum) {
    std::shared_ptr<AudioRx> victim;
    // A new channel 2 stream first displaces an existing decoder of type 2, whether or not that
    // one is held.
    if (channelId == 2) {
      for (auto& [key, decoder] : m_decoders) {
        if (decoder->GetType() == 2) {
          victim = decoder;
          break;
        }
      }
    }
    if (!victim) {
      // The smallest hold time belongs to the decoder held longest. Times that are equal keep the
      // first one in map order.
      for (auto& [key, decoder] : m_decoders) {
        if (decoder->IsHold() && (!victim || decoder->GetHoldTime() < victim->GetHoldTime())) victim = decoder;
      }
    }
    if (victim) {
      m_logger->Info(
          "audioRx size [{}] >= max audioRx num[{}], release first enters the hold state audioRx [{}], channelId[{}]",
          m_decoders.size(), maximum, victim->GetUserId(), victim->GetChannelId());
    } else {
      // With none held, the least recently active decoder goes. The map cannot be empty here,
      // because its size has reached a positive maximum, so the victim is set when the log reads
      // it.
      for (auto& [key, decoder] : m_decoders) {
        if (!victim || decoder->GetActiveTime() < victim->GetActiveTime()) victim = decoder;
      }
      marl::base::log::LogManager::GetCommonLogger(kDecoderTag)
          ->Info("talkId[{}] SfuSession audioRx full, need delete userId[{}] channelId[{}]", m_talkId,
                 victim->GetUserId(), victim->GetChannelId());
    }
    // The key, not the decoder's fields: a decoder keeps its key's ids.
    for (auto& [key, decoder] : m_decoders) {
      if (decoder == victim) {
        // Copied because ReleaseDecoder erases the map entry that key refers to; for the same
        // reason the loop must end right after the call.
        const auto victimKey = key;
        ReleaseDecoder(victimKey.first, victimKey.second);
        break;
      }
    }
  }
  // Also stored as the decoder's type, which the channel 2 search above reads. Channel 12, for
  // example, becomes kind 0.
  const int mediaKind = channelId == 2 ? 2 : channelId == 1 ? 1 : 0;
  AudioCodecFactory::AudioReceiverConfig config;
  config.ssrc = ssrc;
  config.userId = userId;
  config.mediaKind = mediaKind;
  config.receiveOption = syncMark;
  auto logger = marl::base::log::LogManager::GetCommonLogger(kDecoderTag);
  logger->Info("talkId[{}] SfuSession recv audio data, audioRx add userId [{}]", m_talkId, userId);
  auto decoder = m_factory->CreateAudioRx(m_talkId, config);
  if (!decoder) {
    logger->Warn("talkId[{}] SfuSession audioRx create failed [{}]", m_talkId, userId);
    return nullptr;
  }
  // The session owns the decoder and the decoder's signals own these handlers, so a strong
  // reference would form a cycle that is never freed.
  std::weak_ptr<SfuSession> weak = weak_from_this();
  Connections connections;
  // Without a logic executor the volume signal stays unconnected and the decoder is still created.
  if (auto logic = Fiber::GetLogicExecutorNoexcept()) {
    connections.emplace_back(decoder->onVolumeChanged.Connect(
        [weak](uint32_t user, int channel, int volume) {
          auto self = weak.lock();
          if (!self) return;
          marl::base::log::LogManager::GetCommonLogger(kDecoderTag)
              ->Info("talkId[{}] SfuSession, user[{}]'s channel[{}] change volume to [{}] ", self->m_talkId, user,
                     channel, volume);
          self->onUpdateAudioStreamInfo(UserInfoText(static_cast<int>(user), channel, volume));
        },
        logic, "SfuSession.onVolumeChanged"));
  }
  // Records leave the engine's thread: they are re-emitted on the logic executor.
  connections.emplace_back(decoder->onRecordData.Connect([weak](const marl::audio::RecordDataInfo& record) {
    Fiber::Async(
        [weak, record] {
          if (auto self = weak.lock()) self->onRecordData(record);
        },
        Fiber::GetLogicExecutorNoexcept(), "audio.onUpdateRecordInfo");
  }));
  decoder->UpdateActiveTime();
  decoder->SetSsrcId(ssrc);
  decoder->SetUserId(userId);
  decoder->SetChannelId(channelId);
  decoder->SetType(mediaKind);
  // A new decoder takes over the volume of its group, so a joining user is not louder than the
  // rest. Channel 12 copies the value of the first interpretation decoder, say 60; channel 0
  // copies only from another channel 0 decoder and otherwise starts at 100.
  int volume = 100;
  for (auto& [key, existing] : m_decoders) {
    const int channel = existing->GetChannelId();
    if (channelId > 9 ? IsInterpretationChannel(channel) : channel == channelId) {
      volume = existing->GetVolume();
      break;
    }
  }
  decoder->SetVolume(volume);
  m_decoders[{userId, channelId}] = decoder;
  // Filed under the same key as the decoder, so that ReleaseDecoder drops both together.
  auto& list = m_decoderConnections[{userId, channelId}];
  for (auto& connection : connections) list.push_back(std::move(connection));
  if (IsInterpretationChannel(channelId)) m_volumeRefresh = true;
  return decoder;
}

// Drops the connections, removes the decoder from the map, stops it and takes it off the recent
// list. The local reference keeps it alive until Stop has run. An unknown key changes nothing in
// the maps.
void SfuSession::ReleaseDecoder(int userId, int channelId) {
  m_logger->Info("ReleaseDecoder userId = [{}], channelId = [{}]", userId, channelId);
  std::shared_ptr<AudioRx> decoder;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_decoderConnections.erase({userId, channelId});
    if (auto found = m_decoders.find({userId, channelId}); found != m_decoders.end()) {
      decoder = found->second;
      if (IsInterpretationChannel(decoder->GetChannelId())) m_volumeRefresh = true;
      m_decoders.erase(found);
    }
  }
  if (decoder) decoder->Stop();
  // Callers may still hold m_mutex here, so m_recentMutex is the inner lock. Taking m_mutex while
  // holding m_recentMutex would risk a deadlock.
  std::lock_guard<std::mutex> lock(m_recentMutex);
  for (auto it = m_recentDecoders.begin(); it != m_recentDecoders.end(); ++it) {
    if ((*it)->GetUserId() == userId && (*it)->GetChannelId() == channelId) {
      m_recentDecoders.erase(it);
      break;
    }
  }
}

// Keeps a bounded list without duplicates, oldest entry first. A decoder already listed keeps its
// place, so the order is that of first entry and not of latest use. Channels above 9 and sync
// marks below 1 are left out.
void SfuSession::AddRecentDecoder(const DecoderStatus& status, const std::shared_ptr<AudioRx>& decoder) {
  if (status.channelId > 9 || status.syncMark < 1) return;
  std::lock_guard<std::mutex> lock(m_recentMutex);
  if (std::find(m_recentDecoders.begin(), m_recentDecoders.end(), decoder) != m_recentDecoders.end()) return;
  m_recentDecoders.push_back(decoder);
  while (m_recentDecoders.size() > kMaxRecentDecoders) m_recentDecoders.pop_front();
}

// The explicit array call makes userInfo a list even though it holds one user, so readers can
// iterate over it.
std::string SfuSession::UserInfoText(int userId, int channelId, int volume) {
  nlohmann::json user = {{"ccid", userId}, {"userName", ""}, {"audioChannelid", channelId}, {"volume", volume}};
  nlohmann::json text = {{"userInfo", nlohmann::json::array({user})}};
  return text.dump();
}

// Later rules win: 100 by default, 20 when an interpretation decoder is not held, then the value
// set for stream type 0 if there is one. With force, or with three receive channels, the search is
// skipped and ducking cannot apply.
void SfuSession::HandleAudioStreamVolume(bool force) {
  m_logger->Info("HandleAudioStreamVolume forceChange = [{}]", force);
  int volume = 100;
  bool findInterpretation = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!force && m_receiveChannels.size() != 3) {
      for (auto& [key, decoder] : m_decoders) {
        if (IsInterpretationChannel(decoder->GetChannelId()) && !decoder->IsHold()) {
          findInterpretation = true;
          break;
        }
      }
    }
    if (findInterpretation) volume = kDuckedVolume;
    m_logger->Info("HandleAudioStreamVolume findInterpretation = [{}]", findInterpretation);
    if (auto found = m_streamTypeVolumes.find(0); found != m_streamTypeVolumes.end()) volume = found->second;
    // Cleared under the same lock that covers the decision, so a request made after this point is
    // kept for the next packet.
    m_volumeRefresh = false;
    m_mainVolume = volume;
  }
  ApplyVolume(volume, false);
  m_logger->Info("HandleAudioStreamVolume volume = [{}]", volume);
  onDecoderVolumeChange(volume);
}

// The handler holds the session weakly, so a timeout after the session is gone does nothing.
void SfuSession::StartWatchDog() {
  m_logger->Info("start audioRx watchdog");
  m_watchdog = marl::base::watchdog::WatchdogManager::GetInstance()->CreateWatchdog(std::chrono::seconds(5));
  std::weak_ptr<SfuSession> weak = weak_from_this();
  m_connections.emplace_back(m_watchdog->onTimeout.Connect([weak](std::chrono::nanoseconds) {
    if (auto self = weak.lock()) self->OnBark();
  }));
}

void SfuSession::OnBark() {
  m_logger->Info("audioRx watch dog on bark");
  // A failure is logged by the framework and rethrown to the watchdog's executor, which logs it too.
  Fiber::Sync(
      [this] {
        // Forced, because a decoder that has gone quiet without being held would still count as
        // active and keep the main stream at 20.
        HandleAudioStreamVolume(true);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_watchDogStarted = false;
      },
      Fiber::GetLogicExecutor(), "SfuSession.decoderWatchDog.Bark");
}

// Marks the watchdog as started before feeding it. Without a watchdog, as after StopWatchDog,
// neither happens.
void SfuSession::FeedWatchDog() {
  auto watchdog = m_watchdog;
  if (!watchdog) return;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_watchDogStarted = true;
  }
  watchdog->Feed();
}

void SfuSession::StopWatchDog() {
  m_logger->Info("stop audioRx watchdog");
  // Stopping never waits for a bark in progress (it holds its own reference).
  if (auto watchdog = std::exchange(m_watchdog, nullptr)) watchdog->Stop();
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_watchDogStarted = false;
}

// Reports the delays of one decoder only, the main channel of the user in m_incentiveId, and
// nothing when that user has none. The values are copied into the task, so it does not depend on
// the decoder still existing.
void SfuSession::UpdateJitterBuffer() {
  std::shared_ptr<AudioRx> speaker;
  const int incentive = m_incentiveId.load();
  for (auto& [key, decoder] : Decoders()) {
    if (decoder->GetUserId() == incentive && IsMainChannel(decoder->GetChannelId())) {
      speaker = decoder;
      break;
    }
  }
  if (!speaker) return;
  const auto values = speaker->GetJitterBufferInfo();
  marl::audio::JitterBufferInfo info;
  info.currentDelayMs = values.first;
  info.preferredDelayMs = values.second;
  std::weak_ptr<SfuSession> weak = weak_from_this();
  Fiber::Await(
      [weak, info] {
        if (auto self = weak.lock()) self->onUpdateJitterBufferInfo(static_cast<int>(self->m_localUserId.load()), info);
      },
      Fiber::GetWorkerExecutor(), "SfuSession::UpdateJitterBuffer");
}

}  // namespace marl::business::talk::media::audio
