#pragma once

// The asynchronous client of the audio module (marl::audio::Audio), one
// static method per module operation, in the interface's order.
//
// A posted method copies its arguments (texts, vectors and records whole)
// into a task and returns once it is queued; the task runs on the
// framework's logic executor, looks the module up by its interface type and
// calls the operation of the same name. The answer comes once, as a job of
// its own:
//   900200, "" and the operation's value     when the operation returned;
//   the exception's code and text and a      when the lookup (902001 "module
//   value-initialised value                  not init") or the operation threw.
// The forty methods whose exported function hands the caller's callback on
// (and the three ultrasound-track methods) answer on the callback executor,
// every other method on the logic executor. A task the executor drops is
// answered 900599. An empty callback is allowed: the operation still runs
// and its answer is dropped. Monitor and task name "audio<Method>" under
// "marl.audio", 10 ms; a failure of the method's own frame is answered at
// once on the calling thread (place "AudioApi::<Method>").
//
// The direct methods (SendData, SendSignal, SetShareAudioDevice,
// PrepareSoundShare, GetSpkData, GetSpkDataByTalkId) call the module on the
// calling thread under monitor "audio.<Method>" and return its value with
// 900200, or the failure's code and text with a value-initialised value.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio/audio_observer.h"
#include "marl/audio/audio_types.h"
#include "marl/response.h"

namespace marl::audio {

using ResultCallback = std::function<void(int code, const std::string& message)>;
template <typename T>
using ValueCallback = std::function<void(int code, const std::string& message, T value)>;

class __attribute__((visibility("default"))) AudioApi {
 public:
  AudioApi() = delete;

  // Take the module's signal block (GetSignals, GetDataSignals) and connect
  // the observer to it on the calling thread; without the module nothing is
  // connected and the failure is logged under "AudioApi::AddObserver" /
  // "AudioApi::AddDataObserver". Remove an observer while still owning it:
  // one destroyed unremoved keeps its connections, each event logging its
  // "nullptr" line.
  static void AddObserver(const std::weak_ptr<AudioObserver>& observer) noexcept;
  static void RemoveObserver(const std::weak_ptr<AudioObserver>& observer) noexcept;
  static void AddDataObserver(const std::weak_ptr<AudioDataObserver>& observer) noexcept;
  static void RemoveDataObserver(const std::weak_ptr<AudioDataObserver>& observer) noexcept;

