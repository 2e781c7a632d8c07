/*
 * Joins the audio devices, the talk sessions and the module's outgoing signals. OnStart fixes the
 * engine type, connects the handlers and loads the profile settings; OnStop takes it all down in a
 * fixed order. Handlers made with ConnectAsync run on the logic executor and restart devices or
 * change module state, while those made with ConnectSync run inside the emitter's call and carry
 * sample frames and engine events. Frame handlers walk the table from Sessions(), and the slower
 * paths work on CopySessions() so that no session is called under the table's lock.
 */
#include "marl/audio/audio_impl.h"

#include <nlohmann/json.hpp>

#include "marl/audio/dpx_session.h"
#include "marl/audio/p2p_session.h"
#include "marl/audio/pstn_session.h"
#include "marl/audio/sfu_session.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/net/network_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/timeout_monitor/api_monitor.h"
#include "marl/power/power_manager.h"
#include "marl/sm_audit/sm_audit.h"

namespace marl::business::talk::media::audio {

using marl::base::exception::MarlException;
using marl::base::module::ModuleManager;
using marl::base::profile::ProfileGet;
using marl::base::threading::Fiber;
using marl::base::threading::FiberLockGuard;
using marl::base::threading::FiberMutex;
using marl::base::timeout_monitor::TimeoutMonitor;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<marl::base::log::Logger> CommonLogger() {
  return marl::base::log::LogManager::GetCommonLogger("marl.audio");
}

}  // namespace

// The objects fetched with TryGet may be empty afterwards and are tested before use. No signal can
// be connected here: the connections rely on weak_from_this(), which stays empty until a
// shared_ptr owns the object, so that work belongs to OnStart.
AudioImpl::AudioImpl() : m_logger(CommonLogger()) {
  m_spCodecFactory = std::make_shared<AudioCodecFactory>();
  auto* manager = ModuleManager::GetInstance();
  m_spDevice = manager->Get<marl::audio_device::Device>(true);
  m_spWebRtcDevice = manager->Get<marl::business::webrtcdevice::WebRtcDevice>(true);
  m_spAudioState = manager->Get<audio_state::AudioState>(true);
  m_spEngineManager = manager->Get<audio_engine::AudioEngineManager>(true);
  m_spProfileService = marl::base::profile::ProfileManager::GetService();
  m_spGlobalSession = std::make_shared<GlobalSession>(m_spEngineManager);
  m_spRtspSessionManager = std::make_shared<RtspSessionManager>(m_spCodecFactory);
  ProfileGet("audio.data_dump.support", m_dataDumpSupport);
  ProfileGet("audio.aec.support", m_aecSupport);
  ProfileGet("audio.handle_sysevent.enable", m_handleSysEvent);
  // Looked up only with dump support switched on, so users of m_spDataDump have to expect an empty
  // pointer.
  if (m_dataDumpSupport) m_spDataDump = manager->TryGet<data_dump::DataDumpWrapper>(true).lock();
  m_spAbnormalEvent = manager->TryGet<marl::abnormal_event::AbnormalEvent>(true).lock();
}

AudioImpl::~AudioImpl() = default;

void AudioImpl::ReadEngineChoice() {
  bool zrtc = false;
  if (ProfileGet("media.zrtc_enable", zrtc) && zrtc) {
    m_engineType = 1;
    m_logger->Info("use zrtc mode");
  }
}

void AudioImpl::OnStart() {
  // The engine type has to be settled first, because the engine manager, the audio state and the
  // global session each receive it before Init runs.
  ReadEngineChoice();
  m_spEngineManager->UpdateEngineType(m_engineType);
  if (m_spAudioState) m_spAudioState->SetAudioEngineType(m_engineType);
  m_spGlobalSession->ResetAudioEngine(m_engineType);
  m_spGlobalSession->Init();
  bool independent = false;
  ProfileGet("audio.independent.main_share", independent);
  m_independentMainShare = independent;
  // Connected before the current devices are read, so a device change that comes in between is
  // posted to the logic executor instead of being missed.
  ConnectSignals();
  SelectActualUsedDevices();
  // The initialisers here and below are the values that stay in force if ProfileGet writes
  // nothing: 1 for aec, tns and ansNb, 0 for dns, true for agc and 100 for the speaker volume.
  int aec = 1;
  ProfileGet("audio.vexo.aec_config", aec);
  m_aecLevel = aec;
  int tns = 1, ansNb = 1;
  ProfileGet("audio.vexo.tns_config_v1", tns);
  ProfileGet("audio.vexo.ans_nb_config_v1", ansNb);
  m_tnsConfig = tns;
  m_ansNbConfig = ansNb;
  LoadSoundShareBlackList();
  LoadSoundShareWhiteList();
  SetSingleChannelMode(GetSingleChannelMode());
  m_deviceAec = m_spDevice->GetEnableAec();
  m_deviceBypass = m_spDevice->GetEnableBypass();
  int dns = 0;
  ProfileGet("audio.vexo.dns", dns);
  m_audioDns = dns != 0;
  bool agc = true;
  ProfileGet("audio.vexo.agc_config", agc);
  m_agcEnabled = agc;
  // Later updates in the handlers below come only from HandleSystemCallStatus, so a call already
  // going on at start has to be read here. HandleSystemEvent restarts audio only while this value
  // is 3.
  m_systemCallStatus = static_cast<int>(m_spWebRtcDevice->CurrentSystemCallStatus());
  CreateToneWatchDog();
  m_assetsPath = marl::base::filesystem::GetAppAssetsPath().Append("marl").GetUtf8String();
  ProfileGet("audio.agc.volume_min", m_agcVolumeMin);
  ProfileGet("audio.mic_device_volume.by_user", m_micDeviceVolume);
  int spk = 100;
  ProfileGet("audio.vexo_spk_volume.by_user", spk);
  m_spkVolume = spk;
  SetSpkVolume(spk);
  if (m_spAudioState) m_spAudioState->SetAgcVolumeMin(m_agcVolumeMin);
  m_autoDump = GetDumpEnable();
  m_dumpType = GetDumpType();
  m_dumpSize = GetDumpSize();
  m_dumpFolderNum = GetDumpFolderNum();
}

// An empty id means there is no device to select, and the wrapper and the audio state are then
// left with what they have. Nothing is restarted here, unlike in the two change handlers.
void AudioImpl::SelectActualUsedDevices() {
  const auto mic = m_spDevice->GetCurrentActualUsedMicrophone();
  const auto spk = m_spDevice->GetCurrentActualUsedSpeaker();
  if (!mic.deviceId.empty()) {
    m_spWebRtcDevice->SetRecordDevice(mic.deviceId, false);
    if (m_spAudioState) m_spAudioState->SetCurrentMicDevice(mic.deviceId);
  }
  if (!spk.deviceId.empty()) {
    m_spWebRtcDevice->SetPlayOutDevice(spk.deviceId, false);
    if (m_spAudioState) m_spAudioState->SetCurrentSpkDevice(spk.deviceId);
  }
}

