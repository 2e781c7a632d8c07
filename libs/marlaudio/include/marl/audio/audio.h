#pragma once

// The audio module's interface. Other libraries (the client API, the cast,
// BYOD and cast-connect libraries) call its operations by their virtual slot,
// so the order and the argument and result types below are a contract between
// deliverables: a new operation is appended after the last, none is moved.
// Slots: the destructors, OnStart, OnResume, OnPause, OnStop (the module
// base), then GetSignals (6), GetDataSignals (7), then the operations from
// slot 8 in declaration order (the slot is noted before each group).
//
// "talkId" names one talk (one session). A failure leaves an operation as
// MarlException with a code; the operations marked direct are answered by the
// client API on the caller's thread without a callback.

#include <cstdint>
#include <string>
#include <vector>

#include "marl/audio/audio_signals.h"
#include "marl/audio/audio_types.h"
#include "marl/base/module/module.h"

namespace marl::audio {

class __attribute__((visibility("default"))) Audio : public marl::base::module::Module {
 public:
  // The module's signal blocks; each reference stays valid while the module lives.
  virtual AudioSignals& GetSignals() = 0;
  virtual AudioDataSignals& GetDataSignals() = 0;

  // 8: packets the caller originates, emitted on onSendAudioNetData (direct).
  virtual void SendData(int talkId, const std::vector<uint8_t>& data) = 0;
  virtual void SendSignal(int talkId, const std::vector<uint8_t>& data) = 0;

  // 10: sessions.
  virtual void CreateSession(int talkId, ChannelSessionType type, MediaDirection direction) = 0;
  virtual void StartSession(int talkId) = 0;
  virtual void StopSession(int talkId) = 0;
  virtual void ReleaseSession(int talkId) = 0;
  virtual void UpdateSessionAudioStreamInfo(int talkId, const AudioStreamInfo& info) = 0;
  virtual void UpdateSessionDirection(int talkId, MediaDirection direction) = 0;
  virtual void SetMeetingIdInfos(int talkId, const MeetingIdInfos& infos) = 0;
  virtual void ReduceMicReferenceCount(int talkId) = 0;
  virtual void ReduceSpkReferenceCount(int talkId) = 0;

  // 19: devices, speakers and volumes.
  virtual bool IsMicAvailable() = 0;
  virtual bool IsSpkAvailable() = 0;
  virtual std::vector<int> GetSpeakerIds(int talkId) = 0;
  virtual int GetIncentiveId(int talkId) = 0;
  virtual void SetMicVolume(int volume) = 0;
  virtual void SetMicDeviceVolume(int volume) = 0;
  virtual void SetSpkVolume(int volume) = 0;
  virtual int GetMicVolume() = 0;
  virtual int GetMicDeviceVolume() = 0;
  virtual int GetSpkVolume() = 0;

  // 29: tones, files, ring tones and the microphone test.
  virtual void PlayTone(int8_t tone) = 0;
  virtual void StartPlayFile(const std::string& path, bool loop) = 0;
  virtual void StopPlayFile() = 0;
  virtual void SetRingToneFilePath(const std::string& path) = 0;
  virtual void StopRingTone() = 0;
  virtual void StartRecordForMicrophoneTest() = 0;
  virtual void StopRecordForMicrophoneTest() = 0;
  virtual void StartPlaybackForMicrophoneTest() = 0;
  virtual void StopPlaybackForMicrophoneTest() = 0;

  // 38: processing.
  virtual void SetAudioMode(Mode mode) = 0;
  virtual void EnableVtuner(bool enable) = 0;
  virtual bool IsVtunerEnabled() = 0;
  virtual void EnableAns(NoiseBlock tns, NoiseBlock ansNb) = 0;
  virtual NoiseBlockConfig IsAnsEnabled() = 0;
  virtual void EnableAec(EchoCancellation level) = 0;
  virtual EchoCancellation IsAecEnabled() = 0;
  virtual void EnableAgc(bool enable) = 0;
  virtual bool IsAgcEnabled() = 0;

  // 47: sound share, occupancy and focus.
  virtual bool SetShareAudioDevice(const std::string& deviceId) = 0;  // direct
  virtual bool PrepareSoundShare(const std::string& pluginPath, const std::string& installFolder,
                                 const std::string& rightName) = 0;  // direct
  virtual void StartSoundShare(int talkId) = 0;
  virtual bool IsShareSoundSharing() = 0;
  virtual void StopSoundShare(int talkId) = 0;
  virtual AudioOccupancy GetAudioOccupancyStatus() = 0;
  virtual SystemCallStatus GetSystemCallStatus() = 0;
  virtual bool GetAudioFocusStatus() = 0;
  virtual void SetAudioExclusiveMode(bool exclusive) = 0;
  virtual bool GetAudioExclusiveMode() = 0;
  virtual void Mute(bool mute) = 0;
  virtual bool IsMute() = 0;
  virtual int GetCurrentMicrophoneEnergy() = 0;
  virtual int GetCurrentSpeakerEnergy() = 0;