  static Response<EmptyData> SendData(int talkId, const std::vector<uint8_t>& data) noexcept;
  static Response<EmptyData> SendSignal(int talkId, const std::vector<uint8_t>& data) noexcept;
  static void CreateSession(int talkId, ChannelSessionType type, MediaDirection direction, const ResultCallback& callback) noexcept;
  static void StartSession(int talkId, const ResultCallback& callback) noexcept;
  static void StopSession(int talkId, const ResultCallback& callback) noexcept;
  static void ReleaseSession(int talkId, const ResultCallback& callback) noexcept;
  static void UpdateSessionAudioStreamInfo(int talkId, const AudioStreamInfo& info, const ResultCallback& callback) noexcept;
  static void UpdateSessionDirection(int talkId, MediaDirection direction, const ResultCallback& callback) noexcept;
  static void SetMeetingIdInfos(int talkId, const MeetingIdInfos& infos, const ResultCallback& callback) noexcept;
  static void ReduceMicReferenceCount(int talkId, const ResultCallback& callback) noexcept;
  static void ReduceSpkReferenceCount(int talkId, const ResultCallback& callback) noexcept;
  static void IsMicAvailable(const ValueCallback<bool>& callback) noexcept;
  static void IsSpkAvailable(const ValueCallback<bool>& callback) noexcept;
  static void GetSpeakerIds(int talkId, const ValueCallback<std::vector<int>>& callback) noexcept;
  static void GetIncentiveId(int talkId, const ValueCallback<int>& callback) noexcept;
  static void SetMicVolume(int volume, const ResultCallback& callback) noexcept;
  static void SetMicDeviceVolume(int volume, const ResultCallback& callback) noexcept;
  static void SetSpkVolume(int volume, const ResultCallback& callback) noexcept;
  static void GetMicVolume(const ValueCallback<int>& callback) noexcept;
  static void GetMicDeviceVolume(const ValueCallback<int>& callback) noexcept;
  static void GetSpkVolume(const ValueCallback<int>& callback) noexcept;
  static void PlayTone(int8_t tone, const ResultCallback& callback) noexcept;
  static void StartPlayFile(const std::string& path, bool loop, const ResultCallback& callback) noexcept;
  static void StopPlayFile(const ResultCallback& callback) noexcept;
  static void SetRingToneFilePath(const std::string& path, const ResultCallback& callback) noexcept;
  static void StopRingTone(const ResultCallback& callback) noexcept;
  static void StartRecordForMicrophoneTest(const ResultCallback& callback) noexcept;
  static void StopRecordForMicrophoneTest(const ResultCallback& callback) noexcept;
  static void StartPlaybackForMicrophoneTest(const ResultCallback& callback) noexcept;
  static void StopPlaybackForMicrophoneTest(const ResultCallback& callback) noexcept;
  static void SetAudioMode(Mode mode, const ResultCallback& callback) noexcept;
  static void EnableVtuner(bool enable, const ResultCallback& callback) noexcept;
  static void IsVtunerEnabled(const ValueCallback<bool>& callback) noexcept;
  static void EnableAns(NoiseBlock tns, NoiseBlock ansNb, const ResultCallback& callback) noexcept;
  static void IsAnsEnabled(const ValueCallback<NoiseBlockConfig>& callback) noexcept;
  static void EnableAec(EchoCancellation level, const ResultCallback& callback) noexcept;
  static void IsAecEnabled(const ValueCallback<EchoCancellation>& callback) noexcept;
  static void EnableAgc(bool enable, const ResultCallback& callback) noexcept;
  static void IsAgcEnabled(const ValueCallback<bool>& callback) noexcept;
  static Response<bool> SetShareAudioDevice(const std::string& deviceId) noexcept;
  static Response<bool> PrepareSoundShare(const std::string& pluginPath, const std::string& installFolder, const std::string& rightName) noexcept;
  static void StartSoundShare(int talkId, const ResultCallback& callback) noexcept;
  static void IsShareSoundSharing(const ValueCallback<bool>& callback) noexcept;
  static void StopSoundShare(int talkId, const ResultCallback& callback) noexcept;
  static void GetAudioOccupancyStatus(const ValueCallback<AudioOccupancy>& callback) noexcept;
  static void GetSystemCallStatus(const ValueCallback<SystemCallStatus>& callback) noexcept;
  static void GetAudioFocusStatus(const ValueCallback<bool>& callback) noexcept;
  static void SetAudioExclusiveMode(bool exclusive, const ResultCallback& callback) noexcept;
  static void GetAudioExclusiveMode(const ValueCallback<bool>& callback) noexcept;
  static void Mute(bool mute, const ResultCallback& callback) noexcept;
  static void IsMute(const ValueCallback<bool>& callback) noexcept;
  static void GetCurrentMicrophoneEnergy(const ValueCallback<int>& callback) noexcept;
  static void GetCurrentSpeakerEnergy(const ValueCallback<int>& callback) noexcept;
  static void GetStats(int talkId, const ValueCallback<Stats>& callback) noexcept;
  static void GetRecvReport(int talkId, const ValueCallback<std::vector<RecvReportInfo>>& callback) noexcept;
  static void GetSendReport(int talkId, const ValueCallback<std::vector<SendReportInfo>>& callback) noexcept;
  static void GetSendDspScheduleInfo(const ValueCallback<DspScheduleInfo>& callback) noexcept;
  static void GetRecvDspScheduleInfo(const ValueCallback<DspScheduleInfo>& callback) noexcept;
  static void SendDtmf(int talkId, int8_t digit, const ResultCallback& callback) noexcept;
  static void SetEnableAutoDump(bool enable, const ResultCallback& callback) noexcept;
  static void GetEnableAutoDump(const ValueCallback<bool>& callback) noexcept;
  static void SetEnableVexoDumpToMemory(bool enable, const ResultCallback& callback) noexcept;
  static void GetEnableVexoDumpToMemory(const ValueCallback<bool>& callback) noexcept;
  static void VexoDump(const ValueCallback<std::string>& callback) noexcept;
  static void SetMicCaptureMode(MicCaptureType type, const ResultCallback& callback) noexcept;
  static void GetMicCaptureMode(const ValueCallback<MicCaptureType>& callback) noexcept;
  static void SetCaptureRawMode(bool raw, const ResultCallback& callback) noexcept;
  static void GetCaptureRawMode(const ValueCallback<bool>& callback) noexcept;
  static void SetSingleChannelMode(bool single, const ResultCallback& callback) noexcept;
  static void GetSingleChannelMode(const ValueCallback<bool>& callback) noexcept;
  static void RestartCaptureAndPlayout(const ResultCallback& callback) noexcept;
  static void RestartAudioCapture(const ResultCallback& callback) noexcept;
  static void RestartAudioPlayout(const ResultCallback& callback) noexcept;
  static void RestartCaptureAndPlayout2(const ResultCallback& callback) noexcept;
  static void RestartAudioCapture2(const ResultCallback& callback) noexcept;
  static void RestartAudioPlayout2(const ResultCallback& callback) noexcept;
  static void RestartAudioHardwareCapture(int talkId, int deviceId, bool onlyLocalRender, const ResultCallback& callback) noexcept;
  static void UpdateFec(int talkId, int lossRate, const ResultCallback& callback) noexcept;
  static void EnableCni(bool enable, const ResultCallback& callback) noexcept;
  static void IsCniEnabled(const ValueCallback<bool>& callback) noexcept;
  static void StartHardwareProjectionAudioCapture(int talkId, int deviceId, bool localRender, const ResultCallback& callback) noexcept;
  static void StopHardwareProjectionAudioCapture(int talkId, const ResultCallback& callback) noexcept;
  static void MuteSpk(bool mute, const ResultCallback& callback) noexcept;
  static void IsSpkMuted(const ValueCallback<bool>& callback) noexcept;
  static void MuteMic(bool mute, const ResultCallback& callback) noexcept;
  static void IsMicMuted(const ValueCallback<bool>& callback) noexcept;
  static void EnableAudioDns(bool enable, const ResultCallback& callback) noexcept;
  static void IsAudioDnsEnabled(const ValueCallback<bool>& callback) noexcept;
  static void GetNisqaMosScores(int talkId, const ValueCallback<AudioMosScores>& callback) noexcept;
  static void ResetTvsSession(int talkId, const AudioStreamInfo& info, const ResultCallback& callback) noexcept;
  static void SetCtiPhoneUserId(int talkId, int ctiUserId, int userId, const ResultCallback& callback) noexcept;
  static void SetAudioBypass(int bypass, const ResultCallback& callback) noexcept;
  static void GetSpeakersIdList(int seconds, const ValueCallback<std::vector<int>>& callback) noexcept;
  static void DeleteCtiPhoneUserId(int talkId, int userId, const ResultCallback& callback) noexcept;
  static void ClearCtiPhoneUserId(int talkId, const ResultCallback& callback) noexcept;
  static void EnableMarlMicFraming(bool enable, const ResultCallback& callback) noexcept;
  static void EnableMarlSpkFraming(bool enable, const ResultCallback& callback) noexcept;
  static void StartAudioPlay(int talkId, const std::string& user, const ResultCallback& callback) noexcept;
  static void StopAudioPlay(int talkId, const std::string& user, const ResultCallback& callback) noexcept;
  static void StartAudioRecord(int talkId, const std::string& user, const ResultCallback& callback) noexcept;
  static void StopAudioRecord(int talkId, const std::string& user, const ResultCallback& callback) noexcept;
  static void IsPlayingFile(const ValueCallback<bool>& callback) noexcept;
  static void SetAudioRecvChannel(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub, const ResultCallback& callback) noexcept;
  static void GetAudioRecvChannel(int talkId, const ValueCallback<std::vector<int>>& callback) noexcept;
  static void SetAudioSendChannel(int talkId, CodecStreamType type, int channel, const ResultCallback& callback) noexcept;
  static void GetAudioSendChannel(int talkId, CodecStreamType type, const ValueCallback<int>& callback) noexcept;
  static void SetAudioStreamVolume(int talkId, AudioStreamType type, int volume, const ResultCallback& callback) noexcept;
  static void GetAudioStreamVolume(int talkId, AudioStreamType type, const ValueCallback<int>& callback) noexcept;
  static void UpdateSubRtpStreamList(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub, const ResultCallback& callback) noexcept;
  static void StartAllRtpStreamMix(int talkId, bool withMic, const ResultCallback& callback) noexcept;
  static void StopAllRtpStreamMix(int talkId, const ResultCallback& callback) noexcept;
  static void EnableRtpStreamMixMic(int talkId, bool enable, const ResultCallback& callback) noexcept;
  static void SetRtspLocalMicMute(int talkId, bool mute, const ResultCallback& callback) noexcept;
  static void SetRtspRtpKeepAlive(bool keepAlive, const ResultCallback& callback) noexcept;
  static void SetRtspAudioCodecInfo(int talkId, const AudioCodec& codec, const ResultCallback& callback) noexcept;
  static void GetRtspAudioCodecInfo(int talkId, const ValueCallback<AudioCodec>& callback) noexcept;
  static void SetValidSubList(const std::vector<int>& subs, const ResultCallback& callback) noexcept;
  static void ResetAudioStreamVolume(int talkId, AudioStreamType type, const ResultCallback& callback) noexcept;
  static void HasMicPermission(const ValueCallback<bool>& callback) noexcept;
  static void SetStopFraming(bool stop, const ResultCallback& callback) noexcept;
  static void UpdateCodecInfo(int talkId, const AudioStreamInfo& info, CodecType type, const ResultCallback& callback) noexcept;
  static void DisconnectAudioPlayOut(int talkId, const ResultCallback& callback) noexcept;
  static void ReconnectAudioPlayOut(int talkId, const ResultCallback& callback) noexcept;
  static void DisconnectAudioRecord(int talkId, const ResultCallback& callback) noexcept;
  static void ReconnectAudioRecord(int talkId, const ResultCallback& callback) noexcept;
  static void IsAudioRecordDisconnect(int talkId, const ValueCallback<bool>& callback) noexcept;
  static void IsAudioPlayOutDisconnect(int talkId, const ValueCallback<bool>& callback) noexcept;
  static void StartSystemAudioDetection(const ResultCallback& callback) noexcept;
  static void StopSystemAudioDetection(const ResultCallback& callback) noexcept;
  static void GetAudioRemoteSignalLevel(int talkId, const ValueCallback<std::vector<UserSignalData>>& callback) noexcept;
  static void StartDeliveryStream(int talkId, const ResultCallback& callback) noexcept;
  static void StopDeliveryStream(int talkId, const ResultCallback& callback) noexcept;
  static void AddFilterUser(int talkId, int userId, const ResultCallback& callback) noexcept;
  static void RemoveFilterUser(int talkId, int userId, const ResultCallback& callback) noexcept;
  static void SwitchIncentiveUser(int talkId, int userId, const ResultCallback& callback) noexcept;
  static void StartUltrasoundTrack(const ResultCallback& callback) noexcept;
  static void StopUltrasoundTrack(const ResultCallback& callback) noexcept;
  static void SetUltrasoundData(const std::vector<int8_t>& samples, const ResultCallback& callback) noexcept;
  static void StartPlayRingFile(int id, RingFileType type, bool loop, const ResultCallback& callback) noexcept;
  static void StopPlayRingFile(int id, const ResultCallback& callback) noexcept;
  static void SetTalkType(TalkType type, const ResultCallback& callback) noexcept;
  static void UseZrtc(int talkId, const ValueCallback<bool>& callback) noexcept;
  static void IsExistSession(int talkId, const ValueCallback<bool>& callback) noexcept;
  static void UpdateUserInfos(int talkId, const std::vector<int>& userIds, const ResultCallback& callback) noexcept;
  static void RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, NetStreamType type, const AudioRtpExtendInfo& extendInfo, const ResultCallback& callback) noexcept;
  static void GetMediaTimeStamps(int talkId, int first, int second, const ValueCallback<TotalTimeStampInfo>& callback) noexcept;
  static void UpdateMediaTimeStamps(int talkId, const std::vector<TimeStampInfo>& stamps, const ResultCallback& callback) noexcept;
  static void UpdateSubscribeRequest(int talkId, int userId, bool subscribe, const ResultCallback& callback) noexcept;
  static void UpdateSfuNetStatistic(int talkId, const SfuNetStatistic& statistic, const ResultCallback& callback) noexcept;
  static void UpdateSfuMediaCacheMs(int talkId, int cacheMs, const ResultCallback& callback) noexcept;
  static void UpdateSfuChannelStatus(int talkId, SfuChannelReconnectedStatus status, SfuErrorCode code, const ResultCallback& callback) noexcept;
  static void GetAudioStatisticResult(int talkId, const SfuChannelStatistic& statistic, const ValueCallback<AudioStatisticResult>& callback) noexcept;
  static void CalculateAudioMos(int first, int second, bool flag, const ValueCallback<int>& callback) noexcept;
  static void AudioDumpCapture(bool start, const ResultCallback& callback) noexcept;
  static void SetMediaZrtcEnable(bool enable, const ResultCallback& callback) noexcept;
  static void GetMediaZrtcEnable(const ValueCallback<bool>& callback) noexcept;
  static void SetAudioAecMode(AudioAecMode mode, const ResultCallback& callback) noexcept;
  static void GetAudioAecMode(const ValueCallback<AudioAecMode>& callback) noexcept;
  static void SetAudioSourceMode(AudioSourceMode mode, const ResultCallback& callback) noexcept;
  static void GetAudioSourceMode(const ValueCallback<AudioSourceMode>& callback) noexcept;
  static void SetAudioApiMode(AudioApiMode mode, const ResultCallback& callback) noexcept;
  static void GetAudioApiMode(const ValueCallback<AudioApiMode>& callback) noexcept;
  static void PostMicFraming(int channels, int sampleRate, const std::vector<short>& samples, const ResultCallback& callback) noexcept;
  static void SetShareAudioToBo(int talkId, bool share, const ResultCallback& callback) noexcept;
  static void EnableEngineSpkFraming(int talkId, bool enable, const ResultCallback& callback) noexcept;
  static void StartAudioMicMergeFraming(const ResultCallback& callback) noexcept;
  static void StopAudioMicMergeFraming(const ResultCallback& callback) noexcept;
  static void ForceHandleShareAec(bool force, const ResultCallback& callback) noexcept;
  static void SetMarlSpkFramingParams(int first, int second, const ResultCallback& callback) noexcept;
  static void EnableShareSpkPlay(bool enable, const ResultCallback& callback) noexcept;
  static void EnableMiniTelepresenceMode(bool enable, const ResultCallback& callback) noexcept;
  static void SetMiniTelepresenceConfig(int sampleRate, int channels, const std::string& codecName, const ResultCallback& callback) noexcept;
  static void EnableNotifyAudioShareData(bool enable, const ResultCallback& callback) noexcept;
  static void SetAudioRecordSource(AndroidAudioRecordSource source, const ResultCallback& callback) noexcept;
  static Response<AudioFrameData> GetSpkData(int channels, int sampleRate) noexcept;
  static Response<AudioFrameData> GetSpkDataByTalkId(int talkId, int channels, int sampleRate) noexcept;
  static void EnableP2pMultiEncoding(int talkId, bool enable, const ResultCallback& callback) noexcept;
  static void CreateEncoder(int talkId, CodecStreamType type, int value, const ResultCallback& callback) noexcept;
  static void GetCurrentShareEnergy(const ValueCallback<int>& callback) noexcept;
};

}  // namespace marl::audio
