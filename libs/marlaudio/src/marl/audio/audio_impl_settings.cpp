// Volumes, tones, files, processing, queries, detection and the per-talk
// controls of the audio module.
#include <algorithm>
#include <filesystem>
#include <iterator>

#include "marl/audio/audio_impl.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/business/talk/media/datadump/data_dump_wrapper.h"
#include "marl/base/platform/thread_util.h"
#include "marl/base/platform/platform_system.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/business/talk/media/audio_engine/calculate_mos.h"

namespace marl::business::talk::media::audio {

using marl::base::exception::MarlException;
using marl::base::profile::ProfileGet;
using marl::base::profile::ProfileSet;
using marl::base::threading::Fiber;
using namespace std::chrono_literals;

namespace {

// The play-out user a key tone counts as.
constexpr const char* kToneUser = "play tone";
// Ring files and StartPlayFile share this one user; m_playingFile is the single flag that tells
// whether it is counted at the moment.
constexpr const char* kFileUser = "play file";
// A user of its own, guarded by m_micTestPlaying, so that ending the test leaves the user of a
// running file in place.
constexpr const char* kMicTestUser = "mic test play";
// Positive answers in a row (every 500 ms) before the share is offered.
constexpr uint16_t kDetectThreshold = 10;

}  // namespace

// Devices, speakers and volumes.

// Without a record user the device is asked; with one, a missing permission
// still answers available (the permission prompt is the user's business).
bool AudioImpl::IsMicAvailable() {
  // The microphone test is asked for separately because it opens the device on its own flag,
  // without adding a record user.
  if (m_recNum == 0 && !m_micTestRecording) return m_spWebRtcDevice->RecordingIsAvailable();
  return !m_micPermission || m_micNormal;
}
bool AudioImpl::IsSpkAvailable() { return m_spkNormal; }

// The value is kept in m_micVolume and passed to the sessions present now. Unlike the speaker and
// device volumes it is not written to the profile.
void AudioImpl::SetMicVolume(int volume) {
  m_micVolume = volume;
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->SetMicVolume(volume);
  }
}

void AudioImpl::SetMicDeviceVolume(int volume) {
  // While AGC is on it owns the device level: the request is dropped with a warning, and neither
  // the stored value nor the profile changes.
  if (m_agcEnabled) {
    m_logger->Warn("agc = [{}] ignore set system mic voume [{}]", m_agcEnabled.load(), volume);
    return;
  }
  if (!m_spWebRtcDevice) return;
  // The percentage is what is remembered and written to the profile; only the device gets the
  // converted value.
  m_micDeviceVolume = volume;
  ProfileSet("audio.mic_device_volume.by_user", volume);
  m_spWebRtcDevice->SetMicrophoneVolume(static_cast<uint32_t>(PercentToDeviceVolume(volume)));
}

void AudioImpl::SetSpkVolume(int volume) {
  m_spkVolume = volume;
  ProfileSet("audio.vexo_spk_volume.by_user", volume);
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->SetSpkVolume(volume);
  }
}

int AudioImpl::GetMicVolume() { return m_micVolume; }
int AudioImpl::GetMicDeviceVolume() {
  // The answer is what the device reports, converted back to a percentage, and not the last
  // request in m_micDeviceVolume. Without a device it is 0.
  if (!m_spWebRtcDevice) return 0;
  const int percent = DeviceVolumeToPercent(static_cast<int>(m_spWebRtcDevice->GetMicrophoneVolume()));
  m_logger->Debug("get system mic volume = [{}]", percent);
  return percent;
}
int AudioImpl::GetSpkVolume() { return m_spkVolume; }

// Tones, files and the microphone test.

