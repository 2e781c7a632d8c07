/*
 * Keeps one list of microphones and one of speakers, decides which device of each side is selected
 * and which is really used, and passes system audio, wake-up and USB call-control events on as
 * signals. OnStart wires the event sources to handlers that mostly run on the logic executor, then
 * posts a first refresh. A refresh runs in a fixed order: rebuild the list, choose devices from
 * the remembered ids, then announce what changed through RefreshDone. The selected id may be a
 * pseudo id meaning "follow the system", while the used record names the real device behind it, so
 * the two can change separately. The USB manager, the WebRTC device and the device-management
 * module may each be absent, and the code that uses them tests for that.
 */
#include "marl/audio_device/device_impl.h"

#include <algorithm>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "beamora/os/room_audio_devices.h"
#include "marl/audio_device/system_audio_impl.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/sleep_wakeup.h"
#include "marl/base/profile/profile.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"
#include "marl/devman/devman.h"
#include "marl/sm_audit/sm_audit.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace marl::business::talk::media::audio_device {

namespace {

using base::module::ModuleManager;
using base::threading::Fiber;
using base::threading::FiberLockGuard;
using marl::audio_device::DeviceInfo;
using marl::audio_device::Reason;

// Profile keys under which the user's explicit choices are kept, so that OnStart can restore them.
// Automatic fallbacks are not written here.
constexpr char kLastUsedMicKey[] = "device.last_used_mic.id";
constexpr char kLastUsedSpkKey[] = "device.last_used_spk.id";

// Asked by both OnDumpCollect and OnDumpCleanup, so the types that cause an export are the same
// ones that cause the folder to be removed.
bool FeedbackTypeTakesHidLog(int32_t type) {
  return type == marl::feedback::FeedbackTypeAudio || type == marl::feedback::FeedbackTypeOther ||
         type == marl::feedback::FeedbackTypeInnerFeedback;
}

// Only the name and id cross the interface; the last two fields are filled with an empty string
// and zero. Order is kept, so a non-empty list still starts with the pseudo device.
std::vector<DeviceInfo> ToDeviceInfos(const std::vector<LocalDeviceInfo>& devices) {
  std::vector<DeviceInfo> infos;
  infos.reserve(devices.size());
  for (const auto& device : devices) infos.push_back(DeviceInfo{device.name, device.deviceId, "", 0});
  return infos;
}

// The result is filled by position, so the order of these values must match the fields of the
// target struct.
marl::devman::UsbInfo ToDevmanUsb(const marl::audio_device::UsbInfo& info) {
  return {info.usbClientId, info.clientModel, info.clientVersion, info.mac, info.sn};
}

}  // namespace

// One side's state and texts, so that the rules are written once.
struct DeviceImpl::Side {
  // True for the speaker side, false for the microphone side.
  bool speaker;
  // Id of the pseudo entry that stands for "whatever the system uses". It sits at index 0 of a
  // non-empty list, so real devices start at index 1.
  const char* pseudoId;
  const char* pseudoName;
  const char* kind;  // "mic" / "spk" in the log texts
  // The members below are references into the DeviceImpl, so writing through a Side changes the
  // object itself. A Side must not outlive the object it came from.
  std::string& lastUsedId;
  // The id that was chosen. It may be the pseudo id, or empty when the side has no device to
  // offer.
  std::string& selectId;
  // The real device behind the selection. When the pseudo id is selected, this holds the record
  // that GetSystemUsedInfo resolved.
  LocalDeviceInfo& used;
  std::vector<LocalDeviceInfo>& devices;
  // The same records as in devices, keyed by deviceId. It is empty when the side has no devices,
  // and callers use that as the test for "nothing to select".
  std::map<std::string, LocalDeviceInfo>& map;
};

// Binds the fields of one side by position, so both initialisers must follow the order of the
// struct. A swapped pair of the same type would still compile and mix up, for example, the last
// used and the selected id.
DeviceImpl::Side DeviceImpl::SideOf(bool speaker) {
  if (speaker) {
    return {true,          kSpeakerPseudoId,     kSpeakerPseudoName, "spk",          m_lastUsedSpkId,
            m_selectSpkId, m_currentUsedSpkInfo, m_spkDevices,       m_spkDeviceMap};
  }
  return {false,         kMicrophonePseudoId,  kMicrophonePseudoName, "mic",          m_lastUsedMicId,
          m_selectMicId, m_currentUsedMicInfo, m_micDevices,          m_micDeviceMap};
}

DeviceImpl::DeviceImpl()
    : DeviceImpl(CreateUsbSdkManager, [] { return std::make_shared<SystemAudioImpl>(); }) {}

// The makers let a caller supply other implementations. The USB manager stays null when the
// profile turns it off or the maker is empty, and its users test for that. The system audio object
// is used without a test, so its maker must return a real one.
DeviceImpl::DeviceImpl(ManagerMaker makeManager, SystemAudioMaker makeSystemAudio)
    : logger(base::log::LogManager::GetCommonLogger("marl.audio.device")) {
  base::profile::ProfileGet("audio.device.usbsdk_support", m_usbSdkSupport);
  if (m_usbSdkSupport && makeManager) m_hidManager = makeManager();
  m_systemAudio = makeSystemAudio();
  m_webRtcDevice = ModuleManager::GetInstance()->Get<webrtcdevice::WebRtcDevice>(true);
}

DeviceImpl::~DeviceImpl() = default;

