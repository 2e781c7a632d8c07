#pragma once

// The audio module: one session per talk id, the talks' packets in and out,
// play-out and recording on behalf of counted users, the computer's sound
// shared on a talk, and the settings the sessions, the audio state module and
// the devices take.
//
// Threads: operations run on the logic executor (the client API posts them
// there), except SendData, SendSignal, SetShareAudioDevice, PrepareSoundShare,
// GetSpkData, GetSpkDataByTalkId (the caller's thread) and RecvAudioNetData
// (the network thread, which it holds only for a lookup and an enqueue). The
// frame handlers run on the audio state module's threads: they copy the
// session table under m_sessionMutex and call the sessions without it.
// Failures are MarlException with a code. Made by its registered factory as a
// shared_ptr; every callback holds it weakly.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "marl/abnormal_event/abnormal_event.h"
#include "marl/audio/audio.h"
#include "marl/audio/global_session.h"
#include "marl/audio/rtsp_session_manager.h"
#include "marl/audio/session.h"
#include "marl/audio_device/device.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/log/log_thinning.h"
#include "marl/base/profile/profile_manager.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/timer.h"
#include "marl/base/watchdog/watchdog.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager.h"
#include "marl/business/talk/media/audio_state/audio_state.h"
#include "marl/business/talk/media/datadump/data_dump_wrapper.h"
#include "marl/webrtcdevice/webrtc_device.h"
#include "marl/base/threading/shared_ptr_cell.h"


namespace marl::business::talk::media::audio {

// Frames the module copies or takes in: 1-8 channels at 8000-48000 Hz, at
// most 7680 samples.
inline constexpr int kMaxFrameSamples = 7680;
constexpr bool ValidAudioFormat(int channels, int sampleRate) {
  return channels >= 1 && channels <= 8 && sampleRate >= 8000 && sampleRate <= 48000;
}

// Device volume scaling: percent 0..100 to 0..255 and back, exact round trip.
// Percent 0..100 and the device's microphone volume 0..255: single precision
// widened and scaled by 2.55, truncated (100 gives 254); back by 255 and 100
// in single precision, truncated (127 gives 49).
constexpr int PercentToDeviceVolume(int percent) {
  return static_cast<int>(static_cast<double>(static_cast<float>(percent)) * 2.55);
}
constexpr int DeviceVolumeToPercent(int volume) {
  return static_cast<int>(static_cast<float>(volume) / 255.0f * 100.0f);
}

class AudioImpl : public marl::audio::Audio, public std::enable_shared_from_this<AudioImpl> {
 public:
  using SessionPtr = std::shared_ptr<Session>;
  using SessionMap = std::map<int, SessionPtr>;

  // Looks up the Device, WebRtcDevice, AudioState and engine-manager modules
  // (a missing one throws); the data-dump module only with
  // "audio.data_dump.support".
  AudioImpl();
  ~AudioImpl() override;