namespace {

// Replaces the list completely or not at all. With member "black_list", the text
// {"black_list":["A","B"]} gives A and B, and an empty array clears the list;
// {"black_list":["A",5]}, broken JSON or a missing member leaves the list as it was.
void LoadModelList(const std::string& key, const char* member, const char* line, std::vector<std::string>& list,
                   const std::shared_ptr<marl::base::log::Logger>& logger) {
  std::string text;
  const bool found = ProfileGet(key, text);
  // The format text is a parameter, so fmt::runtime is needed to get past fmt's compile-time
  // check. Each text passed in must have exactly two placeholders, for the found flag and the raw
  // value.
  logger->Info(fmt::runtime(line), found, text);
  if (!found) return;
  // The false argument turns parse exceptions off; broken text comes back as a discarded value,
  // which the next test catches.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return;
  const auto it = json.find(member);
  if (it == json.end() || !it->is_array()) return;
  // Collected in a local first, so that a non-string entry halfway through can return without
  // having touched the caller's list.
  std::vector<std::string> models;
  for (const auto& model : *it) {
    if (!model.is_string()) return;
    models.push_back(model.get<std::string>());
  }
  list = std::move(models);
}

}  // namespace

void AudioImpl::LoadSoundShareBlackList() {
  LoadModelList("audio.sound_share.black_list", "black_list", "get black list models result = [{}],value = [{}]",
                m_soundShareBlackList, m_logger);
}

void AudioImpl::LoadSoundShareWhiteList() {
  LoadModelList("audio.sound_share.white_list", "white_list", "get white list models result = [{}],value = [{}]",
                m_soundShareWhiteList, m_logger);
}

namespace {

// The value starts as false or 0, and that is what the caller gets if ProfileGet writes nothing.
// The return value does not tell a missing key from a stored zero; only the log line does. T must
// be a type that both ProfileGet and the logger accept.
template <typename T>
T ReadDumpKey(const char* key, const char* line, const std::shared_ptr<marl::base::log::Logger>& logger) {
  T value{};
  const bool found = ProfileGet(key, value);
  logger->Info(fmt::runtime(line), found, value);
  return value;
}

}  // namespace

bool AudioImpl::GetDumpEnable() {
  return ReadDumpKey<bool>("audio.data_dump.enable", "get enable auto dump,result = [{}],enbale = [{}]", m_logger);
}

int AudioImpl::GetDumpType() {
  return ReadDumpKey<int>("audio.data_dump.type", "get dump type,result = [{}],type = [{}]", m_logger);
}

int AudioImpl::GetDumpSize() {
  return ReadDumpKey<int>("audio.data_dump.size", "get dump size,result = [{}],type = [{}]", m_logger);
}

int AudioImpl::GetDumpFolderNum() {
  return ReadDumpKey<int>("audio.data_dump.folder_num", "get dump folder num,result = [{}],type = [{}]", m_logger);
}

// The order matters: the audio callback is detached first, then the microphone test, file playing
// and sharing end, then the devices stop, then the sessions, and the signal connections go only
// after the session table is empty. The handlers can therefore still run during most of these
// steps and must cope with a partly stopped module.
void AudioImpl::OnStop() {
  TimeoutMonitor whole("marl.audio", "marl.audio.OnStop", 100ms);
  // Each monitor is owned by a local of the step's own block, so it ends with that step and not
  // with the method. A step is given 10 ms, the whole stop 100 ms.
  auto step = [](const char* name) { return std::make_unique<TimeoutMonitor>("marl.audio", name, 10ms); };
  if (m_spAudioState) {
    auto monitor = step("marl.audio.SetAudioCallBack");
    m_spWebRtcDevice->SetAudioCallBack(nullptr);
  }
  if (m_micTestRecording) {
    auto monitor = step("marl.audio.StopRecordForMicrophoneTest");
    StopRecordForMicrophoneTest();
  }
  if (m_micTestPlaying) {
    auto monitor = step("marl.audio.StopPlaybackForMicrophoneTest");
    StopPlaybackForMicrophoneTest();
  }
  if (m_playingFile) {
    auto monitor = step("marl.audio.StopPlayFile");
    StopPlayFile();
  }
  if (m_isSharing && m_spAudioState) {
    auto monitor = step("marl.audio.StopAudioStateDesktopAudioSharing");
    m_spAudioState->StopShareSource();
    m_isSharing = false;
    m_soundShareTalks.clear();
  }
  if (m_spAudioDetectionTimer) {
    auto monitor = step("marl.audio.StopAudioDetection");
    m_spAudioDetectionTimer->Stop();
    m_spAudioDetectionTimer.reset();
  }
  // The user counts are forced to 0 instead of being counted down, however many users are left.
  // Handlers that test them, such as OnRestartDevice and OnActualSpeakerChanged, then no longer
  // reopen a device that is being stopped.
  m_playNum = 0;
  {
    auto monitor = step("marl.audio.StopHardwareProjectionAudioCapture");
    StopHardwareProjectionAudioCapture(0);
  }
  m_stopFraming = true;
  {
    auto monitor = step("marl.audio.StopPlaying");
    ActualStopPlaying(false);
  }
  m_recNum = 0;
  {
    auto monitor = step("marl.audio.StopRecording");
    ActualStopRecording(false);
  }
  if (m_micBoosted) RecoverMicVolume();
  // Every started session stops here, outside the lock: a session dropped
  // while started would leave its threads behind.
  for (const auto& [talkId, session] : CopySessions()) {
    if (!session || !session->started) continue;
    // The catch sits inside the loop, so one session that fails to stop does not keep the
    // following ones from being stopped.
    try {
      session->StopSession();
    } catch (const std::exception& e) {
      m_logger->Warn("talkId[{}] stop audio session at module stop failed [{}]", talkId, e.what());
    }
  }
  m_sessionConnections.clear();
  {
    auto monitor = step("marl.audio.ClearSessionMap");
    // Clearing and publishing share one lock, so no other holder of m_sessionMutex can change the
    // table between the two. A change to m_sessions that is not followed by PublishSessions would
    // leave readers of Sessions() with the old table.
    FiberLockGuard lock(m_sessionMutex);
    m_sessions.clear();
    PublishSessions();
  }
  m_connections.clear();
  {
    // The engine event handlers use these two tables from their own thread, hence the lock even
    // during the stop.
    std::lock_guard lock(m_speakerMutex);
    m_ctiPhoneUserIds.clear();
    m_speakerTable.clear();
  }
  DestroyToneWatchDog();
  if (m_spRtspSessionManager) m_spRtspSessionManager->Stop();
}