void DeviceImpl::OnStart() {
  // Device management is optional: if the module can't be obtained, m_devman is left null,
  // Registered() answers false and the USB reports are skipped.
  try {
    m_devman = ModuleManager::GetInstance()->Get<marl::devman::Devman>(true);
  } catch (...) {
    m_devman.reset();
  }
  // This needs the object to be owned by a shared_ptr already. Otherwise the weak pointer is empty
  // and the handlers below would silently do nothing.
  std::weak_ptr<DeviceImpl> weak = weak_from_this();
  m_systemAudio->SetWebRtcDevice(m_webRtcDevice);
  if (m_hidManager) {
    logger->Info("DeviceImpl m_hidManager->OnStart() ");
    m_hidManager->OnStart();
  }
  logger->Info("DeviceImpl  m_systemAudio->OnStart()");
  m_systemAudio->OnStart();

  const auto logic = Fiber::GetLogicExecutorNoexcept();
  // Each handler runs only while the module exists.
  auto with = [weak](auto body) {
    // The locked pointer keeps the object alive for the length of one call. Capturing a shared_ptr
    // instead would let handlers stored in sources owned by this object keep that object alive for
    // good.
    return [weak, body](const auto&... args) {
      if (auto self = weak.lock()) body(*self, args...);
    };
  };
  auto& connections = m_connections;
  connections.emplace_back(m_systemAudio->onAudioDeviceChanged.Connect(
      with([](DeviceImpl& self, DeviceEventDetail detail, const std::string& id) { self.OnDeviceChanged(detail, id); }),
      logic, "device.audio.connect"));
  connections.emplace_back(m_systemAudio->onSystemUsedSpkChanged.Connect(
      with([](DeviceImpl& self, const std::string& id) { self.m_signals.onSystemDefaultSpeakerChanged(id); }), logic,
      "device.onSystemUsedSpkChanged"));
  connections.emplace_back(m_systemAudio->onSpkVolumeChanged.Connect(
      with([](DeviceImpl& self, double volume, double min, double max, bool mute) {
        self.m_signals.onSystemSpkVolumeChange(volume, min, max, mute);
      }),
      logic, "device.audio.spk_volume_changed"));
  connections.emplace_back(m_systemAudio->onMicVolumeChanged.Connect(
      with([](DeviceImpl& self, double volume, double min, double max, bool mute) {
        self.m_signals.onSystemMicVolumeChange(volume, min, max, mute);
      }),
      logic, "device.audio.mic_volume_changed"));
  connections.emplace_back(base::platform::PlatformSleepWakeupEvent().Connect(
      with([](DeviceImpl& self, bool sleeping) {
        // Only waking up matters. Listeners are told to restart their devices first, then the HID
        // connection is set up again.
        if (sleeping) return;
        self.m_signals.onRestartDevice();
        if (self.m_hidManager) self.m_hidManager->ReconnectHid();
      }),
      logic, "device.system.sleep"));
  if (m_hidManager) {
    connections.emplace_back(m_hidManager->onUsbConnect.Connect(
        with([](DeviceImpl& self, const marl::audio_device::UsbInfo& info) {
          self.logger->Info("Corvane usb connect: {}", info.usbClientId);
          self.m_signals.onCorvaneUsbConnect(info);
        }),
        logic, "device.onCorvaneUsbConnect"));
    connections.emplace_back(m_hidManager->onUsbDisconnect.Connect(
        with([](DeviceImpl& self, const std::string& id) {
          self.logger->Info("Corvane usb disconnect: {}", id);
          self.m_signals.onCorvaneUsbDisconnect(id);
        }),
        logic, "device.onCorvaneUsbDisconnect"));
    connections.emplace_back(m_hidManager->onHidEvent.Connect(
        with([](DeviceImpl& self, int talkId, HidEvent event) { self.OnHidEvent(talkId, event); }), logic,
        "device.hidEvent"));
    // The two synchronous signals run on the manager's thread, while the
    // logic executor may replace the used records: they only post.
    connections.emplace_back(m_hidManager->onAecSupport->Connect([weak, logic](bool enable) {
      Fiber::Async(
          [weak, enable] {
            if (auto self = weak.lock()) self->OnAecRefresh(enable);
          },
          logic, "device.OnAecRefresh");
    }));
    connections.emplace_back(m_hidManager->onLogExportResult.Connect(
        with([](DeviceImpl& self, bool result) { self.OnHidLogExportResult(result); }), logic,
        "device.onNotiyfLogExportResult"));
    connections.emplace_back(m_hidManager->onAnsSupport->Connect([weak, logic](bool support) {
      Fiber::Async(
          [weak, support] {
            if (auto self = weak.lock()) self->OnBypassRefresh(support);
          },
          logic, "device.OnBypassRefresh");
    }));
  }
  // Refresh requests from the WebRTC device go through RefreshMicrophones and RefreshSpeakers,
  // which announce the used device again even if it stayed the same.
  if (m_webRtcDevice) {
    connections.emplace_back(m_webRtcDevice->onAudioRefreshAndRestart.Connect(with([](DeviceImpl& self) {
                                                                                 self.RefreshMicrophones();
                                                                                 self.RefreshSpeakers();
                                                                               }),
                                                                               logic, "device.onAudioRefreshAndRestart"));
    connections.emplace_back(m_webRtcDevice->onAudioCaptureRefreshAndRestart.Connect(
        with([](DeviceImpl& self) { self.RefreshMicrophones(); }), logic, "device.onAudioCaptureRefreshAndRestart"));
    connections.emplace_back(m_webRtcDevice->onAudioPlayRefreshAndRestart.Connect(
        with([](DeviceImpl& self) { self.RefreshSpeakers(); }), logic, "device.onAudioPlayRefreshAndRestart"));
  }
  // Plug and unplug uploads are skipped while unregistered. Sending the whole list once
  // registration succeeds makes up for devices that were connected before that.
  if (m_devman) {
    connections.emplace_back(m_devman->GetSignals().onRegisterStateChanged.Connect(
        with([](DeviceImpl& self, marl::devman::RegisterState state) {
          if (state == marl::devman::RegisterStateRegistered) self.ReportAllUsb();
        }),
        logic, "device.onRegisterStateChanged"));
  }
  // The module also listens to its own signals. The manager's connect event is raised again as
  // onCorvaneUsbConnect above, and the uploads hang on that signal, so they also run if it is
  // raised from elsewhere.
  auto& own = GetSignals();
  connections.emplace_back(own.onCorvaneUsbRefresh.Connect(with([](DeviceImpl& self) {
                                                             if (self.Registered()) self.ReportAllUsb();
                                                           }),
                                                           logic, "device.onCorvaneUsbConnect"));
  connections.emplace_back(own.onCorvaneUsbConnect.Connect(
      with([](DeviceImpl& self, const marl::audio_device::UsbInfo&) {
        if (self.Registered()) self.ReportAllUsb();
      }),
      logic, "device.onCorvaneUsbConnect"));
  // A second handler on the same signal: one connect uploads the full list through the handler
  // above and the single plugged device through this one.
  connections.emplace_back(own.onCorvaneUsbConnect.Connect(
      with([](DeviceImpl& self, const marl::audio_device::UsbInfo& info) {
        if (self.Registered()) self.m_devman->UploadPlugUsbsInfo(ToDevmanUsb(info));
      }),
      logic, "device.onCorvaneUsbConnect"));
  connections.emplace_back(own.onCorvaneUsbDisconnect.Connect(
      with([](DeviceImpl& self, const std::string& id) {
        if (self.Registered()) self.m_devman->UploadUnplugUsbsInfo(id);
      }),
      logic, "device.onCorvaneUsbDisconnect"));

  bool dataDump = false;
  base::profile::ProfileGet("audio.data_dump.support", dataDump);
  if (dataDump) {
    try {
      auto feedback = ModuleManager::GetInstance()->Get<marl::feedback::Feedback>(true);
      auto& signals = feedback->GetSignals();
      // This handler returns the log folder to whoever raised the signal, and it is connected
      // without an executor, unlike the cleanup handler. If the object is gone, the answer is an
      // empty string.
      connections.emplace_back(signals.onDumpCollect.Connect([weak](const marl::feedback::Info2& info) {
        auto self = weak.lock();
        return self ? self->OnDumpCollect(info) : std::string();
      }));
      connections.emplace_back(signals.onDumpCleanup.Connect(
          with([](DeviceImpl& self, const marl::feedback::Info2& info) { self.OnDumpCleanup(info); }), logic,
          "device.onDumpCleanup"));
    } catch (...) {
    }
  }

  m_lastUsedMicId.clear();
  m_lastUsedSpkId.clear();
  base::profile::ProfileGet(kLastUsedMicKey, m_lastUsedMicId);
  base::profile::ProfileGet(kLastUsedSpkKey, m_lastUsedSpkId);
  // With nothing remembered, the pseudo id is taken, so a first start follows the system device.
  // An empty id would match no entry and send RefreshDeviceSelect into its fallback search
  // instead.
  if (m_lastUsedMicId.empty()) m_lastUsedMicId = kMicrophonePseudoId;
  if (m_lastUsedSpkId.empty()) m_lastUsedSpkId = kSpeakerPseudoId;
  logger->Info("Last used deviced get: mic = [{}], spk = [{}]", m_lastUsedMicId, m_lastUsedSpkId);

  // The first refresh is posted to the logic executor, where the signal handlers also run, so
  // OnStart returns without waiting for it.
  Fiber::Async(
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The filter must be loaded before the lists are built, because RefreshSide reads it. A
        // malformed value throws in the parser; it is logged here and the refresh still goes
        // ahead.
        try {
          self->LoadFilterList();
        } catch (const std::exception& e) {
          self->logger->Warn("device.filter_list ignored: {}", e.what());
        }
        // Both lists must be filled before the selection, since choosing one side may look for the
        // partner device on the other.
        self->RefreshMicDeviceInfo();
        self->RefreshSpkDeviceInfo();
        self->RefreshDone(self->RefreshDeviceSelect());
      },
      logic, "device.RefreshDeviceForInit");
  logger->Info("DeviceImpl OnStart() finish ");
}

