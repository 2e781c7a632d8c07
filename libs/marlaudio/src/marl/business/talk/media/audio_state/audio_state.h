#pragma once

// The capture and playout state module: the device frame observer, the
// microphone, reference and share sources, the playout mixer, sound sharing,
// file playback, microphone tests and framing, seen through its signals. The
// order of the virtual operations and of the signals is a contract with the
// audio module core.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio/audio_types.h"
#include "marl/base/module/module.h"
#include "marl/base/threading/signal.h"

namespace marl::business::talk::media::audio_state {

class AudioCallBack;

// The virtual output device the computer's sound is shared through.
inline constexpr const char* kVirtualAudioDeviceName = "CorvaneAudioDevice";

class AudioState : public marl::base::module::Module {
  template <typename Signature>
  using Signal = marl::base::threading::Signal<Signature>;

 public:
  Signal<void(int channels, int sampleRate, const int16_t* samples)> onCaptureData;
  Signal<void(int channels, int sampleRate, const int16_t* samples)> onPlayoutData;
  Signal<void(int channels, int sampleRate, const int16_t* samples)> onPassThroughData;
  Signal<void(int channels, int sampleRate, const int16_t* samples, int bytes)> onMicFrame;
  Signal<void(int channels, int sampleRate, std::vector<marl::audio::AudioFrameData>& frames)> onPlayoutFrameRequest;
  Signal<void(int channels, int sampleRate, const int16_t* samples, int bytes)> onRefFrame;
  Signal<void(int channels, int sampleRate, const int16_t* samples, int bytes)> onShareFrame;
  Signal<void(bool on)> onShareAecRequest;
  Signal<void(int volume, int minimum, int maximum, int reserved, const marl::audio::MicGainStatus& status)>
      onMicGainStatus;

  ~AudioState() override = default;

  virtual std::shared_ptr<AudioCallBack> GetAudioCallBack() = 0;
  virtual void EnableAec(bool enable) = 0;
  virtual void EnableShareAec(bool enable) = 0;
  virtual void EnableAgc(bool enable) = 0;
  virtual void OnAgcDb(int db) = 0;
  virtual int GetCurrentMicrophoneEnergy() = 0;
  virtual int GetCurrentSpeakerEnergy() = 0;
  virtual void UpdateRecordingStatus(bool recording) = 0;
  virtual void SetMicDeviceId(const std::string& id) = 0;
  virtual void UpdatePlayoutStatus(bool playing) = 0;
  virtual void SetSpeakerDeviceId(const std::string& id) = 0;
  virtual void EnableMicTestRecord(bool enable) = 0;
  virtual void EnableMicTestPlayback(bool enable) = 0;
  virtual void SetShareAudioDeviceId(const std::string& id) = 0;
  virtual void StartSoundShare() = 0;
  virtual void StopSoundShare() = 0;
  virtual void OnSystemDefaultSpeakerChanged(const std::string& id) = 0;
  // MarlException 900400 for a file that cannot be played.
  virtual void StartPlayFile(const std::string& path, bool loop) = 0;
  virtual void StopPlayFile() = 0;
  virtual void MutePlayFile(bool mute) = 0;
  virtual void EnableMarlMicFraming(bool enable) = 0;
  virtual void EnableMarlSpkFraming(bool enable) = 0;
  virtual void EnableSingleChannelMode(bool enable) = 0;
  virtual void ResetMicGain() = 0;
  virtual void Reserved30() = 0;
  virtual void StartHardwareProjectionAudioCapture(int id, bool localRender) = 0;
  virtual void StopHardwareProjectionAudioCapture() = 0;
  virtual bool IsHardwareAudioCaptureStarted() = 0;
  virtual int GetMicQueueSize() = 0;
  virtual void MuteSpk(bool mute) = 0;
  virtual void MuteMic(bool mute) = 0;
  virtual marl::audio::AudioMosScores GetNisqaMosScores(int talkId) = 0;
  virtual void SetMicInitVolume(int percent) = 0;
  virtual void OnMicVolumeStatusChanged(float minimum, float maximum, float volume, bool mute) = 0;
  virtual void StartUltrasoundTrack(int a, int b) = 0;
  virtual void StopUltrasoundTrack() = 0;
  virtual void SetReservedData(const std::vector<int8_t>& data) = 0;
  virtual void EnableRecordCallback(bool enable) = 0;
  virtual void SetRecordCallbackSampleRate(int rate) = 0;
  virtual void StartSystemAudioDetection() = 0;
  virtual void StopSystemAudioDetection() = 0;
  virtual bool IsSystemAudioPlaying() = 0;
  virtual void Reserved48() = 0;
  virtual void StartSessionMos(int talkId) = 0;
  virtual void StopSessionMos(int talkId) = 0;
  virtual void CalculateSessionMos(int talkId, const int16_t* samples, int channels, int sampleRate) = 0;
  virtual void SetAudioEngineType(int type) = 0;
  // `samples` holds sampleRate / 100 × channels samples.
  virtual void PushMicData(int channels, int sampleRate, const int16_t*& samples) = 0;
  virtual void StartAudioMicMergeFraming() = 0;
  virtual void StopAudioMicMergeFraming() = 0;
  virtual void ForceHandleShareAec(bool force) = 0;
  virtual void SetMarlSpkFramingParams(int sampleRate, int channels) = 0;
  virtual void EnableLoopbackSpkPlay(bool enable) = 0;
  virtual void EnableMiniTelepresenceMode(bool enable) = 0;
  virtual void SetMiniTelepresenceConfig(int sampleRate, int channels, const std::string& codec) = 0;
  virtual int GetCurrentShareEnergy() = 0;