void AudioImpl::CreateToneWatchDog() {
  m_logger->Info("create tone watchdog");
  // PlayTone starts the watchdog with the first tone and feeds it with the later ones, so play-out
  // stays open for about 3 s after the last key.
  m_spToneWatchdog = marl::base::watchdog::WatchdogManager::GetInstance()->CreateWatchdog(3s);
  std::weak_ptr<AudioImpl> weak = weak_from_this();
  // The fault counter is looked up once under its mutex, and the handler then keeps the raw
  // pointer. The entry must therefore stay at its address for as long as the handler can run:
  // nothing may erase or move it.
  marl::base::log::LogThinning* thinning = nullptr;
  {
    std::lock_guard lock(m_handlerFaultMutex);
    thinning = &m_handlerFaults["toneWatchDog"];
  }
  // Held weakly: the watchdog's own signal holds this handler.
  m_connections.emplace_back(m_spToneWatchdog->onTimeout.Connect([weak, thinning](std::chrono::nanoseconds) {
    auto self = weak.lock();
    if (!self) return;
    self->m_logger->Info("tone watch dog on bark");
    // Only the forwarding happens where the watchdog barks; OnToneTimeout itself runs on the logic
    // executor. The inner lambda locks the weak pointer again instead of borrowing self.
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

void AudioImpl::FeedToneWatchDog() {
  m_logger->Info("feed tone watchdog");
  // Without the active flag a feed does nothing. If a talk already held play-out open at the first
  // tone, the watchdog was not started, and its timeout would take off a tone user that was not
  // added.
  if (m_spToneWatchdog && m_toneWatchdogActive) m_spToneWatchdog->Feed();
}

// The count of StopAudioPlay keeps a bark after the user went from taking it
// below 0.
void AudioImpl::OnToneTimeout() {
  StopAudioPlay(0, kToneUser);
  // Cleared so that feeds stop until the next tone on an idle module starts the watchdog again.
  m_toneWatchdogActive = false;
}

void AudioImpl::PlayTone(int8_t tone) {
  // Only a tone on an idle module adds a play-out user, which OnToneTimeout takes off later. Tones
  // at 0 s, 1 s and 2 s start the watchdog and feed it twice, so play-out ends near 5 s. While a
  // talk plays, the tone simply sounds in its play-out.
  if (m_playNum == 0) {
    AddPlayUser(0, kToneUser, 0);
    if (m_spToneWatchdog) m_spToneWatchdog->Start();
    m_toneWatchdogActive = true;
  } else {
    FeedToneWatchDog();
  }
  m_spGlobalSession->PlayTone(static_cast<signed char>(tone));
}

void AudioImpl::StartPlayFile(const std::string& path, bool loop) {
  m_logger->Info("start play file, playing = [{}]", m_playingFile.load());
  // The overload with an error code answers false for a missing or unreadable path instead of
  // throwing a filesystem error, so the caller gets the MarlException below.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    m_logger->Warn("play file refused: {}", path);
    throw MarlException("play file refused", 900400);
  }
  // One play-out user for the player, whatever the number of files.
  const bool added = !m_playingFile.exchange(true);
  // The exchange picks one caller to add the user. A second file started while the first plays
  // finds the flag set and goes straight on to PlayRingFile.
  if (added) StartAudioPlay(0, kFileUser);
  try {
    if (m_spAudioState) m_spAudioState->PlayRingFile(path, loop);
  } catch (...) {
    // Only the call that added the user takes it back, so a second file that fails leaves the
    // first one's user alone. The exchange covers a StopPlayFile that ran in between and has
    // already removed the user.
    if (added && m_playingFile.exchange(false)) StopAudioPlay(0, kFileUser);
    throw;
  }
}

void AudioImpl::StopPlayFile() {
  m_logger->Info("stop play file, playing = [{}]", m_playingFile.load());
  // The second of two stops finds the flag false and takes no user off, while the player is still
  // told to stop.
  if (m_playingFile.exchange(false)) StopAudioPlay(0, kFileUser);
  if (m_spAudioState) m_spAudioState->StopRingFile();
}

void AudioImpl::SetRingToneFilePath(const std::string& path) {
  m_logger->Info("set ring tone file path = [{}]", path);
  // The path is used as a folder: StartPlayRingFile appends a name such as "/ring.wav", which
  // brings its own slash.
  m_assetsPath = path;
}

void AudioImpl::StopRingTone() {
  m_logger->Info("stop ring tone");
  // The whole stack goes, so no older ring can resume. StopPlayRingFile, in contrast, removes one
  // entry and may restart the ring below it.
  m_ringFiles.clear();
  if (m_spAudioState) m_spAudioState->StopRingFile();
  if (m_playingFile.exchange(false)) StopAudioPlay(0, kFileUser);
}

void AudioImpl::StartRecordForMicrophoneTest() {
  m_logger->Info("start mic test recording, recording = [{}], recordNums = [{}]", m_micTestRecording,
                 m_recNum.load());
  if (m_micTestRecording) return;
  // This flag stands in for a record user: IsMicAvailable, GetCurrentMicrophoneEnergy and Mute
  // accept either it or a positive m_recNum.
  m_micTestRecording = true;
  // Capture that a talk already holds open is shared. The stop looks at the same count again, so a
  // talk that joined during the test keeps its capture when the test ends.
  if (m_recNum == 0) ActualStartRecording(false);
  if (m_spAudioState) m_spAudioState->EnableMicTestRecord(true);
  // m_micTestRecordStarted remembers that the mute light was switched off for the test, so that
  // the stop switches it on again only in that case.
  if (!m_micTestRecordStarted && m_spDevice->IsMute()) {
    m_spDevice->SetMuteLight(-1, false);
    m_micTestRecordStarted = true;
  }
  // Only the audio state is unmuted for the test. m_micMuted keeps the user's choice, and the stop
  // reads it to put the mute back.
  if (m_micMuted && m_spAudioState) m_spAudioState->SetMicMute(false);
}

void AudioImpl::StopRecordForMicrophoneTest() {
  m_logger->Info("stop mic test recording, recording = [{}], recordNums = [{}]", m_micTestRecording,
                 m_recNum.load());
  if (!m_micTestRecording) return;
  if (m_spAudioState) m_spAudioState->EnableMicTestRecord(false);
  m_micTestRecording = false;
  if (m_recNum == 0) ActualStopRecording(false);
  // The exchange consumes a start that is still marked as under way, so the gain is reset once for
  // it and not at every stop.
  if (m_recordStarting.exchange(false) && m_spAudioState) m_spAudioState->ResetMicGain();
  if (m_micTestRecordStarted && !m_spDevice->IsMute()) {
    m_spDevice->SetMuteLight(-1, true);
    m_micTestRecordStarted = false;
  }
  if (m_micMuted && m_spAudioState) m_spAudioState->SetMicMute(true);
}

void AudioImpl::StartPlaybackForMicrophoneTest() {
  m_logger->Info("start playback mic test record, playing = [{}]", m_micTestPlaying);
  if (m_micTestPlaying) return;
  StartAudioPlay(0, kMicTestUser);
  if (m_spAudioState) m_spAudioState->EnableMicTestPlayback(true);
  // Set last, so that an exception from StartAudioPlay leaves the flag false and the next call
  // tries again.
  m_micTestPlaying = true;
}

void AudioImpl::StopPlaybackForMicrophoneTest() {
  m_logger->Info("stop playback mic test record, playing = [{}]", m_micTestPlaying);
  if (!m_micTestPlaying) return;
  // The start is undone in reverse order: first the test audio goes silent, then the play-out user
  // that carried it is removed.
  if (m_spAudioState) m_spAudioState->EnableMicTestPlayback(false);
  StopAudioPlay(0, kMicTestUser);
  m_micTestPlaying = false;
}

void AudioImpl::SetAudioMode(marl::audio::Mode mode) {
  m_logger->Info("set audio mode [{}]", static_cast<int>(mode));
  m_audioMode = mode;
}

// No tuning service here: switching it on is refused, nothing opens.
void AudioImpl::EnableVtuner(bool enable) {
  m_logger->Info("set enable vtuner [{}]", enable);
  // The throw comes before the writes, so a refused request leaves the flag and the profile as
  // they were. Switching off is accepted and stores false.
  if (enable) throw MarlException("function not support", 902006);
  m_vtunerEnabled = false;
  ProfileSet("audio.vexo.vtuner_enable", false);
}

bool AudioImpl::IsVtunerEnabled() { return false; }

void AudioImpl::EnableAns(marl::audio::NoiseBlock tns, marl::audio::NoiseBlock ansNb) {
  m_logger->Info("set ans level, tns = [{}], ansNb = [{}]", static_cast<int>(tns), static_cast<int>(ansNb));
  m_ansNbConfig = ansNb;
  m_tnsConfig = tns;
  ProfileSet("audio.vexo.tns_config_v1", static_cast<int>(tns));
  ProfileSet("audio.vexo.ans_nb_config_v1", static_cast<int>(ansNb));
  // Only ansNb reaches the running sessions; tns is kept in the member and the profile.
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->SetNoiseBlock(ansNb);
  }
}

marl::audio::NoiseBlockConfig AudioImpl::IsAnsEnabled() {
  // Both levels are read from the profile, and 1 is the answer for a key it does not hold.
  // EnableAudioDns takes the level it returns to from here.
  int tns = 1, ansNb = 1;
  ProfileGet("audio.vexo.tns_config_v1", tns);
  ProfileGet("audio.vexo.ans_nb_config_v1", ansNb);
  return {static_cast<marl::audio::NoiseBlock>(tns), static_cast<marl::audio::NoiseBlock>(ansNb)};
}

void AudioImpl::EnableAec(marl::audio::EchoCancellation level) {
  m_logger->Info("set aec level [{}]", static_cast<int>(level));
  ProfileSet("audio.vexo.aec_config", static_cast<int>(level));
  m_aecLevel = static_cast<int>(level);
  // The new level is applied at once only while capture is wanted and working; otherwise it waits
  // in m_aecLevel.
  if ((m_recNum >= 1 || m_micTestRecording) && m_micNormal) UpdateAecStatus();
}

marl::audio::EchoCancellation AudioImpl::IsAecEnabled() {
  const int level = m_aecLevel;
  // Values other than 1 and 2 read as 0, so a level of 3 would be answered as 0.
  return static_cast<marl::audio::EchoCancellation>(level == 1 || level == 2 ? level : 0);
}

void AudioImpl::EnableAgc(bool enable) {
  m_logger->Info("set enable agc [{}]", enable);
  // Once this is set, SetMicDeviceVolume refuses manual levels; the flag is the link between the
  // two methods.
  m_agcEnabled = enable;
  if (m_spAudioState) m_spAudioState->EnableAgc(enable);
  ProfileSet("audio.vexo.agc_config", enable);
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->EnableAgc(enable);
  }
}

bool AudioImpl::IsAgcEnabled() {
  // On is the default when the profile holds no value. The answer comes from the profile, not from
  // m_agcEnabled.
  bool enabled = true;
  ProfileGet("audio.vexo.agc_config", enabled);
  return enabled;
}

// Occupancy, focus, mute and energies.

marl::audio::AudioOccupancy AudioImpl::GetAudioOccupancyStatus() {
  m_logger->Info("get audio occupancy status = [{}]", m_audioOccupancy);
  return static_cast<marl::audio::AudioOccupancy>(m_audioOccupancy);
}
marl::audio::SystemCallStatus AudioImpl::GetSystemCallStatus() {
  m_logger->Info("get system call status = [{}]", m_systemCallStatus);
  return static_cast<marl::audio::SystemCallStatus>(m_systemCallStatus);
}
bool AudioImpl::GetAudioFocusStatus() {
  m_logger->Info("get audio focus status = [{}]", m_audioFocus);
  return m_audioFocus;
}

void AudioImpl::SetAudioExclusiveMode(bool exclusive) {
  m_logger->Info("set audio exclusive mode = [{}]", exclusive);
  m_exclusiveMode = exclusive;
  ProfileSet("audio.enable_exclusive", exclusive);
  m_spWebRtcDevice->SetExclusiveMode(exclusive);
}

bool AudioImpl::GetAudioExclusiveMode() {
  m_logger->Info("get audio exclusive mode = [{}]", m_exclusiveMode);
  return m_exclusiveMode;
}

void AudioImpl::Mute(bool mute) {
  m_logger->Info("set audio mute [{}]", mute);
  m_mute = mute;
  // Unmuting is the moment when a permission granted since the last check is noticed. While a
  // permission is already known, the platform is not asked again.
  if (!mute && m_spWebRtcDevice && !m_micPermission) {
    m_micPermission = HasMicPermission();
    if (!m_micPermission) {
      // This signal takes the place of onMute: the call ends here, and the sessions are not told
      // of a change.
      m_signals.onNoMicPermission();
      return;
    }
    // Record users who came while the permission was missing have no working capture, so the
    // device is opened for them now. With m_micNormal set it already runs and is left alone.
    if ((m_recNum > 0 || m_micTestRecording) && !m_micNormal) ActualStartRecording(false);
  }
  m_signals.onMute(mute);
  m_muteCopy = mute;
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->Mute(mute);
  }
}

bool AudioImpl::IsMute() { return m_mute; }

int AudioImpl::GetCurrentMicrophoneEnergy() {
  // The audio state is asked only while a talk or the microphone test captures.
  // GetCurrentSpeakerEnergy applies the same rule with m_playNum.
  if (m_recNum == 0 && !m_micTestRecording) return 0;
  return m_spAudioState ? m_spAudioState->GetMicrophoneEnergy() : 0;
}

int AudioImpl::GetCurrentSpeakerEnergy() {
  if (m_playNum == 0) return 0;
  return m_spAudioState ? m_spAudioState->GetSpeakerEnergy() : 0;
}

