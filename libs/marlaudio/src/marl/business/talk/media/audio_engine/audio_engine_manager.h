#pragma once

// The engine manager module: one audio engine per talk id, the engines' events
// republished with the talk id, the outside engine library's life, and the
// ultrasonic encoder and decoder (USND operations) while the engine type is 1.
// The order of the virtual operations and of the signals is a contract.

#include <memory>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/signal.h"
#include "marl/business/talk/media/audio_engine/audio_engine.h"
#include "marl/ultrasonic_algorithm/ultrasonic_types.h"

namespace marl::business::talk::media::audio_engine {

using marl::ultrasonic_algorithm::DualFreInfo;
using marl::ultrasonic_algorithm::UltrasonicConfig;

class AudioEngineManager : public marl::base::module::Module {
  template <typename Signature>
  using SyncSignal = marl::base::threading::Signal<Signature>;

 public:
  SyncSignal<void(int* values, int count)> onFrequencyData;
  SyncSignal<void(int talkId, const int16_t* samples, int channels, int sampleRate)> onAudioFrameData;
  SyncSignal<void(int talkId, int level)> onAgcDB;
  SyncSignal<void(int talkId, const std::vector<int>& ids)> onSpeakerIds;
  SyncSignal<void(int talkId, int id)> onIncentiveId;
  SyncSignal<void(int talkId)> onMuteDetection;
  SyncSignal<void(int talkId)> onSwitchToRns;

  ~AudioEngineManager() override = default;

  virtual std::shared_ptr<AudioEngine> CreateEngine(int talkId) = 0;
  virtual void ReleaseEngine(int talkId) = 0;
  // Empty when the talk has none; safe from any thread.
  virtual std::shared_ptr<AudioEngine> GetEngine(int talkId) = 0;
  virtual void UpdateEngineType(int type) = 0;
  virtual bool UsndInit() = 0;
  virtual bool UsndExit() = 0;
  virtual bool UsndEncoder(short* out, float* frequencies, int count) = 0;
  virtual bool UsndDualFreEncoder(short* out, DualFreInfo* pairs, int count) = 0;
  virtual bool UsndDecoder(short* frame) = 0;
  virtual int SetUsndEncoderConfig(UltrasonicConfig config) = 0;
  virtual UltrasonicConfig GetUsndEncoderConfig() = 0;
  virtual int SetUsndDecoderConfig(UltrasonicConfig config) = 0;
  virtual UltrasonicConfig GetUsndDecoderConfig() = 0;
  virtual int GetUsndEncoderAudioLength(int symbols) = 0;
};

}  // namespace marl::business::talk::media::audio_engine