  void OnStart() override;
  void OnStop() override;
  marl::audio::AudioSignals& GetSignals() override { return m_signals; }
  marl::audio::AudioDataSignals& GetDataSignals() override { return m_dataSignals; }
  void SendData(int talkId, const std::vector<uint8_t>& data) override;
  void SendSignal(int talkId, const std::vector<uint8_t>& data) override;
  void CreateSession(int talkId, marl::audio::ChannelSessionType type, marl::audio::MediaDirection direction) override;
  void StartSession(int talkId) override;
  void StopSession(int talkId) override;
  void ReleaseSession(int talkId) override;
  void UpdateSessionAudioStreamInfo(int talkId, const marl::audio::AudioStreamInfo& info) override;
  void UpdateSessionDirection(int talkId, marl::audio::MediaDirection direction) override;
  void SetMeetingIdInfos(int talkId, const marl::audio::MeetingIdInfos& infos) override;
  void ReduceMicReferenceCount(int talkId) override;
  void ReduceSpkReferenceCount(int talkId) override;
  bool IsMicAvailable() override;
  bool IsSpkAvailable() override;
  std::vector<int> GetSpeakerIds(int talkId) override;
  int GetIncentiveId(int talkId) override;
  void SetMicVolume(int volume) override;
  void SetMicDeviceVolume(int volume) override;
  void SetSpkVolume(int volume) override;
  int GetMicVolume() override;
  int GetMicDeviceVolume() override;
  int GetSpkVolume() override;
  void PlayTone(int8_t tone) override;
  void StartPlayFile(const std::string& path, bool loop) override;
  void StopPlayFile() override;
  void SetRingToneFilePath(const std::string& path) override;
  void StopRingTone() override;
  void StartRecordForMicrophoneTest() override;
  void StopRecordForMicrophoneTest() override;
  void StartPlaybackForMicrophoneTest() override;
  void StopPlaybackForMicrophoneTest() override;
  void SetAudioMode(marl::audio::Mode mode) override;
  void EnableVtuner(bool enable) override;
  bool IsVtunerEnabled() override;
  void EnableAns(marl::audio::NoiseBlock tns, marl::audio::NoiseBlock ansNb) override;
  marl::audio::NoiseBlockConfig IsAnsEnabled() override;
  void EnableAec(marl::audio::EchoCancellation level) override;
  marl::audio::EchoCancellation IsAecEnabled() override;
  void EnableAgc(bool enable) override;
  bool IsAgcEnabled() override;
  bool SetShareAudioDevice(const std::string& deviceId) override;
  bool PrepareSoundShare(const std::string& pluginPath, const std::string& installFolder, const std::string& rightName) override;
  void StartSoundShare(int talkId) override;
  bool IsShareSoundSharing() override;
  void StopSoundShare(int talkId) override;
  marl::audio::AudioOccupancy GetAudioOccupancyStatus() override;
  marl::audio::SystemCallStatus GetSystemCallStatus() override;
  bool GetAudioFocusStatus() override;
  void SetAudioExclusiveMode(bool exclusive) override;
  bool GetAudioExclusiveMode() override;
  void Mute(bool mute) override;
  bool IsMute() override;
  int GetCurrentMicrophoneEnergy() override;
  int GetCurrentSpeakerEnergy() override;
  marl::audio::Stats GetStats(int talkId) override;
  std::vector<marl::audio::RecvReportInfo> GetRecvReport(int talkId) override;
  std::vector<marl::audio::SendReportInfo> GetSendReport(int talkId) override;
  marl::audio::DspScheduleInfo GetSendDspScheduleInfo() override;
  marl::audio::DspScheduleInfo GetRecvDspScheduleInfo() override;
  void SendDtmf(int talkId, int8_t digit) override;
  void SetEnableAutoDump(bool enable) override;
  bool GetEnableAutoDump() override;
  void SetEnableVexoDumpToMemory(bool enable) override;
  bool GetEnableVexoDumpToMemory() override;
  std::string VexoDump() override;
  void SetMicCaptureMode(marl::audio::MicCaptureType type) override;
  marl::audio::MicCaptureType GetMicCaptureMode() override;
  void SetCaptureRawMode(bool raw) override;
  bool GetCaptureRawMode() override;
  void SetSingleChannelMode(bool single) override;
  bool GetSingleChannelMode() override;
  void RestartCaptureAndPlayout() override;
  void RestartAudioCapture() override;
  void RestartAudioPlayout() override;
  void RestartCaptureAndPlayout2() override;
  void RestartAudioCapture2() override;
  void RestartAudioPlayout2() override;
  void RestartAudioHardwareCapture(int talkId, int deviceId, bool onlyLocalRender) override;
  void UpdateFec(int talkId, int lossRate) override;
  void EnableCni(bool enable) override;
  bool IsCniEnabled() override;
  void StartHardwareProjectionAudioCapture(int talkId, int deviceId, bool localRender) override;
  void StopHardwareProjectionAudioCapture(int talkId) override;
  void MuteSpk(bool mute) override;
  bool IsSpkMuted() override;
  void MuteMic(bool mute) override;
  bool IsMicMuted() override;
  void EnableAudioDns(bool enable) override;
  bool IsAudioDnsEnabled() override;
  marl::audio::AudioMosScores GetNisqaMosScores(int talkId) override;
  void ResetTvsSession(int talkId, const marl::audio::AudioStreamInfo& info) override;
  void SetCtiPhoneUserId(int talkId, int ctiUserId, int userId) override;
  void SetAudioBypass(int bypass) override;
  std::vector<int> GetSpeakersIdList(int seconds) override;
  void DeleteCtiPhoneUserId(int talkId, int userId) override;
  void ClearCtiPhoneUserId(int talkId) override;
  void EnableMarlMicFraming(bool enable) override;
  void EnableMarlSpkFraming(bool enable) override;
  void StartAudioPlay(int talkId, const std::string& user) override;
  void StopAudioPlay(int talkId, const std::string& user) override;
  void StartAudioRecord(int talkId, const std::string& user) override;
  void StopAudioRecord(int talkId, const std::string& user) override;
  bool IsPlayingFile() override;
  void SetAudioRecvChannel(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) override;
  std::vector<int> GetAudioRecvChannel(int talkId) override;
  void SetAudioSendChannel(int talkId, marl::audio::CodecStreamType type, int channel) override;
  int GetAudioSendChannel(int talkId, marl::audio::CodecStreamType type) override;
  void SetAudioStreamVolume(int talkId, marl::audio::AudioStreamType type, int volume) override;
  int GetAudioStreamVolume(int talkId, marl::audio::AudioStreamType type) override;
  void UpdateSubRtpStreamList(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) override;
  void StartAllRtpStreamMix(int talkId, bool withMic) override;
  void StopAllRtpStreamMix(int talkId) override;
  void EnableRtpStreamMixMic(int talkId, bool enable) override;
  void SetRtspLocalMicMute(int talkId, bool mute) override;
  void SetRtspRtpKeepAlive(bool keepAlive) override;
  void SetRtspAudioCodecInfo(int talkId, const marl::audio::AudioCodec& codec) override;
  marl::audio::AudioCodec GetRtspAudioCodecInfo(int talkId) override;
  void SetValidSubList(const std::vector<int>& subs) override;
  void ResetAudioStreamVolume(int talkId, marl::audio::AudioStreamType type) override;
  bool HasMicPermission() override;
  void SetStopFraming(bool stop) override;
  void UpdateCodecInfo(int talkId, const marl::audio::AudioStreamInfo& info, marl::audio::CodecType type) override;
  void DisconnectAudioPlayOut(int talkId) override;
  void ReconnectAudioPlayOut(int talkId) override;
  void DisconnectAudioRecord(int talkId) override;
  void ReconnectAudioRecord(int talkId) override;
  bool IsAudioRecordDisconnect(int talkId) override;
  bool IsAudioPlayOutDisconnect(int talkId) override;
  void StartSystemAudioDetection() override;
  void StopSystemAudioDetection() override;
  std::vector<marl::audio::UserSignalData> GetAudioRemoteSignalLevel(int talkId) override;
  void StartDeliveryStream(int talkId) override;
  void StopDeliveryStream(int talkId) override;
  void AddFilterUser(int talkId, int userId) override;
  void RemoveFilterUser(int talkId, int userId) override;
  void SwitchIncentiveUser(int talkId, int userId) override;
  void StartUltrasoundTrack() override;
  void StopUltrasoundTrack() override;
  void SetUltrasoundData(const std::vector<int8_t>& samples) override;
  void StartPlayRingFile(int id, marl::audio::RingFileType type, bool loop) override;
  void StopPlayRingFile(int id) override;
  void SetTalkType(marl::audio::TalkType type) override;
  bool UseZrtc(int talkId) override;
  bool IsExistSession(int talkId) override;
  void UpdateUserInfos(int talkId, const std::vector<int>& userIds) override;
  void RecvAudioNetData(int talkId, const std::vector<uint8_t>& data, marl::audio::NetStreamType type, const marl::audio::AudioRtpExtendInfo& extendInfo) override;
  marl::audio::TotalTimeStampInfo GetMediaTimeStamps(int talkId, int first, int second) override;
  void UpdateMediaTimeStamps(int talkId, const std::vector<marl::audio::TimeStampInfo>& stamps) override;
  void UpdateSubscribeRequest(int talkId, int userId, bool subscribe) override;
  void UpdateSfuNetStatistic(int talkId, const marl::audio::SfuNetStatistic& statistic) override;
  void UpdateSfuMediaCacheMs(int talkId, int cacheMs) override;
  void UpdateSfuChannelStatus(int talkId, marl::audio::SfuChannelReconnectedStatus status, marl::audio::SfuErrorCode code) override;
  marl::audio::AudioStatisticResult GetAudioStatisticResult(int talkId, const marl::audio::SfuChannelStatistic& statistic) override;
  int CalculateAudioMos(int first, int second, bool flag) override;
  void AudioDumpCapture(bool start) override;
  void SetMediaZrtcEnable(bool enable) override;
  bool GetMediaZrtcEnable() override;
  void SetAudioAecMode(marl::audio::AudioAecMode mode) override;
  marl::audio::AudioAecMode GetAudioAecMode() override;
  void SetAudioSourceMode(marl::audio::AudioSourceMode mode) override;
  marl::audio::AudioSourceMode GetAudioSourceMode() override;
  void SetAudioApiMode(marl::audio::AudioApiMode mode) override;
  marl::audio::AudioApiMode GetAudioApiMode() override;
  void PostMicFraming(int channels, int sampleRate, const std::vector<short>& samples) override;
  void SetShareAudioToBo(int talkId, bool share) override;
  void EnableEngineSpkFraming(int talkId, bool enable) override;
  void StartAudioMicMergeFraming() override;
  void StopAudioMicMergeFraming() override;
  void ForceHandleShareAec(bool force) override;
  void SetMarlSpkFramingParams(int first, int second) override;
  void EnableShareSpkPlay(bool enable) override;
  void EnableMiniTelepresenceMode(bool enable) override;
  void SetMiniTelepresenceConfig(int sampleRate, int channels, const std::string& codecName) override;
  void EnableNotifyAudioShareData(bool enable) override;
  void SetAudioRecordSource(marl::audio::AndroidAudioRecordSource source) override;
  marl::audio::AudioFrameData GetSpkData(int channels, int sampleRate) override;
  marl::audio::AudioFrameData GetSpkDataByTalkId(int talkId, int channels, int sampleRate) override;
  void EnableP2pMultiEncoding(int talkId, bool enable) override;
  void CreateEncoder(int talkId, marl::audio::CodecStreamType type, int value) override;
  int GetCurrentShareEnergy() override;

