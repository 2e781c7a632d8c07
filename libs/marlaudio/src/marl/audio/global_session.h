#pragma once

// The engine of talk id 0 (tones, the playout pull when no talk answers it,
// framing switches, device restarts, the remote tuning service, the DSP
// schedule queries) and the relay of the engine manager's six engine-wide
// events. One per audio module; not a Session. Made with make_shared; its
// handlers hold it weakly. Calls come on the logic executor, GetPlayoutData
// on the audio device thread (it copies the engine first).

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio/audio_types.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager.h"
#include "marl/base/threading/shared_ptr_cell.h"

namespace marl::business::talk::media::audio {

class GlobalSession : public std::enable_shared_from_this<GlobalSession> {
  template <typename Signature>
  using Signal = marl::base::threading::Signal<Signature>;

 public:
  using AudioEngine = marl::business::talk::media::audio_engine::AudioEngine;
  using AudioEngineManager = marl::business::talk::media::audio_engine::AudioEngineManager;

  // Relayed synchronously on the engine manager's emitting thread;
  // onSpeakerIds and onIncentiveId only for talks other than 0.
  Signal<void(int talkId, const int16_t* samples, int channels, int sampleRate)> onAudioFrameData;
  Signal<void(int talkId, int level)> onAgcDB;
  Signal<void(int talkId, const std::vector<int>& ids)> onSpeakerIds;
  Signal<void(int talkId, int id)> onIncentiveId;
  Signal<void(int talkId)> onMuteDetection;
  Signal<void(int talkId)> onSwitchToRns;

  // Looks the engine manager up in the module manager.
  GlobalSession();
  explicit GlobalSession(std::shared_ptr<AudioEngineManager> engineManager);
  ~GlobalSession();
  GlobalSession(const GlobalSession&) = delete;
  GlobalSession& operator=(const GlobalSession&) = delete;

  // Creates the talk-0 engine when missing and replaces the six relays.
  void Init();
  // Stores the type; a change drops the engine (the next Init makes one).
  void ResetAudioEngine(int engineType);
  // Appends one 10 ms frame: the tone generator's output when the engine
  // type is not 0, the engine's playout otherwise; nothing without engine or
  // with channels or rate 0.
  void GetPlayoutData(int channels, int sampleRate, std::vector<marl::audio::AudioFrameData>& frames);
  void PlayTone(signed char tone);
  void EnableVtuner(bool enable, int port);
  void EnableMarlMicFraming(bool enable);
  void EnableMarlSpkFraming(bool enable);
  void NotifyDeviceStarted(bool capture, bool playout);
  // 1 receive, 2 send; a zero record otherwise or without engine.
  marl::audio::DspScheduleInfo GetDspScheduleInfo(int kind);
  std::string VexoDump();

  int GetEngineType() const { return m_engineType.load(); }
  std::shared_ptr<AudioEngine> GetEngine() const { return m_engine.load(); }

 private:
  void CreateAudioEngine();

  std::atomic<int> m_engineType{1};
  marl::base::threading::SharedPtrCell<AudioEngine> m_engine;
  std::shared_ptr<AudioEngineManager> m_engineManager;
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio
