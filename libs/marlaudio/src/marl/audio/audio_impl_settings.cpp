// Volumes, tones, files, processing, queries, detection and the per-talk
// controls of the audio module.
#include <filesystem>

#include "marl/audio/audio_impl.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/business/talk/media/audio_engine/calculate_mos.h"

namespace marl::business::talk::media::audio {

using marl::base::exception::MarlException;
using marl::base::profile::ProfileGet;
using marl::base::threading::Fiber;
using namespace std::chrono_literals;

// Devices, speakers and volumes.

bool AudioImpl::IsMicAvailable() { return m_micNormal && m_spWebRtcDevice->RecordingIsAvailable(); }
bool AudioImpl::IsSpkAvailable() { return m_spkNormal && m_spWebRtcDevice->PlayoutIsAvailable(); }
std::vector<int> AudioImpl::GetSpeakerIds(int talkId) { return GetSession(talkId)->GetSpeakerIds(); }
int AudioImpl::GetIncentiveId(int talkId) { return GetSession(talkId)->GetIncentiveId(); }

void AudioImpl::SetMicVolume(int volume) {
  m_micVolume = volume;
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->SetMicVolume(volume);
  }
}

void AudioImpl::SetMicDeviceVolume(int volume) {
  m_micDeviceVolume = volume;
  m_spWebRtcDevice->SetMicrophoneVolume(static_cast<uint32_t>(PercentToDeviceVolume(volume)));
}

void AudioImpl::SetSpkVolume(int volume) {
  m_spkVolume = volume;
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->SetSpkVolume(volume);
  }
}

int AudioImpl::GetMicVolume() { return m_micVolume; }
int AudioImpl::GetMicDeviceVolume() { return DeviceVolumeToPercent(m_spWebRtcDevice->GetMicrophoneVolume()); }
int AudioImpl::GetSpkVolume() { return m_spkVolume; }

// Tones, files and the microphone test.

void AudioImpl::CreateToneWatchDog() {
  m_spToneWatchdog = marl::base::watchdog::WatchdogManager::GetInstance()->CreateWatchdog(3s);
  std::weak_ptr<AudioImpl> weak = weak_from_this();
  marl::base::log::LogThinning* thinning = nullptr;
  {
    std::lock_guard lock(m_handlerFaultMutex);
    thinning = &m_handlerFaults["toneWatchDog"];
  }
  // Held weakly: the watchdog's own signal holds this handler.
  m_connections.emplace_back(m_spToneWatchdog->onTimeout.Connect([weak, thinning](std::chrono::nanoseconds) {
    auto self = weak.lock();
    if (!self) return;
    self->Guarded("toneWatchDog", *thinning, [&] {
      Fiber::Sync([weak] {
        if (auto module = weak.lock()) module->OnToneTimeout();
      }, Fiber::GetLogicExecutor(), "AudioImpl.toneWatchDog.Bark");
    });
  }));
}

void AudioImpl::DestroyToneWatchDog() {
  m_logger->Info("destroy tone watchdog");
  if (m_spToneWatchdog) m_spToneWatchdog->Stop();
  m_spToneWatchdog.reset();
  m_toneWatchdogActive = false;
}

void AudioImpl::OnToneTimeout() {
  if (!m_toneWatchdogActive) return;
  m_toneWatchdogActive = false;
  StopAudioPlay(0, "tone");
}

void AudioImpl::PlayTone(int8_t tone) {
  if (!m_toneWatchdogActive && m_spToneWatchdog) {
    m_toneWatchdogActive = true;
    AddPlayUser(0, "tone", 0);
    m_spToneWatchdog->Start();
  } else if (m_spToneWatchdog) {
    m_spToneWatchdog->Feed();
  }
  m_spGlobalSession->PlayTone(static_cast<signed char>(tone));
}

void AudioImpl::StartPlayFile(const std::string& path, bool loop) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    m_logger->Warn("play file refused: {}", path);
    throw MarlException("play file refused", 900400);
  }
  if (m_spAudioState) m_spAudioState->StartPlayFile(path, loop);
  // One play-out user for the player, whatever the number of files.
  if (!m_playingFile.exchange(true)) AddPlayUser(0, "play file", 3);
}

