/*
 * Tracks the attached USB devices by serial number and mirrors the state of the talks onto the one
 * whose serial is m_serialNumber. OnStart subscribes to the SDK's signals on the logic executor
 * and then initialises the wrapper; from there scan, attach and removal events keep m_devices up
 * to date. A device with multi-call support gets each talk replayed, another one gets a single
 * summary of all talks. m_mutex guards the device map and the current serial, and it is released
 * before the wrapper is called, since the lookups take it themselves.
 */
#include "marl/audio_device/usb_sdk_manager_impl.h"

#include <chrono>
#include <vector>

#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::talk::media::audio_device {

namespace {

using base::threading::Fiber;
using marl::audio_device::ContactInfo;
using marl::audio_device::UsbInfo;

// The longest time ExportDevLog holds its caller while the device's result is outstanding.
constexpr auto kExportWait = std::chrono::seconds(5);

UsbSdkWrapper& Wrapper() { return UsbSdkWrapper::GetInstance(); }

}  // namespace

std::shared_ptr<UsbSdkManager> CreateUsbSdkManager() { return std::make_shared<UsbSdkManagerImpl>(); }

UsbSdkManagerImpl::UsbSdkManagerImpl() : m_logger(base::log::LogManager::GetCommonLogger("marl.audio.usbsdk")) {
  m_logger->Info("UsbSdkManager Create");
}

UsbSdkManagerImpl::~UsbSdkManagerImpl() { m_logger->Info("UsbSdkManager Destory"); }

// Predicates over the talks.
#define MARL_ANY_TALK(NAME, EXPR)                              \
  bool UsbSdkManagerImpl::NAME() const {                       \
    for (const auto& [id, s] : m_talkStates) {                 \
      if (EXPR) return true;                                   \
    }                                                          \
    return false;                                              \
  }
// With no talks each of these is false. Flags of different talks add up: if talk 1 is held and
// talk 2 is muted, both IsAnyHeld and IsAnyMuted are true, though no single talk is both.
MARL_ANY_TALK(IsAnyRinging, s.ring)
MARL_ANY_TALK(IsAnyRingBack, s.ringBack)
MARL_ANY_TALK(IsAnyRingingOrRingBack, s.ring || s.ringBack)
MARL_ANY_TALK(IsAnyTalking, s.talking)
MARL_ANY_TALK(IsAnyMuted, s.mute)
MARL_ANY_TALK(IsAnyHeld, s.hold)
MARL_ANY_TALK(IsAnyCallActive, s.ring || s.ringBack || s.talking)
#undef MARL_ANY_TALK

std::optional<unsigned short> UsbSdkManagerImpl::GetDeviceIdBySerial(const std::string& serial) {
  // The lock is taken here and std::mutex is not recursive, so callers must not hold m_mutex.
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_devices.find(serial);
  if (it == m_devices.end()) {
    m_logger->Warn("Get  device id failed, serialNumber = [{}]", serial);
    // An empty optional keeps "no such device" apart from every id value, 0 included.
    return std::nullopt;
  }
  return it->second.deviceID;
}

std::optional<unsigned short> UsbSdkManagerImpl::GetCurrentDeviceId() {
  // One lock covers both the serial and the map, so a concurrent SetSerialNumber cannot change the
  // serial during the lookup.
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_devices.find(m_serialNumber);
  if (it == m_devices.end()) {
    m_logger->Warn("Get current device id failed, serialNumber = [{}]", m_serialNumber);
    return std::nullopt;
  }
  return it->second.deviceID;
}

