/*
 * Connects an observer's callbacks to the audio module's signals of the same names, and removes
 * them again. An add function wraps the weak observer in an ObserverRegistration, stops if that
 * tests false, and then connects one signal per MARL_AUDIO_OBSERVE row. The row's kind picks the
 * delivery: the general events all go Async, the data signals mostly Sync. Removal is given the
 * observer and a label, not the signal set.
 */
#include "marl/audio/audio_observer.h"

#include "marl/detail/observer_registration.h"

namespace marl::audio {

namespace {
constexpr const char* kApiTag = "marl.audio";
}  // namespace

// Each member in block order, connected in its delivery kind under the name
// "<Interface>.<member>".
#define MARL_AUDIO_OBSERVE(Kind, Interface, member) \
  registration.Kind(signals.member, &Interface::member, #Interface "." #member)

void AudioSignalsRegister_AddObserver(AudioSignals& signals, const std::weak_ptr<AudioObserver>& observer) {
  marl::detail::ObserverRegistration<AudioObserver> registration(observer, kApiTag);
  // Leaves before the first row, so a registration that tests false touches no signal at all.
  if (!registration) return;
  // Expands to registration.Async(signals.onEvent, &AudioObserver::onEvent,
  // "AudioObserver.onEvent"). The macro uses the locals `registration` and `signals` by name, and
  // one token names the signal, the method and the text, so a rename has to reach both types and
  // also changes the delivery name.
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onEvent);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onIncentiveId);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onSpeakerIds);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onMicDeviceOpenFailed);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onSpkDeviceOpenFailed);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onMicDeviceError);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onSpkDeviceError);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onMicrophoneNormal);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onSpeakerNormal);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onMuteDetection);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onVexoSwitchToRns);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onAudioOccupied);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onDecoderVolumeChange);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onSetRecvChannelFailed);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onNoMicPermission);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onSpkMute);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onRenderDeviceSetDone);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onAudioRecordConnectStatusChanged);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onAudioPlayOutConnectStatusChanged);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onNotifyWhetherStartSoundShare);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onOutputDeviceVolumeTooLow);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onMicDeviceVolume);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onAudioFocusStatus);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onDirectionUpdate);
  MARL_AUDIO_OBSERVE(Async, AudioObserver, onMute);
}

void AudioDataSignalsRegister_AddObserver(AudioDataSignals& signals, const std::weak_ptr<AudioDataObserver>& observer) {
  marl::detail::ObserverRegistration<AudioDataObserver> registration(observer, kApiTag);
  if (!registration) return;
  MARL_AUDIO_OBSERVE(Sync, AudioDataObserver, onRecvData);
  MARL_AUDIO_OBSERVE(Sync, AudioDataObserver, onRecvSignal);
  // The two connection status changes are the Async rows among Sync data rows. AudioObserver has
  // members of the same names; the interface prefix in the delivery name keeps the two apart.
  MARL_AUDIO_OBSERVE(Async, AudioDataObserver, onAudioRecordConnectStatusChanged);
  MARL_AUDIO_OBSERVE(Async, AudioDataObserver, onAudioPlayOutConnectStatusChanged);
  MARL_AUDIO_OBSERVE(Sync, AudioDataObserver, onSendAudioNetData);
  MARL_AUDIO_OBSERVE(Sync, AudioDataObserver, onSpkData);
  MARL_AUDIO_OBSERVE(Sync, AudioDataObserver, onMiniTelData);
  MARL_AUDIO_OBSERVE(Sync, AudioDataObserver, onAudioShareData);
  MARL_AUDIO_OBSERVE(Sync, AudioDataObserver, onRecordData);
  MARL_AUDIO_OBSERVE(Sync, AudioDataObserver, onMicData);
  MARL_AUDIO_OBSERVE(Sync, AudioDataObserver, onRtspAudioStream);
}

#undef MARL_AUDIO_OBSERVE

void AudioSignalsRegister_RemoveObserver(const std::weak_ptr<AudioObserver>& observer) {
  // The label names the AudioApi entry point rather than this function; the data variant below
  // passes its own label, so the two removals can be told apart.
  marl::detail::RemoveObserver(observer, kApiTag, "AudioApi::RemoveObserver");
}

void AudioDataSignalsRegister_RemoveObserver(const std::weak_ptr<AudioDataObserver>& observer) {
  marl::detail::RemoveObserver(observer, kApiTag, "AudioApi::RemoveDataObserver");
}

}  // namespace marl::audio