  // The operations under the names the audio module core calls them by.
  void SetRefSourceAec(bool enable) { EnableAec(enable); }
  void SetShareAec(bool enable) { EnableShareAec(enable); }
  void AgcFeedback(int db) { OnAgcDb(db); }
  int GetMicrophoneEnergy() { return GetCurrentMicrophoneEnergy(); }
  int GetSpeakerEnergy() { return GetCurrentSpeakerEnergy(); }
  void SetCaptureStarted(bool started) { UpdateRecordingStatus(started); }
  void SetCurrentMicDevice(const std::string& id) { SetMicDeviceId(id); }
  void SetPlayoutStarted(bool started) { UpdatePlayoutStatus(started); }
  void SetCurrentSpkDevice(const std::string& id) { SetSpeakerDeviceId(id); }
  void SetShareAudioDevice(const std::string& id) { SetShareAudioDeviceId(id); }
  void RestartShareSource() { StartSoundShare(); }
  void StopShareSource() { StopSoundShare(); }
  // 0; a file that cannot be played throws as StartPlayFile does.
  int PlayRingFile(const std::string& path, bool loop) {
    StartPlayFile(path, loop);
    return 0;
  }
  void StopRingFile() { StopPlayFile(); }
  void SetRingMute(bool mute) { MutePlayFile(mute); }
  int GetMicFrameSize() { return GetMicQueueSize(); }
  void SetSpkMute(bool mute) { MuteSpk(mute); }
  void SetMicMute(bool mute) { MuteMic(mute); }
  void SetAgcVolumeMin(int percent) { SetMicInitVolume(percent); }
  void UpdateSystemMicVolume(bool mute, float minimum, float maximum, float volume) {
    OnMicVolumeStatusChanged(minimum, maximum, volume, mute);
  }
  void SetUltrasoundData(const std::vector<int8_t>& data) { SetReservedData(data); }
  void EnableSpecialCapture(bool enable) { EnableRecordCallback(enable); }
  void SetSpecialCaptureSampleRate(int rate) { SetRecordCallbackSampleRate(rate); }
  void AddTalk(int talkId) { StartSessionMos(talkId); }
  void RemoveTalk(int talkId) { StopSessionMos(talkId); }
  void PutDecodedFrame(int talkId, const int16_t* samples, int channels, int sampleRate) {
    CalculateSessionMos(talkId, samples, channels, sampleRate);
  }
  // Drops a frame shorter than 10 ms at its format.
  void PostMicFraming(int channels, int sampleRate, const std::vector<int16_t>& samples) {
    if (channels < 1 || sampleRate < 100 || samples.size() < static_cast<std::size_t>(sampleRate / 100 * channels)) {
      return;
    }
    const int16_t* data = samples.data();
    PushMicData(channels, sampleRate, data);
  }
  void EnableShareSpkPlay(bool enable) { EnableLoopbackSpkPlay(enable); }
};

}  // namespace marl::business::talk::media::audio_state