// Drops the connections before stopping their sources, so that events raised during the shutdown
// no longer lead to handlers here.
void DeviceImpl::OnStop() {
  m_connections.clear();
  if (m_hidManager) m_hidManager->StopHid();
  m_systemAudio->OnStop();
}

// ---- Interface operations

std::vector<DeviceInfo> DeviceImpl::GetMicrophones() {
  logger->Info("Device::GetMicrophones");
  return ToDeviceInfos(m_micDevices);
}

std::vector<DeviceInfo> DeviceImpl::GetSpeakers() {
  logger->Info("Device::GetSpeakers");
  return ToDeviceInfos(m_spkDevices);
}

// Rejects every call with kNotSupport: the lists are built from what the system reports, in
// RefreshSide.
void DeviceImpl::SetMicrophones(const std::vector<DeviceInfo>&) {
  throw base::exception::MarlException("function not support", base::result::kNotSupport);
}

void DeviceImpl::SetSpeakers(const std::vector<DeviceInfo>&) {
  throw base::exception::MarlException("function not support", base::result::kNotSupport);
}

// Returns the selected id, which can be the pseudo id. GetCurrentActualUsedMicrophone gives the
// real device.
std::string DeviceImpl::GetCurrentUsedMicrophone() {
  logger->Info("Get select mic, deviceId = [{}], actual deviceName = [{}]", m_selectMicId, m_currentUsedMicInfo.name);
  return m_selectMicId;
}

std::string DeviceImpl::GetCurrentUsedSpeaker() {
  logger->Info("Get select spk, deviceId = [{}], actual deviceName = [{}]", m_selectSpkId, m_currentUsedSpkInfo.name);
  return m_selectSpkId;
}

DeviceInfo DeviceImpl::GetSystemUsedMic() {
  const auto info = GetSystemUsedMicInfo();
  return DeviceInfo{info.name, info.deviceId, "", 0};
}

DeviceInfo DeviceImpl::GetSystemUsedSpk() {
  const auto info = GetSystemUsedSpkInfo();
  return DeviceInfo{info.name, info.deviceId, "", 0};
}

void DeviceImpl::SetCurrentUsedMicrophone(const std::string& deviceId) {
  logger->Info("SetCurrentUsedMicrophone, deviceId: [{}]", deviceId);
  // Selecting the selected id again neither writes the profile nor raises a signal.
  if (deviceId == m_selectMicId) {
    logger->Warn("Ignore mic set, current used id:{}", m_selectMicId);
    return;
  }
  // The choice is remembered before it is applied. If the device isn't present,
  // SetMicrophoneDevice logs a warning and changes nothing, but a later refresh selects the device
  // once it appears in the list.
  base::profile::ProfileSet(kLastUsedMicKey, deviceId);
  m_lastUsedMicId = deviceId;
  SetMicrophoneDevice(deviceId);
}

void DeviceImpl::SetCurrentUsedSpeaker(const std::string& deviceId) {
  logger->Info("Device::SetCurrentUsedSpeaker, deviceId: [{}]", deviceId);
  if (deviceId == m_selectSpkId) {
    logger->Warn("Ignore spk set, current used id:{}", m_selectSpkId);
    return;
  }
  base::profile::ProfileSet(kLastUsedSpkKey, deviceId);
  m_lastUsedSpkId = deviceId;
  SetSpeakerDevice(deviceId);
}

DeviceInfo DeviceImpl::GetMatchedMicrophone(const std::string& speakerId) {
  logger->Info("Get matched mic, spk deviceId = [{}]", speakerId);
  return GetMatched(false, speakerId);
}

DeviceInfo DeviceImpl::GetMatchedSpeaker(const std::string& microphoneId) {
  logger->Info("Get matched spk, mic deviceId = [{}]", microphoneId);
  return GetMatched(true, microphoneId);
}

// Finds the partner of a device on the other side. The record of otherId is looked up in the other
// side's map, and its relatedDeviceUID is compared with the uid of this side's entries. For
// example, a microphone whose relatedDeviceUID is "u7" leads to the speaker whose uid is "u7". An
// unknown id, a missing relation or an absent partner ends in the kDeviceMatchedFailed exception,
// so callers never get an empty result.
DeviceInfo DeviceImpl::GetMatched(bool speaker, const std::string& otherId) {
  const auto& others = speaker ? m_micDeviceMap : m_spkDeviceMap;
  DeviceInfo result;
  auto found = others.find(otherId);
  if (found != others.end() && !found->second.relatedDeviceUID.empty()) {
    const auto record = FindMatched(speaker, found->second.relatedDeviceUID);
    result.friendlyName = record.name;
    result.deviceId = record.deviceId;
  }
  if (result.deviceId.empty()) {
    logger->Info("Device matched failed");
    throw base::exception::MarlException("Device matched failed", kDeviceMatchedFailed);
  }
  return result;
}

// Without a WebRTC device the three built-in effects count as unavailable, and the Enable calls
// below do nothing.
bool DeviceImpl::IsBuiltInAecAvailable() { return m_webRtcDevice && m_webRtcDevice->BuiltInAecIsAvailable(); }
bool DeviceImpl::IsBuiltInAgcAvailable() { return m_webRtcDevice && m_webRtcDevice->BuiltInAgcIsAvailable(); }
bool DeviceImpl::IsBuiltInAnsAvailable() { return m_webRtcDevice && m_webRtcDevice->BuiltInAnsIsAvailable(); }

void DeviceImpl::EnableBuiltInAec(bool enable) {
  if (m_webRtcDevice) m_webRtcDevice->EnableBuiltInAec(enable);
}
void DeviceImpl::EnableBuiltInAgc(bool enable) {
  if (m_webRtcDevice) m_webRtcDevice->EnableBuiltInAgc(enable);
}
void DeviceImpl::EnableBuiltInAns(bool enable) {
  if (m_webRtcDevice) m_webRtcDevice->EnableBuiltInAns(enable);
}

// These two ask the USB manager about the connected device, not the WebRTC effects, and answer
// false when there is no manager.
bool DeviceImpl::GetEnableAec() { return m_hidManager && m_hidManager->IsHidSupportAec(); }
bool DeviceImpl::GetEnableBypass() { return m_hidManager && m_hidManager->IsHidSupportAns(); }

DeviceInfo DeviceImpl::GetCurrentActualUsedMicrophone() {
  return DeviceInfo{m_currentUsedMicInfo.name, m_currentUsedMicInfo.deviceId, "", 0};
}