// Statistics, reports, DTMF and dumps.

namespace {

// A session query's answer, or `failure` after the warning of `what`.
template <typename T, typename F>
T QueryOr(const std::shared_ptr<marl::base::log::Logger>& logger, const char* what, T failure, F query) {
  // Handlers are tried in order, so the MarlException clause has to stay ahead of the general one
  // to keep its own log text. An exception that fits neither clause passes through to the caller.
  try {
    return query();
  } catch (const MarlException& e) {
    // The format text is put together at run time, which is why it goes through fmt::runtime.
    // `what` becomes part of that text and must not contain braces.
    logger->Warn(fmt::runtime(std::string(what) + " failed, marl error = [{}]"), e.what());
  } catch (const std::exception& e) {
    logger->Warn(fmt::runtime(std::string(what) + " failed, error = [{}]"), e.what());
  }
  return failure;
}

// The same with one warning text for every failure; `line` takes the talk id
// and the exception's text.
template <typename T, typename F>
T TalkQueryOr(const std::shared_ptr<marl::base::log::Logger>& logger, const char* line, int talkId, T failure,
              F query) {
  // One clause is enough here because the log text does not tell the kinds of failure apart. What
  // is not derived from std::exception still reaches the caller.
  try {
    return query();
  } catch (const std::exception& e) {
    logger->Warn(fmt::runtime(line), talkId, e.what());
  }
  return failure;
}

// Lets calls without a result share TalkQueryOr: the 0 that the lambda returns is a dummy and is
// dropped.
template <typename F>
void TalkCallOr(const std::shared_ptr<marl::base::log::Logger>& logger, const char* line, int talkId, F call) {
  TalkQueryOr(logger, line, talkId, 0, [&] {
    call();
    return 0;
  });
}

}  // namespace

marl::audio::Stats AudioImpl::GetStats(int talkId) {
  // GetSession throws for a talk it does not know, so it is called inside the lambda. An unknown
  // talk id thus ends in the failure value like any other error; the queries below follow the same
  // pattern.
  return QueryOr(m_logger, "get audio stats", marl::audio::Stats{}, [&] {
    auto stats = GetSession(talkId)->GetStats();
    // While the module is muted only the send part is marked invalid; the rest stays as the
    // session gave it.
    if (m_mute) stats.send.valid = false;
    return stats;
  });
}
std::vector<int> AudioImpl::GetSpeakerIds(int talkId) {
  return QueryOr(m_logger, "get speaker ids", std::vector<int>{}, [&] { return GetSession(talkId)->GetSpeakerIds(); });
}
int AudioImpl::GetIncentiveId(int talkId) {
  // -1 serves as "no user", both for a failed query and in the check SwitchIncentiveUser makes.
  return QueryOr(m_logger, "get incentived id", -1, [&] { return GetSession(talkId)->GetIncentiveId(); });
}
std::vector<marl::audio::RecvReportInfo> AudioImpl::GetRecvReport(int talkId) {
  return QueryOr(m_logger, "get recv report", std::vector<marl::audio::RecvReportInfo>{},
                 [&] { return GetSession(talkId)->GetRecvReport(); });
}
std::vector<marl::audio::SendReportInfo> AudioImpl::GetSendReport(int talkId) {
  return QueryOr(m_logger, "get send report", std::vector<marl::audio::SendReportInfo>{},
                 [&] { return GetSession(talkId)->GetSendReport(); });
}
marl::audio::DspScheduleInfo AudioImpl::GetSendDspScheduleInfo() {
  // The direction is passed as a number: 2 for sending here, 1 for receiving in
  // GetRecvDspScheduleInfo.
  return m_spGlobalSession ? m_spGlobalSession->GetDspScheduleInfo(2) : marl::audio::DspScheduleInfo{};
}
marl::audio::DspScheduleInfo AudioImpl::GetRecvDspScheduleInfo() {
  return m_spGlobalSession ? m_spGlobalSession->GetDspScheduleInfo(1) : marl::audio::DspScheduleInfo{};
}
void AudioImpl::SendDtmf(int talkId, int8_t digit) {
  m_logger->Info("talkId[{}] send dtmf [{}]", talkId, static_cast<int>(digit));
  // Not wrapped in QueryOr, so an unknown talk id throws to the caller.
  GetSession(talkId)->SendDtmf(static_cast<signed char>(digit));
}
void AudioImpl::SetEnableAutoDump(bool enable) {
  // Only the profile is written here. The dump itself starts or stops in OnDumpProfileChanged,
  // which handles this key.
  const bool written = ProfileSet("audio.data_dump.enable", enable);
  m_logger->Info("set enable auto dump = [{}], result = [{}]", enable, written);
}
bool AudioImpl::GetEnableAutoDump() {
  bool enable = false;
  const bool found = ProfileGet("audio.data_dump.enable", enable);
  m_logger->Info("get enable auto dump = [{}], result = [{}]", enable, found);
  return enable;
}
void AudioImpl::SetEnableVexoDumpToMemory(bool) {}
bool AudioImpl::GetEnableVexoDumpToMemory() { return false; }
std::string AudioImpl::VexoDump() { return m_spGlobalSession ? m_spGlobalSession->VexoDump() : std::string(); }

// Capture modes and restarts.

void AudioImpl::SetMicCaptureMode(marl::audio::MicCaptureType type) {
  m_logger->Info("set mic capture mode = [{}]", static_cast<int>(type));
  m_micCaptureMode = type;
  if (m_spWebRtcDevice) m_spWebRtcDevice->SetMicCaptureMode(static_cast<int32_t>(type));
}
marl::audio::MicCaptureType AudioImpl::GetMicCaptureMode() {
  m_logger->Info("get mic capture mode begin");
  // The device is the source of the answer. Without one the mode is 1, whatever m_micCaptureMode
  // holds.
  const auto mode = m_spWebRtcDevice ? static_cast<marl::audio::MicCaptureType>(m_spWebRtcDevice->GetMicCaptureMode())
                                     : static_cast<marl::audio::MicCaptureType>(1);
  m_logger->Info("get mic capture mode [{}] end", static_cast<int>(mode));
  return mode;
}
void AudioImpl::SetCaptureRawMode(bool raw) {
  m_logger->Info("set capture raw mode = [{}]", raw);
  m_captureRawMode = raw;
  if (m_spWebRtcDevice) m_spWebRtcDevice->SetCaptureRawMode(raw);
}
bool AudioImpl::GetCaptureRawMode() {
  m_logger->Info("get capture raw mode begin");
  const bool raw = m_spWebRtcDevice && m_spWebRtcDevice->GetCaptureRawMode();
  m_logger->Info("get capture raw mode [{}] end", raw);
  return raw;
}

void AudioImpl::SetSingleChannelMode(bool single) {
  m_logger->Info("set single channle mode = [{}]", single);
  // The request is stored as text before the model lists are applied. GetSingleChannelMode
  // therefore answers what was asked for, while m_singleChannelMode holds what is in force.
  ProfileSet("audio.sound_share.channel_mode", std::string(single ? "true" : "false"));
  const auto model = marl::base::platform::GetDeviceModel();
  m_logger->Info("current computer model is [{}]", model);
  bool value = single;
  const auto listed = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), model) != list.end();
  };
  // A model on the black list forces the mode off: a request of true gives value = false. The
  // white list is only logged and does not lift this.
  if (listed(m_soundShareBlackList)) {
    m_logger->Info("find [{}] in black list", model);
    value = false;
  }
  if (listed(m_soundShareWhiteList)) m_logger->Info("find [{}] in white list", model);
  m_singleChannelMode = value;
  if (m_spWebRtcDevice) m_spWebRtcDevice->SetSingleChannelMode(value);
  if (m_spAudioState) m_spAudioState->EnableSingleChannelMode(value);
}

bool AudioImpl::GetSingleChannelMode() {
  std::string text;
  const bool found = ProfileGet("audio.sound_share.channel_mode", text);
  m_logger->Info("get single channel mode result = [{}],type = [{}]", found, text);
  // Only a stored "false" counts as off; a missing key or another text gives true.
  return !(found && text == "false");
}

void AudioImpl::RestartCaptureAndPlayout() {
  // In the mini telepresence mode this variant leaves both directions alone, while
  // RestartCaptureAndPlayout2 still restarts play-out and skips only capture.
  if (m_miniTelepresence) {
    m_logger->Warn("in mini telepresence mode, no need to restart capture and playout");
    return;
  }
  RestartBothDirections("restart audio capture and playout", false);
}

void AudioImpl::RestartCaptureAndPlayout2() { RestartBothDirections("restart audio capture and playout 2", true); }