// Posts the event to the logic executor and calls the method only if the module still exists. The
// released argument decides what is logged otherwise: null gives a general line with the event
// name, an empty text gives nothing, and another text is logged as it stands. The releaseTag
// argument names the logger for that line.
template <typename Signal, typename Method>
void AudioImpl::ConnectAsync(Signal& signal, const char* name, Method method, const char* released,
                             bool auditFirst, const char* releaseTag) {
  std::weak_ptr<AudioImpl> weak = weak_from_this();
  // "audio.onAudioRestart" becomes "onAudioRestart". A name without the "audio." prefix would be
  // cut in the wrong place, so it must come with a non-null released text, as the two power events
  // do; event is then never printed.
  const char* event = name + 6;  // after "audio."
  // The handler keeps event, released and releaseTag as bare pointers, so callers must pass string
  // literals or other text that outlives the connection.
  m_connections.emplace_back(signal.Connect(
      [weak, event, method, released, auditFirst, releaseTag](const auto&... args) {
        // Comes before the weak pointer is locked, so a microphone failure is audited even when
        // the module is already gone.
        if (auditFirst) ReportMicAudit();
        auto self = weak.lock();
        if (!self) {
          if (released && !*released) return;  // dropped silently
          if (released) {
            marl::base::log::LogManager::GetCommonLogger(releaseTag)->Warn("{}", released);
          } else {
            marl::base::log::LogManager::GetCommonLogger(releaseTag)->Warn("audio release, ignore {} event.", event);
          }
          return;
        }
        (self.get()->*method)(args...);
      },
      Fiber::GetLogicExecutor(), name));
}

// Runs the method inside the emitter's call, on the emitter's thread, with self holding the module
// alive until the method returns. The name is kept as a bare pointer and must outlive the
// connection. It also selects the log thinning entry, so two signals connected under one name
// would share that entry.
template <typename Signal, typename Method>
void AudioImpl::ConnectSync(Signal& signal, const char* name, Method method) {
  std::weak_ptr<AudioImpl> weak = weak_from_this();
  marl::base::log::LogThinning* thinning = nullptr;
  {
    std::lock_guard lock(m_handlerFaultMutex);
    // The handler keeps this address after the lock is gone. m_handlerFaults must therefore be a
    // container whose elements stay in place on insertion, and its entries must not be erased
    // while a connection exists.
    thinning = &m_handlerFaults[name];
  }
  // Taking auto&& keeps a non-const reference argument writable: OnGetSpkData fills the emitter's
  // frames vector through it. With const auto&, as in ConnectAsync, that handler would not
  // compile.
  m_connections.emplace_back(signal.Connect([weak, name, method, thinning](auto&&... args) {
    auto self = weak.lock();
    if (!self) {
      CommonLogger()->Warn("audio release, ignore {} event.", name);
      return;
    }
    self->Guarded(name, *thinning, [&] { (self.get()->*method)(args...); });
  }));
}