DeviceInfo DeviceImpl::GetCurrentActualUsedSpeaker() {
  return DeviceInfo{m_currentUsedSpkInfo.name, m_currentUsedSpkInfo.deviceId, "", 0};
}

bool DeviceImpl::IsActualSpeakerDefault() {
  const auto system = GetSystemUsedSpkInfo();
  // The test for empty matters: with no devices on this side both ids can be empty, and they would
  // compare as equal.
  return !system.deviceId.empty() && system.deviceId == m_currentUsedSpkInfo.deviceId;
}

int DeviceImpl::GetCurrentMicSampleRate() { return m_systemAudio->GetMicSampleRate(m_currentUsedMicInfo.deviceId); }
int DeviceImpl::GetMicSampleRate(const std::string& deviceId) { return m_systemAudio->GetMicSampleRate(deviceId); }

// ---- USB call control, device log and reports

void DeviceImpl::SetRing(int talkId, const marl::audio_device::ContactInfo& contact) {
  if (m_hidManager) m_hidManager->SetHidRing(talkId, true, contact);
}

void DeviceImpl::SetOutGoingCall(int talkId, const marl::audio_device::ContactInfo& contact) {
  if (m_hidManager) m_hidManager->SetHidOutgoingCall(talkId, contact);
}

void DeviceImpl::UpdateContact(int talkId, const marl::audio_device::ContactInfo& contact) {
  if (m_hidManager) m_hidManager->UpdateHidContact(talkId, contact);
}

void DeviceImpl::SetEnterDial(int talkId) {
  if (m_hidManager) m_hidManager->SetHidEnterDial(talkId);
}

void DeviceImpl::SetRingBack(int talkId) {
  if (m_hidManager) m_hidManager->SetHidRingBack(talkId);
}

// Ringing ends whether the call starts or stops, so an answered call and a call that ended while
// ringing are both covered. The typed digits are dropped only at the end of a call, so they can't
// leak into the next number.
void DeviceImpl::SetTalking(int talkId, bool talking) {
  logger->Info("SetTalking talkId: [{}], isTalking [{}]", talkId, talking);
  if (!m_hidManager) return;
  m_hidManager->SetHidRing(talkId, false, marl::audio_device::ContactInfo{});
  m_hidManager->SetHidTalking(talkId, talking);
  if (!talking) m_hidManager->ClearHidDialDigits();
}

void DeviceImpl::SetMuteLight(int talkId, bool mute) {
  logger->Info("SetMuteLight  talkId: [{}],  [{}]", talkId, mute);
  if (m_hidManager) m_hidManager->SetHidMute(talkId, mute);
}

void DeviceImpl::SetHold(int talkId, bool hold, const marl::audio_device::ContactInfo& contact) {
  if (m_hidManager) m_hidManager->SetHidHold(talkId, hold, contact);
}

bool DeviceImpl::IsMute() { return m_hidManager && m_hidManager->IsHidMute(); }
bool DeviceImpl::IsSupportMultiCall() { return m_hidManager && m_hidManager->IsHidSupportMultiCall(); }

std::vector<marl::audio_device::UsbInfo> DeviceImpl::GetAllCorvaneUsb() {
  if (!m_hidManager) return {};
  return m_hidManager->GetAllCorvaneDevices();
}

base::filesystem::Path DeviceImpl::HidLogFolder() { return base::filesystem::GetAppWorkPath().Append("log/hid"); }

// Writes the device log into HidLogFolder and waits for the result. It returns false when there is
// no manager or when the export fails.
bool DeviceImpl::ExportHidLog() {
  if (!m_hidManager) return false;
  // Held through the await below, so CleanHidLog can't remove the folder while the worker is still
  // writing into it.
  FiberLockGuard<> lock(m_hidLogMutex);
  m_hidLogPath = HidLogFolder();
  // The folder is missing on the first export and again after each successful CleanHidLog.
  if (!m_hidLogPath.Exists()) m_hidLogPath.MakeDirectory();
  std::weak_ptr<DeviceImpl> weak = weak_from_this();
  const std::string folder = m_hidLogPath.GetUtf8String();
  // The export runs on the worker executor, and the calling fiber waits for it. The folder is
  // passed as a copy, so the worker doesn't touch m_hidLogPath.
  return Fiber::Await(
      [weak, folder] {
        auto self = weak.lock();
        return self && self->m_hidManager && self->m_hidManager->ExportDevLog(folder);
      },
      Fiber::GetWorkerExecutor(), "device.export_hid");
}

void DeviceImpl::CleanHidLog() {
  FiberLockGuard<> lock(m_hidLogMutex);
  // An empty path means that ExportHidLog has not set one yet, so there is nothing of ours to
  // delete.
  if (m_hidLogPath.IsEmpty()) return;
  if (!m_hidLogPath.RemoveDir()) logger->Warn("Hid log clear failed");
}

std::string DeviceImpl::OnDumpCollect(const marl::feedback::Info2& info) {
  // An empty string tells the raiser that there is no log to collect, either because the feedback
  // type doesn't take one or because the export failed.
  if (!FeedbackTypeTakesHidLog(info.type) || !ExportHidLog()) return {};
  logger->Info("FeedbackSession::hid export");
  // ExportHidLog has released the mutex by now, so taking it here is not a nested lock. It guards
  // the read of the path.
  FiberLockGuard<> lock(m_hidLogMutex);
  return m_hidLogPath.GetUtf8String();
}

void DeviceImpl::OnDumpCleanup(const marl::feedback::Info2& info) {
  if (!FeedbackTypeTakesHidLog(info.type)) return;
  logger->Info("FeedbackSession::hid clean");
  CleanHidLog();
}

bool DeviceImpl::Registered() { return m_devman && m_devman->GetRegisterState() == marl::devman::RegisterStateRegistered; }

// Doesn't test the registration itself; the handlers in OnStart do so before calling. Without a
// USB manager an empty list is uploaded.
void DeviceImpl::ReportAllUsb() {
  if (!m_devman) return;
  std::vector<marl::devman::UsbInfo> infos;
  for (const auto& info : GetAllCorvaneUsb()) infos.push_back(ToDevmanUsb(info));
  m_devman->UploadAllUsbsInfo(infos);
}

// ---- Lists

bool DeviceImpl::RefreshMicDeviceInfo() { return RefreshSide(false); }
bool DeviceImpl::RefreshSpkDeviceInfo() { return RefreshSide(true); }