// Waits 2 s on the task's fiber (other tasks run meanwhile), then reopens the
// running directions unless the audio is taken, interrupted or in the
// background; then the restart stays pending for the system events.
void AudioImpl::RestartBothDirections(const std::string& line, bool checkMiniTelepresence) {
  // The mark of an earlier attempt is dropped here and set again below only if this attempt cannot
  // run either.
  m_restartPending = false;
  Fiber::SleepFor(2s);
  m_logger->Info(fmt::runtime(line + ", occupier = [{}], interruption = [{}], background = [{}]"), m_audioOccupancy,
                 m_interruption, m_inBackground.load());
  // Checked after the wait, so that a call which took the audio during the 2 s still holds the
  // restart back, and an interruption that ended meanwhile no longer does.
  if (m_audioOccupancy != 0 || m_interruption || m_inBackground) {
    m_restartPending = true;
    return;
  }
  m_logger->Info(fmt::runtime(line + ", recordNums = [{}],playNums = [{}]"), m_recNum.load(), m_playNum.load());
  // Play-out is handled first because the returns below leave the method: with players but no
  // record user, play-out must still come back.
  if (m_playNum > 0) ActualStartPlaying(false);
  if (m_recNum <= 0) return;
  if (checkMiniTelepresence && m_miniTelepresence) {
    m_logger->Warn("in mini telepresence mode, no need to restart capture");
    return;
  }
  // This also overwrites m_micMuted, so a mute set earlier through MuteMic does not outlast the
  // restart.
  MuteMic(false);
  ActualStartRecording(false);
}

// The two capture variants differ only in their log text, and so do the two play-out variants
// below.
void AudioImpl::RestartAudioCapture() { RestartCapture("restart audio capture, recordNums = [{}]"); }
void AudioImpl::RestartAudioCapture2() { RestartCapture("restart audio capture 2, recordNums = [{}]"); }

void AudioImpl::RestartCapture(const char* line) {
  if (m_miniTelepresence) {
    m_logger->Warn("in mini telepresence mode, no need to restart audio capture");
    return;
  }
  m_logger->Info(fmt::runtime(line), m_recNum.load());
  // The device is stopped whatever the count says, and opened again only with at least one record
  // user.
  m_spWebRtcDevice->StopRecord();
  if (m_recNum >= 1) ActualStartRecording(false);
}

void AudioImpl::RestartAudioPlayout() { RestartPlayout("restart audio playout, playNums = [{}]"); }
void AudioImpl::RestartAudioPlayout2() { RestartPlayout("restart audio playout 2,playNums = [{}]"); }

void AudioImpl::RestartPlayout(const char* line) {
  m_logger->Info(fmt::runtime(line), m_playNum.load());
  // With no play-out user there is nothing to reopen. Otherwise play-out is closed completely
  // before it is opened again.
  if (m_playNum <= 0) return;
  ActualStopPlaying(false);
  ActualStartPlaying(false);
}

void AudioImpl::UpdateFec(int talkId, int lossRate) {
  // A failure ends in a warning, so a loss rate that arrives for a talk already gone does no more
  // than leave a log line.
  try {
    GetSession(talkId)->UpdateFec(lossRate);
  } catch (const MarlException& e) {
    m_logger->Warn("talk[{}] update fec failed, marl error = [{}]", talkId, e.what());
  } catch (const std::exception& e) {
    m_logger->Warn("talk[{}] update fec failed, error = [{}]", talkId, e.what());
  }
}

void AudioImpl::EnableCni(bool enable) {
  m_logger->Info("set enable cni [{}]", enable);
  m_cniEnabled = enable;
  ProfileSet("audio.vexo.cni_config", enable);
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->EnableCni(enable);
  }
}

bool AudioImpl::IsCniEnabled() {
  int value = 0;
  const bool found = ProfileGet("audio.vexo.cni_config", value);
  m_logger->Info("get cni enable result = [{}],value = [{}]", found, value);
  return value != 0;
}

// Mutes, noise suppression, quality scores, bypass.

void AudioImpl::MuteSpk(bool mute) {
  m_logger->Info("set spk mute [{}]", mute);
  m_spkMuted = mute;
  if (m_spAudioState) m_spAudioState->SetSpkMute(mute);
}
bool AudioImpl::IsSpkMuted() {
  m_logger->Info("get spk mute [{}]", m_spkMuted);
  return m_spkMuted;
}
void AudioImpl::MuteMic(bool mute) {
  m_logger->Info("set mic mute [{}]", mute);
  m_micMuted = mute;
  if (m_spAudioState) m_spAudioState->SetMicMute(mute);
}
bool AudioImpl::IsMicMuted() {
  m_logger->Info("get mic mute [{}]", m_micMuted);
  return m_micMuted;
}
void AudioImpl::EnableAudioDns(bool enable) {
  m_logger->Info("enable audio dns = [{}], vexoDns = [{}]", enable, m_audioDns.load());
  // A repeated request ends here and leaves the profile and the levels of the sessions untouched.
  if (m_audioDns == enable) return;
  m_audioDns = enable;
  ProfileSet("audio.vexo.dns", enable ? 1 : 0);
  // On: the strongest suppression; off: the configured stationary level.
  const int level = enable ? static_cast<int>(marl::audio::NoiseBlock{4}) : static_cast<int>(IsAnsEnabled().ansNb);
  // With a stored ansNb of 2, switching on sends 4 to the sessions and switching off sends 2. With
  // nothing stored, switching off sends 1.
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->SetNoiseBlock(level);
  }
}
bool AudioImpl::IsAudioDnsEnabled() {
  m_logger->Info("get enable audio dns = [{}]", m_audioDns.load());
  return m_audioDns;
}
marl::audio::AudioMosScores AudioImpl::GetNisqaMosScores(int talkId) {
  return m_spAudioState ? m_spAudioState->GetNisqaMosScores(talkId) : marl::audio::AudioMosScores{};
}

void AudioImpl::SetAudioBypass(int bypass) {
  m_logger->Info("set audio bypass [{}]", bypass);
  m_audioBypass = bypass != 0;
  for (const auto& [talkId, session] : CopySessions()) {
    // Bypass holds when either side asks for it: a call with 0 does not lift a bypass that
    // m_deviceBypass requires.
    if (session) session->SetAudioBypass(m_deviceBypass || m_audioBypass);
  }
  UpdateAecStatus();
}

// Framing.

void AudioImpl::EnableMarlMicFraming(bool enable) {
  // The two directions differ only in the three methods they switch. SwitchFraming takes those as
  // member pointers, so the order of the steps is written once for both.
  SwitchFraming(enable, &audio_state::AudioState::EnableMarlMicFraming, &GlobalSession::EnableMarlMicFraming,
                &Session::EnableMarlMicFraming);
}

void AudioImpl::EnableMarlSpkFraming(bool enable) {
  SwitchFraming(enable, &audio_state::AudioState::EnableMarlSpkFraming, &GlobalSession::EnableMarlSpkFraming,
                &Session::EnableMarlSpkFraming);
}

void AudioImpl::SwitchFraming(bool enable, void (audio_state::AudioState::*state)(bool),
                              void (GlobalSession::*global)(bool), void (Session::*session)(bool)) {
  // The audio state changes before the barrier and the sessions after it. When framing is switched
  // on, a handler that was copying the session table has finished before any session changes over.
  if (m_spAudioState) (m_spAudioState.get()->*state)(enable);
  if (enable) {
    // Framed audio bypasses the device's reference path.
    if (m_spAudioState) m_spAudioState->SetRefSourceAec(false);
    // A barrier: a frame handler copying the table has finished.
    marl::base::threading::FiberLockGuard barrier(m_sessionMutex);
  }
  if (m_spGlobalSession) (m_spGlobalSession.get()->*global)(enable);
  for (const auto& [talkId, each] : CopySessions()) {
    if (!each) continue;
    (each.get()->*session)(enable);
    // Echo cancelling is switched off in the session along with the start of framing. Ending
    // framing does not switch it on again here.
    if (enable) each->EnableAec(0);
  }
}

bool AudioImpl::IsPlayingFile() { return m_playingFile; }

// Channels and stream volumes.

