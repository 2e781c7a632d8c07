#pragma once
// The observer interfaces of the audio module's two signal blocks and their
// registrations. An observer is held weakly; its events arrive on the
// framework's callback executor (the data block's synchronous members with
// the emitter waiting for the observer's return).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio/audio_signals.h"
#include "marl/audio/audio_types.h"

namespace marl::audio {

// Every operation has an empty body: an observer overrides what it wants.
// Remove an observer while still owning it; one destroyed without removal
// keeps its connections, and each later raise only logs its expiry.
class AudioObserver {
 public:
  virtual void onEvent(int /*talkId*/, Event /*event*/) {}
  virtual void onIncentiveId(int /*talkId*/, int /*incentiveId*/) {}
  virtual void onSpeakerIds(int /*talkId*/, const std::vector<int>& /*speakerIds*/) {}
  virtual void onMicDeviceOpenFailed(const std::string& /*devId*/) {}
  virtual void onSpkDeviceOpenFailed(const std::string& /*devId*/) {}
  virtual void onMicDeviceError(const std::string& /*devId*/) {}
  virtual void onSpkDeviceError(const std::string& /*devId*/) {}
  virtual void onMicrophoneNormal() {}
  virtual void onSpeakerNormal() {}
  virtual void onMuteDetection() {}
  virtual void onVexoSwitchToRns(int /*size*/, long long /*timeStamp*/) {}
  virtual void onAudioOccupied(AudioOccupancy /*occupier*/) {}
  virtual void onDecoderVolumeChange(int /*talkId*/, int /*volume*/) {}
  virtual void onSetRecvChannelFailed(int /*talkId*/) {}
  virtual void onNoMicPermission() {}
  virtual void onSpkMute(bool /*mute*/) {}
  virtual void onRenderDeviceSetDone() {}
  virtual void onAudioRecordConnectStatusChanged(int /*talkId*/, bool /*connect*/) {}
  virtual void onAudioPlayOutConnectStatusChanged(int /*talkId*/, bool /*connect*/) {}
  virtual void onNotifyWhetherStartSoundShare() {}
  virtual void onOutputDeviceVolumeTooLow(const std::string& /*devId*/, int /*volume*/) {}
  virtual void onMicDeviceVolume(int /*volume*/) {}
  virtual void onAudioFocusStatus(bool /*status*/) {}
  virtual void onDirectionUpdate(int /*talkId*/, MediaDirection /*direction*/) {}
  virtual void onMute(bool /*mute*/) {}

 protected:
  ~AudioObserver() = default;
};

// Runs on the callback executor; for the nine synchronous members the raising
// thread waits until the operation returns and receives what it throws, so
// an operation returns quickly and never waits for the raiser.
class AudioDataObserver {
 public:
  virtual void onRecvData(int /*a*/, int /*b*/, long long /*c*/, const std::vector<uint8_t>& /*data*/) {}
  virtual void onRecvSignal(int /*a*/, const std::vector<uint8_t>& /*data*/) {}
  virtual void onAudioRecordConnectStatusChanged(int /*talkId*/, bool /*connect*/) {}
  virtual void onAudioPlayOutConnectStatusChanged(int /*talkId*/, bool /*connect*/) {}
  virtual void onSendAudioNetData(int /*talkId*/, const std::vector<uint8_t>& /*data*/, NetStreamType /*type*/,
                                  const AudioRtpExtendInfo& /*extendInfo*/) {}
  virtual void onSpkData(int /*channels*/, int /*sampleRate*/, const std::vector<int16_t>& /*samples*/) {}
  virtual void onMiniTelData(int /*channels*/, int /*sampleRate*/, const std::vector<int16_t>& /*samples*/) {}
  virtual void onAudioShareData(int /*channels*/, int /*sampleRate*/, const std::vector<int16_t>& /*samples*/) {}
  virtual void onRecordData(const RecordDataInfo& /*info*/) {}
  virtual void onMicData(int /*channels*/, int /*sampleRate*/, const std::vector<int16_t>& /*samples*/) {}
  virtual void onRtspAudioStream(const RtspAudioInfo& /*info*/, NetStreamType /*type*/) {}

 protected:
  ~AudioDataObserver() = default;
};

// 25 members of the block, each delivered asynchronously on the callback
// executor under "AudioObserver.<event>"; connections filed under the
// observer's address.
__attribute__((visibility("default"))) void AudioSignalsRegister_AddObserver(AudioSignals& signals, const std::weak_ptr<AudioObserver>& observer);
// The data block: its third and fourth members asynchronously, the nine
// others synchronously ("AudioDataObserver.<event>").
__attribute__((visibility("default"))) void AudioDataSignalsRegister_AddObserver(AudioDataSignals& signals, const std::weak_ptr<AudioDataObserver>& observer);
// Ends every connection of a live observer ("removeObserver, observer=[..]").
__attribute__((visibility("default"))) void AudioSignalsRegister_RemoveObserver(const std::weak_ptr<AudioObserver>& observer);
__attribute__((visibility("default"))) void AudioDataSignalsRegister_RemoveObserver(const std::weak_ptr<AudioDataObserver>& observer);

}  // namespace marl::audio