void AudioImpl::ConnectSignals() {
  auto& device = m_spDevice->GetSignals();
  auto& web = *m_spWebRtcDevice;
  // The start connections in their fixed order.
  ConnectAsync(device.onCurrentActualUsedMicrophoneChanged, "audio.onCurrentActualUsedMicrophoneChanged",
               &AudioImpl::OnActualMicChanged);
  ConnectAsync(device.onCurrentActualUsedSpeakerChanged, "audio.onCurrentActualUsedSpeakerChanged",
               &AudioImpl::OnActualSpeakerChanged);
  ConnectAsync(device.onSystemDefaultSpeakerChanged, "audio.onSystemDefaultSpeakerChanged",
               &AudioImpl::OnSystemDefaultSpeakerChanged);
  ConnectAsync(web.onSpkDeviceError, "audio.onSpkDeviceError", &AudioImpl::OnSpkDeviceError,
               "audio release, ignore spk device error.");
  ConnectAsync(web.onMicDeviceError, "audio.onMicDeviceError", &AudioImpl::OnMicDeviceError,
               "audio release, ignore mic device error.", true);
  ConnectAsync(web.onRequestAudioFocusResult, "audio.onRequestAudioFocusResult", &AudioImpl::OnRequestAudioFocusResult,
               "");
  ConnectAsync(web.onSpkDeviceOpenFailed, "audio.onSpkDeviceOpenFailed", &AudioImpl::OnSpkDeviceOpenFailed,
               "audio release, ignore onPlayingStartFailed event.");
  ConnectAsync(web.onMicDeviceOpenFailed, "audio.onMicDeviceOpenFailed", &AudioImpl::OnMicDeviceOpenFailed,
               "audio release, ignore onRecordingStartFailed event.", true);
  ConnectAsync(web.onNoMicPermission, "audio.onNoMicPermission", &AudioImpl::OnNoMicPermission,
               "audio release, ignore onNoMicPermission event.");
  ConnectAsync(web.onAudioRestart, "audio.onAudioRestart", &AudioImpl::OnAudioRestart);
  ConnectAsync(web.onAudioRestartCapture, "audio.onAudioRestartCapture", &AudioImpl::OnAudioRestartCapture);
  ConnectAsync(web.onAudioRestartPlay, "audio.onAudioRestartPlay", &AudioImpl::OnAudioRestartPlay);
  ConnectAsync(web.onAppStatusChanged, "audio.onAppStatusChanged", &AudioImpl::OnAppStatusChanged,
               "audio release, ignore SystemCallStatus event.");
  ConnectAsync(web.onSystemEvent, "audio.onSystemEvent", &AudioImpl::OnSystemEvent,
               "audio release, ignore HandleSystemEvent event.");
  ConnectAsync(web.onAudioDeviceEvent, "audio.onAudioDeviceEvent", &AudioImpl::OnAudioDeviceEvent);
  ConnectAsync(web.onRefreshAudioDevices, "audio.onRefreshAudioDevices", &AudioImpl::OnRefreshAudioDevices, nullptr,
               false, "marl.business.audio");
  ConnectAsync(web.onSystemRingModeChanged, "audio.onSystemRingModeChanged", &AudioImpl::OnSystemRingModeChanged);
  ConnectSync(web.onRenderDeviceSetDone, "onRenderDeviceSetDone", &AudioImpl::OnRenderDeviceSetDone);
  ConnectAsync(web.onReportSpkVolumeTooLow, "audio.onReportSpkVolumeTooLow", &AudioImpl::OnReportSpkVolumeTooLow,
               "audio release, ignore onReportSpkVolume event.");
  if (m_spRtspSessionManager) {
    ConnectSync(m_spRtspSessionManager->onRtspSendData, "onRtspSendData", &AudioImpl::OnRtspSendData);
  }
  if (m_spAudioState) {
    auto& state = *m_spAudioState;
    // Frames arrive as raw sample pointers, so their handlers have to run inside the emitter's
    // call; a posted call could read the buffer after its owner had reused it.
    // onPlayoutFrameRequest also needs its answer before the call returns.
    ConnectSync(state.onCaptureData, "onRecordData", &AudioImpl::OnRecordData);
    ConnectSync(state.onPlayoutData, "onSpkData", &AudioImpl::OnSpkData);
    ConnectSync(state.onPassThroughData, "onMiniTelData", &AudioImpl::OnMiniTelData);
    ConnectSync(state.onMicFrame, "onCaptureFrame", &AudioImpl::OnCaptureFrame);
    ConnectSync(state.onPlayoutFrameRequest, "onGetSpkData", &AudioImpl::OnGetSpkData);
    ConnectSync(state.onRefFrame, "onPlayoutFrame", &AudioImpl::OnPlayoutFrame);
    ConnectSync(state.onShareFrame, "onShareFrame", &AudioImpl::OnShareFrame);
    ConnectSync(state.onShareAecRequest, "onShareAudioState", &AudioImpl::OnShareAudioState);
    ConnectSync(state.onMicGainStatus, "onMicGainStatus", &AudioImpl::OnMicGainStatus);
  }
  auto& global = *m_spGlobalSession;
  ConnectSync(global.onAudioFrameData, "onAudioFrameData", &AudioImpl::OnDecodedFrame);
  ConnectSync(global.onAgcDB, "onAgcDB", &AudioImpl::OnEngineAgcDb);
  ConnectSync(global.onSpeakerIds, "onSpeakerIds", &AudioImpl::OnEngineSpeakerIds);
  ConnectSync(global.onIncentiveId, "onIncentiveId", &AudioImpl::OnEngineIncentiveId);
  ConnectSync(global.onMuteDetection, "onMuteDetection", &AudioImpl::OnEngineMuteDetection);
  ConnectSync(global.onSwitchToRns, "onSwitchToRns", &AudioImpl::OnEngineSwitchToRns);
  ConnectAsync(device.onDeviceAecEnable, "audio.onDeviceAecEnable", &AudioImpl::OnDeviceAecEnable, nullptr, false,
               "marl.business.audio");
  ConnectAsync(device.onDeviceSupportBypass, "audio.onDeviceSupportBypass", &AudioImpl::OnDeviceSupportBypass,
               "audio release, ignore onDeviceRxAgcEnable event.", false, "marl.business.audio");
  ConnectAsync(device.onRestartDevice, "audio.onRestartDevice", &AudioImpl::OnRestartDevice);
  ConnectAsync(device.onSpeakersChanged, "audio.onSpeakersChanged", &AudioImpl::OnSpeakersChanged);
  if (m_spProfileService) {
    ConnectAsync(m_spProfileService->onProfileChanged, "audio.onProfileChanged", &AudioImpl::OnProfileChanged,
                 "audio release, ignore profile changed.");
  }
  ConnectAsync(device.onSystemSpkVolumeChange, "audio.onSystemSpkVolumeChange", &AudioImpl::OnSystemSpkVolumeChange);
  ConnectAsync(device.onSystemMicVolumeChange, "audio.onSystemMicVolumeChange", &AudioImpl::OnSystemMicVolumeChange);
  auto& power = marl::power::PowerManager::GetSignals();
  ConnectAsync(power.onEnterForeground, "AudioImpl.on_enter_foreground", &AudioImpl::OnEnterForeground, "");
  ConnectAsync(power.onEnterBackground, "AudioImpl.on_enter_background", &AudioImpl::OnEnterBackground, "");
}

// Nothing to do on this platform when the application changes its visibility.
void AudioImpl::OnEnterForeground() {}
void AudioImpl::OnEnterBackground() {}

// Device and wrapper handlers (logic executor).

void AudioImpl::OnActualMicChanged(const std::string& id) {
  m_logger->Info("current actual used microphone changed, id = [{}]", id);
  m_spWebRtcDevice->SetRecordDevice(id, false);
  if (m_spAudioState) m_spAudioState->SetCurrentMicDevice(id);
  // Capture is restarted only when a recorder or the microphone test is using it, and only after
  // the new device has been selected above, so that it reopens on that device. An idle module just
  // keeps the selection for its next start.
  if (m_recNum > 0 || m_micTestRecording) {
    ActualStopRecording(true);
    ActualStartRecording(true);
  }
  m_signals.onCurrentActualUsedMicrophoneChanged(id);
}

void AudioImpl::OnActualSpeakerChanged(const std::string& id) {
  m_spWebRtcDevice->SetPlayOutDevice(id, false);
  if (m_spAudioState) m_spAudioState->SetCurrentSpkDevice(id);
  if (m_playNum > 0) {
    ActualStopPlaying(true);
    ActualStartPlaying(true);
  }
  // What follows concerns a running share only: its AEC state depends on whether the speaker in
  // use is the default one, so it has to be worked out again after each speaker change.
  if (!m_isSharing) return;
  const bool aec = m_spDevice->IsActualSpeakerDefault();
  m_logger->Info("Current used speaker device changed, id = [{}],share aec state = [{}]", id, aec);
  if (m_spAudioState) m_spAudioState->SetShareAec(aec);
}

void AudioImpl::OnSystemDefaultSpeakerChanged(const std::string& id) {
  if (m_isSharing && m_spAudioState) m_spAudioState->OnSystemDefaultSpeakerChanged(id);
}

// Moves playout over to the module's own framing. The global session's framing is switched off
// before the module's goes on, so that the two are not enabled together. UpdateAecStatus comes
// after the flag and the framing have changed, and listeners are told last. While m_spkNormal is
// false, OnSystemSpkVolumeChange ignores its events.
void AudioImpl::OnSpkDeviceError(const std::string& id) {
  m_spkNormal.exchange(false);
  if (m_spGlobalSession) m_spGlobalSession->EnableMarlSpkFraming(false);
  EnableMarlSpkFraming(true);
  UpdateAecStatus();
  m_signals.onSpkDeviceError(id);
}

// The capture counterpart of OnSpkDeviceError, with the same order. A false m_micNormal silences
// both system volume handlers, the speaker's as well, since that one needs a working microphone
// too.
void AudioImpl::OnMicDeviceError(const std::string& id) {
  m_micNormal.exchange(false);
  if (m_spGlobalSession) m_spGlobalSession->EnableMarlMicFraming(false);
  EnableMarlMicFraming(true);
  UpdateAecStatus();
  m_signals.onMicDeviceError(id);
}