// A request is valid when it is ascending and holds only valid ids; an
// invalid one falls back to the channels 0, 1 and 2 in place of the current
// ones.
void AudioImpl::SetAudioRecvChannel(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) {
  std::vector<int> wanted = sub;
  std::vector<int> valid = m_validSubList;
  // std::set_intersection needs both ranges sorted, hence the two sorted copies. The member list
  // and the caller's list stay as they are.
  std::sort(wanted.begin(), wanted.end());
  std::sort(valid.begin(), valid.end());
  std::vector<int> common;
  std::set_intersection(wanted.begin(), wanted.end(), valid.begin(), valid.end(), std::back_inserter(common));
  // The comparison uses the unsorted request, so it tests the order as well as the ids. With 0 to
  // 3 valid, {0, 2} gives the common part {0, 2} and passes; {2, 0} gives {0, 2} and fails; {1, 9}
  // gives {1} and fails. An empty request passes.
  if (common == sub) {
    GetSession(talkId)->SetAudioRecvChannel(sub, unSub);
    // Sent after the session took the change: for an unknown talk GetSession throws first, and no
    // listener hears of channels that were not set.
    m_signals.onAudioRecvChannelChanged(talkId, sub, unSub);
    return;
  }
  const auto session = GetSession(talkId);
  // Read before the new channels are set, because this list is both what the session leaves and
  // what the signal reports as dropped. The caller's unSub plays no part in the fallback.
  const std::vector<int> current = session->GetAudioRecvChannel();
  const std::vector<int> fallback{0, 1, 2};
  session->SetAudioRecvChannel(fallback, current);
  m_signals.onAudioRecvChannelChanged(talkId, fallback, current);
  // Sent on top of the change signal, so listeners learn the channels now in use and also that the
  // request was not met.
  m_signals.onSetRecvChannelFailed(talkId);
}
std::vector<int> AudioImpl::GetAudioRecvChannel(int talkId) {
  return QueryOr(m_logger, "get audio recv channel", std::vector<int>{},
                 [&] { return GetSession(talkId)->GetAudioRecvChannel(); });
}
void AudioImpl::SetAudioSendChannel(int talkId, marl::audio::CodecStreamType type, int channel) {
  // An unknown talk throws to the caller here, while the getter below logs it and answers 0.
  GetSession(talkId)->SetAudioSendChannel(type, channel);
}
int AudioImpl::GetAudioSendChannel(int talkId, marl::audio::CodecStreamType type) {
  return QueryOr(m_logger, "get audio send channel", 0, [&] { return GetSession(talkId)->GetAudioSendChannel(type); });
}
void AudioImpl::SetAudioStreamVolume(int talkId, marl::audio::AudioStreamType type, int volume) {
  // A failure is only logged, unlike in ResetAudioStreamVolume, where it reaches the caller. The 0
  // is a dummy result that QueryOr needs.
  QueryOr(m_logger, "set audio stream volume", 0, [&] {
    GetSession(talkId)->SetAudioStreamVolume(type, volume);
    return 0;
  });
}
int AudioImpl::GetAudioStreamVolume(int talkId, marl::audio::AudioStreamType type) {
  // 100 is the answer when the query fails, so a caller cannot tell it from a volume that really
  // is 100.
  return QueryOr(m_logger, "get audio stream volume", 100,
                 [&] { return GetSession(talkId)->GetAudioStreamVolume(type); });
}
void AudioImpl::ResetAudioStreamVolume(int talkId, marl::audio::AudioStreamType type) {
  GetSession(talkId)->ResetAudioStreamVolume(type);
}

// RTSP mixing: the manager mixes on its strand; the module keeps a copy of
// its subscriptions for the frame handlers.

namespace {

// Used for the log: {1, 2, 3} becomes "1,2,3", and an empty list becomes an empty string.
std::string JoinIds(const std::vector<int>& ids) {
  std::string joined;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) joined += ",";
    joined += std::to_string(ids[i]);
  }
  return joined;
}

}  // namespace

void AudioImpl::RefreshRtspMixTalks() {
  // Fetched before the lock is taken, so the frame handlers do not wait on m_rtspMixMutex while
  // the manager answers.
  auto talks = m_spRtspSessionManager->GetRtspSubList();
  std::lock_guard lock(m_rtspMixMutex);
  m_rtspMixTalks = std::move(talks);
  // Written under the same lock as the map, so the two agree. The release store lets a reader test
  // the flag without taking the lock.
  m_rtspMixAny.store(!m_rtspMixTalks.empty(), std::memory_order_release);
}

std::map<int, std::vector<int>> AudioImpl::RtspMixTalks() {
  // The caller gets a copy and can walk through it after the lock is gone, while a refresh
  // replaces the member.
  std::lock_guard lock(m_rtspMixMutex);
  return m_rtspMixTalks;
}

void AudioImpl::UpdateSubRtpStreamList(int talkId, const std::vector<int>& sub, const std::vector<int>& unSub) {
  m_logger->Info("[rtsp event] talk[{}] update sub rtsp stream list, sub[{}], unSub[{}]", talkId, JoinIds(sub),
                 JoinIds(unSub));
  if (!m_spRtspSessionManager) {
    m_logger->Warn("[rtsp event] talk[{}] update sub rtsp stream list failed, rtsp session manager is nullptr",
                   talkId);
    return;
  }
  m_spRtspSessionManager->UpdateSubList(talkId, sub, unSub);
  // The copy is taken from the manager's resulting list, not worked out from sub and unSub, so it
  // follows what the manager really subscribed. Every change of the mixes below ends with the same
  // refresh.
  RefreshRtspMixTalks();
  // Only talk 0 gets a record user of its own here; for the other talks the work is done.
  if (talkId != 0) return;
  bool local = false;
  {
    // A short lock just for the lookup, so that the mutex is free again when recording is started
    // or stopped below.
    std::lock_guard lock(m_rtspMixMutex);
    local = m_rtspMixTalks.count(0) != 0;
  }
  // One record user however often the list names talk 0.
  if (local == m_rtspLocalRecording) return;
  // Remembers whether the "rtsp_local" user is counted, which keeps each stop paired with one
  // start.
  m_rtspLocalRecording = local;
  if (local) {
    StartAudioRecord(0, "rtsp_local");
  } else {
    StopAudioRecord(0, "rtsp_local");
  }
}

void AudioImpl::StartAllRtpStreamMix(int talkId, bool withMic) {
  m_logger->Info("[rtsp event] talk[{}] start all rtsp stream mix, with mic = [{}]", talkId, withMic);
  if (!m_spRtspSessionManager) return;
  m_spRtspSessionManager->StartAllRtpStreamMix(talkId, withMic);
  RefreshRtspMixTalks();
}

void AudioImpl::StopAllRtpStreamMix(int talkId) {
  m_logger->Info("[rtsp event] talk[{}] stop all rtsp stream mix", talkId);
  if (!m_spRtspSessionManager) return;
  m_spRtspSessionManager->StopAllRtpStreamMix(talkId);
  RefreshRtspMixTalks();
}

void AudioImpl::EnableRtpStreamMixMic(int talkId, bool enable) {
  m_logger->Info("[rtsp event] talk[{}] enable rtsp stream mix mic = [{}]", talkId, enable);
  if (!m_spRtspSessionManager) return;
  // The microphone choice is a parameter of the start, so changing it means stopping and starting
  // the whole mix of the talk. A talk that had no mix gets one by this call.
  m_spRtspSessionManager->StopAllRtpStreamMix(talkId);
  m_spRtspSessionManager->StartAllRtpStreamMix(talkId, enable);
  RefreshRtspMixTalks();
}

void AudioImpl::SetRtspLocalMicMute(int talkId, bool mute) {
  m_logger->Info("[rtsp event] talk[{}] set rtsp local mic mute = [{}]", talkId, mute);
  if (m_spRtspSessionManager) m_spRtspSessionManager->SetRtspLocalMicMute(talkId, mute);
}

void AudioImpl::SetRtspRtpKeepAlive(bool keepAlive) {
  m_logger->Info("[rtsp event] set rtsp keep alive [{}]", keepAlive);
  if (m_spRtspSessionManager) m_spRtspSessionManager->SetRtspRtpKeepAlive(keepAlive);
}

void AudioImpl::SetRtspAudioCodecInfo(int talkId, const marl::audio::AudioCodec& codec) {
  m_logger->Info("[rtsp event] talk[{}] set rtsp audio codec info", talkId);
  if (m_spRtspSessionManager) m_spRtspSessionManager->SetRtspAudioCodecInfo(talkId, codec);
}

marl::audio::AudioCodec AudioImpl::GetRtspAudioCodecInfo(int talkId) {
  if (!m_spRtspSessionManager) return {};
  return m_spRtspSessionManager->GetRtspAudioCodecInfo(talkId);
}

void AudioImpl::SetValidSubList(const std::vector<int>& subs) {
  m_validSubList = subs;
  // The channels 0 to 3 are valid on top of whatever the caller names: {7} becomes {7, 0, 1, 2,
  // 3}. The order does not matter, as SetAudioRecvChannel sorts its own copy.
  m_validSubList.insert(m_validSubList.end(), {0, 1, 2, 3});
}
bool AudioImpl::HasMicPermission() {
  // Asks the platform and refreshes the cached answer on which IsMicAvailable and Mute rely, so
  // calling this query changes state.
  m_micPermission = marl::base::platform::HasMicPermission();
  m_logger->Info("get mic permission [{}]", m_micPermission);
  return m_micPermission;
}
void AudioImpl::SetStopFraming(bool stop) {
  m_logger->Info("set stop framing [{}]", stop);
  m_stopFraming = stop;
}