void AudioImpl::StopPlayFile() {
  if (m_spAudioState) m_spAudioState->StopPlayFile();
  if (m_playingFile.exchange(false)) StopAudioPlay(0, "play file");
}

void AudioImpl::SetRingToneFilePath(const std::string& path) { m_assetsPath = path; }

void AudioImpl::StopRingTone() {
  m_ringFiles.clear();
  StopPlayFile();
}

void AudioImpl::StartRecordForMicrophoneTest() {
  m_micTestRecording = true;
  if (m_spAudioState) m_spAudioState->EnableMicTestRecord(true);
  if (m_recNum == 0) ActualStartRecording(false);
}

void AudioImpl::StopRecordForMicrophoneTest() {
  m_micTestRecording = false;
  if (m_spAudioState) m_spAudioState->EnableMicTestRecord(false);
  if (m_recNum == 0) ActualStopRecording(false);
}

void AudioImpl::StartPlaybackForMicrophoneTest() {
  if (m_micTestPlaying) return;
  m_micTestPlaying = true;
  if (m_spAudioState) m_spAudioState->EnableMicTestPlayback(true);
  AddPlayUser(0, "microphone test", 0);
}

void AudioImpl::StopPlaybackForMicrophoneTest() {
  if (!m_micTestPlaying) return;
  m_micTestPlaying = false;
  if (m_spAudioState) m_spAudioState->EnableMicTestPlayback(false);
  StopAudioPlay(0, "microphone test");
}

// Processing.

void AudioImpl::SetAudioMode(marl::audio::Mode mode) { m_audioMode = mode; }

void AudioImpl::EnableVtuner(bool enable) {
  m_logger->Info("enable vtuner [{}]", enable);
  if (enable) throw MarlException("function not support", 902006);
  m_vtunerEnabled = false;
}

bool AudioImpl::IsVtunerEnabled() { return false; }

void AudioImpl::EnableAns(marl::audio::NoiseBlock tns, marl::audio::NoiseBlock ansNb) {
  m_tnsConfig = tns;
  m_ansNbConfig = ansNb;
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->EnableAns(ansNb);
  }
}

marl::audio::NoiseBlockConfig AudioImpl::IsAnsEnabled() {
  return {static_cast<marl::audio::NoiseBlock>(m_tnsConfig.load()),
          static_cast<marl::audio::NoiseBlock>(m_ansNbConfig.load())};
}

void AudioImpl::EnableAec(marl::audio::EchoCancellation level) {
  m_aecLevel = static_cast<int>(level);
  UpdateAecStatus();
}

marl::audio::EchoCancellation AudioImpl::IsAecEnabled() {
  return static_cast<marl::audio::EchoCancellation>(m_aecLevel.load());
}

void AudioImpl::EnableAgc(bool enable) {
  m_agcEnabled = enable;
  if (m_spAudioState) m_spAudioState->EnableAgc(enable);
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->EnableAgc(enable);
  }
}

bool AudioImpl::IsAgcEnabled() { return m_agcEnabled; }

// Occupancy, focus, mute and energies.

marl::audio::AudioOccupancy AudioImpl::GetAudioOccupancyStatus() {
  return static_cast<marl::audio::AudioOccupancy>(m_audioOccupancy);
}
marl::audio::SystemCallStatus AudioImpl::GetSystemCallStatus() {
  return static_cast<marl::audio::SystemCallStatus>(m_systemCallStatus);
}
bool AudioImpl::GetAudioFocusStatus() { return m_audioFocus; }

void AudioImpl::SetAudioExclusiveMode(bool exclusive) {
  m_exclusiveMode = exclusive;
  m_spWebRtcDevice->SetExclusiveMode(exclusive);
}

bool AudioImpl::GetAudioExclusiveMode() { return m_exclusiveMode; }

void AudioImpl::Mute(bool mute) {
  m_mute = mute;
  m_muteCopy = mute;
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->Mute(mute);
  }
  if (!mute && !m_micPermission) {
    m_micPermission = HasMicPermission();
    if (m_micPermission && (m_recNum > 0 || m_micTestRecording) && !m_micNormal) ActualStartRecording(false);
  }
  m_signals.onMute(mute);
}

