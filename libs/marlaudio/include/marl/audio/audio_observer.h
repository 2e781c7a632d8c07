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

class AudioObserver {
 public:
  virtual void onEvent(int talkId, Event event) = 0;
  virtual void onIncentiveId(int talkId, int incentiveId) = 0;
  virtual void onSpeakerIds(int talkId, const std::vector<int>& speakerIds) = 0;
  virtual void onMicDeviceOpenFailed(const std::string& devId) = 0;
  virtual void onSpkDeviceOpenFailed(const std::string& devId) = 0;
  virtual void onMicDeviceError(const std::string& devId) = 0;
  virtual void onSpkDeviceError(const std::string& devId) = 0;
  virtual void onMicrophoneNormal() = 0;
  virtual void onSpeakerNormal() = 0;
  virtual void onMuteDetection() = 0;
  virtual void onVexoSwitchToRns(int size, long long timeStamp) = 0;
  virtual void onAudioOccupied(AudioOccupancy occupier) = 0;
  virtual void onDecoderVolumeChange(int talkId, int volume) = 0;
  virtual void onSetRecvChannelFailed(int talkId) = 0;
  virtual void onNoMicPermission() = 0;
  virtual void onSpkMute(bool mute) = 0;
  virtual void onRenderDeviceSetDone() = 0;
  virtual void onAudioRecordConnectStatusChanged(int talkId, bool connect) = 0;
  virtual void onAudioPlayOutConnectStatusChanged(int talkId, bool connect) = 0;
  virtual void onNotifyWhetherStartSoundShare() = 0;
  virtual void onOutputDeviceVolumeTooLow(const std::string& devId, int volume) = 0;
  virtual void onMicDeviceVolume(int volume) = 0;
  virtual void onAudioFocusStatus(bool status) = 0;
  virtual void onDirectionUpdate(int talkId, MediaDirection direction) = 0;
  virtual void onMute(bool mute) = 0;

 protected:
  ~AudioObserver() = default;
};

class AudioDataObserver {
 public:
  virtual void onRecvData(int a, int b, long long c, const std::vector<uint8_t>& data) = 0;
  virtual void onRecvSignal(int a, const std::vector<uint8_t>& data) = 0;
  virtual void onAudioRecordConnectStatusChanged(int talkId, bool connect) = 0;
  virtual void onAudioPlayOutConnectStatusChanged(int talkId, bool connect) = 0;
  virtual void onSendAudioNetData(int talkId, const std::vector<uint8_t>& packet, NetStreamType type,
                                  const AudioRtpExtendInfo& info) = 0;
  virtual void onSpkData(int a, int b, const std::vector<int16_t>& samples) = 0;
  virtual void onMiniTelData(int a, int b, const std::vector<int16_t>& samples) = 0;
  virtual void onAudioShareData(int a, int b, const std::vector<int16_t>& samples) = 0;
  virtual void onRecordData(const RecordDataInfo& info) = 0;
  virtual void onMicData(int a, int b, const std::vector<int16_t>& samples) = 0;
  virtual void onRtspAudioStream(const RtspAudioInfo& info, NetStreamType type) = 0;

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
