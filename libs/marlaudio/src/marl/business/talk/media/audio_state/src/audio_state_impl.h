/*
 * Declares the module that owns the whole audio chain: device callback, mixer, sources, pollers,
 * loopback and quality scorers. Parts built in the constructor live as long as the module, while
 * those behind the start and enable calls are null when inactive, and that null doubles as their
 * "not running" state. Destruction follows the reverse of the member order, so an object that uses
 * another is declared after it.
 */
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <mutex>

#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/business/talk/media/audio_state/audio_state.h"
#include "marl/business/talk/media/audio_state/src/audio_callback.h"
#include "marl/business/talk/media/audio_state/src/audio_playout_mixer.h"
#include "marl/business/talk/media/audio_state/src/audio_poller.h"
#include "marl/business/talk/media/audio_state/src/audio_source.h"
#include "marl/business/talk/media/audio_state/src/loopback_audio_source.h"
#include "marl/business/talk/media/audio_state/src/mic_gain_control.h"
#include "marl/business/talk/media/audio_state/src/nisqa_mos.h"
#include "marl/business/talk/media/audio_state/src/wav_file_source.h"

namespace marl::business::webrtcdevice {
// A declaration is enough, as the class holds only a weak_ptr to the device; the source file
// includes the full type.
class WebRtcDevice;
}

namespace marl::business::talk::media::audio_state {

// Instances must be created through a shared_ptr: OnStart calls shared_from_this, and the speaker
// framing task reaches the module through a weak pointer.
class AudioStateImpl : public AudioState, public std::enable_shared_from_this<AudioStateImpl> {
 public:
  AudioStateImpl();
  ~AudioStateImpl() override;

  void OnStart() override;
  void OnStop() override;
  std::shared_ptr<AudioCallBack> GetAudioCallBack() override { return m_callback; }
  void EnableAec(bool enable) override;
  void EnableShareAec(bool enable) override;
  void EnableAgc(bool enable) override;
  void OnAgcDb(int db) override;
  int GetCurrentMicrophoneEnergy() override;
  int GetCurrentSpeakerEnergy() override;
  void UpdateRecordingStatus(bool recording) override;
  void SetMicDeviceId(const std::string& id) override;
  void UpdatePlayoutStatus(bool playing) override;
  void SetSpeakerDeviceId(const std::string& id) override;
  void EnableMicTestRecord(bool enable) override;
  void EnableMicTestPlayback(bool enable) override;
  void SetShareAudioDeviceId(const std::string& id) override;
  void StartSoundShare() override;
  void StopSoundShare() override;
  void OnSystemDefaultSpeakerChanged(const std::string& id) override;
  void StartPlayFile(const std::string& path, bool loop) override;
  void StopPlayFile() override;
  void MutePlayFile(bool mute) override;
  void EnableMarlMicFraming(bool enable) override;
  void EnableMarlSpkFraming(bool enable) override;
  void EnableSingleChannelMode(bool enable) override;
  void ResetMicGain() override;
  void Reserved30() override {}
  void StartHardwareProjectionAudioCapture(int id, bool localRender) override;
  void StopHardwareProjectionAudioCapture() override;
  bool IsHardwareAudioCaptureStarted() override;
  int GetMicQueueSize() override;
  void MuteSpk(bool mute) override;
  void MuteMic(bool mute) override;
  marl::audio::AudioMosScores GetNisqaMosScores(int talkId) override;
  void SetMicInitVolume(int percent) override;
  void OnMicVolumeStatusChanged(float minimum, float maximum, float volume, bool mute) override;
  void StartUltrasoundTrack(int /*a*/, int /*b*/) override {}
  void StopUltrasoundTrack() override {}
  void SetReservedData(const std::vector<int8_t>& data) override;
  void EnableRecordCallback(bool enable) override;
  void SetRecordCallbackSampleRate(int rate) override;
  void StartSystemAudioDetection() override {}
  void StopSystemAudioDetection() override {}
  bool IsSystemAudioPlaying() override { return false; }
  void Reserved48() override {}
  void StartSessionMos(int talkId) override;
  void StopSessionMos(int talkId) override;
  void CalculateSessionMos(int talkId, const int16_t* samples, int channels, int sampleRate) override;
  void SetAudioEngineType(int type) override;
  void PushMicData(int channels, int sampleRate, const int16_t*& samples) override;
  void StartAudioMicMergeFraming() override;
  void StopAudioMicMergeFraming() override;
  void ForceHandleShareAec(bool force) override;
  void SetMarlSpkFramingParams(int sampleRate, int channels) override;
  void EnableLoopbackSpkPlay(bool enable) override;
  void EnableMiniTelepresenceMode(bool enable) override;
  void SetMiniTelepresenceConfig(int sampleRate, int channels, const std::string& codec) override;
  int GetCurrentShareEnergy() override;