bool AudioImpl::IsMute() { return m_mute; }

int AudioImpl::GetCurrentMicrophoneEnergy() {
  return m_spAudioState ? m_spAudioState->GetCurrentMicrophoneEnergy() : 0;
}

int AudioImpl::GetCurrentSpeakerEnergy() { return m_spAudioState ? m_spAudioState->GetCurrentSpeakerEnergy() : 0; }

// Statistics, reports, DTMF and dumps.

marl::audio::Stats AudioImpl::GetStats(int talkId) { return GetSession(talkId)->GetStats(); }
std::vector<marl::audio::RecvReportInfo> AudioImpl::GetRecvReport(int talkId) {
  return GetSession(talkId)->GetRecvReport();
}
std::vector<marl::audio::SendReportInfo> AudioImpl::GetSendReport(int talkId) {
  return GetSession(talkId)->GetSendReport();
}
marl::audio::DspScheduleInfo AudioImpl::GetSendDspScheduleInfo() { return m_spGlobalSession->GetDspScheduleInfo(2); }
marl::audio::DspScheduleInfo AudioImpl::GetRecvDspScheduleInfo() { return m_spGlobalSession->GetDspScheduleInfo(1); }
void AudioImpl::SendDtmf(int talkId, int8_t digit) { GetSession(talkId)->SendDtmf(static_cast<signed char>(digit)); }
void AudioImpl::SetEnableAutoDump(bool enable) { m_autoDump = enable; }
bool AudioImpl::GetEnableAutoDump() { return m_autoDump; }
void AudioImpl::SetEnableVexoDumpToMemory(bool enable) { m_vexoDumpToMemory = enable; }
bool AudioImpl::GetEnableVexoDumpToMemory() { return m_vexoDumpToMemory; }
std::string AudioImpl::VexoDump() { return m_spGlobalSession->VexoDump(); }

// Capture modes and restarts.

void AudioImpl::SetMicCaptureMode(marl::audio::MicCaptureType type) {
  m_micCaptureMode = type;
  m_spWebRtcDevice->SetMicCaptureMode(static_cast<int32_t>(type));
}
marl::audio::MicCaptureType AudioImpl::GetMicCaptureMode() { return m_micCaptureMode; }
void AudioImpl::SetCaptureRawMode(bool raw) { m_captureRawMode = raw; }
bool AudioImpl::GetCaptureRawMode() { return m_captureRawMode; }

void AudioImpl::SetSingleChannelMode(bool single) {
  m_singleChannelMode = single;
  m_spWebRtcDevice->SetSingleChannelMode(single);
  if (m_spAudioState) m_spAudioState->EnableSingleChannelMode(single);
}

bool AudioImpl::GetSingleChannelMode() { return m_singleChannelMode; }

void AudioImpl::RestartCaptureAndPlayout() {
  m_restartPending = false;
  if (m_playNum > 0) ActualStartPlaying(false);
  if (m_recNum > 0) ActualStartRecording(false);
}

void AudioImpl::RestartAudioCapture() {
  m_restartPending = false;
  if (m_recNum <= 0) return;
  m_spWebRtcDevice->StopRecord();
  ActualStartRecording(false);
}

void AudioImpl::RestartAudioPlayout() {
  m_restartPending = false;
  if (m_playNum <= 0) return;
  ActualStopPlaying(false);
  ActualStartPlaying(false);
}

void AudioImpl::RestartCaptureAndPlayout2() { RestartCaptureAndPlayout(); }
void AudioImpl::RestartAudioCapture2() { RestartAudioCapture(); }
void AudioImpl::RestartAudioPlayout2() { RestartAudioPlayout(); }

void AudioImpl::UpdateFec(int talkId, int lossRate) { GetSession(talkId)->UpdateFec(lossRate); }

void AudioImpl::EnableCni(bool enable) {
  m_cniEnabled = enable;
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->EnableCni(enable);
  }
}

bool AudioImpl::IsCniEnabled() { return m_cniEnabled; }

// Mutes, noise suppression, quality scores, bypass.

