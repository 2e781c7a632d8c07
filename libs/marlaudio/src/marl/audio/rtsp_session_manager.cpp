#include "marl/audio/rtsp_session_manager.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"

namespace marl::business::talk::media::audio {

namespace {

using marl::base::threading::Fiber;

marl::audio::AudioCodec DefaultRtspCodec() {
  marl::audio::AudioCodec codec;
  codec.name = "L16";
  codec.payload = 108;
  codec.bandWidth = 0;
  codec.sampleRate = 16000;
  codec.packetTime = 20;
  codec.channel = 1;
  return codec;
}

}  // namespace

RtspSessionManager::RtspSessionManager(std::shared_ptr<AudioCodecFactory> factory)
    : m_factory(std::move(factory)),
      m_engineManager(m_factory ? m_factory->GetEngineManager() : nullptr),
      m_strand(std::make_shared<marl::base::threading::StrandExecutor>("marl.rtspExcutor",
                                                                      Fiber::GetWorkerExecutor())),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.rtsp_session")) {
  m_talks.store(std::make_shared<const std::set<int>>());
}

RtspSessionManager::~RtspSessionManager() {
  m_strand->Stop();
  m_connections.clear();
  for (auto& [key, session] : m_sessions) session->Stop();
  m_sessions.clear();
}

bool RtspSessionManager::PostAsync(Task task, const std::string& name, bool bounded) {
  if (bounded && m_pending.load() >= kMaxPendingTasks) {
    const auto noted = m_dropped.Note();
    if (noted.log) m_logger->Warn("{} full, {} packets dropped", "rtsp task queue", noted.count);
    return false;
  }
  ++m_pending;
  std::weak_ptr<RtspSessionManager> weak = weak_from_this();
  auto done = [weak] {
    if (auto self = weak.lock()) --self->m_pending;
  };
  return m_strand->Post(
      [weak, task = std::move(task), done] {
        done();
        auto self = weak.lock();
        if (!self) return;
        try {
          task(*self);
        } catch (const std::exception& error) {
          self->m_logger->Warn("rtsp task failed [{}]", error.what());
        }
      },
      name, done);
}

template <typename R>
R RtspSessionManager::PostAwait(std::function<R(RtspSessionManager&)> task, const std::string& name, R fallback) {
  std::weak_ptr<RtspSessionManager> weak = weak_from_this();
  return Fiber::Await(
      [weak, task = std::move(task), fallback]() -> R {
        auto self = weak.lock();
        if (!self) return fallback;
        return task(*self);
      },
      m_strand, name);
}

void RtspSessionManager::PushData(int talkId, int userId, marl::audio::RtspStreamType type,
                                  const marl::audio::AudioFrameData& frame) {
  auto talks = m_talks.load();
  if (!talks || talks->count(talkId) == 0) return;
  PostAsync(
      [talkId, userId, type, frame](RtspSessionManager& self) {
        if (auto found = self.m_sessions.find({talkId, userId}); found != self.m_sessions.end()) {
          found->second->PushAudioFrame(frame);
        }
        if (type == marl::audio::RtspStreamLocalMic && self.m_mixWithMic) {
          if (auto mix = self.m_sessions.find({talkId, -1}); mix != self.m_sessions.end()) {
            mix->second->PushMicFrame(frame);
          }
        }
      },
      "RtspSessionManager.PushData", true);
  if (type == marl::audio::RtspStreamMix) ReEncodingData();
}

void RtspSessionManager::ReEncodingData() {
  PostAsync(
      [](RtspSessionManager& self) {
        for (auto& [key, session] : self.m_sessions) session->ReEncode();
      },
      "RtspSessionManager.ReEncodingData", true);
}

void RtspSessionManager::PushRtpData(int talkId, const std::vector<uint8_t>& bytes, marl::audio::NetStreamType type,
                                     const marl::audio::AudioRtpExtendInfo& info,
                                     marl::audio::ChannelSessionType kind) {
  auto talks = m_talks.load();
  if (!talks || talks->count(talkId) == 0) return;
  PostAsync(
      [talkId, bytes, type, info, kind](RtspSessionManager& self) {
        auto found = self.m_sessions.find({talkId, info.userId});
        if (found != self.m_sessions.end()) found->second->PushRtpPacket(bytes, type, info, kind);
      },
      "RtspSessionManager.PushRtpData", true);
}