// Play-out and record attachment, detection.

// The state is module-wide; the talk id is only logged and reported.
void AudioImpl::DisconnectAudioPlayOut(int talkId) {
  m_logger->Info("talk[{}] disconnect audio playout", talkId);
  // The disconnect works through the speaker mute of the audio state but leaves m_spkMuted alone,
  // so IsSpkMuted does not show it.
  if (m_spAudioState) m_spAudioState->SetSpkMute(true);
  m_playOutDisconnected = true;
  m_signals.onAudioPlayOutConnectStatusChanged(talkId, false);
}
void AudioImpl::ReconnectAudioPlayOut(int talkId) {
  m_logger->Info("talk[{}] reconnect audio playout", talkId);
  if (m_spAudioState) m_spAudioState->SetSpkMute(false);
  m_signals.onAudioPlayOutConnectStatusChanged(talkId, true);
  m_playOutDisconnected = false;
}
void AudioImpl::DisconnectAudioRecord(int talkId) {
  m_logger->Info("talk[{}] disconnect audio record", talkId);
  // As with play-out, m_micMuted is not changed; the state is found in m_recordDisconnected.
  if (m_spAudioState) m_spAudioState->SetMicMute(true);
  m_recordDisconnected = true;
  m_signals.onAudioRecordConnectStatusChanged(talkId, false);
}
void AudioImpl::ReconnectAudioRecord(int talkId) {
  m_logger->Info("talk[{}] reconnect audio record", talkId);
  if (m_spAudioState) m_spAudioState->SetMicMute(false);
  m_recordDisconnected = false;
  m_signals.onAudioRecordConnectStatusChanged(talkId, true);
}
bool AudioImpl::IsAudioRecordDisconnect(int) { return m_recordDisconnected; }
bool AudioImpl::IsAudioPlayOutDisconnect(int) { return m_playOutDisconnected; }

void AudioImpl::StartSystemAudioDetection() {
  m_logger->Info("start system audio detection, in sharing = [{}]", m_isSharing.load());
  if (m_isSharing) return;
  // A start while detection runs is a restart. The old timer goes first, so that two timers do not
  // count into m_detectCount together.
  if (m_spAudioDetectionTimer) {
    m_spAudioDetectionTimer->Stop();
    m_spAudioDetectionTimer.reset();
  }
  if (m_spAudioState) {
    m_spAudioState->StopSystemAudioDetection();
    m_spAudioState->StartSystemAudioDetection();
  }
  // The module owns the timer and the timer owns the task, so a strong pointer in the task would
  // close a circle and keep the module alive.
  std::weak_ptr<AudioImpl> weak = weak_from_this();
  m_spAudioDetectionTimer = std::make_shared<marl::base::threading::SteadyTimer>(
      std::make_shared<marl::base::threading::SimpleTask>([weak] {
        if (auto self = weak.lock()) self->DetectSystemAudioTick();
      }, "audio.DetectionSystemAudio"),
      Fiber::GetWorkerExecutor(), 0ns, 500ms, "audio.DetectionSystemAudio");
  m_spAudioDetectionTimer->Start();
}

// Worker executor. The stop it ends with runs on the logic executor, where
// every other change of the timer is made.
void AudioImpl::DetectSystemAudioTick() {
  if (!m_spAudioState || !m_spAudioState->IsSystemAudioPlaying()) {
    m_logger->Info("detection system playing audio failed");
    // One tick without sound breaks the row: after nine positive answers and one silent tick, ten
    // more positive ones are needed.
    m_detectCount = 0;
    return;
  }
  const uint16_t count = ++m_detectCount;
  m_logger->Info("detection system playing audio success");
  if (count < kDetectThreshold) return;
  m_logger->Info("detection system continue playing audio over 5s, m_isSharing = [{}]", m_isSharing.load());
  // Sharing may have begun after the timer was started, so the flag is checked again at the moment
  // of the offer.
  if (m_isSharing) return;
  m_signals.onNotifyWhetherStartSoundShare();
  // The count goes back to 0 at once: a tick that runs before the posted stop
  // must not offer the share a second time.
  m_detectCount = 0;
  std::weak_ptr<AudioImpl> weak = weak_from_this();
  Fiber::Async([weak] {
    if (auto module = weak.lock()) module->StopSystemAudioDetection();
  }, Fiber::GetLogicExecutor(), "audio.StopSystemAudioDetection");
}

void AudioImpl::StopSystemAudioDetection() {
  // May be called with nothing running. The count is cleared with the timer, so that the next
  // detection has to collect its ten answers from the beginning.
  if (m_spAudioDetectionTimer) {
    m_spAudioDetectionTimer->Stop();
    m_spAudioDetectionTimer.reset();
  }
  if (m_spAudioState) m_spAudioState->StopSystemAudioDetection();
  m_detectCount = 0;
}

std::vector<marl::audio::UserSignalData> AudioImpl::GetAudioRemoteSignalLevel(int talkId) {
  return TalkQueryOr(m_logger, "talkId [{}] get audio remote signal level failed [{}]", talkId,
                     std::vector<marl::audio::UserSignalData>{},
                     [&] { return GetSession(talkId)->GetAudioRemoteSignalLevel(); });
}
// This call and the three after it have no failure value: an unknown talk id throws to the caller.
void AudioImpl::StartDeliveryStream(int talkId) { GetSession(talkId)->StartDeliveryStream(talkId, 0); }
void AudioImpl::StopDeliveryStream(int talkId) { GetSession(talkId)->StopDeliveryStream(talkId, 0); }
void AudioImpl::AddFilterUser(int talkId, int userId) { GetSession(talkId)->AddFilterUser(userId); }
void AudioImpl::RemoveFilterUser(int talkId, int userId) { GetSession(talkId)->RemoveFilterUser(userId); }
// The session hears of the switch as of its own incentive change, and the
// speaker list names the new user in place of the old.
void AudioImpl::SwitchIncentiveUser(int talkId, int userId) {
  const auto session = GetSession(talkId);
  const int current = session->GetIncentiveId();
  m_logger->Info("switch incentive user id {}, {} {}", talkId, current, userId);
  // Without a current user there is nothing to switch from, and for the same user nothing to
  // change; in both cases no listener is called.
  if (current == -1 || current == userId) return;
  // The new id is set before the session's listeners run, so that one asking for the incentive id
  // gets the new user.
  session->SetIncentiveId(userId);
  session->onIncentiveId(talkId, userId);
  auto speakers = session->GetSpeakerIds();
  // The position in the list is kept: with speakers {5, 8, 9}, a switch from 5 to 12 gives {12, 8,
  // 9}. If the old user is not in the list it stays as it was, but is still set and reported.
  std::replace(speakers.begin(), speakers.end(), current, userId);
  session->SetSpeakerIds(speakers);
  m_signals.onSpeakerIds(talkId, speakers);
}

// Ultrasound, ring files, talk type.

void AudioImpl::StartUltrasoundTrack() {
  if (m_spAudioState) m_spAudioState->StartUltrasoundTrack(0, 0);
}
void AudioImpl::StopUltrasoundTrack() {
  if (m_spAudioState) m_spAudioState->StopUltrasoundTrack();
  // Ending the track also writes the automatic dump as off into the profile, whoever switched it
  // on.
  SetEnableAutoDump(false);
}
void AudioImpl::SetUltrasoundData(const std::vector<int8_t>& samples) {
  if (m_spAudioState) m_spAudioState->SetUltrasoundData(samples);
}

namespace {

// The ring files below the assets folder; empty for a type that plays nothing.
std::string RingFileName(int type) {
  // The names begin with a slash because they are appended directly to m_assetsPath. Some types
  // share a sound, such as 3 and 4, 5 and 7, or 6 and 8.
  switch (type) {
    case 1: return "/incoming.wav";
    case 2: return "/ring.wav";
    case 3:
    case 4: return "/meetingInvite.wav";
    case 5:
    case 7: return "/callEstablished.wav";
    case 6:
    case 8: return "/callFinished.wav";
    default: return {};
  }
}

// Types 1 to 4 are rings that StopPlayRingFile may resume. The types 5 to 8 are one-shot sounds,
// which it passes over.
bool IsRing(int type) { return type >= 1 && type <= 4; }

}  // namespace

