#include "marl/audio/global_session.h"

#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"

namespace marl::business::talk::media::audio {

namespace {

using marl::business::talk::media::audio_engine::AudioEngineParam;

constexpr int kTonePlayMs = 200;

std::shared_ptr<GlobalSession::AudioEngineManager> LookUpManager() {
  try {
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    return manager ? manager->TryGet<GlobalSession::AudioEngineManager>().lock() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

GlobalSession::GlobalSession() : GlobalSession(LookUpManager()) {}

GlobalSession::GlobalSession(std::shared_ptr<AudioEngineManager> engineManager)
    : m_engineManager(std::move(engineManager)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.global_session")) {
  m_logger->Info("global session create");
  bool zrtc = false;
  marl::base::profile::ProfileGet("media.zrtc_enable", zrtc);
  m_engineType = zrtc ? 1 : 0;
  m_logger->Info("global session create end, engine type = [{}]", m_engineType.load());
}

GlobalSession::~GlobalSession() {
  m_logger->Info("global session release");
  m_connections.clear();
  if (m_engine.exchange(nullptr) && m_engineManager) m_engineManager->ReleaseEngine(0);
  m_logger->Info("global session release end");
}

void GlobalSession::Init() {
  m_logger->Info("global session init");
  CreateAudioEngine();
  m_connections.clear();
  if (m_engineManager) {
    std::weak_ptr<GlobalSession> weak = weak_from_this();
    m_connections.emplace_back(m_engineManager->onAudioFrameData.Connect(
        [weak](int talkId, const int16_t* samples, int channels, int sampleRate) {
          if (auto self = weak.lock()) self->onAudioFrameData(talkId, samples, channels, sampleRate);
        }));
    m_connections.emplace_back(m_engineManager->onAgcDB.Connect([weak](int talkId, int level) {
      if (auto self = weak.lock()) self->onAgcDB(talkId, level);
    }));
    m_connections.emplace_back(
        m_engineManager->onSpeakerIds.Connect([weak](int talkId, const std::vector<int>& ids) {
          if (talkId == 0) return;
          if (auto self = weak.lock()) self->onSpeakerIds(talkId, ids);
        }));
    m_connections.emplace_back(m_engineManager->onIncentiveId.Connect([weak](int talkId, int id) {
      if (talkId == 0) return;
      if (auto self = weak.lock()) self->onIncentiveId(talkId, id);
    }));
    m_connections.emplace_back(m_engineManager->onMuteDetection.Connect([weak](int talkId) {
      if (auto self = weak.lock()) self->onMuteDetection(talkId);
    }));
    m_connections.emplace_back(m_engineManager->onSwitchToRns.Connect([weak](int talkId) {
      if (auto self = weak.lock()) self->onSwitchToRns(talkId);
    }));
  }
  m_logger->Info("global session init end");
}

void GlobalSession::CreateAudioEngine() {
  m_logger->Info("global session create audio engine");
  if (!m_engine.load() && m_engineManager) {
    auto engine = m_engineManager->CreateEngine(0);
    if (engine) {
      AudioEngineParam param;
      param.talkId = 0;
      param.localSsrc = -1;
      param.engineMode = 0;
      engine->SetEngineParam(param);
      engine->EngineInit();
      bool vtuner = false;
      int port = 52108;
      marl::base::profile::ProfileGet("audio.vexo.vtuner_enable", vtuner);
      marl::base::profile::ProfileGet("audio.vexo.vtuner_port", port);
      engine->EnableVtuner(vtuner, port);
      m_engine.store(engine);
    }
  }
  m_logger->Info("global session create audio engine end");
}

void GlobalSession::ResetAudioEngine(int engineType) {
  m_logger->Info("global session reset audio engine, old type = [{}]", m_engineType.load());
  const int old = m_engineType.exchange(engineType);
  if (old != engineType) {
    if (auto engine = m_engine.exchange(nullptr)) {
      engine->EnableVtuner(false, 0);
      if (m_engineManager) m_engineManager->ReleaseEngine(0);
    }
  }
  m_logger->Info("global session reset audio engine end, engine type = [{}]", m_engineType.load());
}

void GlobalSession::GetPlayoutData(int channels, int sampleRate, std::vector<marl::audio::AudioFrameData>& frames) {
  auto engine = GetEngine();
  if (!engine || channels <= 0 || sampleRate <= 0 || channels > 8 || sampleRate > 48000) return;
  marl::audio::AudioFrameData frame;
  frame.channels = channels;
  frame.sampleRate = sampleRate;
  frame.data.assign(static_cast<size_t>(channels * (sampleRate / 100)), 0);
  if (m_engineType.load() != 0) {
    engine->GetDtmfData(channels, sampleRate, frame.data.data());
  } else {
    engine->GetPlayoutData(channels, sampleRate, frame.data.data(), static_cast<int>(frame.data.size() * 2));
  }
  frames.push_back(std::move(frame));
}

void GlobalSession::PlayTone(signed char tone) {
  if (auto engine = GetEngine()) engine->PlayTone(static_cast<char>(tone), kTonePlayMs);
}

void GlobalSession::EnableVtuner(bool enable, int port) {
  if (auto engine = GetEngine()) engine->EnableVtuner(enable, port);
}

void GlobalSession::EnableMarlMicFraming(bool enable) {
  if (auto engine = GetEngine()) engine->EnableMarlMicFraming(enable);
}

void GlobalSession::EnableMarlSpkFraming(bool enable) {
  if (auto engine = GetEngine()) engine->EnableMarlSpkFraming(enable);
}

void GlobalSession::NotifyDeviceStarted(bool capture, bool playout) {
  if (auto engine = GetEngine()) engine->OnDeviceRestarted(capture, playout);
}

marl::audio::DspScheduleInfo GlobalSession::GetDspScheduleInfo(int kind) {
  auto engine = GetEngine();
  if (!engine) return {};
  if (kind == 1) return engine->GetRecvDspScheduleInfo();
  if (kind == 2) return engine->GetSendDspScheduleInfo();
  return {};
}

std::string GlobalSession::VexoDump() {
  auto engine = GetEngine();
  return engine ? engine->VexoDump() : std::string();
}

}  // namespace marl::business::talk::media::audio