// Rebuilds the list and map of one side and returns whether the set of device ids changed. It
// raises no signals and doesn't choose a device: callers announce the list and then run
// RefreshDeviceSelect.
bool DeviceImpl::RefreshSide(bool speaker) {
  Side side = SideOf(speaker);
  const auto system = speaker ? m_systemAudio->GetPlayoutDeviceList() : m_systemAudio->GetRecordDeviceList();
  bool changed = false;
  {
    FiberLockGuard<> lock(m_refreshMutex);
    logger->Info(speaker ? "Device::RefreshSpkDeviceInfo" : "Device::RefreshMicDeviceInfo");
    side.map.clear();
    // Copied before the list is replaced, because IsDeviceListChanged needs the old ids at the
    // end.
    const std::vector<LocalDeviceInfo> old = side.devices;
    LocalDeviceInfo pseudo;
    pseudo.deviceId = side.pseudoId;
    pseudo.name = side.pseudoName;
    // The pseudo entry must come first: GetSystemUsedInfo takes index 1 as the first real device,
    // and the size test below relies on the pseudo entry being counted.
    std::vector<LocalDeviceInfo> fresh{pseudo};
    side.map.emplace(pseudo.deviceId, pseudo);
    for (const auto& device : system) {
      // The sharing device is skipped by id or by name, so it is neither listed nor selectable.
      if (device.deviceId == kSharingDeviceName || device.friendlyName == kSharingDeviceName) continue;
      LocalDeviceInfo record;
      record.deviceId = device.deviceId;
      record.name = device.friendlyName;
      fresh.push_back(std::move(record));
    }
    side.devices = std::move(fresh);
    // The records so far carry only an id and a name. This call gets both lists and has to come
    // before the filters and the matching, which read uid and type.
    m_systemAudio->RefreshAudioDeviceSystemProfile(m_micDevices, m_spkDevices);
    // The room's devices of BYOD (known by their server names) are the room's,
    // never ours: their coming and going leaves the lists as they were.
    std::erase_if(side.devices,
                  [](const LocalDeviceInfo& device) { return beamora::os::IsRoomAudioDevice(device.uid); });
    // Only the pseudo entry is left, so there is no real device to follow. Emptying both
    // containers makes the tests on side.map fail, and the pseudo id can't be selected either.
    if (side.devices.size() == 1) {
      side.map.clear();
      side.devices.clear();
    }
    // Both conditions must hold: a device whose name is on the filter list stays if its type isn't
    // Virtual.
    std::erase_if(side.devices, [this](const LocalDeviceInfo& device) {
      return device.type == static_cast<int>(AudioDeviceType::Virtual) &&
             std::find(m_filterList.begin(), m_filterList.end(), device.name) != m_filterList.end();
    });
    changed = IsDeviceListChanged(old, side.devices);
  }
  for (const auto& entry : side.devices) {
    side.map[entry.deviceId] = entry;
    logger->Info(fmt::runtime(speaker ? "Refresh spk uid: {}, deviceId: {}, name: {}, type: {}"
                                      : "Refresh mic uid: {}, deviceId: {}, name: {}, type: {}"),
                 entry.uid, entry.deviceId, entry.name, entry.type);
    // The same device may come back with a new name, type or serial number, so the used record is
    // replaced although its id is equal. If the used device has gone, nothing matches here and the
    // old record stays until a selection step replaces it.
    if (side.used.deviceId == entry.deviceId) {
      logger->Info(fmt::runtime(speaker ? "Refresh m_currentUsedSpkInfo, id: {}, name: {}, type: {} serialNumber: {} "
                                          "->id: {}, name: {}, type: {} serialNumber: {} "
                                        : "Refresh currentUsedMicInfo, id: {}, name: {}, type: {} serialNumber: {} "
                                          "->id: {}, name: {}, type: {} serialNumber: {} "),
                   side.used.deviceId, side.used.name, side.used.type, side.used.serialNumber, entry.deviceId,
                   entry.name, entry.type, entry.serialNumber);
      side.used = entry;
    }
  }
  return changed;
}

// Compares ids only, so a new name or another order doesn't count as a change. With equal sizes
// and distinct ids it is enough to look in one direction: old {A, B} against new {A, C} has the
// same size, but B is missing, so the result is true.
bool DeviceImpl::IsDeviceListChanged(const std::vector<LocalDeviceInfo>& oldList,
                                     const std::vector<LocalDeviceInfo>& newList) {
  if (oldList.size() != newList.size()) {
    logger->Info("new list size [{}], old list size [{}]", newList.size(), oldList.size());
    return true;
  }
  std::set<std::string> ids;
  for (const auto& device : newList) ids.insert(device.deviceId);
  for (const auto& device : oldList) {
    if (ids.count(device.deviceId) == 0) {
      logger->Info("old [{}] not find in new list", device.deviceId);
      return true;
    }
  }
  logger->Info("device list has not changed");
  return false;
}

// Reads the names of virtual devices to hide. The value is a JSON object whose "filterList" is one
// string or an array of strings, for example {"filterList": ["A", "B"]}. A missing profile entry,
// another root type, a missing key or null leaves the filter as it is.
void DeviceImpl::LoadFilterList() {
  std::string value;
  const bool found = base::profile::ProfileGet("device.filter_list", value);
  logger->Info("get device.filter_list result = [{}],value = [{}]", found, value);
  if (!found || value.empty()) return;
  // The third argument turns parse errors into exceptions, which the posted task in OnStart
  // catches. The fourth means that comments in the JSON are errors as well.
  const auto json = nlohmann::json::parse(value, nullptr, true, false);
  if (!json.is_object() || !json.contains("filterList")) return;
  const auto& names = json.at("filterList");
  if (names.is_null()) return;
  if (names.is_string()) {
    m_filterList.push_back(names.get<std::string>());
    return;
  }
  // An element that isn't a string throws here, and the names added before it stay in the filter.
  // With ["A", 5], "A" is still hidden.
  for (const auto& name : names) m_filterList.push_back(name.get<std::string>());
}

// ---- Selection

LocalDeviceInfo DeviceImpl::GetSystemUsedMicInfo() { return GetSystemUsedInfo(false); }
LocalDeviceInfo DeviceImpl::GetSystemUsedSpkInfo() { return GetSystemUsedInfo(true); }

// Resolves "follow the system" to a record of this side. In order it tries the device the system
// names, the device already in use, a built-in device and the first real device. The result has an
// empty deviceId when the side has nothing to offer, so callers must be ready for that.
LocalDeviceInfo DeviceImpl::GetSystemUsedInfo(bool speaker) {
  Side side = SideOf(speaker);
  const std::string system = speaker ? m_systemAudio->GetSystemUsedSpkId() : m_systemAudio->GetSystemUsedMicId();
  if (side.map.empty()) return {};
  // Index 0 is the pseudo entry, which must not be returned as a real device. A list with no more
  // than that entry gives an empty record.
  auto firstActual = [&side] { return side.devices.size() > 1 ? side.devices[1] : LocalDeviceInfo{}; };
  if (system.empty()) {
    logger->Info(speaker ? "System used the first actual spk device" : "System used the first actual mic device");
    return firstActual();
  }
  auto found = side.map.find(system);
  if (found != side.map.end()) {
    logger->Info(fmt::runtime(speaker ? "System used spk: [{}][{}]" : "System used mic: [{}][{}]"),
                 found->second.deviceId, found->second.name);
    return found->second;
  }
  logger->Warn(fmt::runtime(speaker ? "System used spk matched failed, spk:{}, selectId:{}"
                                    : "System used mic matched failed, mic:{}, selectId:{}"),
               system, side.selectId);
  // The system names a device that isn't in our map, for instance one that RefreshSide filtered
  // out. Staying on the device in use, if it is still present, avoids a needless switch.
  if (!side.selectId.empty()) {
    auto used = side.map.find(side.used.deviceId);
    if (used != side.map.end()) return used->second;
  }
  // The map is ordered by deviceId, so with several built-in devices the one with the lowest id
  // wins, whatever the order of the list.
  for (const auto& [id, device] : side.map) {
    if (device.type == static_cast<int>(AudioDeviceType::BuiltIn)) return device;
  }
  logger->Warn(speaker ? "System don't have internal spk" : "System don't have internal mic");
  return firstActual();
}