void AudioImpl::MuteSpk(bool mute) {
  m_spkMuted = mute;
  if (m_spAudioState) m_spAudioState->MuteSpk(mute);
}
bool AudioImpl::IsSpkMuted() { return m_spkMuted; }
void AudioImpl::MuteMic(bool mute) {
  m_micMuted = mute;
  if (m_spAudioState) m_spAudioState->MuteMic(mute);
}
bool AudioImpl::IsMicMuted() { return m_micMuted; }
void AudioImpl::EnableAudioDns(bool enable) { m_audioDns = enable; }
bool AudioImpl::IsAudioDnsEnabled() { return m_audioDns; }
marl::audio::AudioMosScores AudioImpl::GetNisqaMosScores(int talkId) {
  return m_spAudioState ? m_spAudioState->GetNisqaMosScores(talkId) : marl::audio::AudioMosScores{};
}

void AudioImpl::SetAudioBypass(int bypass) {
  m_audioBypass = bypass != 0;
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->SetAudioBypass(m_deviceBypass || m_audioBypass);
  }
  UpdateAecStatus();
}

// Framing.

void AudioImpl::EnableMarlMicFraming(bool enable) {
  if (m_spAudioState) m_spAudioState->EnableMarlMicFraming(enable);
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->EnableMarlMicFraming(enable);
  }
}

void AudioImpl::EnableMarlSpkFraming(bool enable) {
  if (m_spAudioState) m_spAudioState->EnableMarlSpkFraming(enable);
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->EnableMarlSpkFraming(enable);
  }
}

bool AudioImpl::IsPlayingFile() { return m_playingFile; }

// Channels and stream volumes.

void AudioImpl::SetAudioRecvChannel(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) {
  GetSession(talkId)->SetAudioRecvChannel(sub, unSub);
  m_signals.onAudioRecvChannelChanged(talkId, sub, unSub);
}
std::vector<int> AudioImpl::GetAudioRecvChannel(int talkId) { return GetSession(talkId)->GetAudioRecvChannel(); }
void AudioImpl::SetAudioSendChannel(int talkId, marl::audio::CodecStreamType type, int channel) {
  GetSession(talkId)->SetAudioSendChannel(type, channel);
}
int AudioImpl::GetAudioSendChannel(int talkId, marl::audio::CodecStreamType type) {
  return GetSession(talkId)->GetAudioSendChannel(type);
}
void AudioImpl::SetAudioStreamVolume(int talkId, marl::audio::AudioStreamType type, int volume) {
  GetSession(talkId)->SetAudioStreamVolume(type, volume);
}
int AudioImpl::GetAudioStreamVolume(int talkId, marl::audio::AudioStreamType type) {
  return GetSession(talkId)->GetAudioStreamVolume(type);
}
void AudioImpl::ResetAudioStreamVolume(int talkId, marl::audio::AudioStreamType type) {
  GetSession(talkId)->ResetAudioStreamVolume(type);
}

// RTSP mixing: this build has no RTSP session manager, so the mix table is
// kept for the queries and no stream leaves.

void AudioImpl::UpdateSubRtpStreamList(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) {
  std::lock_guard lock(m_rtspMixMutex);
  auto& streams = m_rtspMixTalks[talkId];
  for (int id : unSub) std::erase(streams, id);
  for (int id : sub) {
    if (std::find(streams.begin(), streams.end(), id) == streams.end()) streams.push_back(id);
  }
}
void AudioImpl::StartAllRtpStreamMix(int talkId, bool withMic) {
  m_logger->Info("[{}] start all rtsp stream mix [{}]", talkId, withMic);
}
void AudioImpl::StopAllRtpStreamMix(int talkId) {
  m_logger->Info("[{}] stop all rtsp stream mix", talkId);
  std::lock_guard lock(m_rtspMixMutex);
  m_rtspMixTalks.erase(talkId);
}
void AudioImpl::EnableRtpStreamMixMic(int, bool) {}
void AudioImpl::SetRtspLocalMicMute(int, bool) {}
void AudioImpl::SetRtspRtpKeepAlive(bool) {}
void AudioImpl::SetRtspAudioCodecInfo(int, const marl::audio::AudioCodec&) {}
marl::audio::AudioCodec AudioImpl::GetRtspAudioCodecInfo(int) { return {}; }
void AudioImpl::SetValidSubList(const std::vector<int>& subs) { m_validSubList = subs; }
bool AudioImpl::HasMicPermission() { return m_spWebRtcDevice->HasMicPermission(); }
void AudioImpl::SetStopFraming(bool stop) { m_stopFraming = stop; }