  // A copy of the session table (tests and benchmarks).
  SessionMap CopySessions();
  int PlayCount() const { return m_playNum.load(); }
  int RecordCount() const { return m_recNum.load(); }
  // A copy of the RTSP mix table (tests).
  std::map<int, std::vector<int>> RtspMixTalks();

 private:
  // `released` replaces the "audio release, ignore …" warning's text, which
  // goes to the logger `releaseTag`; with `auditFirst` the audit record is
  // filed before the module is looked at. An empty `released` drops the
  // event silently.
  template <typename Signal, typename Method>
  void ConnectAsync(Signal& signal, const char* name, Method method, const char* released = nullptr,
                    bool auditFirst = false, const char* releaseTag = "marl.audio");
  template <typename Signal, typename Method>
  void ConnectSync(Signal& signal, const char* name, Method method);
  void ConnectSignals();
  template <typename F>
  void Guarded(const char* name, marl::base::log::LogThinning& thinning, F&& body) noexcept;

  SessionPtr GetSession(int talkId);
  // The table as the audio and network threads read it: replaced whole, under
  // m_sessionMutex, on every change; read without a lock.
  std::shared_ptr<const SessionMap> Sessions() const { return m_sessionSnapshot.load(); }
  void PublishSessions();
  void SyncSessionSettings();
  int GetCtiPhoneUserId(int talkId, int userId);
  void StartTvsSession(int talkId);
  void StartSfuSession(int talkId);
  // A talk's session signals the start routines connect.
  enum class SessionRow {
    CodecDead,
    VexoResume,
    RecordData,
    SendNetData,
    DecoderVolume,
    IncentiveId,
    JitterBuffer,
    StreamInfo
  };
  void ConnectSessionSignals(int talkId, const SessionPtr& session, std::initializer_list<SessionRow> rows);
  void OnNewSessionDirectionChangedToSendRecv(int talkId);