void RtspSessionManager::UpdateSubList(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) {
  PostAwait<bool>(
      [talkId, sub, unSub](RtspSessionManager& self) {
        for (int id : unSub) self.UnSubRtspStream(talkId, id);
        for (int id : sub) self.SubRtspStream(talkId, id);
        self.PublishTalks();
        return true;
      },
      "RtspSessionManager.UpdateSubList", false);
}

std::map<int, std::vector<int>> RtspSessionManager::GetRtspSubList() {
  return PostAwait<std::map<int, std::vector<int>>>(
      [](RtspSessionManager& self) { return self.m_subscriptions; }, "RtspSessionManaegr.GetRtspSubList", {});
}

void RtspSessionManager::StartAllRtpStreamMix(int talkId, bool withMic) {
  PostAsync(
      [talkId, withMic](RtspSessionManager& self) {
        self.m_logger->Info("[{}] start all rtsp stream mix [{}]", talkId, withMic);
        if (self.m_sessions.count({talkId, -1}) != 0) {
          self.m_logger->Warn("[{}] start all rtsp stream mix [{}] already exist", talkId, withMic);
          return;
        }
        auto session = self.MakeSession(
            talkId, -1, withMic ? marl::audio::RtspStreamMixWithMic : marl::audio::RtspStreamMix);
        if (!session) return;
        self.m_mixWithMic = withMic;
        self.m_subscriptions[talkId].push_back(-1);
        self.PublishTalks();
      },
      "RtspSessionManager.StartAllRtpStreamMix", false);
}

void RtspSessionManager::StopAllRtpStreamMix(int talkId) {
  PostAsync(
      [talkId](RtspSessionManager& self) {
        self.m_logger->Info("[{}] stop all rtsp stream mix", talkId);
        self.m_mixWithMic = false;
        self.DropSession({talkId, -1});
        self.RemoveSubscription(talkId, -1);
        self.PublishTalks();
      },
      "RtspSessionManager.StopAllRtpStreamMix", false);
}

void RtspSessionManager::SetRtspRtpKeepAlive(bool enable) {
  PostAsync([enable](RtspSessionManager& self) { self.m_rtpKeepAlive = enable; },
            "RtspSessionManager.SetRtspRtpKeepAlive", false);
}

void RtspSessionManager::SetRtspLocalMicMute(int talkId, bool mute) {
  PostAsync(
      [talkId, mute](RtspSessionManager& self) {
        if (auto found = self.m_sessions.find({talkId, 0}); found != self.m_sessions.end()) {
          found->second->SetLocalMicMute(mute);
        }
      },
      "RtspSessionManager.SetRtspLocalMicMute", false);
}

void RtspSessionManager::SetRtspAudioCodecInfo(int talkId, const marl::audio::AudioCodec& codec) {
  PostAsync([talkId, codec](RtspSessionManager& self) { self.m_codecs[talkId] = codec; },
            "RtspSessionManaegr.SetRtspAudioCodecInfo", false);
}

marl::audio::AudioCodec RtspSessionManager::GetRtspAudioCodecInfo(int talkId) {
  return PostAwait<marl::audio::AudioCodec>(
      [talkId](RtspSessionManager& self) {
        auto found = self.m_codecs.find(talkId);
        return found == self.m_codecs.end() ? marl::audio::AudioCodec{} : found->second;
      },
      "RtspSessionManaegr.GetRtspAudioCodecInfo", {});
}

void RtspSessionManager::SetRtspAudioStreamInfo(int talkId, const marl::audio::AudioStreamInfo& info) {
  PostAsync([talkId, info](RtspSessionManager& self) { self.m_streamInfos[talkId] = info; },
            "RtspSessionManaegr.SetRtspAudioStreamInfo", false);
}

void RtspSessionManager::Stop() {
  PostAwait<bool>(
      [](RtspSessionManager& self) {
        self.m_connections.clear();
        for (auto& [key, session] : self.m_sessions) session->Stop();
        self.m_sessions.clear();
        self.m_keysInUse.clear();
        self.PublishTalks();
        return true;
      },
      "RtspSessionManager.StopRtspSession", false);
}

std::vector<int> RtspSessionManager::EngineKeys() {
  return PostAwait<std::vector<int>>(
      [](RtspSessionManager& self) { return std::vector<int>(self.m_keysInUse.begin(), self.m_keysInUse.end()); },
      "RtspSessionManager.EngineKeys", {});
}

