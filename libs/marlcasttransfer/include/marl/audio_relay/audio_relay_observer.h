#pragma once

// The observer of the audio relay's requests. No virtual destructor: the
// start event takes the first slot.

#include <memory>
#include <string>

#include "marl/audio_relay/audio_relay.h"
#include "marl/cast_transfer/marlcasttransfer_export.h"

namespace marl::audio_relay {

class MARLCASTTRANSFER_EXPORT AudioRelayObserver {
 public:
  virtual void onRequestStart(const AudioRelayInfo& info) = 0;
  virtual void onRequestStop(const std::string& uuid) = 0;

 protected:
  AudioRelayObserver() = default;
  AudioRelayObserver(const AudioRelayObserver&) = default;
  AudioRelayObserver& operator=(const AudioRelayObserver&) = default;
  ~AudioRelayObserver() = default;
};

// Connects `observer` (held weakly) to both members of `signals`, on the
// callback executor; an expired observer connects nothing.
MARLCASTTRANSFER_EXPORT void AudioRelaySignalsRegister_AddObserver(AudioRelaySignals& signals,
                                                                   const std::weak_ptr<AudioRelayObserver>& observer);

}  // namespace marl::audio_relay
