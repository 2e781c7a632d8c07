/*
 * Gives callers a complete object behind the audio interface while no audio work is done in this
 * process. The constructor creates one signal block and passes it to the IPC client, and
 * GetSignals gives callers that same block, so both sides meet there. The refusing overrides all
 * end in one static helper that throws, so no argument is looked at and no member changes on the
 * way. Callers must therefore be ready for an exception from plain getters and from stop calls as
 * well as from start calls. Both members are set in the constructor, and no later call has to
 * prepare them.
 */
#pragma once

// The audio module of the app types whose audio runs in another process
// ("zmk", "zmrSlave"): it answers the module interface so that callers find
// a module, hands out the signal block the IPC client raises the remote
// module's events on, and refuses every other operation (GetDataSignals
// included) with MarlException 902006 "function not support" before doing
// anything. Starts and stops nothing; takes no locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio/audio.h"
#include "marl/audio/audio_ipc_client.h"

namespace marl::business::talk::media::audio {

// An operation added to the base interface needs an override here that calls Refuse; if it is pure
// virtual there, this class becomes abstract and make_shared on it stops compiling.
// shared_from_this works only on an object that a shared_ptr already owns, so create the module
// through one.
class AudioImplRpc : public marl::audio::Audio, public std::enable_shared_from_this<AudioImplRpc> {
 public:
  // Both members are filled and connected before a caller can hold the object, so GetSignals has a
  // block to return from the first call on.
  AudioImplRpc();
  // The client is released in the destructor body, while m_signals is still a live member. Reverse
  // declaration order would give the same sequence; the explicit reset keeps it even if the
  // members are reordered.
  ~AudioImplRpc() override;

  // The one override that returns normally. It gives out a reference to the shared block and not a
  // share in it, so the reference must not be used after the block's last owner is gone.
  marl::audio::AudioSignals& GetSignals() override { return *m_signals; }

