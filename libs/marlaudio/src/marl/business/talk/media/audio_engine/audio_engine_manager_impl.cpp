/*
 * Keeps a table of engines by talk id and turns each engine's signals into manager signals that
 * also carry the talk id. Creating an engine wires its signals first and then publishes engine and
 * connections under one mutex; releasing takes the connections out, shuts the engine down and only
 * then drops the table entry. The forwards hold weak references to the manager, so it must be
 * owned by a shared_ptr for events to pass. The ultrasonic calls share one gate that combines the
 * profile switch with the current engine type.
 */
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"

#include "marl/base/log/external_log.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/business/talk/media/audio_engine/zrtc_wrapper_impl.h"
#include "zrtc/global.h"

namespace marl::business::talk::media::audio_engine {

namespace {

using marl::base::threading::Fiber;

// A plain function without captured state, so the engine library can log through it without
// reference to any manager instance.
void ForwardEngineLog(int32_t level, const char* text, int32_t length) {
  marl::base::log::WriteExternalLine("third.zrtc", level, text, length);
}

}  // namespace

// Signal forwards are not connected here but in OnStart, because weak and shared references to
// this object do not exist until construction has finished and a shared_ptr owns it.
AudioEngineManagerImpl::AudioEngineManagerImpl()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.audio_engine")) {
  m_logger->Info("audio engine manager create");
  bool enable = false;
  // The flag starts as false, so ultrasonic support stays off unless the profile call writes true
  // into it.
  marl::base::profile::ProfileGet("audio.ultrasonic.enable", enable);
  m_ultrasonicEnabled = enable;
  if (enable) m_ultrasonic = std::make_shared<ultrasonic_algorithm::ZrtcUltrasonicImpl>();
  // Installed before Init so that the callback is already in place for lines logged during
  // initialisation.
  zrtc::Global::SetLogCallback(&ForwardEngineLog);
  zrtc::Global::Init();
  m_logger->Info("audio engine manager create end, engine type = [{}], enableUltrasonic:{}", m_engineType.load(),
                 m_ultrasonicEnabled);
}

AudioEngineManagerImpl::~AudioEngineManagerImpl() {
  zrtc::Global::Cleanup();
  // Both tables are swapped into locals under the lock and emptied after it is let go, so
  // disconnecting and engine destructors never run while m_mutex is held. Talk connections go
  // before the engines whose signals they are attached to.
  std::map<int, Connections> talkConnections;
  std::map<int, std::shared_ptr<AudioEngine>> engines;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    talkConnections.swap(m_talkConnections);
    engines.swap(m_engines);
  }
  talkConnections.clear();
  m_moduleConnections.clear();
  engines.clear();
  m_ultrasonic.reset();
}

// Must run on a manager owned by a shared_ptr, since shared_from_this throws std::bad_weak_ptr
// otherwise. Each call adds one more forward to m_moduleConnections, and OnStop clears them.
void AudioEngineManagerImpl::OnStart() {
  m_logger->Info("audio engine manager onstart");
  auto self = shared_from_this();
  if (m_ultrasonic) {
    // A strong reference in the callback would form a cycle, because the manager owns the
    // ultrasonic object that holds the callback; the manager could then never be destroyed.
    std::weak_ptr<AudioEngineManagerImpl> weak = self;
    m_moduleConnections.emplace_back(m_ultrasonic->onFrequencyData.Connect([weak](int* values, int count) {
      if (auto manager = weak.lock()) manager->onFrequencyData(values, count);
    }));
  }
  m_logger->Info("audio engine manager onstart end");
}

void AudioEngineManagerImpl::OnStop() {
  m_logger->Info("audio engine manager onstop");
  m_moduleConnections.clear();
  std::map<int, std::shared_ptr<AudioEngine>> engines;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    engines.swap(m_engines);
  }
  engines.clear();  // released when their last holder lets go
  m_logger->Info("audio engine manager onstop end");
}