  // The framing switch of one direction: state module, global session, then
  // every session.
  void SwitchFraming(bool enable, void (audio_state::AudioState::*state)(bool), void (GlobalSession::*global)(bool),
                     void (Session::*session)(bool));
  // The strand of a direction's tasks over the current logic executor.
  std::shared_ptr<marl::base::threading::Executor> DeviceSteps(bool playout);
  void ActualStartPlaying(bool deviceSet);
  void ActualStopPlaying(bool deviceSet);
  void ActualStartRecording(bool deviceSet);
  void ActualStopRecording(bool deviceSet);
  void RunStartPlaying(bool deviceSet);
  void RunStopPlaying(bool deviceSet);
  void RunStartRecording(bool deviceSet);
  void RunStopRecording(bool deviceSet);
  void AddPlayUser(int talkId, const std::string& user, int mode);
  void UpdateAecStatus();
  void UpdateMicVolumeToMax();
  void RecoverMicVolume();

  void SetEncodeVad(int talkId, bool enable);
  void DestroyEncoder(int talkId, marl::audio::CodecStreamType type);
  bool IsShareAudioToBo(int talkId);
  void SetSessionsShareAudioState(bool state);

  void SelectActualUsedDevices();
  void LoadSoundShareBlackList();
  void LoadSoundShareWhiteList();
  bool GetDumpEnable();
  int GetDumpType();
  int GetDumpSize();
  int GetDumpFolderNum();
  void CreateToneWatchDog();
  void DestroyToneWatchDog();
  void FeedToneWatchDog();
  void RestartBothDirections(const std::string& line, bool checkMiniTelepresence);
  void RestartCapture(const char* line);
  void RestartPlayout(const char* line);
  void DetectSystemAudioTick();
  void OnDumpProfileChanged(const std::string& key);
  // The id under which the remote side knows a reported speaker.
  int GetRemoteUserId(int userId);
  void RecordSpeakerActive(int userId);
  void ReadEngineChoice();