void UsbSdkManagerImpl::ApplyHidWorkingState(unsigned short deviceId, _Corvane_HidState wanted) {
  // This value stands if the read below fails without writing, so a request for HID_STATE_1 or
  // HID_STATE_2 still leads to a write. The result code is only logged; the comparison decides.
  _Corvane_HidState state = HID_STATE_0;
  const _ReturnCode result = Wrapper().GetHidMode(deviceId, &state);
  m_logger->Info(" deviceID :[{}]  Get Hid Working State :[{}] result :[{}] ", deviceId, static_cast<int>(state),
                 static_cast<int>(result));
  if (state != wanted) {
    const _ReturnCode r = Wrapper().SetHidMode(deviceId, wanted);
    m_logger->Info(" deviceID :[{}]  set Corvane_SetHidWorkingState [{}] result :[{}] ", deviceId,
                   static_cast<int>(wanted), static_cast<int>(r));
  } else {
    m_logger->Info(" deviceID :[{}]  HidWorkingState is [{}], set hidstate is [{}] ignore", deviceId,
                   static_cast<int>(state), static_cast<int>(state));
  }
}

void UsbSdkManagerImpl::SendSummary(unsigned short deviceId) {
  // Ring-back is not part of the summary: a talk that has only ringBack set sends four false
  // flags. If talk 1 is talking and held while talk 2 rings, the device gets ring, talking and
  // hold true and mute false.
  Wrapper().SetStateOnResume(deviceId, IsAnyRinging(), IsAnyTalking(), IsAnyMuted(), IsAnyHeld());
}

void UsbSdkManagerImpl::ReplayTalkStates(unsigned short deviceId) {
  // Loops over a copy, so a talk added or removed while the wrapper calls run cannot invalidate
  // the iterators.
  const auto talks = m_talkStates;
  for (const auto& [id, state] : talks) {
    // One branch is taken per talk, in the order ring, ringBack, talking; a talk with both ring
    // and talking set is replayed as ringing only.
    if (state.ring) {
      Wrapper().SetRing(deviceId, true, id, state.contact);
    } else if (state.ringBack) {
      Wrapper().SetRingBack(deviceId, id);
      // SetRingBack carries no contact, so it is sent separately.
      Wrapper().UpdateContact(deviceId, id, state.contact);
    } else if (state.talking) {
      Wrapper().SetOutgoingCall(deviceId, id, state.contact);
      // Sent for false too, so the device is told the hold state of each talk replayed as talking.
      Wrapper().SetHold(deviceId, state.hold, id, state.contact);
    }
    // Outside the branches: a talk that neither rings nor talks still has its mute state sent.
    Wrapper().SetMute(deviceId, state.mute, id);
  }
}

void UsbSdkManagerImpl::EnsureShareMemory() {
  // SetSerialNumber moves call state between devices only once this object is inited.
  if (!m_hidDeviceManager.IsInited()) m_hidDeviceManager.Init();
}

// The handlers run before this returns and both queries lock m_mutex, so it must be called without
// that lock. With no current device both signals carry false.
void UsbSdkManagerImpl::EmitSupport() {
  (*onAecSupport)(IsSupportAec());
  (*onAnsSupport)(IsSupportAns());
}

UsbInfo UsbSdkManagerImpl::ToUsbInfo(const UsbSdkDeviceInfo& info) {
  UsbInfo usb;
  usb.usbClientId = info.serialNumber;
  usb.clientModel = info.deviceName;
  // Asks the device through the wrapper, which is why callers build the UsbInfo outside m_mutex.
  usb.clientVersion = Wrapper().GetFirmwareVersion(info.deviceID);
  usb.sn = info.serialNumber;
  return usb;
}

