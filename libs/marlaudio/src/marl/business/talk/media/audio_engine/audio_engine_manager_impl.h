/*
 * Declares the manager that owns the engines per talk, the connections republishing their events
 * and the optional ultrasonic object. The engine table and the talk connections change together
 * under one mutex, while the engine type is atomic and read without it. Instances must be held by
 * a shared_ptr, because the signal forwards refer back through weak references.
 */
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <mutex>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager.h"
#include "marl/business/talk/media/ultrasonic_algorithm/zrtc_ultrasonic_impl.h"

namespace marl::business::talk::media::audio_engine {

class AudioEngineManagerImpl : public AudioEngineManager, public std::enable_shared_from_this<AudioEngineManagerImpl> {
 public:
  AudioEngineManagerImpl();
  ~AudioEngineManagerImpl() override;

  void OnStart() override;
  void OnStop() override;
  std::shared_ptr<AudioEngine> CreateEngine(int talkId) override;
  void ReleaseEngine(int talkId) override;
  std::shared_ptr<AudioEngine> GetEngine(int talkId) override;
  void UpdateEngineType(int type) override;
  bool UsndInit() override;
  bool UsndExit() override;
  bool UsndEncoder(short* out, float* frequencies, int count) override;
  bool UsndDualFreEncoder(short* out, DualFreInfo* pairs, int count) override;
  bool UsndDecoder(short* frame) override;
  int SetUsndEncoderConfig(UltrasonicConfig config) override;
  UltrasonicConfig GetUsndEncoderConfig() override;
  int SetUsndDecoderConfig(UltrasonicConfig config) override;
  UltrasonicConfig GetUsndDecoderConfig() override;
  int GetUsndEncoderAudioLength(int symbols) override;

 private:
  using Connections = std::list<marl::base::threading::ScopedSignalConnection>;
  // The wrapper while USND operations are allowed (type 1), else empty.
  std::shared_ptr<ultrasonic_algorithm::ZrtcUltrasonicImpl> Usnd() const;
  // The returned list owns the forwards: destroying or clearing it disconnects them, so the caller
  // has to store it.
  Connections ConnectEngineSignal(int talkId, const std::shared_ptr<AudioEngine>& engine);

  // Set only in the constructor, and empty when the profile switch is off.
  std::shared_ptr<ultrasonic_algorithm::ZrtcUltrasonicImpl> m_ultrasonic;
  // Guards the engine table and the talk connections (receive threads look
  // engines up); held for one map operation at a time.
  mutable std::mutex m_mutex;
  std::map<int, std::shared_ptr<AudioEngine>> m_engines;
  // Filled by OnStart and cleared by OnStop, both without m_mutex.
  Connections m_moduleConnections;
  std::map<int, Connections> m_talkConnections;
  // Starting at 1 permits ultrasonic operations before the first UpdateEngineType call.
  std::atomic<int> m_engineType{1};
  std::shared_ptr<marl::base::log::Logger> m_logger;
  bool m_ultrasonicEnabled = false;
};

}  // namespace marl::business::talk::media::audio_engine