  // Positions 7 to 186.
  marl::audio::AudioDataSignals& GetDataSignals() override { Refuse(); }
  // AudioImpl raises onSendAudioNetData for this call. Here the packet goes nowhere and the caller
  // gets the exception, so a loop that sends packet by packet would throw on its first one.
  void SendData(int, const std::vector<uint8_t>&) override { Refuse(); }
  void SendSignal(int, const std::vector<uint8_t>&) override { Refuse(); }
  // No session table exists in this class, so the talk id makes no difference: creating talk 5
  // twice gives 902006 both times, where AudioImpl reports 902804 for the second attempt only.
  void CreateSession(int, marl::audio::ChannelSessionType, marl::audio::MediaDirection) override { Refuse(); }
  void StartSession(int) override { Refuse(); }
  void StopSession(int) override { Refuse(); }
  // Cleanup throws too. AudioImpl logs an unknown talk and returns, so code that releases without
  // a try block works there but leaves through the exception here; never call this from a
  // destructor without catching.
  void ReleaseSession(int) override { Refuse(); }
  void UpdateSessionAudioStreamInfo(int, const marl::audio::AudioStreamInfo&) override { Refuse(); }
  void UpdateSessionDirection(int, marl::audio::MediaDirection) override { Refuse(); }
  void SetMeetingIdInfos(int, const marl::audio::MeetingIdInfos&) override { Refuse(); }
  // AudioImpl keeps user counts for the microphone and the speaker and lowers them in this pair of
  // calls. This class has no counts, so there is nothing to balance after a refused start.
  void ReduceMicReferenceCount(int) override { Refuse(); }
  void ReduceSpkReferenceCount(int) override { Refuse(); }
  // A refusal is not the answer false. Code that reads "no microphone" from the return value never
  // gets one here and has to handle the exception instead.
  bool IsMicAvailable() override { Refuse(); }
  bool IsSpkAvailable() override { Refuse(); }
  std::vector<int> GetSpeakerIds(int) override { Refuse(); }
  int GetIncentiveId(int) override { Refuse(); }
  void SetMicVolume(int) override { Refuse(); }
  void SetMicDeviceVolume(int) override { Refuse(); }
  void SetSpkVolume(int) override { Refuse(); }
  int GetMicVolume() override { Refuse(); }
  int GetMicDeviceVolume() override { Refuse(); }
  int GetSpkVolume() override { Refuse(); }
  void PlayTone(int8_t) override { Refuse(); }
  void StartPlayFile(const std::string&, bool) override { Refuse(); }
  void StopPlayFile() override { Refuse(); }
  void SetRingToneFilePath(const std::string&) override { Refuse(); }
  void StopRingTone() override { Refuse(); }
  void StartRecordForMicrophoneTest() override { Refuse(); }
  void StopRecordForMicrophoneTest() override { Refuse(); }
  void StartPlaybackForMicrophoneTest() override { Refuse(); }
  void StopPlaybackForMicrophoneTest() override { Refuse(); }
  void SetAudioMode(marl::audio::Mode) override { Refuse(); }
  void EnableVtuner(bool) override { Refuse(); }
  bool IsVtunerEnabled() override { Refuse(); }
  void EnableAns(marl::audio::NoiseBlock, marl::audio::NoiseBlock) override { Refuse(); }
  marl::audio::NoiseBlockConfig IsAnsEnabled() override { Refuse(); }
  void EnableAec(marl::audio::EchoCancellation) override { Refuse(); }
  marl::audio::EchoCancellation IsAecEnabled() override { Refuse(); }
  void EnableAgc(bool) override { Refuse(); }
  bool IsAgcEnabled() override { Refuse(); }
  // AudioImpl returns false when no play-out device matches the name. Here no device list is read,
  // so a caller cannot take the refusal for a missing device.
  bool SetShareAudioDevice(const std::string&) override { Refuse(); }
  bool PrepareSoundShare(const std::string&, const std::string&, const std::string&) override { Refuse(); }
  void StartSoundShare(int) override { Refuse(); }
  // Throws even though nothing can be shared through this object; a check of the form "if sharing,
  // then stop" fails at the check and does not reach StopSoundShare.
  bool IsShareSoundSharing() override { Refuse(); }
  void StopSoundShare(int) override { Refuse(); }
  marl::audio::AudioOccupancy GetAudioOccupancyStatus() override { Refuse(); }
  marl::audio::SystemCallStatus GetSystemCallStatus() override { Refuse(); }
  bool GetAudioFocusStatus() override { Refuse(); }
  void SetAudioExclusiveMode(bool) override { Refuse(); }
  bool GetAudioExclusiveMode() override { Refuse(); }
  void Mute(bool) override { Refuse(); }
  bool IsMute() override { Refuse(); }
  int GetCurrentMicrophoneEnergy() override { Refuse(); }
  int GetCurrentSpeakerEnergy() override { Refuse(); }
  marl::audio::Stats GetStats(int) override { Refuse(); }
  std::vector<marl::audio::RecvReportInfo> GetRecvReport(int) override { Refuse(); }
  std::vector<marl::audio::SendReportInfo> GetSendReport(int) override { Refuse(); }
  marl::audio::DspScheduleInfo GetSendDspScheduleInfo() override { Refuse(); }
  marl::audio::DspScheduleInfo GetRecvDspScheduleInfo() override { Refuse(); }
  void SendDtmf(int, int8_t) override { Refuse(); }
  void SetEnableAutoDump(bool) override { Refuse(); }
  bool GetEnableAutoDump() override { Refuse(); }
  void SetEnableVexoDumpToMemory(bool) override { Refuse(); }
  bool GetEnableVexoDumpToMemory() override { Refuse(); }
  std::string VexoDump() override { Refuse(); }
  void SetMicCaptureMode(marl::audio::MicCaptureType) override { Refuse(); }
  marl::audio::MicCaptureType GetMicCaptureMode() override { Refuse(); }
  void SetCaptureRawMode(bool) override { Refuse(); }
  bool GetCaptureRawMode() override { Refuse(); }
  void SetSingleChannelMode(bool) override { Refuse(); }
  bool GetSingleChannelMode() override { Refuse(); }
  void RestartCaptureAndPlayout() override { Refuse(); }
  void RestartAudioCapture() override { Refuse(); }
  void RestartAudioPlayout() override { Refuse(); }
  void RestartCaptureAndPlayout2() override { Refuse(); }
  void RestartAudioCapture2() override { Refuse(); }
  void RestartAudioPlayout2() override { Refuse(); }
  void RestartAudioHardwareCapture(int, int, bool) override { Refuse(); }
  void UpdateFec(int, int) override { Refuse(); }
  void EnableCni(bool) override { Refuse(); }
  bool IsCniEnabled() override { Refuse(); }
  // AudioImpl ignores this call with a log line when the profile does not support hardware
  // capture. Here the profile is not consulted, and the exception comes whatever it says.
  void StartHardwareProjectionAudioCapture(int, int, bool) override { Refuse(); }
  void StopHardwareProjectionAudioCapture(int) override { Refuse(); }
  void MuteSpk(bool) override { Refuse(); }
  bool IsSpkMuted() override { Refuse(); }
  void MuteMic(bool) override { Refuse(); }
  bool IsMicMuted() override { Refuse(); }
  void EnableAudioDns(bool) override { Refuse(); }
  bool IsAudioDnsEnabled() override { Refuse(); }
  marl::audio::AudioMosScores GetNisqaMosScores(int) override { Refuse(); }
  // AudioImpl builds this from stop, update and start. Here it is refused as a whole, so no
  // half-finished reset with a stopped session can be left behind.
  void ResetTvsSession(int, const marl::audio::AudioStreamInfo&) override { Refuse(); }
  void SetCtiPhoneUserId(int, int, int) override { Refuse(); }
  void SetAudioBypass(int) override { Refuse(); }
  // An empty list would mean that nobody spoke in the period. This call gives no list at all, so
  // the two cases stay distinct for the caller.
  std::vector<int> GetSpeakersIdList(int) override { Refuse(); }
  void DeleteCtiPhoneUserId(int, int) override { Refuse(); }
  void ClearCtiPhoneUserId(int) override { Refuse(); }
  void EnableMarlMicFraming(bool) override { Refuse(); }
  void EnableMarlSpkFraming(bool) override { Refuse(); }
  void StartAudioPlay(int, const std::string&) override { Refuse(); }
  void StopAudioPlay(int, const std::string&) override { Refuse(); }
  void StartAudioRecord(int, const std::string&) override { Refuse(); }
  void StopAudioRecord(int, const std::string&) override { Refuse(); }
  bool IsPlayingFile() override { Refuse(); }
  void SetAudioRecvChannel(int, const std::vector<int>&, const std::vector<int>&) override { Refuse(); }
  std::vector<int> GetAudioRecvChannel(int) override { Refuse(); }
  void SetAudioSendChannel(int, marl::audio::CodecStreamType, int) override { Refuse(); }
  int GetAudioSendChannel(int, marl::audio::CodecStreamType) override { Refuse(); }
  void SetAudioStreamVolume(int, marl::audio::AudioStreamType, int) override { Refuse(); }
  int GetAudioStreamVolume(int, marl::audio::AudioStreamType) override { Refuse(); }
  void UpdateSubRtpStreamList(int, const std::vector<int>&, const std::vector<int>&) override { Refuse(); }
  void StartAllRtpStreamMix(int, bool) override { Refuse(); }
  void StopAllRtpStreamMix(int) override { Refuse(); }
  void EnableRtpStreamMixMic(int, bool) override { Refuse(); }
  void SetRtspLocalMicMute(int, bool) override { Refuse(); }
  void SetRtspRtpKeepAlive(bool) override { Refuse(); }
  void SetRtspAudioCodecInfo(int, const marl::audio::AudioCodec&) override { Refuse(); }
  marl::audio::AudioCodec GetRtspAudioCodecInfo(int) override { Refuse(); }
  void SetValidSubList(const std::vector<int>&) override { Refuse(); }
  void ResetAudioStreamVolume(int, marl::audio::AudioStreamType) override { Refuse(); }
  bool HasMicPermission() override { Refuse(); }
  void SetStopFraming(bool) override { Refuse(); }
  void UpdateCodecInfo(int, const marl::audio::AudioStreamInfo&, marl::audio::CodecType) override { Refuse(); }
  void DisconnectAudioPlayOut(int) override { Refuse(); }
  void ReconnectAudioPlayOut(int) override { Refuse(); }
  void DisconnectAudioRecord(int) override { Refuse(); }
  void ReconnectAudioRecord(int) override { Refuse(); }
  bool IsAudioRecordDisconnect(int) override { Refuse(); }
  bool IsAudioPlayOutDisconnect(int) override { Refuse(); }
  void StartSystemAudioDetection() override { Refuse(); }
  void StopSystemAudioDetection() override { Refuse(); }
  std::vector<marl::audio::UserSignalData> GetAudioRemoteSignalLevel(int) override { Refuse(); }
  void StartDeliveryStream(int) override { Refuse(); }
  void StopDeliveryStream(int) override { Refuse(); }
  void AddFilterUser(int, int) override { Refuse(); }
  void RemoveFilterUser(int, int) override { Refuse(); }
  void SwitchIncentiveUser(int, int) override { Refuse(); }
  void StartUltrasoundTrack() override { Refuse(); }
  void StopUltrasoundTrack() override { Refuse(); }
  void SetUltrasoundData(const std::vector<int8_t>&) override { Refuse(); }
  void StartPlayRingFile(int, marl::audio::RingFileType, bool) override { Refuse(); }
  void StopPlayRingFile(int) override { Refuse(); }
  void SetTalkType(marl::audio::TalkType) override { Refuse(); }
  bool UseZrtc(int) override { Refuse(); }
  // Cannot serve as a probe before other session calls: it throws for every talk id and does not
  // answer false.
  bool IsExistSession(int) override { Refuse(); }
  void UpdateUserInfos(int, const std::vector<int>&) override { Refuse(); }
  // AudioImpl drops a packet for an unknown talk and returns quietly. This override throws for
  // each packet, so the receive path must not feed this object unless it catches.
  void RecvAudioNetData(int, const std::vector<uint8_t>&, marl::audio::NetStreamType, const marl::audio::AudioRtpExtendInfo&) override { Refuse(); }
  marl::audio::TotalTimeStampInfo GetMediaTimeStamps(int, int, int) override { Refuse(); }
  void UpdateMediaTimeStamps(int, const std::vector<marl::audio::TimeStampInfo>&) override { Refuse(); }
  void UpdateSubscribeRequest(int, int, bool) override { Refuse(); }
  void UpdateSfuNetStatistic(int, const marl::audio::SfuNetStatistic&) override { Refuse(); }
  void UpdateSfuMediaCacheMs(int, int) override { Refuse(); }
  void UpdateSfuChannelStatus(int, marl::audio::SfuChannelReconnectedStatus, marl::audio::SfuErrorCode) override { Refuse(); }
  marl::audio::AudioStatisticResult GetAudioStatisticResult(int, const marl::audio::SfuChannelStatistic&) override { Refuse(); }
  int CalculateAudioMos(int, int, bool) override { Refuse(); }
  void AudioDumpCapture(bool) override { Refuse(); }
  void SetMediaZrtcEnable(bool) override { Refuse(); }
  bool GetMediaZrtcEnable() override { Refuse(); }
  void SetAudioAecMode(marl::audio::AudioAecMode) override { Refuse(); }
  marl::audio::AudioAecMode GetAudioAecMode() override { Refuse(); }
  void SetAudioSourceMode(marl::audio::AudioSourceMode) override { Refuse(); }
  marl::audio::AudioSourceMode GetAudioSourceMode() override { Refuse(); }
  void SetAudioApiMode(marl::audio::AudioApiMode) override { Refuse(); }
  marl::audio::AudioApiMode GetAudioApiMode() override { Refuse(); }
  void PostMicFraming(int, int, const std::vector<short>&) override { Refuse(); }
  void SetShareAudioToBo(int, bool) override { Refuse(); }
  void EnableEngineSpkFraming(int, bool) override { Refuse(); }
  void StartAudioMicMergeFraming() override { Refuse(); }
  void StopAudioMicMergeFraming() override { Refuse(); }
  void ForceHandleShareAec(bool) override { Refuse(); }
  void SetMarlSpkFramingParams(int, int) override { Refuse(); }
  void EnableShareSpkPlay(bool) override { Refuse(); }
  void EnableMiniTelepresenceMode(bool) override { Refuse(); }
  void SetMiniTelepresenceConfig(int, int, const std::string&) override { Refuse(); }
  void EnableNotifyAudioShareData(bool) override { Refuse(); }
  void SetAudioRecordSource(marl::audio::AndroidAudioRecordSource) override { Refuse(); }
  marl::audio::AudioFrameData GetSpkData(int, int) override { Refuse(); }
  marl::audio::AudioFrameData GetSpkDataByTalkId(int, int, int) override { Refuse(); }
  void EnableP2pMultiEncoding(int, bool) override { Refuse(); }
  void CreateEncoder(int, marl::audio::CodecStreamType, int) override { Refuse(); }
  int GetCurrentShareEnergy() override { Refuse(); }

 private:
  // The noreturn attribute is what lets overrides with a result type, GetDataSignals with its
  // reference included, consist of this call alone without a return statement. The function must
  // go on throwing on every path: returning from a noreturn function is undefined behaviour. It is
  // static because it needs no member.
  [[noreturn]] static void Refuse();

  // Set once in the constructor and dereferenced without a null check in GetSignals, so it must
  // never be reset or replaced while callers hold references to the block.
  std::shared_ptr<marl::audio::AudioSignals> m_signals;
  // Declared after m_signals, so it is constructed after it and destroyed before it.
  std::shared_ptr<marl::audio::Audio_IpcClient> m_ipcClient;
};

}  // namespace marl::business::talk::media::audio