void AudioImpl::OnRequestAudioFocusResult(bool focus) {
  // Repeated results are dropped here, so listeners hear of a focus status only when it changes.
  if (focus == m_audioFocus) return;
  m_audioFocus = focus;
  m_signals.onAudioFocusStatus(focus);
}

// A failed open marks the device and files an abnormal report but, unlike OnSpkDeviceError, leaves
// the framing and the AEC status alone.
void AudioImpl::OnSpkDeviceOpenFailed(const std::string& id, int32_t code, const std::string& reason) {
  m_spkNormal.exchange(false);
  m_signals.onSpkDeviceOpenFailed(id);
  ReportDeviceAbnormal("SpeakerAbnormal", id, code, reason);
}

void AudioImpl::OnMicDeviceOpenFailed(const std::string& id, int32_t code, const std::string& reason) {
  m_micNormal.exchange(false);
  m_signals.onMicDeviceOpenFailed(id);
  ReportDeviceAbnormal("MircophoneAbnormal", id, code, reason);
}

// Reported under the same name as a failed microphone open; only the code and the reason tell the
// two apart in the report.
void AudioImpl::OnNoMicPermission(const std::string& id, int32_t code, const std::string& reason) {
  m_micNormal.exchange(false);
  m_micPermission = false;
  m_signals.onNoMicPermission();
  ReportDeviceAbnormal("MircophoneAbnormal", id, code, reason);
}

void AudioImpl::ReportDeviceAbnormal(const char* name, const std::string& id, int32_t code,
                                     const std::string& reason) {
  std::string meetingId;
  int32_t userId = 0;
  // With several meetings the report carries the first entry of the table; with none it would
  // carry an empty meeting id and user 0.
  if (!m_meetingIdInfos.empty()) {
    meetingId = m_meetingIdInfos.begin()->second.meetingId;
    userId = m_meetingIdInfos.begin()->second.userId;
  }
  if (!m_spAbnormalEvent) return;
  marl::abnormal_event::AbnormalReport report{"Abnormal",
                                              name,
                                              {{"meeting_id", meetingId},
                                               {"user_id", std::to_string(userId)},
                                               {"device", id},
                                               {"error_code", std::to_string(code)},
                                               {"reason", reason}}};
  // Once per device and meeting; a device first seen starts with the empty
  // meeting id, so nothing is reported outside a meeting.
  auto& reported = m_abnormalReportedMeeting[id];
  // If device A fails in meeting 42, its entry is still empty, so the report goes out and 42 is
  // stored. A second failure in 42 stops here, and one in meeting 43 is reported again. The key is
  // the device id alone, so a failed open and a missing permission on the same device count as
  // one.
  if (reported == meetingId) return;
  reported = meetingId;
  m_spAbnormalEvent->ReportAbnormal(report);
}

// Has to stay static, because the handler in ConnectAsync calls it before it holds an AudioImpl.
void AudioImpl::ReportMicAudit() { marl::sm_audit::ReportComputerEvent(260); }

// Both directions are stopped before either is started again, whereas OnRestartDevice finishes
// with playout before it touches capture.
void AudioImpl::OnAudioRestart() {
  ActualStopPlaying(false);
  ActualStopRecording(false);
  ActualStartPlaying(false);
  ActualStartRecording(false);
}

void AudioImpl::OnAudioRestartCapture() {
  ActualStopRecording(false);
  ActualStartRecording(false);
}

void AudioImpl::OnAudioRestartPlay() {
  ActualStopPlaying(false);
  ActualStartPlaying(false);
}

void AudioImpl::OnAppStatusChanged(marl::business::webrtcdevice::SystemCallStatus status) {
  HandleSystemCallStatus(static_cast<int>(status));
}

void AudioImpl::OnSystemEvent(marl::business::webrtcdevice::SystemEvent event) {
  HandleSystemEvent(static_cast<int>(event));
}

// The system took the device: the module's own framing carries the audio.
void AudioImpl::TakeDevicePathAway() {
  // Only the device streams stop. m_playNum and m_recNum keep their values, which is how the later
  // events know that there is audio to bring back.
  m_spWebRtcDevice->StopPlayOut();
  m_spWebRtcDevice->StopRecord();
  EnableMarlSpkFraming(true);
  EnableMarlMicFraming(true);
}

// Statuses 0 to 2 mean that the audio is occupied and 3 that it is free again; other values are
// only logged. Listeners are told only while m_sessionCreated is set, but switching to the
// module's framing depends solely on whether somebody records or plays.
void AudioImpl::HandleSystemCallStatus(int status) {
  m_logger->Info("handle system call status = [{}], inCall = [{}], inBackground = [{}], systemCallStatus = [{}]", status,
                 m_sessionCreated.load(), m_inBackground.load(), m_systemCallStatus);
  const bool users = m_recNum > 0 || m_playNum > 0;
  if (status >= 0 && status <= 2) {
    m_audioOccupancy = 1;
    m_systemCallStatus = status;
    if (m_sessionCreated) m_signals.onAudioOccupied(static_cast<marl::audio::AudioOccupancy>(1));
    if (users) TakeDevicePathAway();
    return;
  }
  if (status != 3) return;
  // The event was posted, so it may be out of date by the time it runs. If another call has begun
  // since, the wrapper no longer answers 3, and restarting now would reach for a device that is
  // still taken.
  const int current = static_cast<int>(m_spWebRtcDevice->CurrentSystemCallStatus());
  if (current != 3) {
    m_logger->Info("ignore system call disconnected event, status = [{}]", current);
    return;
  }
  m_audioOccupancy = 0;
  m_systemCallStatus = 3;
  if (m_sessionCreated) m_signals.onAudioOccupied(static_cast<marl::audio::AudioOccupancy>(0));
  if (!users) return;
  // A restart is put off while the application is in the background or an interruption lasts;
  // HandleSystemEvent picks up m_restartPending on event 1.
  if (m_inBackground || m_interruption) {
    m_restartPending = true;
  } else {
    RestartCaptureAndPlayout();
  }
}