void RtspSessionManager::SubRtspStream(int talkId, int userId) {
  m_logger->Info("[{}] sub rtsp [{}]", talkId, userId);
  if (m_sessions.count({talkId, userId}) != 0) {
    m_logger->Warn("[{}] sub rtsp [{}] already exist", talkId, userId);
    return;
  }
  auto session =
      MakeSession(talkId, userId, userId == 0 ? marl::audio::RtspStreamLocalMic : marl::audio::RtspStreamRemoteUser);
  if (session) m_subscriptions[talkId].push_back(userId);
}

void RtspSessionManager::UnSubRtspStream(int talkId, int userId) {
  m_logger->Info("[{}] unSub rtsp [{}]", talkId, userId);
  DropSession({talkId, userId});
  RemoveSubscription(talkId, userId);
}

std::shared_ptr<RtspSession> RtspSessionManager::MakeSession(int talkId, int userId,
                                                             marl::audio::RtspStreamType type) {
  const int sendKey = DrawKey();
  std::weak_ptr<RtspSessionManager> weak = weak_from_this();
  auto session = std::make_shared<RtspSession>(talkId, userId, type, m_factory, m_engineManager, sendKey, [weak] {
    auto self = weak.lock();
    return self ? self->DrawKey() : 0;
  });
  AudioCodecFactory::AudioSenderConfig config;
  config.ssrc = session->GetSsrc();
  config.userId = userId;
  config.reserved4 = 1;
  config.reserved5 = 101;
  config.reserved6 = 8000;
  marl::audio::AudioStreamInfo info;
  info.stream.mediaDirection = marl::audio::MediaDirection::SendRecv;
  info.remoteCodec = DefaultRtspCodec();
  if (auto stored = m_codecs.find(talkId); stored != m_codecs.end()) {
    info.remoteCodec.name = stored->second.name;
    info.remoteCodec.payload = stored->second.payload;
    info.remoteCodec.bandWidth = stored->second.bandWidth;
    info.remoteCodec.sampleRate = stored->second.sampleRate;
    info.remoteCodec.packetTime = stored->second.packetTime;
  }
  info.localCodec = info.remoteCodec;
  info.trailingFlag = m_rtpKeepAlive;
  session->SetSenderConfig(config, info);
  ConnectRtspSessionSignal(session);
  m_sessions[{talkId, userId}] = session;
  try {
    session->Start();
  } catch (const std::exception& error) {
    m_logger->Warn("[{}] rtsp stream [{}] start failed [{}]", talkId, userId, error.what());
    DropSession({talkId, userId});
    return nullptr;
  }
  return session;
}

void RtspSessionManager::ConnectRtspSessionSignal(const std::shared_ptr<RtspSession>& session) {
  std::weak_ptr<RtspSessionManager> weak = weak_from_this();
  m_connections[session].emplace_back(session->onRtspSendData.Connect(
      [weak](const marl::audio::RtspAudioInfo& info, marl::audio::NetStreamType type,
             marl::audio::RtspStreamType streamType) {
        if (auto self = weak.lock()) self->onRtspSendData(info, type, streamType);
      }));
}

void RtspSessionManager::DropSession(const Key& key) {
  auto found = m_sessions.find(key);
  if (found == m_sessions.end()) return;
  auto session = found->second;
  m_sessions.erase(found);
  session->Stop();
  m_connections.erase(session);
  m_keysInUse.erase(session->GetSendKey());
  if (session->GetReceiveKey() != 0) m_keysInUse.erase(session->GetReceiveKey());
}

void RtspSessionManager::RemoveSubscription(int talkId, int userId) {
  auto found = m_subscriptions.find(talkId);
  if (found == m_subscriptions.end()) return;
  auto& ids = found->second;
  ids.erase(std::remove(ids.begin(), ids.end(), userId), ids.end());
  if (ids.empty()) m_subscriptions.erase(found);
}

int RtspSessionManager::DrawKey() {
  for (;;) {
    const int key = m_nextKey;
    m_nextKey = m_nextKey <= std::numeric_limits<int>::min() + 1 ? kFirstEngineKey : m_nextKey - 1;
    if (m_keysInUse.count(key) != 0) continue;
    if (m_engineManager && m_engineManager->GetEngine(key)) continue;
    m_keysInUse.insert(key);
    return key;
  }
}

void RtspSessionManager::PublishTalks() {
  auto talks = std::make_shared<std::set<int>>();
  for (const auto& [key, session] : m_sessions) talks->insert(key.first);
  m_talks.store(std::move(talks));
}

}  // namespace marl::business::talk::media::audio
