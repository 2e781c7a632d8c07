/*
 * Builds the tables that tie the signals of AudioSignals and AudioDataSignals to text names. An
 * entry holds a signal's name, the pointer to that member and names for its arguments, for example
 * "talkId" and "volume" for onDecoderVolumeChange. Both Rows functions build their table on the
 * first call and hand out the same constant vector afterwards.
 */
#include "marl/audio/audio_ipc_client.h"

namespace marl::audio {

const std::vector<AudioSignals_IpcClient::Row>& AudioSignals_IpcClient::Rows() {
  using S = AudioSignals;
  // A function-local static is initialized once, even when several threads make the first call
  // together, so the returned reference stays usable until static destruction at exit.
  static const std::vector<Row> rows{
      Emit("onEvent", &S::onEvent, "talkId", "event"),
      Emit("onIncentiveId", &S::onIncentiveId, "talkId", "incentiveId"),
      Emit("onSpeakerIds", &S::onSpeakerIds, "talkId", "speakerIds"),
      Emit("onMicDeviceOpenFailed", &S::onMicDeviceOpenFailed, "devId"),
      Emit("onSpkDeviceOpenFailed", &S::onSpkDeviceOpenFailed, "devId"),
      Emit("onMicDeviceError", &S::onMicDeviceError, "devId"),
      Emit("onSpkDeviceError", &S::onSpkDeviceError, "devId"),
      Emit("onMicrophoneNormal", &S::onMicrophoneNormal),
      Emit("onSpeakerNormal", &S::onSpeakerNormal),
      Emit("onMuteDetection", &S::onMuteDetection),
      Emit("onVexoSwitchToRns", &S::onVexoSwitchToRns, "size", "timeStamp"),
      Emit("onAudioOccupied", &S::onAudioOccupied, "occupier"),
      Emit("onDecoderVolumeChange", &S::onDecoderVolumeChange, "talkId", "volume"),
      Emit("onSetRecvChannelFailed", &S::onSetRecvChannelFailed, "talkId"),
      Emit("onNoMicPermission", &S::onNoMicPermission),
      Emit("onSpkMute", &S::onSpkMute, "mute"),
      Emit("onRenderDeviceSetDone", &S::onRenderDeviceSetDone),
      Emit("onAudioRecordConnectStatusChanged", &S::onAudioRecordConnectStatusChanged, "talkId", "connect"),
      Emit("onAudioPlayOutConnectStatusChanged", &S::onAudioPlayOutConnectStatusChanged, "talkId", "connect"),
      Emit("onNotifyWhetherStartSoundShare", &S::onNotifyWhetherStartSoundShare),
      Emit("onOutputDeviceVolumeTooLow", &S::onOutputDeviceVolumeTooLow, "devId", "volume"),
      Emit("onMicDeviceVolume", &S::onMicDeviceVolume, "volume"),
      Emit("onAudioFocusStatus", &S::onAudioFocusStatus, "status"),
      Emit("onDirectionUpdate", &S::onDirectionUpdate, "talkId", "direction"),
      Emit("onMute", &S::onMute, "mute"),
  };
  return rows;
}

// Both names listed here also occur in the AudioSignals table, but these entries point at
// AudioDataSignals members, so a name alone does not tell which table it came from.
const std::vector<AudioDataSignals_IpcClient::Row>& AudioDataSignals_IpcClient::Rows() {
  using S = AudioDataSignals;
  static const std::vector<Row> rows{
      Emit("onAudioRecordConnectStatusChanged", &S::onAudioRecordConnectStatusChanged, "talkId", "connect"),
      Emit("onAudioPlayOutConnectStatusChanged", &S::onAudioPlayOutConnectStatusChanged, "talkId", "connect"),
  };
  return rows;
}

}  // namespace marl::audio