// Events 0 and 1 enter and leave the background, 2 and 4 move the audio to the module's framing,
// and 3 and 5 bring the devices back. For example, 2 while recording, then 0, then 3 only sets
// m_restartPending; the following 1 does the restart, provided the call status is 3 and no
// interruption lasts.
void AudioImpl::HandleSystemEvent(int event) {
  m_logger->Info(
      "handle system event = [{}], in_call = [{}], rec_num = [{}] play_num = [{}], inBackground = [{}], "
      "systemCallStatus = [{}],enableSystemEvent = [{}]",
      event, m_sessionCreated.load(), m_recNum.load(), m_playNum.load(), m_inBackground.load(), m_systemCallStatus,
      m_handleSysEvent);
  // Wider than the test in HandleSystemCallStatus: a created session counts as busy even when
  // nobody records or plays yet.
  const bool busy = m_sessionCreated || m_recNum > 0 || m_playNum > 0;
  switch (event) {
    case 0:
      m_inBackground = true;
      break;
    case 1:
      m_inBackground = false;
      // The pending flag is cleared only when the restart really happens. If a system call still
      // has the audio, the flag stays set for a later event 1.
      if (m_restartPending && busy && m_systemCallStatus == 3 && !m_interruption) {
        m_logger->Info("handle system event need to restartAudio");
        m_restartPending = false;
        RestartCaptureAndPlayout();
      }
      break;
    case 2:
    case 4:
      if (busy) TakeDevicePathAway();
      break;
    case 3:
    case 5:
      if (!busy) break;
      if (m_inBackground || m_systemCallStatus != 3) {
        m_restartPending = true;
      } else {
        RestartCaptureAndPlayout();
      }
      break;
    default:
      break;
  }
}

void AudioImpl::OnAudioDeviceEvent(marl::audio_device::AudioDeviceEvent event) {
  // The event itself is passed on only while somebody plays; otherwise it just serves as a cue to
  // refresh the device.
  if (m_playNum > 0) {
    m_spDevice->HandleAudioDeviceEvent(event);
  } else {
    m_spDevice->RefreshAudioDevice();
  }
}

void AudioImpl::OnRefreshAudioDevices() { m_spDevice->RefreshAudioDevice(); }

void AudioImpl::OnSystemRingModeChanged(admwrap::SystemRingMode mode) {
  if (m_playingFile) HandleRingModeChanged(static_cast<int>(mode));
}

// Only the incoming ring and the two call rings follow the ring mode.
void AudioImpl::HandleRingModeChanged(int mode) {
  m_logger->Info("ring mode changed, old =  [{}], new = [{}]", m_ringMode, mode);
  if (!m_playingFile) return;
  // Returns before m_ringMode is stored, so after an ignored change the next log line still shows
  // the last mode that was applied.
  if (m_ringFileType != 1 && m_ringFileType != 3 && m_ringFileType != 4) {
    m_logger->Info("current ring type is [{}], ignore mode change", m_ringFileType);
    return;
  }
  // Muting and vibration overlap at mode 1. Mode 0 mutes without vibration, 1 mutes and vibrates,
  // 2 sounds and vibrates, and other modes sound without vibration.
  if (m_spAudioState) m_spAudioState->SetRingMute(mode == 0 || mode == 1);
  if (mode == 1 || mode == 2) {
    m_spWebRtcDevice->StartRingingVibration();
  } else {
    m_spWebRtcDevice->StopRingingVibration();
  }
  m_ringMode = mode;
}

void AudioImpl::OnRenderDeviceSetDone() { m_signals.onRenderDeviceSetDone(); }

void AudioImpl::OnReportSpkVolumeTooLow(const std::string& id, int32_t volume) {
  m_signals.onOutputDeviceVolumeTooLow(id, volume);
}

// Device, profile and power handlers (logic executor).

void AudioImpl::OnDeviceAecEnable(bool enable) {
  // The value is stored in any case, but the AEC status is updated at once only while a recorder
  // or the microphone test has capture running.
  m_deviceAec = enable;
  if (m_recNum >= 1 || m_micTestRecording) UpdateAecStatus();
}

// The sessions are called on a copy, not under the lock. A device without
// bypass support leaves on the bypass that SetAudioBypass asked for (BYOD's
// road to the room's speaker carries the sound unprocessed).
void AudioImpl::OnDeviceSupportBypass(bool bypass) {
  m_deviceBypass = bypass;
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) session->SetAudioBypass(bypass || m_audioBypass);
  }
}

// Each direction is restarted only if it has users, so an idle one stays closed. In
// NotifyDeviceStarted the first flag stands for capture and the second for playout, and each call
// reports just the half that was reopened.
void AudioImpl::OnRestartDevice() {
  if (m_playNum > 0) {
    ActualStopPlaying(true);
    ActualStartPlaying(true);
    if (m_spGlobalSession) m_spGlobalSession->NotifyDeviceStarted(false, true);
  }
  if (m_recNum >= 1) {
    ActualStopRecording(true);
    ActualStartRecording(true);
    if (m_spGlobalSession) m_spGlobalSession->NotifyDeviceStarted(true, false);
  }
}

void AudioImpl::OnSpeakersChanged(const std::vector<marl::audio_device::DeviceInfo>&) {
  if (!m_isSharing) return;
  const bool aec = m_spDevice->IsActualSpeakerDefault();
  m_logger->Info("onSpeakersChanged, share aec state = [{}]", aec);
  if (!m_spAudioState) return;
  // The share source is stopped and restarted because the set of speakers has changed under it.
  // The AEC state is set last, after the restart.
  m_spAudioState->StopShareSource();
  m_spAudioState->RestartShareSource();
  m_spAudioState->SetShareAec(aec);
}

// The profile service reports (scope, key).
void AudioImpl::OnProfileChanged(const std::string&, const std::string& key) {
  // These two keys need no action here. They return early because keys not handled in this method
  // fall through to OnDumpProfileChanged at the end.
  if (key == "audio.param_adaptation.list" || key == "audio.enable_exclusive") return;
  if (key == "audio.agc.volume_min") {
    ProfileGet(key, m_agcVolumeMin);
    if (m_spAudioState) m_spAudioState->SetAgcVolumeMin(m_agcVolumeMin);
    return;
  }
  if (key == "media_use_zrtc" || key == "media.zrtc_enable") {
    // Applied only while no talk runs.
    if (!CopySessions().empty()) return;
    // Init has to come last, once the audio state, the global session and the engine manager have
    // all been given the same type, as in OnStart.
    ReadEngineChoice();
    if (m_spAudioState) m_spAudioState->SetAudioEngineType(m_engineType);
    m_spGlobalSession->ResetAudioEngine(m_engineType);
    m_spEngineManager->UpdateEngineType(m_engineType);
    m_spGlobalSession->Init();
    return;
  }
  OnDumpProfileChanged(key);
}