  // Handlers of the start connections.
  void OnActualMicChanged(const std::string& id);
  void OnActualSpeakerChanged(const std::string& id);
  void OnSystemDefaultSpeakerChanged(const std::string& id);
  void OnSpkDeviceError(const std::string& id);
  void OnMicDeviceError(const std::string& id);
  void OnRequestAudioFocusResult(bool focus);
  void OnSpkDeviceOpenFailed(const std::string& id, int32_t code, const std::string& reason);
  void OnMicDeviceOpenFailed(const std::string& id, int32_t code, const std::string& reason);
  void OnNoMicPermission(const std::string& id, int32_t code, const std::string& reason);
  // Files one abnormal report per device and meeting.
  void ReportDeviceAbnormal(const char* name, const std::string& id, int32_t code, const std::string& reason);
  // The audit record of a microphone failure, when an audit module exists.
  static void ReportMicAudit();
  void OnAudioRestart();
  void OnAudioRestartCapture();
  void OnAudioRestartPlay();
  void OnAppStatusChanged(marl::business::webrtcdevice::SystemCallStatus status);
  void OnSystemRingModeChanged(admwrap::SystemRingMode mode);
  void HandleRingModeChanged(int mode);
  void StopRingPlayer();
  void OnSystemEvent(marl::business::webrtcdevice::SystemEvent event);
  void HandleSystemCallStatus(int status);
  void HandleSystemEvent(int event);
  void TakeDevicePathAway();
  void OnAudioDeviceEvent(marl::audio_device::AudioDeviceEvent event);
  void OnRefreshAudioDevices();
  void OnRenderDeviceSetDone();
  void OnReportSpkVolumeTooLow(const std::string& id, int32_t volume);
  void OnRecordData(int channels, int sampleRate, const int16_t* samples);
  void OnSpkData(int channels, int sampleRate, const int16_t* samples);
  void OnEnterForeground();
  void OnEnterBackground();
  void OnRtspSendData(const marl::audio::RtspAudioInfo& info, marl::audio::NetStreamType type,
                      marl::audio::RtspStreamType streamType);
  // Replaces the RTSP mix table with the manager's subscriptions.
  void RefreshRtspMixTalks();
  // The talks of the RTSP mix, copied under its lock; empty at once while
  // the table is empty.
  std::vector<int> RtspMixTalkIds();
  void OnMiniTelData(int channels, int sampleRate, const int16_t* samples);
  void OnCaptureFrame(int channels, int sampleRate, const int16_t* samples, int bytes);
  void OnGetSpkData(int channels, int sampleRate, std::vector<marl::audio::AudioFrameData>& frames);
  void OnPlayoutFrame(int channels, int sampleRate, const int16_t* samples, int bytes);
  void OnShareFrame(int channels, int sampleRate, const int16_t* samples, int bytes);
  void OnShareAudioState(bool state);
  void OnMicGainStatus(int a, int b, int c, int d, const marl::audio::MicGainStatus& status);
  void OnDeviceAecEnable(bool enable);
  void OnDeviceSupportBypass(bool bypass);
  void OnRestartDevice();
  void OnSpeakersChanged(const std::vector<marl::audio_device::DeviceInfo>& speakers);
  void OnProfileChanged(const std::string& scope, const std::string& key);
  void OnSystemSpkVolumeChange(double volume, double minimum, double maximum, bool mute);
  void OnSystemMicVolumeChange(double volume, double minimum, double maximum, bool mute);
  void OnToneTimeout();
  void OnDecodedFrame(int talkId, const int16_t* samples, int channels, int sampleRate);
  void OnEngineAgcDb(int talkId, int level);
  void OnEngineSpeakerIds(int talkId, const std::vector<int>& ids);
  void OnEngineIncentiveId(int talkId, int id);
  void OnEngineMuteDetection(int talkId);
  void OnEngineSwitchToRns(int talkId);
  SessionPtr EventSession(int talkId, const char* event, bool warn);
  // A 10 ms copy of a frame of a valid format; empty (logged once) otherwise.
  std::optional<std::vector<int16_t>> CopyFrame(int channels, int sampleRate, const int16_t* samples);
  // The first frame a session (of `talkId` when given) plays; silence when none.
  marl::audio::AudioFrameData SpeakerFrame(std::optional<int> talkId, int channels, int sampleRate);