  // Null while no share runs. The returned pointer shares ownership, so a caller that keeps it
  // delays the source's destruction, and with it the return of the default output, past
  // StopSoundShare.
  std::shared_ptr<LoopbackAudioSource> Loopback() const { return m_loopback; }
  std::shared_ptr<CorvaneNisqa> PlayoutScorer() const { return m_playoutScorer; }

 private:
  // Engine type 1 keeps one scorer per talk, the others one for all: talk 7 has key 7 with type 1
  // and key -1 with type 0.
  int ScorerKey(int talkId) const { return m_engineType.load() == 1 ? talkId : -1; }

  // Guards m_scorers, including the use of a scorer found in it.
  std::mutex m_scorerMutex;
  std::atomic<int> m_engineType{1};
  std::atomic<bool> m_aec{false};
  std::atomic<bool> m_agc{false};
  std::atomic<bool> m_recording{false};
  std::atomic<bool> m_playout{false};
  std::atomic<bool> m_singleChannel{false};
  // On by default, so EnableShareAec passes its argument through until ForceHandleShareAec(false)
  // is called.
  std::atomic<bool> m_forceShareAec{true};
  std::atomic<bool> m_volumeControlSupport{true};
  int m_spkFramingSampleRate = 32000;
  int m_spkFramingChannels = 1;
  std::string m_micDeviceId;
  std::string m_speakerDeviceId;
  std::string m_shareDeviceId;
  // Declared before m_callback, as is m_refSource, because the callback's constructor receives
  // both.
  std::shared_ptr<AudioPlayoutMixer> m_mixer;
  std::shared_ptr<AudioRecorder> m_recorder;
  // Built on a raw pointer to m_recorder and registered in m_mixer by raw pointer, so it must
  // leave the mixer before it is reset.
  std::unique_ptr<AudioMixerSource> m_micTestMixerSource;
  // Declared before m_fileMixerSource, which is built on a raw pointer to it; members die in
  // reverse order, so the adapter goes first.
  std::unique_ptr<WavFileSource> m_fileSource;
  std::unique_ptr<AudioMixerSource> m_fileMixerSource;
  std::shared_ptr<AudioShareSource> m_shareSource;
  std::shared_ptr<AudioRefSource> m_refSource;
  // While set, PushMicData sends its blocks here instead of to m_micSource.
  std::shared_ptr<AudioMergePoller> m_mergePoller;
  std::shared_ptr<AudioPoller> m_micFramingPoller;
  // Exclusive with real playout: UpdatePlayoutStatus(true) stops and clears it.
  std::shared_ptr<AudioPoller> m_spkFramingPoller;
  std::shared_ptr<AudioMicSource> m_micSource;
  std::shared_ptr<AudioCallBack> m_callback;
  // The destructor clears this list by hand, because by member order m_gainControl, whose signal
  // is connected here too, would be destroyed before it.
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  bool m_loopbackSpkPlay = true;
  std::shared_ptr<LoopbackAudioSource> m_loopback;
  std::shared_ptr<CorvaneNisqa> m_playoutScorer;
  std::unique_ptr<MicGainControl> m_gainControl;  // with volume control support only
  // Keyed by ScorerKey. With engine type 1 an entry lives from StartSessionMos to StopSessionMos;
  // with type 0 the single entry -1 comes from OnStart.
  std::map<int, std::shared_ptr<CorvaneNisqa>> m_scorers;
  // Weak, so the module does not keep the device alive; OnStart skips the registration of the
  // callback when the device is gone.
  std::weak_ptr<marl::business::webrtcdevice::WebRtcDevice> m_device;
  std::vector<int8_t> m_reservedData;
  marl::base::log::LogThinning m_refusedBlocks;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio_state