void AudioImpl::OnSystemSpkVolumeChange(double volume, double minimum, double maximum, bool mute) {
  if (!m_spkNormal) {
    m_logger->Warn("audio speaker error, ignore onSystemSpkVolumeChange event.");
    return;
  }
  // The sessions get the speaker volume only while sound is both played and recorded and the
  // microphone works.
  if (m_playNum < 1 || m_recNum < 1 || !m_micNormal) return;
  m_logger->Info("on spk volume change, volume = [{}], min = [{}], max = [{}], mute = [{}]", volume, minimum,
                 maximum, mute);
  for (const auto& [talkId, session] : CopySessions()) {
    if (session) {
      // The argument order changes here: the signal brings volume, minimum, maximum, while the
      // session takes minimum, maximum, volume. The casts cut off the fraction, so 63.9 is passed
      // on as 63.
      session->UpdateSystemSpkVolume(static_cast<int>(minimum), static_cast<int>(maximum), static_cast<int>(volume),
                                     mute);
    }
  }
}

void AudioImpl::OnSystemMicVolumeChange(double volume, double minimum, double maximum, bool mute) {
  if (!m_micNormal) {
    m_logger->Warn("audio mic error, ignore onSystemMicVolumeChange event.");
    return;
  }
  // The audio state follows the system volume for real recorders only. The microphone test gets no
  // update here but still leads to the volume signal below.
  if (m_recNum > 0 && m_spAudioState) {
    m_spAudioState->UpdateSystemMicVolume(mute, static_cast<float>(minimum), static_cast<float>(maximum),
                                          static_cast<float>(volume));
  }
  if (m_recNum < 1 && !m_micTestRecording) return;
  std::weak_ptr<AudioImpl> weak = weak_from_this();
  // The volume is read when the posted task runs, so listeners get the value of that moment and
  // not the one this event carried. The weak pointer makes the task do nothing if the module has
  // gone by then.
  Fiber::Async([weak] {
    if (auto self = weak.lock()) self->m_signals.onMicDeviceVolume(self->GetMicDeviceVolume());
  }, Fiber::GetLogicExecutor(), "audio.onMicDeviceVolume");
}

// Engine event handlers, on the engine's event thread. The session table is
// read under m_sessionMutex, the sessions lock themselves, and the CTI and
// speaker tables are kept under m_speakerMutex.

void AudioImpl::OnDecodedFrame(int talkId, const int16_t* samples, int channels, int sampleRate) {
  if (m_spAudioState) m_spAudioState->PutDecodedFrame(talkId, samples, channels, sampleRate);
}

void AudioImpl::OnEngineAgcDb(int, int level) {
  if (m_spAudioState) m_spAudioState->AgcFeedback(level);
}