// Sets the selection and the used device to one record and returns {selectChanged, usedChanged}.
// If the pseudo id is selected while A is in use, a record for A gives {true, false}: the
// selection now names A, but the device isn't switched. A record with an empty id clears both. No
// signals are raised here; that is left to the caller.
std::pair<bool, bool> DeviceImpl::UpdateSelection(bool speaker, const LocalDeviceInfo& record) {
  Side side = SideOf(speaker);
  bool selectChanged = false;
  bool usedChanged = false;
  if (side.selectId != record.deviceId) {
    side.selectId = record.deviceId;
    selectChanged = true;
  }
  if (side.used.deviceId != record.deviceId) {
    side.used = record;
    usedChanged = true;
  }
  return {selectChanged, usedChanged};
}

void DeviceImpl::PostSerialNumber() {
  std::weak_ptr<DeviceImpl> weak = weak_from_this();
  // The serial number is copied when the task is posted, so a later change of the used microphone
  // can't alter what this task sends. Callers must therefore set m_currentUsedMicInfo first.
  Fiber::Async(
      [weak, serial = m_currentUsedMicInfo.serialNumber] {
        auto self = weak.lock();
        if (self && self->m_hidManager) self->m_hidManager->SetHidSerialNumber(serial);
      },
      Fiber::GetLogicExecutorNoexcept(), "device.SetUsedDeviceSn");
}

// Tells the system audio object about the new device before any listener hears of it. announcedId
// is the selected id and may be the pseudo id, while the other signals carry the real one. With
// the pseudo speaker selected and A behind it, listeners get the pseudo id from the first signal
// and A from the next two.
void DeviceImpl::RaiseUsed(bool speaker, const std::string& announcedId, Reason reason) {
  if (speaker) {
    m_systemAudio->SetCurrentUsedSpk(m_currentUsedSpkInfo.deviceId);
    m_signals.onCurrentUsedSpeakerChanged(announcedId);
    m_signals.onCurrentActualUsedSpeakerChanged(m_currentUsedSpkInfo.deviceId);
    m_signals.onSpeakerSet(m_currentUsedSpkInfo.deviceId, reason);
  } else {
    m_systemAudio->SetCurrentUsedMic(m_currentUsedMicInfo.deviceId);
    m_signals.onCurrentUsedMicrophoneChanged(announcedId);
    m_signals.onCurrentActualUsedMicrophoneChanged(m_currentUsedMicInfo.deviceId);
    m_signals.onMicrophoneSet(m_currentUsedMicInfo.deviceId, reason);
  }
}

void DeviceImpl::SetMicrophoneDevice(const std::string& deviceId) { SetSideDevice(false, deviceId); }
void DeviceImpl::SetSpeakerDevice(const std::string& deviceId) { SetSideDevice(true, deviceId); }

// Applies an explicit choice for one side. The pseudo id is resolved through GetSystemUsedInfo and
// any other id must be in the map. With an empty map the pseudo id takes the second path too,
// isn't found, and nothing changes.
void DeviceImpl::SetSideDevice(bool speaker, const std::string& deviceId) {
  Side side = SideOf(speaker);
  logger->Info(fmt::runtime(speaker ? "Set speaker device, deviceId: [{}]" : "Set microphone device, deviceId: [{}]"),
               deviceId);
  bool selectChanged = false;
  bool usedChanged = false;
  if (deviceId == side.pseudoId && !side.map.empty()) {
    if (side.selectId != deviceId) {
      // Set before GetSystemUsedInfo is called, because that method looks at whether selectId is
      // empty when the system's device isn't in the map.
      side.selectId = deviceId;
      selectChanged = true;
    }
    const auto record = GetSystemUsedInfo(speaker);
    // Going from device A to the pseudo id while the system also uses A changes only the
    // selection, so the used-device signals stay silent and the audio isn't switched.
    if (record.deviceId != side.used.deviceId) {
      side.used = record;
      if (!speaker) PostSerialNumber();
      usedChanged = true;
    }
  } else {
    auto found = side.map.find(deviceId);
    if (found == side.map.end()) {
      logger->Warn(fmt::runtime(speaker ? "Spk device set failed, deviceId: [{}]" : "Mic device set failed, deviceId: [{}]"),
                   deviceId);
      return;
    }
    logger->Info(fmt::runtime(speaker ? "Spk device matched, deviceId: [{}]" : "Mic device matched, deviceId: [{}]"),
                 deviceId);
    const LocalDeviceInfo record = found->second;
    std::tie(selectChanged, usedChanged) = UpdateSelection(speaker, record);
    if (!speaker) PostSerialNumber();
  }
  if (selectChanged) {
    logger->Info(fmt::runtime(speaker ? "Select spk changed, deviceId: [{}]" : "Select mic changed, deviceId: [{}]"),
                 deviceId);
    if (speaker) {
      m_signals.onSelectSpeakerChanged(deviceId);
    } else {
      m_signals.onSelectMicrophoneChanged(deviceId);
    }
  }
  // The used-device signals follow the selection signal, and the reason marks the switch as one
  // made by the user.
  if (usedChanged) RaiseUsed(speaker, deviceId, marl::audio_device::ReasonUserSet);
}

// Chooses devices after a list was rebuilt. Remembered ids win; a side whose remembered device is
// absent follows the other side, and if both are absent the lists are searched. The remembered ids
// are not overwritten, so if headset H is unplugged and something else takes over, H is chosen
// again when it returns. Only state changes here; the returned flags tell RefreshDone what to
// announce.
DeviceRefresh DeviceImpl::RefreshDeviceSelect() {
  logger->Info("Refresh audio device select");
  DeviceRefresh refresh;
  auto matchLastUsed = [this](bool speaker, bool& selectChanged, bool& usedChanged) {
    Side side = SideOf(speaker);
    // The remembered choice was to follow the system, so the used device is resolved afresh on
    // each refresh. This is how a change of the system default takes effect.
    if (side.lastUsedId == side.pseudoId && !side.map.empty()) {
      logger->Info(speaker ? "Last Spk device matched system used" : "Last Mic device matched system used");
      if (side.selectId != side.lastUsedId) {
        side.selectId = side.lastUsedId;
        selectChanged = true;
      }
      const auto record = GetSystemUsedInfo(speaker);
      if (record.deviceId != side.used.deviceId) {
        side.used = record;
        usedChanged = true;
      }
      return true;
    }
    auto found = side.map.find(side.lastUsedId);
    // Leaves both flags untouched, which the last branch below relies on.
    if (found == side.map.end()) return false;
    logger->Info(fmt::runtime(speaker ? "Last Spk device matched: {}" : "Last Mic device matched: {}"), side.lastUsedId);
    const LocalDeviceInfo record = found->second;
    std::tie(selectChanged, usedChanged) = UpdateSelection(speaker, record);
    return true;
  };
  const bool micMatched = matchLastUsed(false, refresh.micSelectChanged, refresh.micUsedChanged);
  const bool spkMatched = matchLastUsed(true, refresh.spkSelectChanged, refresh.spkUsedChanged);
  logger->Info("Refresh last used audio device, matched mic: {}, spk: {}", micMatched, spkMatched);
  // Both sides have been tried by now, so the used record of the side that matched is up to date
  // when the other side is chosen from it.
  if (micMatched && !spkMatched) {
    std::tie(refresh.spkSelectChanged, refresh.spkUsedChanged) = MatchSpkByUsedMic();
  } else if (spkMatched && !micMatched) {
    std::tie(refresh.micSelectChanged, refresh.micUsedChanged) = MatchMicByUsedSpk();
  } else if (!micMatched && !spkMatched) {
    // Neither call above wrote a flag, so replacing the whole result loses nothing.
    refresh = MatchWithoutLastUsed();
  }
  return refresh;
}

