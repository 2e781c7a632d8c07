/*
 * Gives tests a complete audio module that plays, captures and computes nothing. Every operation
 * forwards its name and its arguments, in order, to Handle and returns the scripted result, while
 * the two signal getters return member blocks directly and leave no record. Sessions, volumes,
 * mute flags and streams are not modelled: a start, set or create call has no effect on a later
 * query, so a test scripts each answer its scenario reads. Order and pairing of calls are not
 * enforced either and have to be checked from the record.
 */
#pragma once

// An audio module for the cast library's tests: every operation records its
// name and argument copies and runs the script (ScriptedModule); the signal
// blocks are the fake's own, raised by the test.

#include <cstdint>
#include <string>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "marl/audio/audio.h"

namespace beamora::testing {

// The operation string repeats the method name in each override. When an operation is added or
// renamed, both must change together, since the compiler checks the signature but not the string.
class FakeAudio : public marl::client_api::test::ScriptedModule<marl::audio::Audio> {
 public:
  using AudioSignals = marl::audio::AudioSignals;
  using AudioDataSignals = marl::audio::AudioDataSignals;

  // Hands out the same block on each call, so code that subscribes through the interface hears
  // what the test emits on signals.
  AudioSignals& GetSignals() override { return signals; }
  // Separate from GetSignals: an event emitted on signals does not reach subscribers of
  // dataSignals, so a test must pick the right block.
  AudioDataSignals& GetDataSignals() override { return dataSignals; }

  // Public so that a test can emit directly. Both blocks are members, so references to them end
  // with the fake.
  AudioSignals signals;
  AudioDataSignals dataSignals;