namespace {

// Only for log lines: 3 and 7 give "3,7", and an empty list gives an empty text.
std::string JoinIds(const std::vector<int>& ids) {
  std::string text;
  for (const int id : ids) {
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return text;
}

}  // namespace

// The talk's session, or null after a debug or warning line when it has none.
AudioImpl::SessionPtr AudioImpl::EventSession(int talkId, const char* event, bool warn) {
  // Engine events come on their own thread and can arrive after the talk's session has been
  // removed, so the exception from GetSession is an expected case and becomes a null that the
  // callers test.
  try {
    return GetSession(talkId);
  } catch (const MarlException& e) {
    if (warn) {
      m_logger->Warn("{} get session failed [{}], code = [{}], err = [{}]", event, talkId, e.Code(), e.what());
    } else {
      m_logger->Debug("{} get session failed [{}], code = [{}], err = [{}]", event, talkId, e.Code(), e.what());
    }
    return nullptr;
  }
}

// Turns the engine's list of active speakers into user ids, picks the incentive speaker from it,
// then stores and signals the list. The order of the ids is kept throughout, because the choice of
// the incentive speaker depends on it.
void AudioImpl::OnEngineSpeakerIds(int talkId, const std::vector<int>& ids) {
  const auto session = EventSession(talkId, "onSpeakerIds", false);
  if (!session) return;
  m_logger->Debug("audio speakers_1 = [{}]", JoinIds(ids));
  std::vector<int> speakers;
  // With an independent main share the engine's ids are stream ids and have to be mapped to users.
  // A stream the session does not know gives -1 and is left out.
  if (m_independentMainShare) {
    for (const int id : ids) {
      const int user = session->GetUserIdByStreamId(id);
      if (user != -1) speakers.push_back(user);
    }
  } else {
    speakers = ids;
  }
  m_logger->Debug("audio speakers_2 = [{}]", JoinIds(speakers));
  // Drops adjacent repeats only and keeps the order: 5, 5, 7 becomes 5, 7. Such repeats arise when
  // two neighbouring streams belong to one user.
  speakers.erase(std::unique(speakers.begin(), speakers.end()), speakers.end());
  for (auto& entry : speakers) {
    entry = GetRemoteUserId(entry);
    // The first speaker the session does not skip becomes the incentive id, after the CTI phone
    // mapping. If the list is empty or all of them are skipped, the session keeps the id it had
    // and no signal is sent.
    if (session->IsIncentiveSkipped(entry)) continue;
    const int incentive = GetCtiPhoneUserId(talkId, entry);
    session->SetIncentiveId(incentive);
    m_signals.onIncentiveId(talkId, incentive);
    break;
  }
  // The CTI phone mapping is applied to a copy: the session and the listeners get the mapped ids,
  // while RecordSpeakerActive needs the unmapped ones in speakers.
  std::vector<int> reported = speakers;
  for (auto& entry : reported) entry = GetCtiPhoneUserId(talkId, entry);
  session->SetSpeakerIds(reported);
  m_signals.onSpeakerIds(talkId, reported);
  for (const int entry : speakers) RecordSpeakerActive(entry);
}

// The engine is heeded only when it clears the id with -1. Other values are ignored, since
// OnEngineSpeakerIds makes the choice from the speaker list.
void AudioImpl::OnEngineIncentiveId(int talkId, int id) {
  const auto session = EventSession(talkId, "onIncentiveId", false);
  if (!session || id != -1) return;
  session->SetIncentiveId(-1);
  session->onIncentiveId(talkId, -1);
}

// One report per mute: the flag is tested and cleared in one step.
void AudioImpl::OnEngineMuteDetection(int) {
  if (m_muteCopy.exchange(false)) m_signals.onMuteDetection();
}

void AudioImpl::OnEngineSwitchToRns(int talkId) {
  // The audio state serves only the log line here; the switch itself is made on the session and
  // happens without it too.
  if (m_spAudioState) {
    m_logger->Info("prepare switch to rns, current mic frame size = [{}]", m_spAudioState->GetMicFrameSize());
  }
  if (const auto session = EventSession(talkId, "onSwitchToRns", true)) session->SetNoiseBlock(2);
}

// Frame handlers (audio state threads).

std::optional<std::vector<int16_t>> AudioImpl::CopyFrame(int channels, int sampleRate, const int16_t* samples) {
  // Refused frames are logged once and not again, since frames come in continuously and a wrong
  // format would otherwise fill the log.
  if (!samples || !ValidAudioFormat(channels, sampleRate)) {
    if (!m_badFrameLogged.exchange(true)) {
      m_logger->Warn("audio frame of {} channels at {} Hz dropped", channels, sampleRate);
    }
    return std::nullopt;
  }
  // The count is 10 ms of samples over all channels: 48000 Hz with 2 channels gives 480 * 2 = 960.
  // The emitter's buffer must hold at least that many. The cap at kMaxFrameSamples bounds the copy
  // whatever the format says.
  const int count = std::min(sampleRate / 100 * channels, kMaxFrameSamples);
  return std::vector<int16_t>(samples, samples + count);
}

void AudioImpl::OnRecordData(int channels, int sampleRate, const int16_t* samples) {
  if (auto frame = CopyFrame(channels, sampleRate, samples)) m_dataSignals.onMicData(channels, sampleRate, *frame);
}

void AudioImpl::OnRtspSendData(const marl::audio::RtspAudioInfo& info, marl::audio::NetStreamType type,
                               marl::audio::RtspStreamType) {
  try {
    // Errors from a listener are logged and end here, so they do not travel back into the RTSP
    // session manager that sent the data. The stream type is not passed on.
    m_dataSignals.onRtspAudioStream(info, type);
  } catch (const marl::base::exception::MarlException& e) {
    m_logger->Info("rtsp send data marl error [{}]", e.what());
  } catch (const std::exception& e) {
    m_logger->Info("rtsp send data error [{}]", e.what());
  }
}

std::vector<int> AudioImpl::RtspMixTalkIds() {
  std::vector<int> ids;
  // The flag lets the frame threads skip the mutex in the usual case that no talk mixes. The ids
  // are copied out, so the callers push their data without holding the lock.
  if (!m_rtspMixAny.load(std::memory_order_acquire)) return ids;
  std::lock_guard lock(m_rtspMixMutex);
  ids.reserve(m_rtspMixTalks.size());
  for (const auto& [talkId, streams] : m_rtspMixTalks) ids.push_back(talkId);
  return ids;
}

void AudioImpl::OnSpkData(int channels, int sampleRate, const int16_t* samples) {
  auto frame = CopyFrame(channels, sampleRate, samples);
  if (!frame) return;
  const auto talks = RtspMixTalkIds();
  if (talks.empty() || !m_spRtspSessionManager) return;
  // One record is built and pushed to each mixing talk. Playout goes out as RtspStreamMix with -1,
  // whereas OnCaptureFrame pushes the microphone as RtspStreamLocalMic with 0.
  const marl::audio::AudioFrameData record{channels, sampleRate, std::move(*frame)};
  for (int talkId : talks) m_spRtspSessionManager->PushData(talkId, -1, marl::audio::RtspStreamMix, record);
}

void AudioImpl::OnMiniTelData(int channels, int sampleRate, const int16_t* samples) {
  if (auto frame = CopyFrame(channels, sampleRate, samples)) m_dataSignals.onMiniTelData(channels, sampleRate, *frame);
}

void AudioImpl::OnCaptureFrame(int channels, int sampleRate, const int16_t* samples, int bytes) {
  const auto sessions = Sessions();
  for (const auto& [talkId, session] : *sessions) {
    if (!session) continue;
    session->PutMicFrame(channels, sampleRate, samples, bytes);
    // With engine type 0 only the first session gets the frame; with another type each of them
    // does. The test stands after the null check, so an empty entry does not use up the turn.
    if (m_engineType == 0) break;
  }
  // The sessions read the emitter's buffer directly; the copy below is needed only for RTSP and is
  // made only if some talk mixes.
  const auto talks = RtspMixTalkIds();
  if (talks.empty() || !m_spRtspSessionManager) return;
  auto frame = CopyFrame(channels, sampleRate, samples);
  if (!frame) return;
  const marl::audio::AudioFrameData record{channels, sampleRate, std::move(*frame)};
  for (int talkId : talks) m_spRtspSessionManager->PushData(talkId, 0, marl::audio::RtspStreamLocalMic, record);
}

void AudioImpl::OnGetSpkData(int channels, int sampleRate, std::vector<marl::audio::AudioFrameData>& frames) {
  // Taken once, so the test for an empty table further down concerns the same table that the loop
  // has walked.
  const auto sessions = Sessions();
  for (const auto& [talkId, session] : *sessions) {
    if (!session) continue;
    session->GetSpkData(channels, sampleRate, frames);
    if (m_engineType == 0) break;
  }
  // Read once, so both halves of the test see the same type even if a profile change comes in
  // meanwhile. Type 1 adds the global session's sound to that of the talks, while type 0 asks the
  // global session only when there is no talk at all.
  const int engine = m_engineType;
  if (engine == 1 || (engine == 0 && sessions->empty())) m_spGlobalSession->GetPlayoutData(channels, sampleRate, frames);
}

// Follows the same routing as OnCaptureFrame, so under engine type 0 the session that gets the
// microphone frames also gets the played frames, as long as the table does not change.
void AudioImpl::OnPlayoutFrame(int channels, int sampleRate, const int16_t* samples, int bytes) {
  const auto sessions = Sessions();
  for (const auto& [talkId, session] : *sessions) {
    if (!session) continue;
    session->PutPlayoutFrame(channels, sampleRate, samples, bytes);
    if (m_engineType == 0) break;
  }
}

void AudioImpl::OnShareFrame(int channels, int sampleRate, const int16_t* samples, int bytes) {
  const auto sessions = Sessions();
  for (const auto& [talkId, session] : *sessions) {
    if (!session) continue;
    session->PutShareFrame(channels, sampleRate, samples, bytes);
    if (m_engineType == 0) break;
  }
  // Listeners get their own copy of the share frame. It is made only on request, which spares an
  // allocation per frame when nobody wants the data.
  if (m_notifyShareData) {
    if (auto frame = CopyFrame(channels, sampleRate, samples)) {
      m_dataSignals.onAudioShareData(channels, sampleRate, *frame);
    }
  }
}

void AudioImpl::OnShareAudioState(bool state) { SetSessionsShareAudioState(state); }

// Goes to each session whatever the engine type, unlike the frames, which stop at the first
// session under type 0.
void AudioImpl::OnMicGainStatus(int a, int b, int c, int d, const marl::audio::MicGainStatus& status) {
  for (const auto& [talkId, session] : *Sessions()) {
    if (session) session->UpdateMicGainStatus(a, b, c, d, status);
  }
}

}  // namespace marl::business::talk::media::audio