void AudioImpl::StartPlayRingFile(int id, marl::audio::RingFileType type, bool loop) {
  m_logger->Info("start play ring file type = [{}], path = [{}], loop = [{}], playing = [{}]", static_cast<int>(type),
                 m_assetsPath, loop, m_playingFile.load());
  const std::pair<int, int> entry{id, static_cast<int>(type)};
  // An entry is the pair of id and type, so one id can appear with two types. A repeated pair is
  // not added again and keeps its place, which also keeps the stack from growing when
  // StopPlayRingFile resumes a ring.
  if (std::find(m_ringFiles.begin(), m_ringFiles.end(), entry) == m_ringFiles.end()) m_ringFiles.push_back(entry);
  const auto name = RingFileName(type);
  // A type without a file stays on the stack but starts nothing, and a sound already playing goes
  // on.
  if (name.empty()) return;
  const auto path = m_assetsPath + name;
  m_ringFileType = static_cast<int>(type);
  if (m_spAudioState) m_spAudioState->PlayRingFile(path, loop);
  m_logger->Info("start play ring file path = [{}], ring_mode = [{}]", path, m_ringMode);
  // One play-out user for the ring player, added on its way from idle only:
  // counted at every start, the restarts of the ring stack would add users
  // that the player's one stop never removes, and play-out would never stop.
  if (!m_playingFile.exchange(true)) AddPlayUser(0, kFileUser, 3);
}

void AudioImpl::StopRingPlayer() {
  // The ring itself is stopped too: a looping ring would otherwise go on
  // sounding in the play-out of a talk that still plays.
  if (m_spAudioState) m_spAudioState->StopRingFile();
  // Only a counted player is taken off: a stop with nothing playing would
  // lower another user's count and could end a talk's play-out.
  if (m_playingFile.exchange(false)) StopAudioPlay(0, kFileUser);
}

void AudioImpl::StopPlayRingFile(int id) {
  m_logger->Info("stop playing ring file playing = [{}]", m_playingFile.load());
  const auto it = std::find_if(m_ringFiles.begin(), m_ringFiles.end(), [id](const auto& e) { return e.first == id; });
  // An id that is not on the stack, for instance after StopRingTone cleared it, ends in a plain
  // stop of the player.
  if (it == m_ringFiles.end()) return StopRingPlayer();
  // Worked out before the erase, which makes the iterator invalid.
  const bool newest = std::next(it) == m_ringFiles.end();
  m_ringFiles.erase(it);
  // An older entry leaves the ring that plays alone.
  if (!newest) return;
  // Searched from the newest entry down. With id 1 of type 1, id 2 of type 5 and id 3 of type 2 on
  // the stack, stopping 3 passes over 2 as a one-shot sound and starts the ring of 1 again in a
  // loop.
  for (auto ring = m_ringFiles.rbegin(); ring != m_ringFiles.rend(); ++ring) {
    if (IsRing(ring->second)) {
      StartPlayRingFile(ring->first, static_cast<marl::audio::RingFileType>(ring->second), true);
      return;
    }
  }
  // Only one-shot sounds, or nothing, remain.
  StopRingPlayer();
}

void AudioImpl::SetTalkType(marl::audio::TalkType type) { m_spDevice->SetOutputDeviceByTalkType(type); }
// The talk id plays no part: the engine type decides for the whole module.
bool AudioImpl::UseZrtc(int) { return m_engineType == 1; }

bool AudioImpl::IsExistSession(int talkId) {
  // GetSession reports a missing talk by throwing, so existence is tested by whether it throws.
  // Each negative answer therefore leaves a warning in the log.
  try {
    GetSession(talkId);
    return true;
  } catch (const MarlException& e) {
    m_logger->Warn("GetSession catch exception[{},{}]", e.Code(), e.what());
  } catch (const std::exception& e) {
    m_logger->Warn("GetSession catch exception[{}]", e.what());
  } catch (...) {
    m_logger->Warn("GetSession catch exception[unknown]");
  }
  return false;
}

void AudioImpl::UpdateUserInfos(int talkId, const std::vector<int>& userIds) {
  GetSession(talkId)->UpdateUserInfos(userIds);
}

// Time stamps and SFU state.

marl::audio::TotalTimeStampInfo AudioImpl::GetMediaTimeStamps(int talkId, int first, int second) {
  return TalkQueryOr(m_logger, "talkId [{}] get media time stamps failed [{}]", talkId,
                     marl::audio::TotalTimeStampInfo{},
                     [&] { return GetSession(talkId)->GetMediaTimeStamps(first, second); });
}
void AudioImpl::UpdateMediaTimeStamps(int talkId, const std::vector<marl::audio::TimeStampInfo>& stamps) {
  TalkCallOr(m_logger, "talkId [{}] update media time stamps failed [{}]", talkId,
             [&] { GetSession(talkId)->UpdateMediaTimeStamps(stamps); });
}
void AudioImpl::UpdateSubscribeRequest(int talkId, int userId, bool subscribe) {
  TalkCallOr(m_logger, "talkId [{}] update subscribe request failed [{}]", talkId,
             [&] { GetSession(talkId)->UpdateSubscribeRequest(userId, subscribe); });
}
void AudioImpl::UpdateSfuNetStatistic(int talkId, const marl::audio::SfuNetStatistic& statistic) {
  TalkCallOr(m_logger, "talkId [{}] update sfu net statics failed [{}]", talkId,
             [&] { GetSession(talkId)->UpdateSfuNetStatistic(statistic); });
}
void AudioImpl::UpdateSfuMediaCacheMs(int talkId, int cacheMs) {
  TalkCallOr(m_logger, "talkId [{}] update sfu media cache failed [{}]", talkId,
             [&] { GetSession(talkId)->UpdateSfuMediaCacheMs(cacheMs); });
}
// The statuses 500 to 502 are reported as the events 4 to 6.
void AudioImpl::UpdateSfuChannelStatus(int talkId, marl::audio::SfuChannelReconnectedStatus status,
                                       marl::audio::SfuErrorCode) {
  const int value = static_cast<int>(status);
  // Other statuses cause no event. The bounds and the offset belong together: 500 - 496 = 4 and
  // 502 - 496 = 6, so widening the range would reach other event numbers.
  if (value < 500 || value > 502) return;
  m_signals.onEvent(talkId, static_cast<marl::audio::Event>(value - 496));
}
marl::audio::AudioStatisticResult AudioImpl::GetAudioStatisticResult(int talkId,
                                                                      const marl::audio::SfuChannelStatistic& statistic) {
  return TalkQueryOr(m_logger, "talkId [{}] get audio statistic result failed [{}]", talkId,
                     marl::audio::AudioStatisticResult{}, [&] {
                       auto result = GetSession(talkId)->GetAudioStatisticResult(statistic);
                       // Unlike in GetStats, the mute marks the whole result invalid and not just
                       // a send part.
                       if (m_mute) result.valid = false;
                       return result;
                     });
}
int AudioImpl::CalculateAudioMos(int first, int second, bool flag) {
  return audio_engine::CalculateMos(first, second, flag);
}
void AudioImpl::AudioDumpCapture(bool start) {
  if (!m_spDataDump) return;
  // The stop comes before the session check, so a dump can still be ended after the last talk has
  // gone.
  if (!start) {
    m_spDataDump->StopDump();
    return;
  }
  const auto sessions = CopySessions();
  if (sessions.empty()) {
    m_logger->Warn("audio session is empty, can not start dump");
    return;
  }
  // The limits are handed over just before the start, so a running dump keeps its old ones. This
  // is why OnDumpProfileChanged restarts it when a value changes.
  m_spDataDump->SetDumpSize(m_dumpSize, m_dumpType);
  m_spDataDump->SetDumpFolderNum(m_dumpFolderNum);
  data_dump::DumpFolderParam param;
  param.processNumber = static_cast<int64_t>(marl::base::platform::GetProcessId());
  // The dump carries the id of the first entry in the table, even when several talks run. The
  // check for an empty table above is what makes begin() usable here.
  param.callId = sessions.begin()->first;
  param.type = m_dumpType;
  m_spDataDump->StartDump(param);
}

void AudioImpl::OnDumpProfileChanged(const std::string& key) {
  if (!m_dataDumpSupport) return;
  m_logger->Info("on dump profile value changed, key = [{}]", key);
  if (key == "audio.data_dump.enable") {
    const bool enable = GetDumpEnable();
    // A notification without a real change ends here, so that it does not cut a running dump in
    // two.
    if (enable == m_autoDump) return;
    m_autoDump = enable;
    // Stopped in either case. When the dump is switched on, the second call then begins a new one;
    // when it is switched off, the second call is just another stop.
    AudioDumpCapture(false);
    AudioDumpCapture(m_autoDump);
    return;
  }
  // Points to the member that belongs to the key. It stays null for a key that is no dump setting,
  // and the call then has no effect.
  int* stored = nullptr;
  int value = 0;
  if (key == "audio.data_dump.type") {
    stored = &m_dumpType;
    value = GetDumpType();
  } else if (key == "audio.data_dump.size") {
    stored = &m_dumpSize;
    value = GetDumpSize();
  } else if (key == "audio.data_dump.folder_num") {
    stored = &m_dumpFolderNum;
    value = GetDumpFolderNum();
  }
  if (!stored || *stored == value) return;
  *stored = value;
  // A running dump takes the new value only through a restart. If none runs, the value waits in
  // its member for the next start.
  if (m_spDataDump && m_spDataDump->IsDumping()) {
    AudioDumpCapture(false);
    AudioDumpCapture(true);
  }
}