  // 61: statistics, reports, DTMF and dumps.
  virtual Stats GetStats(int talkId) = 0;
  virtual std::vector<RecvReportInfo> GetRecvReport(int talkId) = 0;
  virtual std::vector<SendReportInfo> GetSendReport(int talkId) = 0;
  virtual DspScheduleInfo GetSendDspScheduleInfo() = 0;
  virtual DspScheduleInfo GetRecvDspScheduleInfo() = 0;
  virtual void SendDtmf(int talkId, int8_t digit) = 0;
  virtual void SetEnableAutoDump(bool enable) = 0;
  virtual bool GetEnableAutoDump() = 0;
  virtual void SetEnableVexoDumpToMemory(bool enable) = 0;
  virtual bool GetEnableVexoDumpToMemory() = 0;
  virtual std::string VexoDump() = 0;

  // 72: capture modes and restarts.
  virtual void SetMicCaptureMode(MicCaptureType type) = 0;
  virtual MicCaptureType GetMicCaptureMode() = 0;
  virtual void SetCaptureRawMode(bool raw) = 0;
  virtual bool GetCaptureRawMode() = 0;
  virtual void SetSingleChannelMode(bool single) = 0;
  virtual bool GetSingleChannelMode() = 0;
  virtual void RestartCaptureAndPlayout() = 0;
  virtual void RestartAudioCapture() = 0;
  virtual void RestartAudioPlayout() = 0;
  virtual void RestartCaptureAndPlayout2() = 0;
  virtual void RestartAudioCapture2() = 0;
  virtual void RestartAudioPlayout2() = 0;
  virtual void RestartAudioHardwareCapture(int talkId, int deviceId, bool onlyLocalRender) = 0;
  virtual void UpdateFec(int talkId, int lossRate) = 0;
  virtual void EnableCni(bool enable) = 0;
  virtual bool IsCniEnabled() = 0;
  virtual void StartHardwareProjectionAudioCapture(int talkId, int deviceId, bool localRender) = 0;
  virtual void StopHardwareProjectionAudioCapture(int talkId) = 0;

  // 90: mutes, noise suppression, quality scores, CTI users.
  virtual void MuteSpk(bool mute) = 0;
  virtual bool IsSpkMuted() = 0;
  virtual void MuteMic(bool mute) = 0;
  virtual bool IsMicMuted() = 0;
  virtual void EnableAudioDns(bool enable) = 0;
  virtual bool IsAudioDnsEnabled() = 0;
  virtual AudioMosScores GetNisqaMosScores(int talkId) = 0;
  virtual void ResetTvsSession(int talkId, const AudioStreamInfo& info) = 0;
  virtual void SetCtiPhoneUserId(int talkId, int ctiUserId, int userId) = 0;
  virtual void SetAudioBypass(int bypass) = 0;
  virtual std::vector<int> GetSpeakersIdList(int seconds) = 0;
  virtual void DeleteCtiPhoneUserId(int talkId, int userId) = 0;
  virtual void ClearCtiPhoneUserId(int talkId) = 0;

  // 103: framing, play-out and record users, channels and stream volumes.
  virtual void EnableMarlMicFraming(bool enable) = 0;
  virtual void EnableMarlSpkFraming(bool enable) = 0;
  virtual void StartAudioPlay(int talkId, const std::string& user) = 0;
  virtual void StopAudioPlay(int talkId, const std::string& user) = 0;
  virtual void StartAudioRecord(int talkId, const std::string& user) = 0;
  virtual void StopAudioRecord(int talkId, const std::string& user) = 0;
  virtual bool IsPlayingFile() = 0;
  virtual void SetAudioRecvChannel(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) = 0;
  virtual std::vector<int> GetAudioRecvChannel(int talkId) = 0;
  virtual void SetAudioSendChannel(int talkId, CodecStreamType type, int channel) = 0;
  virtual int GetAudioSendChannel(int talkId, CodecStreamType type) = 0;
  virtual void SetAudioStreamVolume(int talkId, AudioStreamType type, int volume) = 0;
  virtual int GetAudioStreamVolume(int talkId, AudioStreamType type) = 0;

  // 116: RTSP stream mixing.
  virtual void UpdateSubRtpStreamList(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) = 0;
  virtual void StartAllRtpStreamMix(int talkId, bool withMic) = 0;
  virtual void StopAllRtpStreamMix(int talkId) = 0;
  virtual void EnableRtpStreamMixMic(int talkId, bool enable) = 0;
  virtual void SetRtspLocalMicMute(int talkId, bool mute) = 0;
  virtual void SetRtspRtpKeepAlive(bool keepAlive) = 0;
  virtual void SetRtspAudioCodecInfo(int talkId, const AudioCodec& codec) = 0;
  virtual AudioCodec GetRtspAudioCodecInfo(int talkId) = 0;
  virtual void SetValidSubList(const std::vector<int>& subs) = 0;
  virtual void ResetAudioStreamVolume(int talkId, AudioStreamType type) = 0;
  virtual bool HasMicPermission() = 0;
  virtual void SetStopFraming(bool stop) = 0;
  virtual void UpdateCodecInfo(int talkId, const AudioStreamInfo& info, CodecType type) = 0;