// Play-out and record attachment, detection.

void AudioImpl::DisconnectAudioPlayOut(int talkId) {
  m_playOutDisconnected = true;
  m_dataSignals.onAudioPlayOutConnectStatusChanged(talkId, false);
}
void AudioImpl::ReconnectAudioPlayOut(int talkId) {
  m_playOutDisconnected = false;
  m_dataSignals.onAudioPlayOutConnectStatusChanged(talkId, true);
}
void AudioImpl::DisconnectAudioRecord(int talkId) {
  m_recordDisconnected = true;
  m_dataSignals.onAudioRecordConnectStatusChanged(talkId, false);
}
void AudioImpl::ReconnectAudioRecord(int talkId) {
  m_recordDisconnected = false;
  m_dataSignals.onAudioRecordConnectStatusChanged(talkId, true);
}
bool AudioImpl::IsAudioRecordDisconnect(int) { return m_recordDisconnected; }
bool AudioImpl::IsAudioPlayOutDisconnect(int) { return m_playOutDisconnected; }

void AudioImpl::StartSystemAudioDetection() {
  if (m_spAudioDetectionTimer) return;
  m_detectCount = 0;
  if (m_spAudioState) m_spAudioState->StartSystemAudioDetection();
  std::weak_ptr<AudioImpl> weak = weak_from_this();
  m_spAudioDetectionTimer = std::make_shared<marl::base::threading::SteadyTimer>(
      std::make_shared<marl::base::threading::SimpleTask>([weak] {
        auto self = weak.lock();
        if (!self || !self->m_spAudioState) return;
        if (!self->m_spAudioState->IsSystemAudioPlaying()) {
          self->m_detectCount = 0;
          return;
        }
        if (++self->m_detectCount < 10) return;
        self->m_signals.onNotifyWhetherStartSoundShare();
        Fiber::Async([weak] {
          if (auto module = weak.lock()) module->StopSystemAudioDetection();
        }, Fiber::GetLogicExecutor(), "audio.StopSystemAudioDetection");
      }, "audio.DetectionSystemAudio"),
      Fiber::GetWorkerExecutor(), 500ms, "audio.DetectionSystemAudio");
  m_spAudioDetectionTimer->Start();
}

void AudioImpl::StopSystemAudioDetection() {
  m_detectCount = 0;
  if (!m_spAudioDetectionTimer) return;
  m_spAudioDetectionTimer->Stop();
  m_spAudioDetectionTimer.reset();
  if (m_spAudioState) m_spAudioState->StopSystemAudioDetection();
}

std::vector<marl::audio::UserSignalData> AudioImpl::GetAudioRemoteSignalLevel(int talkId) {
  return GetSession(talkId)->GetAudioRemoteSignalLevel();
}
void AudioImpl::StartDeliveryStream(int talkId) { GetSession(talkId)->StartDeliveryStream(talkId, 0); }
void AudioImpl::StopDeliveryStream(int talkId) { GetSession(talkId)->StopDeliveryStream(talkId, 0); }
void AudioImpl::AddFilterUser(int talkId, int userId) { GetSession(talkId)->AddFilterUser(userId); }
void AudioImpl::RemoveFilterUser(int talkId, int userId) { GetSession(talkId)->RemoveFilterUser(userId); }
void AudioImpl::SwitchIncentiveUser(int talkId, int userId) { GetSession(talkId)->SetIncentiveId(userId); }

// Ultrasound, ring files, talk type.

void AudioImpl::StartUltrasoundTrack() {
  if (m_spAudioState) m_spAudioState->StartUltrasoundTrack(0, 0);
}
void AudioImpl::StopUltrasoundTrack() {
  if (m_spAudioState) m_spAudioState->StopUltrasoundTrack();
}
void AudioImpl::SetUltrasoundData(const std::vector<int8_t>& samples) {
  if (m_spAudioState) m_spAudioState->SetReservedData(samples);
}