void UsbSdkManagerImpl::OnStart() {
  // The handlers hold the manager weakly: a queued event neither keeps it alive nor reaches it
  // after its end, and the locked pointer holds it for the length of one call.
  std::weak_ptr<UsbSdkManagerImpl> weak = GetWeakPtr();
  auto logic = Fiber::GetLogicExecutor();
  m_connections.emplace_back(onSdkFirstScanDone().Connect(
      [weak] {
        if (auto self = weak.lock()) {
          // The scan comes first, so a listener of onFirstScanDone that asks for the devices finds
          // the scanned ones.
          self->FirstScan();
          self->onFirstScanDone();
        }
      },
      logic, "hid.device_scan"));
  m_connections.emplace_back(onSdkDeviceConnected().Connect(
      [weak](const UsbSdkDeviceInfo& info) {
        if (auto self = weak.lock()) self->OnDeviceAttached(info);
      },
      logic, "hid.device_connect"));
  m_connections.emplace_back(onSdkDeviceDisconnected().Connect(
      [weak](unsigned short id) {
        if (auto self = weak.lock()) self->OnDeviceRemoved(id);
      },
      logic, "hid.device_disconnect"));
  m_connections.emplace_back(onSdkHidEvent().Connect(
      [weak](unsigned short id, Corvane_HidInput input, bool flag) {
        if (auto self = weak.lock()) self->OnHidEvent(id, input, flag);
      },
      logic, "hid.device_log_process"));
  m_connections.emplace_back(onSdkCallAction().Connect(
      [weak](unsigned short id, int callId, _CallAction action) {
        if (auto self = weak.lock()) self->OnCallAction(id, callId, action);
      },
      logic, "hid.device_log_process"));
  // With an empty app mode the subscriptions above stay in place but the SDK is not initialised.
  if (base::module::ModuleManager::GetInstance()->GetAppMode().empty()) return;
  // Comes after the subscriptions, so an event raised during initialisation already has a
  // receiver. A failure is logged and not passed on.
  if (!Wrapper().Init()) m_logger->Warn("Corvane_Initialize failed");
}

bool UsbSdkManagerImpl::OnStop() {
  // Handlers are disconnected before the SDK goes down. The device map, the serial and the scan
  // flag keep their values.
  m_connections.clear();
  return Wrapper().UnInit();
}

void UsbSdkManagerImpl::Reconnect() { Wrapper().ReconnectFromCorvaneConnecter(); }

void UsbSdkManagerImpl::FirstScan() {
  m_logger->Info("Usb-sdk first scan");
  int n = Wrapper().GetAttachedCorvaneDeviceNumber();
  if (n == 0) {
    m_logger->Warn("First scan has not attach device");
    return;
  }
  // A negative count (the library's failure) would wrap to a huge vector.
  if (n < 0) n = 0;
  std::vector<_DeviceInfo> records(static_cast<std::size_t>(n));
  // The call below may overwrite n, so the capacity is kept apart. With room for 3 and an answer
  // of 5, three records are read; a negative answer reads none.
  const int size = n;
  Wrapper().GetAttachedCorvaneDevices(&n, records.data());
  const int taken = std::min(n, size);
  for (int i = 0; i < taken; ++i) {
    // Converted before the record is given back to the SDK at the end of the loop body.
    const UsbSdkDeviceInfo info = UsbSdkDeviceInfo::From(records[static_cast<std::size_t>(i)]);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // A serial that occurs twice keeps the later record.
      m_devices[info.serialNumber] = info;
    }
    m_logger->Info("first scan device, device id = [{}], name = [{}], serialNumber = [{}]", info.deviceID,
                   info.dongleName, info.serialNumber);
    Wrapper().FreeDeviceInfo(records[static_cast<std::size_t>(i)]);
  }
  // GetAllDevices answers an empty list until this is set.
  m_firstScanDone = true;
}