// With type 1 a second call for the same talk returns the engine already in the table. With
// another type a new engine replaces the entry, and its connections are added to those the talk
// already has.
std::shared_ptr<AudioEngine> AudioEngineManagerImpl::CreateEngine(int talkId) {
  const int type = m_engineType.load();
  m_logger->Info("audio engine manager create engine, talkId = [{}], type = [{}]", talkId, type);
  if (type == 1) {
    if (auto existing = GetEngine(talkId)) {
      m_logger->Warn("audio engine[{}] already created, do not create again", talkId);
      return existing;
    }
  }
  std::shared_ptr<AudioEngine> engine = std::make_shared<ZrtcWrapperImpl>();
  // Wired before the engine enters the table, so a thread that finds it through GetEngine gets one
  // whose forwards are already attached.
  auto connections = ConnectEngineSignal(talkId, engine);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& list = m_talkConnections[talkId];
    // Splicing moves the list nodes without copying the connections, and leaves the local list
    // empty.
    list.splice(list.end(), connections);
    m_engines[talkId] = engine;
  }
  m_logger->Info("audio engine manager create engine end, talkId = [{}], type = [{}]", talkId, type);
  return engine;
}

AudioEngineManagerImpl::Connections AudioEngineManagerImpl::ConnectEngineSignal(
    int talkId, const std::shared_ptr<AudioEngine>& engine) {
  m_logger->Info("audio engine manager connect engine signal, talkId = [{}]", talkId);
  std::weak_ptr<AudioEngineManagerImpl> weak = weak_from_this();
  Connections connections;
  // Connected without an executor, unlike the events below. The sample pointer is passed straight
  // on, so listeners should copy samples they want to keep after the call.
  connections.emplace_back(engine->onAudioFrameData.Connect([weak, talkId](const int16_t* samples, int channels,
                                                                        int sampleRate) {
    if (auto self = weak.lock()) self->onAudioFrameData(talkId, samples, channels, sampleRate);
  }));
  // The remaining five events are delivered through the logic executor. If there is none at this
  // moment they are not connected at all, and only audio frames are forwarded for this engine.
  auto logic = Fiber::GetLogicExecutorNoexcept();
  if (logic) {
    connections.emplace_back(engine->onAgcDB.Connect(
        [weak, talkId](int level) {
          if (auto self = weak.lock()) self->onAgcDB(talkId, level);
        },
        logic, "engine.onAgcDB"));
    connections.emplace_back(engine->onSpeakerIds.Connect(
        [weak, talkId](const std::vector<int>& ids) {
          if (auto self = weak.lock()) self->onSpeakerIds(talkId, ids);
        },
        logic, "engine.onSpeakerIds"));
    connections.emplace_back(engine->onIncentiveId.Connect(
        [weak, talkId](int id) {
          if (auto self = weak.lock()) self->onIncentiveId(talkId, id);
        },
        logic, "engine.onIncentiveId"));
    connections.emplace_back(engine->onMuteDetection.Connect(
        [weak, talkId] {
          if (auto self = weak.lock()) self->onMuteDetection(talkId);
        },
        logic, "engine.onMuteDetection"));
    connections.emplace_back(engine->onSwitchToRns.Connect(
        [weak, talkId] {
          if (auto self = weak.lock()) self->onSwitchToRns(talkId);
        },
        logic, "engine.onSwitchToRns"));
  }
  m_logger->Info("audio engine manager connect engine signal end, talkId = [{}]", talkId);
  return connections;
}