  // 129: play-out and record attachment, system audio detection.
  virtual void DisconnectAudioPlayOut(int talkId) = 0;
  virtual void ReconnectAudioPlayOut(int talkId) = 0;
  virtual void DisconnectAudioRecord(int talkId) = 0;
  virtual void ReconnectAudioRecord(int talkId) = 0;
  virtual bool IsAudioRecordDisconnect(int talkId) = 0;
  virtual bool IsAudioPlayOutDisconnect(int talkId) = 0;
  virtual void StartSystemAudioDetection() = 0;
  virtual void StopSystemAudioDetection() = 0;
  virtual std::vector<UserSignalData> GetAudioRemoteSignalLevel(int talkId) = 0;
  virtual void StartDeliveryStream(int talkId) = 0;
  virtual void StopDeliveryStream(int talkId) = 0;
  virtual void AddFilterUser(int talkId, int userId) = 0;
  virtual void RemoveFilterUser(int talkId, int userId) = 0;
  virtual void SwitchIncentiveUser(int talkId, int userId) = 0;

  // 143: ultrasound, ring files, talk type.
  virtual void StartUltrasoundTrack() = 0;
  virtual void StopUltrasoundTrack() = 0;
  virtual void SetUltrasoundData(const std::vector<int8_t>& samples) = 0;
  virtual void StartPlayRingFile(int id, RingFileType type, bool loop) = 0;
  virtual void StopPlayRingFile(int id) = 0;
  virtual void SetTalkType(TalkType type) = 0;
  virtual bool UseZrtc(int talkId) = 0;
  virtual bool IsExistSession(int talkId) = 0;
  virtual void UpdateUserInfos(int talkId, const std::vector<int>& userIds) = 0;

  // 152: received packets, time stamps, SFU state.
  virtual void RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, NetStreamType type,
                                const AudioRtpExtendInfo& extendInfo) = 0;
  virtual TotalTimeStampInfo GetMediaTimeStamps(int talkId, int first, int second) = 0;
  virtual void UpdateMediaTimeStamps(int talkId, const std::vector<TimeStampInfo>& stamps) = 0;
  virtual void UpdateSubscribeRequest(int talkId, int userId, bool subscribe) = 0;
  virtual void UpdateSfuNetStatistic(int talkId, const SfuNetStatistic& statistic) = 0;
  virtual void UpdateSfuMediaCacheMs(int talkId, int cacheMs) = 0;
  virtual void UpdateSfuChannelStatus(int talkId, SfuChannelReconnectedStatus status, SfuErrorCode code) = 0;
  virtual AudioStatisticResult GetAudioStatisticResult(int talkId, const SfuChannelStatistic& statistic) = 0;
  virtual int CalculateAudioMos(int first, int second, bool flag) = 0;
  virtual void AudioDumpCapture(bool start) = 0;

  // 162: engine and mode choices.
  virtual void SetMediaZrtcEnable(bool enable) = 0;
  virtual bool GetMediaZrtcEnable() = 0;
  virtual void SetAudioAecMode(AudioAecMode mode) = 0;
  virtual AudioAecMode GetAudioAecMode() = 0;
  virtual void SetAudioSourceMode(AudioSourceMode mode) = 0;
  virtual AudioSourceMode GetAudioSourceMode() = 0;
  virtual void SetAudioApiMode(AudioApiMode mode) = 0;
  virtual AudioApiMode GetAudioApiMode() = 0;

  // 170: framing inputs, share and telepresence settings.
  virtual void PostMicFraming(int channels, int sampleRate, const std::vector<short>& samples) = 0;
  virtual void SetShareAudioToBo(int talkId, bool share) = 0;
  virtual void EnableEngineSpkFraming(int talkId, bool enable) = 0;
  virtual void StartAudioMicMergeFraming() = 0;
  virtual void StopAudioMicMergeFraming() = 0;
  virtual void ForceHandleShareAec(bool force) = 0;
  virtual void SetMarlSpkFramingParams(int first, int second) = 0;
  virtual void EnableShareSpkPlay(bool enable) = 0;
  virtual void EnableMiniTelepresenceMode(bool enable) = 0;
  virtual void SetMiniTelepresenceConfig(int sampleRate, int channels, const std::string& codecName) = 0;
  virtual void EnableNotifyAudioShareData(bool enable) = 0;
  virtual void SetAudioRecordSource(AndroidAudioRecordSource source) = 0;

  // 182: speaker frames (direct), encoders, share energy.
  virtual AudioFrameData GetSpkData(int channels, int sampleRate) = 0;  // direct
  virtual AudioFrameData GetSpkDataByTalkId(int talkId, int channels, int sampleRate) = 0;  // direct
  virtual void EnableP2pMultiEncoding(int talkId, bool enable) = 0;
  virtual void CreateEncoder(int talkId, CodecStreamType type, int value) = 0;
  virtual int GetCurrentShareEnergy() = 0;
};

}  // namespace marl::audio