void UsbSdkManagerImpl::OnDeviceAttached(const UsbSdkDeviceInfo& info) {
  const UsbInfo usb = ToUsbInfo(info);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A device plugged in again under the same serial replaces its old entry, so later lookups
    // give the new device id.
    m_devices[info.serialNumber] = info;
  }
  m_logger->Info(
      "device attached deviceID = [{}], productID = [{}], vendorID = [{}], deviceName= [{}], parentInstanceId = [{}], "
      "errStatus = [{}], isDongle = [{}], dongleName = [{}], variant = [{}], serialNumber = [{}], "
      "isInFirmwareUpdateMode = [{}], deviceConnectionType = [{}], connectionId = [{}], parentDeviceId = [{}]",
      info.deviceID, info.productID, info.vendorID, info.deviceName, info.parentInstanceId, info.errStatus,
      info.isDongle, info.dongleName, info.variant, info.serialNumber, info.isInFirmwareUpdateMode,
      info.deviceConnectionType, info.connectionId, info.parentDeviceId);
  const auto id = GetDeviceIdBySerial(info.serialNumber);
  // Done for every multi-call device, current or not; a device without that support is switched
  // below, and only if it is current and a call is active.
  if (id && Wrapper().IsSupportMultiCall(*id)) ApplyHidWorkingState(*id, HID_STATE_2);
  bool current;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Decided under the lock and kept in a local, because the calls that follow take m_mutex
    // again.
    current = info.serialNumber == m_serialNumber;
  }
  if (current) {
    // A talk that is merely muted or held does not start a refresh; it must ring, ring back or
    // talk.
    if (IsAnyTalking() || IsAnyRingingOrRingBack()) {
      m_logger->Info("Connect device refresh, ring = [{}], talking = [{}], mute = [{}], hold = [{}]",
                     IsAnyRingingOrRingBack(), IsAnyTalking(), IsAnyMuted(), IsAnyHeld());
      if (!Wrapper().IsSupportMultiCall(info.deviceID)) {
        ApplyHidWorkingState(info.deviceID, HID_STATE_2);
        SendSummary(info.deviceID);
      } else {
        ReplayTalkStates(info.deviceID);
      }
    }
    EmitSupport();
  }
  onUsbConnect(usb);
}

void UsbSdkManagerImpl::OnDeviceRemoved(unsigned short deviceId) {
  m_logger->Info("device removed,id = [{}]", deviceId);
  std::lock_guard<std::mutex> lock(m_mutex);
  // The event names only the id while the map is keyed by serial, hence the search. An id that is
  // not found changes nothing. m_serialNumber is left alone, so the same device becomes current
  // again when it returns.
  for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
    if (it->second.deviceID == deviceId) {
      // Raised before the erase, which destroys the key that is passed here; the return then
      // avoids stepping an invalid iterator.
      onUsbDisconnect(it->first);
      m_devices.erase(it);
      return;
    }
  }
}

void UsbSdkManagerImpl::SetSerialNumber(const std::string& serialNumber) {
  std::string old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = m_serialNumber;
    m_logger->Info("Set serial number [{} => {}]", old, serialNumber);
    m_serialNumber = serialNumber;
  }
  const auto newId = GetDeviceIdBySerial(serialNumber);
  if (newId && old != serialNumber && Wrapper().IsSupportMultiCall(*newId)) ApplyHidWorkingState(*newId, HID_STATE_2);
  // Setting the same serial again skips the handover and only repeats the support signals.
  if (m_hidDeviceManager.IsInited() && old != serialNumber) {
    // The old device is cleared before the new one receives the talks. Going from A to B with
    // talks 1 and 2, a multi-call A gets off-hook false for 1 and for 2, then B gets its state.
    if (const auto oldId = GetDeviceIdBySerial(old)) {
      if (!Wrapper().IsSupportMultiCall(*oldId)) {
        // Without multi-call support there are no talks to end one by one, so all four flags are
        // cleared at once and the working state goes to HID_STATE_1.
        Wrapper().SetStateOnResume(*oldId, false, false, false, false);
        ApplyHidWorkingState(*oldId, HID_STATE_1);
      } else {
        for (const auto& [talkId, state] : m_talkStates) {
          m_logger->Info("Set serial number [{} => {}],TerminateCall", old, serialNumber);
          Wrapper().SetOffHook(*oldId, false, talkId);
        }
      }
    }
    if (const auto id = GetDeviceIdBySerial(serialNumber)) {
      if (Wrapper().IsSupportMultiCall(*id)) {
        ReplayTalkStates(*id);
      } else {
        // The counterpart of the release above: HID_STATE_2 first, then the summary of all talks.
        ApplyHidWorkingState(*id, HID_STATE_2);
        SendSummary(*id);
      }
    }
  }
  EmitSupport();
}