  // The module's operations, in the interface's order.
  void SendData(int a0, const std::vector<uint8_t>& a1) override { Handle<void>("SendData", a0, a1); }
  // Takes the same parameter types as SendData; the operation name is what keeps the two kinds of
  // traffic apart in the record.
  void SendSignal(int a0, const std::vector<uint8_t>& a1) override { Handle<void>("SendSignal", a0, a1); }
  // Returns nothing, so a caller learns of no failure from the return value; a test can still
  // script a throw to imitate one.
  void CreateSession(int a0, marl::audio::ChannelSessionType a1, marl::audio::MediaDirection a2) override { Handle<void>("CreateSession", a0, a1, a2); }
  // Does not require an earlier CreateSession for the same id. StartSession(4) on a fresh fake is
  // just recorded with 4.
  void StartSession(int a0) override { Handle<void>("StartSession", a0); }
  void StopSession(int a0) override { Handle<void>("StopSession", a0); }
  void ReleaseSession(int a0) override { Handle<void>("ReleaseSession", a0); }
  // ResetTvsSession has the same parameter list, so a test that expects an update and not a reset
  // has to check the operation name.
  void UpdateSessionAudioStreamInfo(int a0, const marl::audio::AudioStreamInfo& a1) override { Handle<void>("UpdateSessionAudioStreamInfo", a0, a1); }
  void UpdateSessionDirection(int a0, marl::audio::MediaDirection a1) override { Handle<void>("UpdateSessionDirection", a0, a1); }
  void SetMeetingIdInfos(int a0, const marl::audio::MeetingIdInfos& a1) override { Handle<void>("SetMeetingIdInfos", a0, a1); }
  // No count is kept, so surplus calls are not caught here; a test that checks balance counts the
  // recorded calls.
  void ReduceMicReferenceCount(int a0) override { Handle<void>("ReduceMicReferenceCount", a0); }
  void ReduceSpkReferenceCount(int a0) override { Handle<void>("ReduceSpkReferenceCount", a0); }
  bool IsMicAvailable() override { return Handle<bool>("IsMicAvailable"); }
  bool IsSpkAvailable() override { return Handle<bool>("IsSpkAvailable"); }
  // Distinct from GetSpeakersIdList, which has the same signature. Scripting one leaves the other
  // unanswered by that script, so check which of them the caller uses.
  std::vector<int> GetSpeakerIds(int a0) override { return Handle<std::vector<int>>("GetSpeakerIds", a0); }
  int GetIncentiveId(int a0) override { return Handle<int>("GetIncentiveId", a0); }
  // The value is not clamped or stored: SetMicVolume(300) is recorded with 300, and GetMicVolume
  // still gives its scripted number.
  void SetMicVolume(int a0) override { Handle<void>("SetMicVolume", a0); }
  // Recorded apart from SetMicVolume, so a test can tell whether the caller changed the device
  // level or the other one.
  void SetMicDeviceVolume(int a0) override { Handle<void>("SetMicDeviceVolume", a0); }
  void SetSpkVolume(int a0) override { Handle<void>("SetSpkVolume", a0); }
  int GetMicVolume() override { return Handle<int>("GetMicVolume"); }
  int GetMicDeviceVolume() override { return Handle<int>("GetMicDeviceVolume"); }
  int GetSpkVolume() override { return Handle<int>("GetSpkVolume"); }
  // The tone is forwarded as int8_t, not widened to int, which matters where a test names the
  // argument type in an expectation.
  void PlayTone(int8_t a0) override { Handle<void>("PlayTone", a0); }
  // Returns at once unless the script says otherwise and does not make IsPlayingFile true.
  void StartPlayFile(const std::string& a0, bool a1) override { Handle<void>("StartPlayFile", a0, a1); }
  void StopPlayFile() override { Handle<void>("StopPlayFile"); }
  void SetRingToneFilePath(const std::string& a0) override { Handle<void>("SetRingToneFilePath", a0); }
  void StopRingTone() override { Handle<void>("StopRingTone"); }
  // The four microphone-test operations are independent here; a playback started before any
  // recording is accepted and shows only as an odd order in the record.
  void StartRecordForMicrophoneTest() override { Handle<void>("StartRecordForMicrophoneTest"); }
  void StopRecordForMicrophoneTest() override { Handle<void>("StopRecordForMicrophoneTest"); }
  void StartPlaybackForMicrophoneTest() override { Handle<void>("StartPlaybackForMicrophoneTest"); }
  void StopPlaybackForMicrophoneTest() override { Handle<void>("StopPlaybackForMicrophoneTest"); }
  void SetAudioMode(marl::audio::Mode a0) override { Handle<void>("SetAudioMode", a0); }
  void EnableVtuner(bool a0) override { Handle<void>("EnableVtuner", a0); }
  bool IsVtunerEnabled() override { return Handle<bool>("IsVtunerEnabled"); }
  // Both parameters have the same type, so swapped arguments still compile. Using two different
  // values in a test makes a swap visible.
  void EnableAns(marl::audio::NoiseBlock a0, marl::audio::NoiseBlock a1) override { Handle<void>("EnableAns", a0, a1); }
  // Despite the Is prefix this returns a NoiseBlockConfig, so a script that supplies a bool has
  // the wrong type.
  marl::audio::NoiseBlockConfig IsAnsEnabled() override { return Handle<marl::audio::NoiseBlockConfig>("IsAnsEnabled"); }
  void EnableAec(marl::audio::EchoCancellation a0) override { Handle<void>("EnableAec", a0); }
  // Also not a bool: the answer is an EchoCancellation value, the same type EnableAec takes.
  marl::audio::EchoCancellation IsAecEnabled() override { return Handle<marl::audio::EchoCancellation>("IsAecEnabled"); }
  void EnableAgc(bool a0) override { Handle<void>("EnableAgc", a0); }
  bool IsAgcEnabled() override { return Handle<bool>("IsAgcEnabled"); }
  bool SetShareAudioDevice(const std::string& a0) override { return Handle<bool>("SetShareAudioDevice", a0); }
  // Three strings in a row are told apart by position alone, so a test should give each a
  // different text.
  bool PrepareSoundShare(const std::string& a0, const std::string& a1, const std::string& a2) override { return Handle<bool>("PrepareSoundShare", a0, a1, a2); }
  void StartSoundShare(int a0) override { Handle<void>("StartSoundShare", a0); }
  // Does not follow StartSoundShare or StopSoundShare: after StartSoundShare(2) it still returns
  // the scripted bool.
  bool IsShareSoundSharing() override { return Handle<bool>("IsShareSoundSharing"); }
  void StopSoundShare(int a0) override { Handle<void>("StopSoundShare", a0); }
  marl::audio::AudioOccupancy GetAudioOccupancyStatus() override { return Handle<marl::audio::AudioOccupancy>("GetAudioOccupancyStatus"); }
  marl::audio::SystemCallStatus GetSystemCallStatus() override { return Handle<marl::audio::SystemCallStatus>("GetSystemCallStatus"); }
  bool GetAudioFocusStatus() override { return Handle<bool>("GetAudioFocusStatus"); }
  void SetAudioExclusiveMode(bool a0) override { Handle<void>("SetAudioExclusiveMode", a0); }
  bool GetAudioExclusiveMode() override { return Handle<bool>("GetAudioExclusiveMode"); }
  // Mute, MuteSpk and MuteMic are three separate operations with separate queries; muting through
  // one does not show in IsMute, IsSpkMuted or IsMicMuted.
  void Mute(bool a0) override { Handle<void>("Mute", a0); }
  bool IsMute() override { return Handle<bool>("IsMute"); }
  int GetCurrentMicrophoneEnergy() override { return Handle<int>("GetCurrentMicrophoneEnergy"); }
  int GetCurrentSpeakerEnergy() override { return Handle<int>("GetCurrentSpeakerEnergy"); }
  // Returns the scripted Stats by value. The id in a0 is recorded, but no per-session table is
  // consulted here.
  marl::audio::Stats GetStats(int a0) override { return Handle<marl::audio::Stats>("GetStats", a0); }
  // Script a whole vector; an empty one is a valid answer and lets a test cover the case of no
  // reports.
  std::vector<marl::audio::RecvReportInfo> GetRecvReport(int a0) override { return Handle<std::vector<marl::audio::RecvReportInfo>>("GetRecvReport", a0); }
  std::vector<marl::audio::SendReportInfo> GetSendReport(int a0) override { return Handle<std::vector<marl::audio::SendReportInfo>>("GetSendReport", a0); }
  // Shares its return type with GetRecvDspScheduleInfo, so giving the two different scripted
  // values shows whether the caller mixed up the directions.
  marl::audio::DspScheduleInfo GetSendDspScheduleInfo() override { return Handle<marl::audio::DspScheduleInfo>("GetSendDspScheduleInfo"); }
  marl::audio::DspScheduleInfo GetRecvDspScheduleInfo() override { return Handle<marl::audio::DspScheduleInfo>("GetRecvDspScheduleInfo"); }
  void SendDtmf(int a0, int8_t a1) override { Handle<void>("SendDtmf", a0, a1); }
  void SetEnableAutoDump(bool a0) override { Handle<void>("SetEnableAutoDump", a0); }
  bool GetEnableAutoDump() override { return Handle<bool>("GetEnableAutoDump"); }
  void SetEnableVexoDumpToMemory(bool a0) override { Handle<void>("SetEnableVexoDumpToMemory", a0); }
  bool GetEnableVexoDumpToMemory() override { return Handle<bool>("GetEnableVexoDumpToMemory"); }
  std::string VexoDump() override { return Handle<std::string>("VexoDump"); }
  void SetMicCaptureMode(marl::audio::MicCaptureType a0) override { Handle<void>("SetMicCaptureMode", a0); }
  marl::audio::MicCaptureType GetMicCaptureMode() override { return Handle<marl::audio::MicCaptureType>("GetMicCaptureMode"); }
  void SetCaptureRawMode(bool a0) override { Handle<void>("SetCaptureRawMode", a0); }
  bool GetCaptureRawMode() override { return Handle<bool>("GetCaptureRawMode"); }
  void SetSingleChannelMode(bool a0) override { Handle<void>("SetSingleChannelMode", a0); }
  bool GetSingleChannelMode() override { return Handle<bool>("GetSingleChannelMode"); }
  void RestartCaptureAndPlayout() override { Handle<void>("RestartCaptureAndPlayout"); }
  void RestartAudioCapture() override { Handle<void>("RestartAudioCapture"); }
  void RestartAudioPlayout() override { Handle<void>("RestartAudioPlayout"); }
  // The variants ending in 2 carry their own operation names, so a script for
  // "RestartCaptureAndPlayout" does not cover this call.
  void RestartCaptureAndPlayout2() override { Handle<void>("RestartCaptureAndPlayout2"); }
  void RestartAudioCapture2() override { Handle<void>("RestartAudioCapture2"); }
  void RestartAudioPlayout2() override { Handle<void>("RestartAudioPlayout2"); }
  // Has the same parameter types as StartHardwareProjectionAudioCapture; a restart and a first
  // start are therefore distinguished by name.
  void RestartAudioHardwareCapture(int a0, int a1, bool a2) override { Handle<void>("RestartAudioHardwareCapture", a0, a1, a2); }
  void UpdateFec(int a0, int a1) override { Handle<void>("UpdateFec", a0, a1); }
  void EnableCni(bool a0) override { Handle<void>("EnableCni", a0); }
  bool IsCniEnabled() override { return Handle<bool>("IsCniEnabled"); }
  void StartHardwareProjectionAudioCapture(int a0, int a1, bool a2) override { Handle<void>("StartHardwareProjectionAudioCapture", a0, a1, a2); }
  void StopHardwareProjectionAudioCapture(int a0) override { Handle<void>("StopHardwareProjectionAudioCapture", a0); }
  void MuteSpk(bool a0) override { Handle<void>("MuteSpk", a0); }
  bool IsSpkMuted() override { return Handle<bool>("IsSpkMuted"); }
  void MuteMic(bool a0) override { Handle<void>("MuteMic", a0); }
  bool IsMicMuted() override { return Handle<bool>("IsMicMuted"); }
  void EnableAudioDns(bool a0) override { Handle<void>("EnableAudioDns", a0); }
  bool IsAudioDnsEnabled() override { return Handle<bool>("IsAudioDnsEnabled"); }
  // No scoring is done: the scores are whatever the script holds, whatever the audio that went
  // through SendData.
  marl::audio::AudioMosScores GetNisqaMosScores(int a0) override { return Handle<marl::audio::AudioMosScores>("GetNisqaMosScores", a0); }
  void ResetTvsSession(int a0, const marl::audio::AudioStreamInfo& a1) override { Handle<void>("ResetTvsSession", a0, a1); }
  void SetCtiPhoneUserId(int a0, int a1, int a2) override { Handle<void>("SetCtiPhoneUserId", a0, a1, a2); }
  void SetAudioBypass(int a0) override { Handle<void>("SetAudioBypass", a0); }
  std::vector<int> GetSpeakersIdList(int a0) override { return Handle<std::vector<int>>("GetSpeakersIdList", a0); }
  // Does not remove anything that SetCtiPhoneUserId passed in; the two calls are linked only by
  // the ids a test compares.
  void DeleteCtiPhoneUserId(int a0, int a1) override { Handle<void>("DeleteCtiPhoneUserId", a0, a1); }
  void ClearCtiPhoneUserId(int a0) override { Handle<void>("ClearCtiPhoneUserId", a0); }
  void EnableMarlMicFraming(bool a0) override { Handle<void>("EnableMarlMicFraming", a0); }
  void EnableMarlSpkFraming(bool a0) override { Handle<void>("EnableMarlSpkFraming", a0); }
  // Start and stop take the same int and string, so a test can match a stop to its start by
  // comparing both arguments.
  void StartAudioPlay(int a0, const std::string& a1) override { Handle<void>("StartAudioPlay", a0, a1); }
  void StopAudioPlay(int a0, const std::string& a1) override { Handle<void>("StopAudioPlay", a0, a1); }
  void StartAudioRecord(int a0, const std::string& a1) override { Handle<void>("StartAudioRecord", a0, a1); }
  void StopAudioRecord(int a0, const std::string& a1) override { Handle<void>("StopAudioRecord", a0, a1); }
  bool IsPlayingFile() override { return Handle<bool>("IsPlayingFile"); }
  // Two int vectors follow the id, and their order is the caller's to get right. For example, {1,
  // 2} and {3} stay distinct arguments in the record.
  void SetAudioRecvChannel(int a0, const std::vector<int>& a1, const std::vector<int>& a2) override { Handle<void>("SetAudioRecvChannel", a0, a1, a2); }
  std::vector<int> GetAudioRecvChannel(int a0) override { return Handle<std::vector<int>>("GetAudioRecvChannel", a0); }
  void SetAudioSendChannel(int a0, marl::audio::CodecStreamType a1, int a2) override { Handle<void>("SetAudioSendChannel", a0, a1, a2); }
  // The stream type is recorded with the query, but this override does not choose an answer by it.
  int GetAudioSendChannel(int a0, marl::audio::CodecStreamType a1) override { return Handle<int>("GetAudioSendChannel", a0, a1); }
  void SetAudioStreamVolume(int a0, marl::audio::AudioStreamType a1, int a2) override { Handle<void>("SetAudioStreamVolume", a0, a1, a2); }
  // Does not return what SetAudioStreamVolume received. After setting 40 for a stream, the result
  // is still the scripted int.
  int GetAudioStreamVolume(int a0, marl::audio::AudioStreamType a1) override { return Handle<int>("GetAudioStreamVolume", a0, a1); }
  // Each call is recorded on its own; lists from successive calls are not merged or compared with
  // the previous ones.
  void UpdateSubRtpStreamList(int a0, const std::vector<int>& a1, const std::vector<int>& a2) override { Handle<void>("UpdateSubRtpStreamList", a0, a1, a2); }
  void StartAllRtpStreamMix(int a0, bool a1) override { Handle<void>("StartAllRtpStreamMix", a0, a1); }
  void StopAllRtpStreamMix(int a0) override { Handle<void>("StopAllRtpStreamMix", a0); }
  void EnableRtpStreamMixMic(int a0, bool a1) override { Handle<void>("EnableRtpStreamMixMic", a0, a1); }
  void SetRtspLocalMicMute(int a0, bool a1) override { Handle<void>("SetRtspLocalMicMute", a0, a1); }
  void SetRtspRtpKeepAlive(bool a0) override { Handle<void>("SetRtspRtpKeepAlive", a0); }
  void SetRtspAudioCodecInfo(int a0, const marl::audio::AudioCodec& a1) override { Handle<void>("SetRtspAudioCodecInfo", a0, a1); }
  // Returned by value, so a caller may change its copy without altering what SetRtspAudioCodecInfo
  // recorded.
  marl::audio::AudioCodec GetRtspAudioCodecInfo(int a0) override { return Handle<marl::audio::AudioCodec>("GetRtspAudioCodecInfo", a0); }
  void SetValidSubList(const std::vector<int>& a0) override { Handle<void>("SetValidSubList", a0); }
  // Restores no default, because no volume is held here to reset.
  void ResetAudioStreamVolume(int a0, marl::audio::AudioStreamType a1) override { Handle<void>("ResetAudioStreamVolume", a0, a1); }
  bool HasMicPermission() override { return Handle<bool>("HasMicPermission"); }
  void SetStopFraming(bool a0) override { Handle<void>("SetStopFraming", a0); }
  // Stream info and codec type are forwarded side by side without checking that they agree, so a
  // mismatched pair is recorded as given.
  void UpdateCodecInfo(int a0, const marl::audio::AudioStreamInfo& a1, marl::audio::CodecType a2) override { Handle<void>("UpdateCodecInfo", a0, a1, a2); }
  void DisconnectAudioPlayOut(int a0) override { Handle<void>("DisconnectAudioPlayOut", a0); }
  void ReconnectAudioPlayOut(int a0) override { Handle<void>("ReconnectAudioPlayOut", a0); }
  void DisconnectAudioRecord(int a0) override { Handle<void>("DisconnectAudioRecord", a0); }
  void ReconnectAudioRecord(int a0) override { Handle<void>("ReconnectAudioRecord", a0); }
  // Stays at the scripted answer after DisconnectAudioRecord or ReconnectAudioRecord; a reconnect
  // test must change it between the two calls.
  bool IsAudioRecordDisconnect(int a0) override { return Handle<bool>("IsAudioRecordDisconnect", a0); }
  bool IsAudioPlayOutDisconnect(int a0) override { return Handle<bool>("IsAudioPlayOutDisconnect", a0); }
  void StartSystemAudioDetection() override { Handle<void>("StartSystemAudioDetection"); }
  void StopSystemAudioDetection() override { Handle<void>("StopSystemAudioDetection"); }
  std::vector<marl::audio::UserSignalData> GetAudioRemoteSignalLevel(int a0) override { return Handle<std::vector<marl::audio::UserSignalData>>("GetAudioRemoteSignalLevel", a0); }
  void StartDeliveryStream(int a0) override { Handle<void>("StartDeliveryStream", a0); }
  void StopDeliveryStream(int a0) override { Handle<void>("StopDeliveryStream", a0); }
  // Keeps no filter set, so adding the same user twice gives two records, and removing an unknown
  // user is accepted.
  void AddFilterUser(int a0, int a1) override { Handle<void>("AddFilterUser", a0, a1); }
  void RemoveFilterUser(int a0, int a1) override { Handle<void>("RemoveFilterUser", a0, a1); }
  void SwitchIncentiveUser(int a0, int a1) override { Handle<void>("SwitchIncentiveUser", a0, a1); }
  void StartUltrasoundTrack() override { Handle<void>("StartUltrasoundTrack"); }
  void StopUltrasoundTrack() override { Handle<void>("StopUltrasoundTrack"); }
  // Elements are signed int8_t, unlike the uint8_t buffers of SendData and RecvAudioNetData, so
  // expected data must be built with the signed type.
  void SetUltrasoundData(const std::vector<int8_t>& a0) override { Handle<void>("SetUltrasoundData", a0); }
  void StartPlayRingFile(int a0, marl::audio::RingFileType a1, bool a2) override { Handle<void>("StartPlayRingFile", a0, a1, a2); }
  void StopPlayRingFile(int a0) override { Handle<void>("StopPlayRingFile", a0); }
  void SetTalkType(marl::audio::TalkType a0) override { Handle<void>("SetTalkType", a0); }
  bool UseZrtc(int a0) override { return Handle<bool>("UseZrtc", a0); }
  // Not derived from CreateSession and ReleaseSession; a caller that guards on it follows the
  // branch the script selects.
  bool IsExistSession(int a0) override { return Handle<bool>("IsExistSession", a0); }
  void UpdateUserInfos(int a0, const std::vector<int>& a1) override { Handle<void>("UpdateUserInfos", a0, a1); }
  // All four arguments go to Handle, the payload included, so a test can check the bytes together
  // with the stream type and RTP extension that came with them.
  void RecvAudioNetData(int a0, const std::vector<uint8_t>& a1, marl::audio::NetStreamType a2, const marl::audio::AudioRtpExtendInfo& a3) override { Handle<void>("RecvAudioNetData", a0, a1, a2, a3); }
  marl::audio::TotalTimeStampInfo GetMediaTimeStamps(int a0, int a1, int a2) override { return Handle<marl::audio::TotalTimeStampInfo>("GetMediaTimeStamps", a0, a1, a2); }
  // Leaves GetMediaTimeStamps unchanged, and the types differ too: this takes a list of
  // TimeStampInfo, the query returns one TotalTimeStampInfo.
  void UpdateMediaTimeStamps(int a0, const std::vector<marl::audio::TimeStampInfo>& a1) override { Handle<void>("UpdateMediaTimeStamps", a0, a1); }
  void UpdateSubscribeRequest(int a0, int a1, bool a2) override { Handle<void>("UpdateSubscribeRequest", a0, a1, a2); }
  void UpdateSfuNetStatistic(int a0, const marl::audio::SfuNetStatistic& a1) override { Handle<void>("UpdateSfuNetStatistic", a0, a1); }
  void UpdateSfuMediaCacheMs(int a0, int a1) override { Handle<void>("UpdateSfuMediaCacheMs", a0, a1); }
  // The status and the error code are both kept as passed, so a test can see a combination that
  // does not fit together.
  void UpdateSfuChannelStatus(int a0, marl::audio::SfuChannelReconnectedStatus a1, marl::audio::SfuErrorCode a2) override { Handle<void>("UpdateSfuChannelStatus", a0, a1, a2); }
  // The statistics in a1 are recorded but not used to work out the result.
  marl::audio::AudioStatisticResult GetAudioStatisticResult(int a0, const marl::audio::SfuChannelStatistic& a1) override { return Handle<marl::audio::AudioStatisticResult>("GetAudioStatisticResult", a0, a1); }
  // Does no calculation. With 4 scripted, CalculateAudioMos(20, 100, true) and
  // CalculateAudioMos(0, 0, false) both return 4.
  int CalculateAudioMos(int a0, int a1, bool a2) override { return Handle<int>("CalculateAudioMos", a0, a1, a2); }
  void AudioDumpCapture(bool a0) override { Handle<void>("AudioDumpCapture", a0); }
  void SetMediaZrtcEnable(bool a0) override { Handle<void>("SetMediaZrtcEnable", a0); }
  // Independent of UseZrtc, which takes an id; a scenario that reads both needs two scripted
  // answers that agree.
  bool GetMediaZrtcEnable() override { return Handle<bool>("GetMediaZrtcEnable"); }
  void SetAudioAecMode(marl::audio::AudioAecMode a0) override { Handle<void>("SetAudioAecMode", a0); }
  marl::audio::AudioAecMode GetAudioAecMode() override { return Handle<marl::audio::AudioAecMode>("GetAudioAecMode"); }
  void SetAudioSourceMode(marl::audio::AudioSourceMode a0) override { Handle<void>("SetAudioSourceMode", a0); }
  marl::audio::AudioSourceMode GetAudioSourceMode() override { return Handle<marl::audio::AudioSourceMode>("GetAudioSourceMode"); }
  void SetAudioApiMode(marl::audio::AudioApiMode a0) override { Handle<void>("SetAudioApiMode", a0); }
  marl::audio::AudioApiMode GetAudioApiMode() override { return Handle<marl::audio::AudioApiMode>("GetAudioApiMode"); }
  // Samples arrive as a vector of short and are not checked against the two ints, so an empty or
  // odd-sized frame is accepted.
  void PostMicFraming(int a0, int a1, const std::vector<short>& a2) override { Handle<void>("PostMicFraming", a0, a1, a2); }
  void SetShareAudioToBo(int a0, bool a1) override { Handle<void>("SetShareAudioToBo", a0, a1); }
  void EnableEngineSpkFraming(int a0, bool a1) override { Handle<void>("EnableEngineSpkFraming", a0, a1); }
  void StartAudioMicMergeFraming() override { Handle<void>("StartAudioMicMergeFraming"); }
  void StopAudioMicMergeFraming() override { Handle<void>("StopAudioMicMergeFraming"); }
  void ForceHandleShareAec(bool a0) override { Handle<void>("ForceHandleShareAec", a0); }
  void SetMarlSpkFramingParams(int a0, int a1) override { Handle<void>("SetMarlSpkFramingParams", a0, a1); }
  void EnableShareSpkPlay(bool a0) override { Handle<void>("EnableShareSpkPlay", a0); }
  void EnableMiniTelepresenceMode(bool a0) override { Handle<void>("EnableMiniTelepresenceMode", a0); }
  void SetMiniTelepresenceConfig(int a0, int a1, const std::string& a2) override { Handle<void>("SetMiniTelepresenceConfig", a0, a1, a2); }
  void EnableNotifyAudioShareData(bool a0) override { Handle<void>("EnableNotifyAudioShareData", a0); }
  // Forwarded on any platform, since the enum is treated as a plain value here.
  void SetAudioRecordSource(marl::audio::AndroidAudioRecordSource a0) override { Handle<void>("SetAudioRecordSource", a0); }
  // Gives a scripted frame and takes nothing from a queue, so repeated calls do not drain any
  // audio.
  marl::audio::AudioFrameData GetSpkData(int a0, int a1) override { return Handle<marl::audio::AudioFrameData>("GetSpkData", a0, a1); }
  // Takes one more int than GetSpkData and has its own name, so frames for the two paths are
  // scripted separately.
  marl::audio::AudioFrameData GetSpkDataByTalkId(int a0, int a1, int a2) override { return Handle<marl::audio::AudioFrameData>("GetSpkDataByTalkId", a0, a1, a2); }
  void EnableP2pMultiEncoding(int a0, bool a1) override { Handle<void>("EnableP2pMultiEncoding", a0, a1); }
  // Returns nothing and hands out no encoder; the record of the three arguments is all that a test
  // can check.
  void CreateEncoder(int a0, marl::audio::CodecStreamType a1, int a2) override { Handle<void>("CreateEncoder", a0, a1, a2); }
  int GetCurrentShareEnergy() override { return Handle<int>("GetCurrentShareEnergy"); }
};

}  // namespace beamora::testing