// Does nothing beyond logging when the talk has no engine. The engine and its connections are
// picked up under the lock, but the shutdown runs outside it, so lookups for other talks do not
// wait for it.
void AudioEngineManagerImpl::ReleaseEngine(int talkId) {
  const int type = m_engineType.load();
  m_logger->Info("audio engine manager release engine, talkId = [{}], type = [{}]", talkId, type);
  std::shared_ptr<AudioEngine> engine;
  Connections connections;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_engines.find(talkId);
    if (it != m_engines.end()) {
      // The local copy keeps the engine alive through the shutdown even if the table entry
      // disappears meanwhile.
      engine = it->second;
      if (auto talk = m_talkConnections.find(talkId); talk != m_talkConnections.end()) {
        connections.swap(talk->second);
        m_talkConnections.erase(talk);
      }
    }
  }
  if (engine) {
    // Goes first so that events raised during the shutdown below are no longer republished under
    // this talk id.
    connections.clear();  // disconnects the talk's forwards
    engine->ReleaseEngine();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engines.erase(talkId);
  }
  m_logger->Info("audio engine manager release engine end, talkId = [{}], type = [{}]", talkId, type);
}

// The returned shared_ptr is copied under the lock, so the caller's engine stays alive even if the
// talk is released right afterwards.
std::shared_ptr<AudioEngine> AudioEngineManagerImpl::GetEngine(int talkId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_engines.find(talkId);
  return it == m_engines.end() ? nullptr : it->second;
}

// Affects later calls only: engines already in the table stay as they are, while the ultrasonic
// operations open or close with the next call.
void AudioEngineManagerImpl::UpdateEngineType(int type) {
  m_logger->Info("audio engine manager update engine type, old = [{}]", m_engineType.load());
  m_engineType.store(type);
  m_logger->Info("audio engine manager update engine type end, new = [{}]", type);
}

// Returns a copy that keeps the object alive for the length of the caller's operation. It is also
// empty with type 1 when the profile switch was off at construction, so callers must test it.
std::shared_ptr<ultrasonic_algorithm::ZrtcUltrasonicImpl> AudioEngineManagerImpl::Usnd() const {
  return m_engineType.load() == 1 ? m_ultrasonic : nullptr;
}

bool AudioEngineManagerImpl::UsndInit() {
  auto usnd = Usnd();
  return usnd ? usnd->UsndInit() : false;
}

bool AudioEngineManagerImpl::UsndExit() {
  auto usnd = Usnd();
  return usnd ? usnd->UsndExit() : false;
}

bool AudioEngineManagerImpl::UsndEncoder(short* out, float* frequencies, int count) {
  auto usnd = Usnd();
  return usnd ? usnd->UsndEncoder(out, frequencies, count) : false;
}

bool AudioEngineManagerImpl::UsndDualFreEncoder(short* out, DualFreInfo* pairs, int count) {
  auto usnd = Usnd();
  return usnd ? usnd->UsndDualFreEncoder(out, pairs, count) : false;
}

bool AudioEngineManagerImpl::UsndDecoder(short* frame) {
  auto usnd = Usnd();
  return usnd ? usnd->UsndDecoder(frame) : false;
}

int AudioEngineManagerImpl::SetUsndEncoderConfig(UltrasonicConfig config) {
  auto usnd = Usnd();
  // Here -1 means that ultrasonic support is unavailable; the bool operations report the same
  // state as false, and the config getters as a value-initialised config.
  return usnd ? usnd->SetUsndEncoderConfig(config) : -1;
}

UltrasonicConfig AudioEngineManagerImpl::GetUsndEncoderConfig() {
  auto usnd = Usnd();
  return usnd ? usnd->GetUsndEncoderConfig() : UltrasonicConfig{};
}

int AudioEngineManagerImpl::SetUsndDecoderConfig(UltrasonicConfig config) {
  auto usnd = Usnd();
  return usnd ? usnd->SetUsndDecoderConfig(config) : -1;
}

UltrasonicConfig AudioEngineManagerImpl::GetUsndDecoderConfig() {
  auto usnd = Usnd();
  return usnd ? usnd->GetUsndDecoderConfig() : UltrasonicConfig{};
}

int AudioEngineManagerImpl::GetUsndEncoderAudioLength(int symbols) {
  auto usnd = Usnd();
  return usnd ? usnd->GetUsndEncoderAudioLength(symbols) : -1;
}

}  // namespace marl::business::talk::media::audio_engine