  // Counters, levels and volumes.
  std::atomic<uint16_t> m_detectCount{0};
  std::atomic<int> m_playNum{0};
  std::atomic<int> m_recNum{0};
  std::atomic<int> m_aecLevel{0};
  std::atomic<int> m_ansNbConfig{0};
  std::atomic<int> m_tnsConfig{0};
  std::atomic<int> m_micVolume{100};
  std::atomic<int> m_spkVolume{100};
  std::atomic<int> m_engineType{1};
  int m_savedMicDeviceVolume = 0;
  int m_micDeviceVolume = -1;
  int m_agcVolumeMin = 0;
  int m_dumpFolderNum = 10;
  int m_dumpType = 0;
  int m_dumpSize = 5;
  int m_audioOccupancy = 0;
  int m_systemCallStatus = 3;
  int m_ringFileType = 0;
  int m_ringMode = 2;
  int m_ultrasoundUsers = 0;
  int m_miniTelSampleRate = 0;
  int m_miniTelChannels = 0;
  // Flags.
  bool m_mute = false;
  std::atomic<bool> m_muteCopy{false};
  std::atomic<bool> m_micNormal{true};
  std::atomic<bool> m_spkNormal{true};
  bool m_spkMute = false;
  std::atomic<bool> m_deviceAec{false};
  std::atomic<bool> m_deviceBypass{false};
  std::atomic<bool> m_playingFile{false};
  std::atomic<bool> m_audioDns{false};
  bool m_micTestRecording = false;
  std::atomic<bool> m_recordDisconnected{false};
  std::atomic<bool> m_playOutDisconnected{false};
  std::atomic<bool> m_agcEnabled{false};
  std::atomic<bool> m_audioBypass{false};
  std::atomic<bool> m_sessionCreated{false};
  std::atomic<bool> m_inBackground{false};
  std::atomic<bool> m_ultrasoundRecording{false};
  std::atomic<bool> m_restartPending{false};
  std::atomic<bool> m_recordStarting{false};
  std::atomic<bool> m_isSharing{false};
  std::atomic<bool> m_independentMainShare{false};
  std::atomic<bool> m_notifyShareData{false};
  bool m_micPermission = true;
  bool m_toneWatchdogActive = false;
  bool m_micTestPlaying = false;
  bool m_micTestRecordStarted = false;
  bool m_stopFraming = true;
  bool m_spkMuted = false;
  bool m_micMuted = false;
  bool m_exclusiveMode = true;
  bool m_interruption = false;
  bool m_audioFocus = true;
  bool m_autoDump = false;
  bool m_dataDumpSupport = false;
  bool m_aecSupport = false;
  bool m_handleSysEvent = false;
  bool m_miniTelepresence = false;
  // Settings kept for their queries.
  bool m_micBoosted = false;
  bool m_vtunerEnabled = false;
  bool m_cniEnabled = false;
  bool m_vexoDumpToMemory = false;
  bool m_singleChannelMode = false;
  bool m_captureRawMode = false;
  marl::audio::MicCaptureType m_micCaptureMode{};
  marl::audio::Mode m_audioMode{};
  // Strings and owned values.
  std::string m_assetsPath;
  std::string m_miniTelCodecName;
  std::optional<bool> m_hardwareCaptureLocalRender;
  std::vector<std::string> m_soundShareBlackList;
  std::vector<std::string> m_soundShareWhiteList;
  std::vector<int> m_validSubList;
  std::vector<std::pair<int, int>> m_ringFiles;
  // Locks. One fiber mutex per direction spans each play-out or recording
  // task; the tasks of a direction also run one at a time in posting order
  // on its strand (DeviceSteps), so a stop and the start posted after it
  // never swap while an earlier task waits for the device.
  marl::base::threading::FiberMutex m_sessionMutex;
  std::mutex m_rtspMixMutex;
  marl::base::threading::FiberMutex m_playTaskMutex;
  marl::base::threading::FiberMutex m_recordTaskMutex;
  struct StepStrand {
    std::shared_ptr<marl::base::threading::Executor> logic;
    std::shared_ptr<marl::base::threading::Executor> strand;
  };
  std::mutex m_stepsMutex;
  StepStrand m_playSteps;
  StepStrand m_recordSteps;
  // Collaborators.
  std::shared_ptr<marl::business::talk::media::audio_engine::AudioEngineManager> m_spEngineManager;
  std::shared_ptr<marl::audio_device::Device> m_spDevice;
  std::shared_ptr<marl::business::webrtcdevice::WebRtcDevice> m_spWebRtcDevice;
  std::shared_ptr<AudioCodecFactory> m_spCodecFactory;
  std::shared_ptr<marl::business::talk::media::audio_state::AudioState> m_spAudioState;
  std::shared_ptr<marl::base::profile::ProfileService> m_spProfileService;
  std::shared_ptr<marl::base::watchdog::Watchdog> m_spToneWatchdog;
  std::shared_ptr<marl::base::threading::SteadyTimer> m_spAudioDetectionTimer;
  std::shared_ptr<GlobalSession> m_spGlobalSession;
  std::shared_ptr<RtspSessionManager> m_spRtspSessionManager;
  std::shared_ptr<data_dump::DataDumpWrapper> m_spDataDump;
  // Tables.
  SessionMap m_sessions;
  marl::base::threading::SharedPtrCell<const SessionMap> m_sessionSnapshot{std::make_shared<const SessionMap>()};
  std::map<int, std::list<marl::base::threading::ScopedSignalConnection>> m_sessionConnections;
  std::map<int, std::vector<int>> m_rtspMixTalks;
  // Whether m_rtspMixTalks has an entry: the frame and packet paths skip the
  // lock while it is empty.
  std::atomic<bool> m_rtspMixAny{false};
  // "rtsp_local" counted as a record user for talk 0.
  bool m_rtspLocalRecording = false;
  std::mutex m_speakerMutex;  // m_ctiPhoneUserIds, m_speakerTable: the engine's thread reads them too
  std::map<int, std::map<int, int>> m_ctiPhoneUserIds;
  std::map<int, bool> m_soundShareTalks;
  std::map<int, bool> m_shareAudioToBo;
  std::map<int, marl::audio::MeetingIdInfos> m_meetingIdInfos;
  std::shared_ptr<marl::abnormal_event::AbnormalEvent> m_spAbnormalEvent;
  // device id → the meeting id of its last abnormal report, empty until the
  // first; emptied by every release.
  std::map<std::string, std::string> m_abnormalReportedMeeting;
  std::map<int, std::chrono::steady_clock::time_point> m_speakerTable;
  std::map<int, marl::base::log::LogThinning> m_unknownTalkPackets;
  std::mutex m_unknownTalkMutex;
  // Handler exceptions, thinned per handler.
  std::map<std::string, marl::base::log::LogThinning> m_handlerFaults;
  std::mutex m_handlerFaultMutex;
  std::atomic<bool> m_badFrameLogged{false};
  std::atomic<bool> m_badSpkFormatLogged{false};
  // Signals and logging.
  std::list<marl::base::threading::ScopedSignalConnection> m_connections;
  marl::audio::AudioSignals m_signals;
  marl::audio::AudioDataSignals m_dataSignals;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

template <typename F>
void AudioImpl::Guarded(const char* name, marl::base::log::LogThinning& thinning, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    if (thinning.Note().log) m_logger->Warn("audio handler {} raised: {}", name, e.what());
  } catch (...) {
    if (thinning.Note().log) m_logger->Warn("audio handler {} raised: {}", name, "unknown exception");
  }
}

}  // namespace marl::business::talk::media::audio