std::vector<UsbInfo> UsbSdkManagerImpl::GetAllDevices() {
  m_logger->Info("Get all corvane devices");
  if (!m_firstScanDone) return {};
  // The entries are copied under the lock and converted after it, as each conversion asks a device
  // for its firmware version.
  std::vector<UsbSdkDeviceInfo> devices;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [serial, info] : m_devices) devices.push_back(info);
  }
  std::vector<UsbInfo> out;
  for (const auto& info : devices) out.push_back(ToUsbInfo(info));
  return out;
}

std::string UsbSdkManagerImpl::GetFirmwareVersion() {
  m_logger->Info("Get hid firmwave version");
  const auto id = GetCurrentDeviceId();
  return id ? Wrapper().GetFirmwareVersion(*id) : std::string();
}

bool UsbSdkManagerImpl::IsSupportMultiCall() {
  const auto id = GetCurrentDeviceId();
  // The short circuit keeps an empty id from being dereferenced; no current device means false.
  return id && Wrapper().IsSupportMultiCall(*id);
}

bool UsbSdkManagerImpl::IsSupportAec() {
  m_logger->Info("Is hid support aec");
  const auto id = GetCurrentDeviceId();
  return id && Wrapper().IsSupportAec(*id);
}

bool UsbSdkManagerImpl::IsSupportAns() {
  m_logger->Info("Is hid support ans");
  const auto id = GetCurrentDeviceId();
  // The answer for noise suppression comes from the device's bypass support.
  return id && Wrapper().IsSupportBypass(*id);
}

bool UsbSdkManagerImpl::StartAudioDataExport(const std::string& path) {
  m_logger->Info("Start hid audio data export: [{}]", path);
  const auto id = GetCurrentDeviceId();
  return id && Wrapper().StartExportAudioData(*id, path);
}

bool UsbSdkManagerImpl::StopAudioDataExport() {
  m_logger->Info("Stop hid audio data export");
  const auto id = GetCurrentDeviceId();
  return id && Wrapper().StopExportAudioData(*id);
}

bool UsbSdkManagerImpl::ExportDevLog(const std::string& path) {
  m_logger->Info("Start hid log export: [{}]", path);
  const auto id = GetCurrentDeviceId();
  if (!id) return false;
  // Shared with the notice, so a result that arrives after the timeout still finds a live promise.
  auto promise = std::make_shared<base::threading::Promise<bool>>();
  // The wrapper keeps the notice for good: it holds the manager weakly.
  std::weak_ptr<UsbSdkManagerImpl> weak = GetWeakPtr();
  auto notice = [weak, promise](const unsigned short& device, const _LogEventType& type, bool result) {
    if (auto self = weak.lock()) self->OnLogExportResult(device, type, result, promise);
  };
  // If the export is refused, no result is awaited.
  if (!Wrapper().ExportLog(*id, path, notice)) return false;
  auto [switcher, future] = promise->GetFuture();
  if (!switcher->WaitFor(kExportWait)) {
    m_logger->Warn("UsbHidManager ExportDevLog timeout");
    return false;
  }
  // The wait has succeeded by now, so the value is there.
  return future.get();
}

void UsbSdkManagerImpl::OnLogExportResult(unsigned short deviceId, _LogEventType type, bool result,
                                          const std::shared_ptr<base::threading::Promise<bool>>& promise) {
  m_logger->Info("OnLogExportResult id = [{}],type = [{}],result = [{}]", deviceId, static_cast<int>(type), result);
  // Only type 1 settles the export; other types are logged and the wait goes on.
  if (static_cast<int>(type) != 1) return;
  if (!result) m_logger->Warn("onNotifyLogExport failed id = [{}],type = [{}],result = [{}]", deviceId, 1, false);
  // A second type 1 notice finds the promise already set and is only noted here.
  if (!promise->SetValue(result)) {
    m_logger->Info("log export of device [{}] already settled", deviceId);
  }
  // Sent whether or not anyone still waits: a result after 8 seconds reaches the listeners
  // although ExportDevLog returned false after 5.
  onLogExportResult(result);
}

}  // namespace marl::business::talk::media::audio_device