// Chooses a device for one side from the device used on the other, preferably its partner in the
// same hardware. A virtual device or one without a relation has no partner to look for, and the
// choice goes straight to GetPriority.
std::pair<bool, bool> DeviceImpl::MatchByOtherUsed(bool speaker) {
  const LocalDeviceInfo& other = speaker ? m_currentUsedMicInfo : m_currentUsedSpkInfo;
  logger->Info(speaker ? "Last used mic matched" : "Last used spk matched");
  if (other.type != static_cast<int>(AudioDeviceType::Virtual) && !other.relatedDeviceUID.empty()) {
    const auto candidate = FindMatched(speaker, other.relatedDeviceUID);
    if (!candidate.deviceId.empty()) {
      logger->Info("Device matched success, deviceId: {}, name: {}", candidate.deviceId, candidate.name);
      return UpdateSelection(speaker, candidate);
    }
    logger->Warn(fmt::runtime(speaker ? "Mic matched spk not found, mic type:{}" : "Spk matched mic not found, spk type:{}"),
                 other.type);
    const auto system = GetSystemUsedInfo(speaker);
    // Tested before GetPriority, which would take the first USB device in the list. With USB
    // devices U1 and U2 listed in that order and U2 in use by the system, U2 is taken here.
    if (system.type == static_cast<int>(AudioDeviceType::Usb)) return UpdateSelection(speaker, system);
    return UpdateSelection(speaker, GetPriority(speaker));
  }
  logger->Info(fmt::runtime(speaker ? "Mic matched spk failed, mic type:{}" : "Spk matched mic failed, spk type:{}"),
               other.type);
  return UpdateSelection(speaker, GetPriority(speaker));
}

// Used when neither remembered device is present. It prefers a microphone and speaker that belong
// together, in this order: the partner of the system's USB speaker, the partner of the system's
// USB microphone, any USB pair, then any Bluetooth pair. Without a pair, each side is chosen on
// its own by GetPriority.
DeviceRefresh DeviceImpl::MatchWithoutLastUsed() {
  DeviceRefresh refresh;
  logger->Info("No matched last audio device");
  logger->Debug("System spk matched refresh");
  const auto systemSpk = GetSystemUsedSpkInfo();
  if (systemSpk.type == static_cast<int>(AudioDeviceType::Usb) && !systemSpk.relatedDeviceUID.empty()) {
    const auto mic = FindMatchedMic(systemSpk.relatedDeviceUID);
    // Nothing is updated until the partner is known to exist, so a failed attempt leaves both
    // sides untouched for the next step.
    if (!mic.deviceId.empty()) {
      std::tie(refresh.spkSelectChanged, refresh.spkUsedChanged) = UpdateSpkSelection(systemSpk);
      std::tie(refresh.micSelectChanged, refresh.micUsedChanged) = UpdateMicSelection(mic);
      return refresh;
    }
  }
  logger->Debug("System mic matched refresh");
  const auto systemMic = GetSystemUsedMicInfo();
  if (systemMic.type == static_cast<int>(AudioDeviceType::Usb) && !systemMic.relatedDeviceUID.empty()) {
    const auto spk = FindMatchedSpk(systemMic.relatedDeviceUID);
    if (!spk.deviceId.empty()) {
      std::tie(refresh.spkSelectChanged, refresh.spkUsedChanged) = UpdateSpkSelection(spk);
      std::tie(refresh.micSelectChanged, refresh.micUsedChanged) = UpdateMicSelection(systemMic);
      return refresh;
    }
  }
  logger->Debug("Usb device matched refresh");
  if (SearchMatchedPair(static_cast<int>(AudioDeviceType::Usb), refresh)) {
    logger->Info("Search matched usb device success");
    return refresh;
  }
  logger->Debug("Bluetooth device matched refresh");
  if (SearchMatchedPair(static_cast<int>(AudioDeviceType::Bluetooth), refresh)) {
    logger->Info("Search matched bluetooth device success");
    return refresh;
  }
  logger->Debug("Priority device refresh");
  const auto mic = GetPriorityMic();
  const auto spk = GetPrioritySpk();
  std::tie(refresh.micSelectChanged, refresh.micUsedChanged) = UpdateMicSelection(mic);
  std::tie(refresh.spkSelectChanged, refresh.spkUsedChanged) = UpdateSpkSelection(spk);
  return refresh;
}

// Takes the first microphone of the given type, in list order, whose partner speaker is present.
// If microphones A and B relate to "u1" and "u2" and only a speaker with uid "u2" exists, A is
// passed over and B's pair is used. Only the microphone's type is tested. The flags are written
// only when the result is true.
bool DeviceImpl::SearchMatchedPair(int type, DeviceRefresh& refresh) {
  const std::vector<LocalDeviceInfo> microphones = m_micDevices;
  for (const auto& mic : microphones) {
    if (mic.type != type || mic.relatedDeviceUID.empty()) continue;
    const auto spk = FindMatchedSpk(mic.relatedDeviceUID);
    if (spk.deviceId.empty()) continue;
    std::tie(refresh.micSelectChanged, refresh.micUsedChanged) = UpdateMicSelection(mic);
    std::tie(refresh.spkSelectChanged, refresh.spkUsedChanged) = UpdateSpkSelection(spk);
    return true;
  }
  return false;
}

LocalDeviceInfo DeviceImpl::FindMatchedMic(const std::string& uid) { return FindMatched(false, uid); }
LocalDeviceInfo DeviceImpl::FindMatchedSpk(const std::string& uid) { return FindMatched(true, uid); }

// Looks for the uid, which is not the same as the deviceId used as the map key. An empty uid would
// match the first entry that has none, so the callers here test for that beforehand. Without a
// match the record is empty, and callers check its deviceId.
LocalDeviceInfo DeviceImpl::FindMatched(bool speaker, const std::string& uid) {
  Side side = SideOf(speaker);
  logger->Info(fmt::runtime(speaker ? "Find matched spk, matchedId: {}" : "Find matched mic, matchedId: {}"), uid);
  for (const auto& device : side.devices) {
    if (device.uid != uid) continue;
    logger->Info(fmt::runtime(speaker ? "Spk matched: deviceId: [{}], name: [{}]" : "Mic matched: deviceId: [{}], name: [{}]"),
                 device.deviceId, device.name);
    return device;
  }
  return {};
}

LocalDeviceInfo DeviceImpl::GetPriorityMic() { return GetPriority(false); }
LocalDeviceInfo DeviceImpl::GetPrioritySpk() { return GetPriority(true); }