void AudioImpl::StartPlayRingFile(int id, marl::audio::RingFileType type, bool loop) {
  m_logger->Info("start play ring file type = [{}], path = [{}], loop = [{}], playing = [{}]", static_cast<int>(type),
                 m_assetsPath, loop, m_playingFile.load());
  const std::pair<int, int> entry{id, static_cast<int>(type)};
  if (std::find(m_ringFiles.begin(), m_ringFiles.end(), entry) == m_ringFiles.end()) m_ringFiles.push_back(entry);
  m_ringFileType = static_cast<int>(type);
}

void AudioImpl::StopPlayRingFile(int id) {
  m_logger->Info("stop playing ring file playing = [{}]", m_playingFile.load());
  const auto it = std::find_if(m_ringFiles.begin(), m_ringFiles.end(), [id](const auto& e) { return e.first == id; });
  if (it != m_ringFiles.end()) m_ringFiles.erase(it);
  if (m_ringFiles.empty()) StopPlayFile();
}

void AudioImpl::SetTalkType(marl::audio::TalkType type) { m_spDevice->SetOutputDeviceByTalkType(type); }
bool AudioImpl::UseZrtc(int) { return m_engineType == 1; }

bool AudioImpl::IsExistSession(int talkId) {
  const auto sessions = CopySessions();
  return sessions.count(talkId) != 0;
}

void AudioImpl::UpdateUserInfos(int talkId, const std::vector<int>& userIds) {
  GetSession(talkId)->UpdateUserInfos(userIds);
}

// Time stamps and SFU state.

marl::audio::TotalTimeStampInfo AudioImpl::GetMediaTimeStamps(int talkId, int first, int second) {
  return GetSession(talkId)->GetMediaTimeStamps(first, second);
}
void AudioImpl::UpdateMediaTimeStamps(int talkId, const std::vector<marl::audio::TimeStampInfo>& stamps) {
  GetSession(talkId)->UpdateMediaTimeStamps(stamps);
}
void AudioImpl::UpdateSubscribeRequest(int talkId, int userId, bool subscribe) {
  GetSession(talkId)->UpdateSubscribeRequest(userId, subscribe);
}
void AudioImpl::UpdateSfuNetStatistic(int talkId, const marl::audio::SfuNetStatistic& statistic) {
  GetSession(talkId)->UpdateSfuNetStatistic(statistic);
}
void AudioImpl::UpdateSfuMediaCacheMs(int talkId, int cacheMs) { GetSession(talkId)->UpdateSfuMediaCacheMs(cacheMs); }
void AudioImpl::UpdateSfuChannelStatus(int talkId, marl::audio::SfuChannelReconnectedStatus, marl::audio::SfuErrorCode) {
  GetSession(talkId);
}
marl::audio::AudioStatisticResult AudioImpl::GetAudioStatisticResult(int talkId,
                                                                      const marl::audio::SfuChannelStatistic& statistic) {
  return GetSession(talkId)->GetAudioStatisticResult(statistic);
}
int AudioImpl::CalculateAudioMos(int first, int second, bool flag) {
  return audio_engine::CalculateMos(first, second, flag);
}
void AudioImpl::AudioDumpCapture(bool start) { m_logger->Info("audio dump capture [{}]", start); }

// Engine and mode choices.

void AudioImpl::SetMediaZrtcEnable(bool enable) { m_mediaZrtcEnable = enable; }
bool AudioImpl::GetMediaZrtcEnable() { return m_mediaZrtcEnable; }
void AudioImpl::SetAudioAecMode(marl::audio::AudioAecMode mode) { m_aecMode = mode; }
marl::audio::AudioAecMode AudioImpl::GetAudioAecMode() { return m_aecMode; }
void AudioImpl::SetAudioSourceMode(marl::audio::AudioSourceMode mode) { m_sourceMode = mode; }
marl::audio::AudioSourceMode AudioImpl::GetAudioSourceMode() { return m_sourceMode; }
void AudioImpl::SetAudioApiMode(marl::audio::AudioApiMode mode) { m_apiMode = mode; }
marl::audio::AudioApiMode AudioImpl::GetAudioApiMode() { return m_apiMode; }

// Framing inputs, share and telepresence settings.