// Engine and mode choices.

// Sessions read the choice when they start; the profile handler applies it
// while no talk runs.
void AudioImpl::SetMediaZrtcEnable(bool enable) { ProfileSet("media.zrtc_enable", enable); }
bool AudioImpl::GetMediaZrtcEnable() {
  bool enable = false;
  ProfileGet("media.zrtc_enable", enable);
  return enable;
}
namespace {

// A mode stored as an integer profile value, 0 when missing.
template <typename Mode>
void WriteMode(const std::string& key, Mode mode, const char* line, marl::base::log::Logger& logger) {
  // `line` needs one placeholder for the number here, and two in ReadMode.
  logger.Info(fmt::runtime(line), static_cast<int>(mode));
  ProfileSet(key, static_cast<int>(mode));
}

template <typename Mode>
Mode ReadMode(const std::string& key, const char* line, marl::base::log::Logger& logger) {
  int value = 0;
  // The log gets both the result and the number, which tells a stored 0 from a missing key.
  const bool found = ProfileGet(key, value);
  logger.Info(fmt::runtime(line), found, value);
  return static_cast<Mode>(value);
}

}  // namespace

void AudioImpl::SetAudioAecMode(marl::audio::AudioAecMode mode) {
  // Only the profile changes; nothing running is touched. The key is not the one EnableAec writes,
  // so the two settings do not overwrite each other. The source and API modes below are stored the
  // same way.
  WriteMode("audio.aec_config", mode, "set audio aec mode = [{}]", *m_logger);
}
marl::audio::AudioAecMode AudioImpl::GetAudioAecMode() {
  return ReadMode<marl::audio::AudioAecMode>("audio.aec_config", "get audio aec mode result = [{}], mode = [{}]",
                                             *m_logger);
}
void AudioImpl::SetAudioSourceMode(marl::audio::AudioSourceMode mode) {
  WriteMode("audio.source_config", mode, "set audio source mode = [{}]", *m_logger);
}
marl::audio::AudioSourceMode AudioImpl::GetAudioSourceMode() {
  return ReadMode<marl::audio::AudioSourceMode>("audio.source_config",
                                                "get audio source mode result = [{}], mode = [{}]", *m_logger);
}
void AudioImpl::SetAudioApiMode(marl::audio::AudioApiMode mode) {
  WriteMode("audio.api_config", mode, "set audio api mode = [{}]", *m_logger);
}
marl::audio::AudioApiMode AudioImpl::GetAudioApiMode() {
  return ReadMode<marl::audio::AudioApiMode>("audio.api_config", "get audio api mode result = [{}], mode = [{}]",
                                             *m_logger);
}

// Framing inputs, share and telepresence settings.

void AudioImpl::PostMicFraming(int channels, int sampleRate, const std::vector<short>& samples) {
  // The order of the tests matters: the last one divides by the channel count, so the format check
  // has to come first. For two channels 960 samples pass the last test, while 961 fail because one
  // channel would lack a sample. An empty list passes the size tests.
  if (!ValidAudioFormat(channels, sampleRate) || samples.size() > static_cast<std::size_t>(kMaxFrameSamples) ||
      samples.size() % static_cast<std::size_t>(channels) != 0) {
    throw MarlException("invalid audio frame", 900400);
  }
  if (m_spAudioState) m_spAudioState->PostMicFraming(channels, sampleRate, samples);
}

// The entry is made when the talk is new to the map, so the choice can be set before a session
// exists.
void AudioImpl::SetShareAudioToBo(int talkId, bool share) { m_shareAudioToBo[talkId] = share; }
void AudioImpl::EnableEngineSpkFraming(int talkId, bool enable) {
  TalkCallOr(m_logger, "talkId [{}] EnableEngineSpkFraming failed [{}]", talkId,
             [&] { GetSession(talkId)->EnableEngineSpkFraming(enable); });
}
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
  if (m_spAudioState) m_spAudioState->EnableShareSpkPlay(enable);
}
void AudioImpl::EnableMiniTelepresenceMode(bool enable) {
  // The restart methods read this flag and leave capture alone while it is set.
  m_miniTelepresence = enable;
  if (m_spAudioState) m_spAudioState->EnableMiniTelepresenceMode(enable);
}
void AudioImpl::SetMiniTelepresenceConfig(int sampleRate, int channels, const std::string& codecName) {
  m_logger->Info("set mini telepresence sampleRate = [{}], channels = [{}], codecName = [{}]", sampleRate, channels,
                 codecName);
  m_miniTelSampleRate = sampleRate;
  m_miniTelChannels = channels;
  m_miniTelCodecName = codecName;
  if (m_spAudioState) m_spAudioState->SetMiniTelepresenceConfig(sampleRate, channels, codecName);
}
void AudioImpl::EnableNotifyAudioShareData(bool enable) {
  // The switch itself happens inside the log call: exchange stores the new value, and the second
  // figure logged is the one before. Removing the line would remove the setting.
  m_logger->Info("enbale notify audio share data = [{}] [{}]", enable, m_notifyShareData.exchange(enable));
}
void AudioImpl::SetAudioRecordSource(marl::audio::AndroidAudioRecordSource source) {
  m_logger->Info("set audio record source = [{}]", static_cast<int>(source));
}

// Speaker frames, encoders, share energy.

marl::audio::AudioFrameData AudioImpl::GetSpkData(int channels, int sampleRate) {
  // Without a talk id the first session that delivers a frame answers, whichever talk it belongs
  // to.
  return SpeakerFrame(std::nullopt, channels, sampleRate);
}

marl::audio::AudioFrameData AudioImpl::GetSpkDataByTalkId(int talkId, int channels, int sampleRate) {
  return SpeakerFrame(talkId, channels, sampleRate);
}

// Returns the first frame that a session delivers, not a mix of several talks. An unknown talk id
// gives silence rather than an exception. The silence holds channels * sampleRate / 100 values, so
// two channels at 48000 Hz give 960.
marl::audio::AudioFrameData AudioImpl::SpeakerFrame(std::optional<int> talkId, int channels, int sampleRate) {
  if (!ValidAudioFormat(channels, sampleRate)) {
    // The flag is shared by all talks and not cleared here, so a caller that keeps asking with a
    // bad format does not fill the log. The answer is then an empty frame, not silence.
    if (!m_badSpkFormatLogged.exchange(true)) {
      m_logger->Warn("speaker data of {} channels at {} Hz refused", channels, sampleRate);
    }
    return {};
  }
  std::vector<marl::audio::AudioFrameData> frames;
  for (const auto& [id, session] : CopySessions()) {
    if (!session || (talkId && id != *talkId)) continue;
    session->GetSpkData(channels, sampleRate, frames);
    if (!frames.empty()) return frames.front();
  }
  // Silence of one 10 ms frame when no session answers.
  return {channels, sampleRate, std::vector<int16_t>(static_cast<std::size_t>(channels * sampleRate / 100), 0)};
}

void AudioImpl::EnableP2pMultiEncoding(int talkId, bool enable) {
  const auto sessions = CopySessions();
  // Looked up in the copied table instead of through GetSession, so an unknown talk leads to a
  // warning and not to an exception.
  const auto it = sessions.find(talkId);
  if (it == sessions.end() || !it->second) {
    m_logger->Warn("Cannot enable :[{}] P2P multi-encoding for talkId: {}", enable, talkId);
    return;
  }
  it->second->EnableP2pMultiEncoding(enable);
}
void AudioImpl::CreateEncoder(int talkId, marl::audio::CodecStreamType type, int value) {
  // Only a MarlException, such as a refusal by the session, is absorbed; other exceptions reach
  // the caller.
  try {
    GetSession(talkId)->CreateEncoder(type, value);
  } catch (const MarlException& e) {
    m_logger->Warn("CreateEncoder failed [{}] [{}]", e.what(), e.Code());
  }
}
int AudioImpl::GetCurrentShareEnergy() { return m_spAudioState ? m_spAudioState->GetCurrentShareEnergy() : 0; }

}  // namespace marl::business::talk::media::audio