// Prefers the first USB device, then the first Bluetooth device, then whatever the system uses.
// For a list of Bluetooth B1, Bluetooth B2 and USB U the result is U; without U it is B1.
LocalDeviceInfo DeviceImpl::GetPriority(bool speaker) {
  Side side = SideOf(speaker);
  logger->Info(speaker ? "Get priority spk" : "Get priority mic");
  const LocalDeviceInfo* bluetooth = nullptr;
  for (const auto& device : side.devices) {
    if (device.type == static_cast<int>(AudioDeviceType::Usb)) return device;
    // Only remembered, not returned, because a USB device may still follow later in the list.
    if (device.type == static_cast<int>(AudioDeviceType::Bluetooth) && !bluetooth) bluetooth = &device;
  }
  if (bluetooth) return *bluetooth;
  return GetSystemUsedInfo(speaker);
}

void DeviceImpl::RefreshDone(const DeviceRefresh& refresh) {
  logger->Info("RefreshDone spk.select = [{}], spk.used = [{}], mic.select = [{}], mic.used = [{}]",
               refresh.spkSelectChanged, refresh.spkUsedChanged, refresh.micSelectChanged, refresh.micUsedChanged);
  // Selection signals go out before the used-device signals, the same order as in SetSideDevice.
  if (refresh.spkSelectChanged) m_signals.onSelectSpeakerChanged(m_selectSpkId);
  if (refresh.micSelectChanged) m_signals.onSelectMicrophoneChanged(m_selectMicId);
  if (refresh.spkUsedChanged) RaiseUsed(true, m_selectSpkId, marl::audio_device::ReasonSelected);
  if (refresh.micUsedChanged) RaiseUsed(false, m_selectMicId, marl::audio_device::ReasonSelected);
  // Posted even when no flag is set: RefreshSide can replace the used record with one that has the
  // same id but another serial number, and that doesn't count as a change of device.
  PostSerialNumber();
}

// ---- Device changes and USB events

void DeviceImpl::ReportMicLost() {
  marl::sm_audit::ReportComputerEvent(kMicLostAuditEvent);
}

// Central reaction to a system audio event. The deviceId is only logged, since the lists are read
// again in full. Suppose the pseudo microphone is selected with A behind it and the system default
// moves to B: the list may be unchanged, but RefreshDeviceSelect sets the used record to B, and
// RefreshDone announces that while the selection stays as it was.
void DeviceImpl::OnDeviceChanged(DeviceEventDetail detail, const std::string& deviceId) {
  logger->Info("Device changed begin type = [{}], deviceId = [{}]", static_cast<int>(detail), deviceId);
  bool micChanged = false;
  bool spkChanged = false;
  switch (detail) {
    case MicDeviceAdded:
    case MicDeviceLost:
    case SystemUsedMicChanged:
      micChanged = RefreshMicDeviceInfo();
      if (detail == MicDeviceLost) ReportMicLost();
      break;
    case SpkDeviceAdded:
    case SpkDeviceLost:
    case SystemUsedSpkChanged:
      spkChanged = RefreshSpkDeviceInfo();
      break;
    case DeviceListChanged:
      micChanged = RefreshMicDeviceInfo();
      spkChanged = RefreshSpkDeviceInfo();
      break;
    default:
      break;
  }
  // The new lists are announced before the selection, so listeners already know a device when its
  // id arrives as selected or used.
  if (micChanged) m_signals.onMicrophonesChanged(GetMicrophones());
  if (spkChanged) m_signals.onSpeakersChanged(GetSpeakers());
  RefreshDone(RefreshDeviceSelect());
  logger->Info("Device changed end type = [{}], deviceId = [{}]", static_cast<int>(detail), deviceId);
}

void DeviceImpl::RefreshMicrophones() {
  if (RefreshMicDeviceInfo()) m_signals.onMicrophonesChanged(GetMicrophones());
  RefreshDeviceSelect();
  // Fixed flags replace the computed ones, so the microphone's signals are raised even when the
  // same device stays in use. The WebRTC request asks for a restart, and an unchanged id would
  // otherwise raise nothing.
  RefreshDone(DeviceRefresh{true, true, false, false});
}

// The speaker counterpart of RefreshMicrophones, with the speaker's signals forced in the same
// way.
void DeviceImpl::RefreshSpeakers() {
  if (RefreshSpkDeviceInfo()) m_signals.onSpeakersChanged(GetSpeakers());
  RefreshDeviceSelect();
  RefreshDone(DeviceRefresh{false, false, true, true});
}

void DeviceImpl::OnHidEvent(int talkId, HidEvent event) {
  logger->Info("Device hid event = [{}], micId = [{}], micName = [{}], support usbsdk = [{}]", static_cast<int>(event),
               m_currentUsedMicInfo.deviceId, m_currentUsedMicInfo.name, m_usbSdkSupport);
  // With USB support off in the profile, the event is logged and goes no further.
  if (!m_usbSdkSupport) return;
  switch (event) {
    case Accept:
      m_signals.onHidAccept(talkId);
      break;
    case Terminate:
      m_signals.onHidTerminate(talkId);
      // A call ended from the device also drops the digits typed on it, as SetTalking does for a
      // call that ends in the application.
      if (m_hidManager) m_hidManager->ClearHidDialDigits();
      break;
    case Unmute:
      m_signals.onHidUnMute(talkId);
      break;
    case Mute:
      m_signals.onHidMute(talkId);
      break;
    case Reject:
      m_signals.onHidReject(talkId);
      break;
    case Redial:
      m_signals.onHidRedial();
      break;
    case CallOut:
      if (m_hidManager) {
        // The digits must be read before they are cleared. Clearing them afterwards keeps the next
        // number from starting with this one.
        m_signals.onHidCallOut(m_hidManager->GetHidDialDigits(), talkId);
        m_hidManager->ClearHidDialDigits();
      }
      break;
    case Hold:
      m_signals.onHidHold(talkId);
      break;
    case Resume:
      m_signals.onHidResume(talkId);
      break;
    default:
      break;
  }
}

// Runs on the logic executor, to which the handler in OnStart posts it, so the used records can be
// read for the log line while no other task there is replacing them.
void DeviceImpl::OnAecRefresh(bool enable) {
  logger->Info("Device aec refresh, Enable = [{}],current micId = [{}],micName = [{}],spkId = [{}],spkName = [{}]",
               enable, m_currentUsedMicInfo.deviceId, m_currentUsedMicInfo.name, m_currentUsedSpkInfo.deviceId,
               m_currentUsedSpkInfo.name);
  m_signals.onDeviceAecEnable(enable);
}

// The value comes from the manager's onAnsSupport signal and is announced as bypass support, in
// line with GetEnableBypass, which asks the manager for the same ability.
void DeviceImpl::OnBypassRefresh(bool support) {
  logger->Info(
      "Device support bypass refresh, support = [{}],current micId = [{}],micName = [{}],spkId = [{}],spkName = [{}]",
      support, m_currentUsedMicInfo.deviceId, m_currentUsedMicInfo.name, m_currentUsedSpkInfo.deviceId,
      m_currentUsedSpkInfo.name);
  m_signals.onDeviceSupportBypass(support);
}

void DeviceImpl::OnHidLogExportResult(bool result) {
  logger->Info(
      "Device hid log export result  = [{}],current micId = [{}],micName = [{}],spkId = [{}],spkName = [{}]", result,
      m_currentUsedMicInfo.deviceId, m_currentUsedMicInfo.name, m_currentUsedSpkInfo.deviceId,
      m_currentUsedSpkInfo.name);
  m_signals.onHidLogExportResult(result);
}

}  // namespace marl::business::talk::media::audio_device