void AudioImpl::PostMicFraming(int channels, int sampleRate, const std::vector<short>& samples) {
  if (!ValidAudioFormat(channels, sampleRate) || samples.size() > static_cast<std::size_t>(kMaxFrameSamples) ||
      samples.size() % static_cast<std::size_t>(channels) != 0) {
    throw MarlException("invalid audio frame", 900400);
  }
  if (!m_spAudioState || samples.size() < static_cast<std::size_t>(sampleRate / 100 * channels)) return;
  const int16_t* data = samples.data();
  m_spAudioState->PushMicData(channels, sampleRate, data);
}

void AudioImpl::SetShareAudioToBo(int talkId, bool share) { m_shareAudioToBo[talkId] = share; }
void AudioImpl::EnableEngineSpkFraming(int talkId, bool enable) { GetSession(talkId)->EnableEngineSpkFraming(enable); }
void AudioImpl::StartAudioMicMergeFraming() {
  if (m_spAudioState) m_spAudioState->StartAudioMicMergeFraming();
}
void AudioImpl::StopAudioMicMergeFraming() {
  if (m_spAudioState) m_spAudioState->StopAudioMicMergeFraming();
}
void AudioImpl::ForceHandleShareAec(bool force) {
  if (m_spAudioState) m_spAudioState->ForceHandleShareAec(force);
}
void AudioImpl::SetMarlSpkFramingParams(int first, int second) {
  if (m_spAudioState) m_spAudioState->SetMarlSpkFramingParams(first, second);
}
void AudioImpl::EnableShareSpkPlay(bool enable) {
  if (m_spAudioState) m_spAudioState->EnableLoopbackSpkPlay(enable);
}
void AudioImpl::EnableMiniTelepresenceMode(bool enable) {
  m_miniTelepresence = enable;
  if (m_spAudioState) m_spAudioState->EnableMiniTelepresenceMode(enable);
}
void AudioImpl::SetMiniTelepresenceConfig(int sampleRate, int channels, const std::string& codecName) {
  m_miniTelSampleRate = sampleRate;
  m_miniTelChannels = channels;
  m_miniTelCodecName = codecName;
  if (m_spAudioState) m_spAudioState->SetMiniTelepresenceConfig(sampleRate, channels, codecName);
}
void AudioImpl::EnableNotifyAudioShareData(bool enable) { m_notifyShareData = enable; }
void AudioImpl::SetAudioRecordSource(marl::audio::AndroidAudioRecordSource) {}

// Speaker frames, encoders, share energy.

marl::audio::AudioFrameData AudioImpl::GetSpkData(int channels, int sampleRate) {
  return SpeakerFrame(std::nullopt, channels, sampleRate);
}

marl::audio::AudioFrameData AudioImpl::GetSpkDataByTalkId(int talkId, int channels, int sampleRate) {
  return SpeakerFrame(talkId, channels, sampleRate);
}

marl::audio::AudioFrameData AudioImpl::SpeakerFrame(std::optional<int> talkId, int channels, int sampleRate) {
  if (!ValidAudioFormat(channels, sampleRate)) {
    if (!m_badSpkFormatLogged.exchange(true)) {
      m_logger->Warn("speaker data of {} channels at {} Hz refused", channels, sampleRate);
    }
    return {};
  }
  std::vector<marl::audio::AudioFrameData> frames;
  for (const auto& [id, session] : CopySessions()) {
    if (!session || (talkId && id != *talkId)) continue;
    session->GetPlayoutData(channels, sampleRate, frames);
    if (!frames.empty()) return frames.front();
  }
  // Silence of one 10 ms frame when no session answers.
  return {channels, sampleRate, std::vector<int16_t>(static_cast<std::size_t>(sampleRate / 100 * channels), 0)};
}

void AudioImpl::EnableP2pMultiEncoding(int talkId, bool enable) { GetSession(talkId)->EnableP2pMultiEncoding(enable); }
void AudioImpl::CreateEncoder(int talkId, marl::audio::CodecStreamType type, int value) {
  GetSession(talkId)->CreateEncoder(type, value);
}
int AudioImpl::GetCurrentShareEnergy() { return m_spAudioState ? m_spAudioState->GetCurrentShareEnergy() : 0; }

}  // namespace marl::business::talk::media::audio
