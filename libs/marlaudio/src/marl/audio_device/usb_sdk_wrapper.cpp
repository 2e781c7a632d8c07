/*
 * Brings the device SDK up and down and carries its C callbacks into the program. Init loads the
 * library, registers the static callbacks and sets m_bInit last. Device, key and call events are
 * then logged and emitted as signals, while log progress goes to a function stored per device and
 * the SDK's own log lines go to a logger. The callbacks receive no user pointer, so those that
 * need the object reach it through GetInstance. Bound calls share one executor thread, so they do
 * not overlap.
 */
#include "marl/audio_device/usb_sdk_wrapper.h"

#include <fmt/format.h>

#include <cstring>

#include "marl/entry2/entry2.h"

namespace marl::business::talk::media::audio_device {

namespace {

std::shared_ptr<base::log::Logger> SdkLogger() { return base::log::LogManager::GetCommonLogger("marl.audio.usbsdk"); }

// No exception may cross into the SDK.
template <typename F>
void Guarded(const char* callback, F&& body) {
  // The second handler is needed because a thrown value need not derive from std::exception.
  try {
    body();
  } catch (const std::exception& e) {
    SdkLogger()->Err("{} raise exception: {}", callback, e.what());
  } catch (...) {
    SdkLogger()->Err("{} raise unknown exception", callback);
  }
}

// Building a std::string from a null pointer is undefined behaviour, so a null SDK text is turned
// into an empty string first.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

// Every text is copied into an owned string, so the result stays usable after the SDK's record has
// been freed. DeviceConnectedCallback depends on this, because signal receivers may still hold the
// copy when the record is given back.
UsbSdkDeviceInfo UsbSdkDeviceInfo::From(const _DeviceInfo& info) {
  UsbSdkDeviceInfo out;
  out.deviceID = info.deviceID;
  out.productID = info.productID;
  out.vendorID = info.vendorID;
  out.deviceName = Text(info.deviceName);
  out.extraText = Text(info.extraText);
  out.parentInstanceId = Text(info.parentInstanceId);
  out.errStatus = info.errStatus;
  out.isDongle = info.isDongle;
  out.dongleName = Text(info.dongleName);
  out.variant = Text(info.variant);
  out.serialNumber = Text(info.serialNumber);
  out.isInFirmwareUpdateMode = info.isInFirmwareUpdateMode;
  out.deviceConnectionType = info.deviceConnectionType;
  out.connectionId = info.connectionId;
  out.parentDeviceId = info.parentDeviceId;
  return out;
}

base::threading::AsyncSignal<>& onSdkFirstScanDone() {
  // A function-local static is initialised once even when threads race for the first call. Holding
  // only a pointer means no destructor of the signal runs at process exit.
  static auto* signal = new base::threading::AsyncSignal<>();
  return *signal;
}
base::threading::AsyncSignal<UsbSdkDeviceInfo>& onSdkDeviceConnected() {
  static auto* signal = new base::threading::AsyncSignal<UsbSdkDeviceInfo>();
  return *signal;
}
base::threading::AsyncSignal<unsigned short>& onSdkDeviceDisconnected() {
  static auto* signal = new base::threading::AsyncSignal<unsigned short>();
  return *signal;
}
base::threading::AsyncSignal<unsigned short, Corvane_HidInput, bool>& onSdkHidEvent() {
  static auto* signal = new base::threading::AsyncSignal<unsigned short, Corvane_HidInput, bool>();
  return *signal;
}
base::threading::AsyncSignal<unsigned short, int, _CallAction>& onSdkCallAction() {
  static auto* signal = new base::threading::AsyncSignal<unsigned short, int, _CallAction>();
  return *signal;
}

UsbSdkWrapper& UsbSdkWrapper::GetInstance() {
  // The signals first, so they exist whenever the SDK can call back.
  static UsbSdkWrapper* instance = [] {
    onSdkFirstScanDone();
    onSdkDeviceConnected();
    onSdkDeviceDisconnected();
    onSdkHidEvent();
    onSdkCallAction();
    return new UsbSdkWrapper();
  }();
  return *instance;
}

UsbSdkWrapper::UsbSdkWrapper() : m_logger(SdkLogger()) {
  // One thread makes the bound calls run one at a time. The object's address is part of the
  // executor's name.
  m_executor = std::make_shared<base::threading::ThreadPoolExecutor>(
      fmt::format("USB_SDK_Executor_{}", static_cast<const void*>(this)), 1);
}

UsbSdkWrapper::~UsbSdkWrapper() = default;

bool UsbSdkWrapper::Init() {
  m_logger->Info("UsbSdkWrapper Start Init");
  // A repeated call ends here and registers nothing twice. UnInit clears the flag, so an Init
  // after it loads the library and registers everything again.
  if (m_bInit) return true;
  auto library = std::make_shared<base::filesystem::Library>("corvaneusbsdk");
  // Stored before any callback is registered, so a device callback that fires while
  // Corvane_Initialize is still running already finds the library through Library(). A failed load
  // puts null back.
  m_library.store(library);
  if (!library->Load()) {
    m_logger->Err("load usbsdk failed");
    m_library.store(nullptr);
    m_bInit = false;
    return false;
  }
  namespace entry = usbsdk::entry;
  const base::filesystem::Library* lib = library.get();
  m_logger->Info("UsbSdkWrapper Start Corvane_RegisterSdkLogCallBack");
  // The log callback goes in first, so messages the SDK writes during the later steps can reach
  // the log.
  usbsdk::Invoke<entry::Corvane_RegisterSdkLogCallBack>(lib, &SdkLogCallback);
  m_logger->Info("UsbSdkWrapper Start Corvane_SetAppID");
  usbsdk::Invoke<entry::Corvane_SetAppID>(lib, "uc_app");
  m_logger->Info("UsbSdkWrapper Start Corvane_ConnectToCorvaneConnecter");
  const std::string product = entry2::Entry2::GetProductName();
  usbsdk::Invoke<entry::Corvane_ConnectToCorvaneConnecter>(lib, "uc_app", product.c_str());
  m_logger->Info("UsbSdkWrapper Start Corvane_Initialize");
  unsigned char block[16];
  std::memset(block, 0, sizeof block);
  usbsdk::Invoke<entry::Corvane_Initialize>(lib, &FirstScanDoneCallback, &DeviceConnectedCallback,
                                             &DeviceDisconnectedCallback, &SpareCallback, &HidEventCallback,
                                             static_cast<const void*>(block));
  m_logger->Info("UsbSdkWrapper Start Corvane_RegisterLogProgressCallBack");
  usbsdk::Invoke<entry::Corvane_RegisterLogProgressCallBack>(lib, &LogProcessEventCallback);
  m_logger->Info("UsbSdkWrapper Start Corvane_SetStdHidEventsFromCorvaneDevices");
  usbsdk::Invoke<entry::Corvane_SetStdHidEventsFromCorvaneDevices>(lib, 1);
  m_logger->Info("UsbSdkWrapper Start Corvane_RegisterCallAction");
  usbsdk::Invoke<entry::Corvane_RegisterCallAction>(lib, &OnRegisterMultiCallAction);
  m_logger->Info("UsbSdkWrapper Start Corvane_RegisterDialNumChanged");
  usbsdk::Invoke<entry::Corvane_RegisterDialNumChanged>(lib, &DialNumChangedCallback);
  m_logger->Info("UsbSdkWrapper Start Init success");
  // Set after the last registration, so IsInitialised turns true only when the whole sequence has
  // run.
  m_bInit = true;
  return true;
}

bool UsbSdkWrapper::UnInit() {
  if (!m_bInit) return false;
  // Cleared before the SDK call, so a later UnInit returns false and does not uninitialise again.
  // m_library is left in place, which lets a callback arriving during shutdown still give its
  // record back.
  m_bInit = false;
  return usbsdk::Uninitialize(Library(), BoundExecutor());
}

int UsbSdkWrapper::GetAttachedCorvaneDeviceNumber() {
  return usbsdk::Call<usbsdk::entry::Corvane_GetAttachedCorvaneDeviceNumber>(Library(), BoundExecutor());
}

// The caller waits for the executor here, so both pointers need to stay valid only until this
// returns.
void UsbSdkWrapper::GetAttachedCorvaneDevices(int* count, _DeviceInfo* devices) {
  usbsdk::Call<usbsdk::entry::Corvane_GetAttachedCorvaneDevices>(Library(), BoundExecutor(), count, devices);
}

void UsbSdkWrapper::FreeDeviceInfo(_DeviceInfo info) { usbsdk::FreeDeviceInfo(Library(), BoundExecutor(), info); }

void UsbSdkWrapper::OnLogProgress(unsigned short deviceId, _LogEventType type, bool flag) {
  // The stored function runs with m_mutex held, so it must not call ExportLog, which locks the
  // same non-recursive mutex. The entry stays in the map afterwards, so one export can report
  // several times. A device with no entry, or with an empty function, is ignored.
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_logExportCallbacks.find(deviceId);
  if (it != m_logExportCallbacks.end() && it->second) it->second(deviceId, type, flag);
}

void UsbSdkWrapper::SdkLogCallback(int level, const char* text) {
  Guarded("SdkLogCallback", [&] {
    static const auto logger = base::log::LogManager::GetCommonLogger("third.hid");
    const std::string line = Text(text);
    // Lower numbers are more severe: 0 to 3 become errors, 4 a warning, 5 and 6 information and 7
    // debug output. A level outside 0 to 7, such as -1 or 8, is dropped.
    if (level >= 0 && level <= 3) {
      logger->Err("{}", line);
    } else if (level == 4) {
      logger->Warn("{}", line);
    } else if (level == 5 || level == 6) {
      logger->Info("{}", line);
    } else if (level == 7) {
      logger->Debug("{}", line);
    }
  });
}

void UsbSdkWrapper::FirstScanDoneCallback() {
  Guarded("FirstScanDoneCallback", [] {
    SdkLogger()->Info("Hid First device scan done.");
    onSdkFirstScanDone()();
  });
}

// Copies, emits and gives the record back through the executor without
// waiting: the SDK may call back inside a bound call or while it joins its
// threads.
void UsbSdkWrapper::DeviceConnectedCallback(_DeviceInfo info) {
  Guarded("DeviceConnectedCallback", [&] {
    SdkLogger()->Info("Hid device:{} connected.", info.deviceID);
    // Copied before the give-back is posted, because the record's texts may be gone as soon as the
    // executor runs that job.
    const UsbSdkDeviceInfo device = UsbSdkDeviceInfo::From(info);
    onSdkDeviceConnected()(device);
    UsbSdkWrapper& self = GetInstance();
    // The job captures this shared handle, so the library object outlives the wait in the queue
    // even if a later Init replaces m_library.
    usbsdk::LibraryHandle library = self.Library();
    auto giveBack = [library, info] { usbsdk::Invoke<usbsdk::entry::Corvane_FreeDeviceInfo>(library.get(), info); };
    // A dropped job still gives the record back, on the dropping thread.
    self.m_executor->Post(giveBack, "USB.SDK.FreeDeviceInfo", giveBack);
  });
}

void UsbSdkWrapper::DeviceDisconnectedCallback(unsigned short deviceId) {
  Guarded("DeviceDisconnectedCallback", [&] {
    SdkLogger()->Info("Hid device:{} disconnected.", deviceId);
    onSdkDeviceDisconnected()(deviceId);
  });
}

// Empty functions that fill callback slots in Init, so the SDK has a valid function to call and
// the notice is ignored.
void UsbSdkWrapper::SpareCallback() {}
void UsbSdkWrapper::DialNumChangedCallback() {}

void UsbSdkWrapper::HidEventCallback(unsigned short deviceId, Corvane_HidInput input, bool flag) {
  Guarded("HidEventCallback", [&] {
    SdkLogger()->Info("On hid device:{} event, type:{}", deviceId, static_cast<uint32_t>(input));
    onSdkHidEvent()(deviceId, input, flag);
  });
}

void UsbSdkWrapper::LogProcessEventCallback(unsigned short deviceId, _LogEventType type, bool flag) {
  Guarded("LogProcessEventCallback", [&] {
    SdkLogger()->Info("Hid device:{} log process evnet.", deviceId);
    // Log progress has no signal. It goes to the function ExportLog stored for this device and
    // runs on the thread the SDK calls from.
    GetInstance().OnLogProgress(deviceId, type, flag);
  });
}

// Registers nothing itself, despite the name: it is the handler Init passes to
// Corvane_RegisterCallAction.
void UsbSdkWrapper::OnRegisterMultiCallAction(unsigned short deviceId, int callId, _CallAction action) {
  Guarded("OnRegisterMultiCallAction", [&] {
    SdkLogger()->Info("OnRegisterMultiCallAction:uDeviceID = [{}] ,iCid = [{}], Corvane_CallAction = [{}]", deviceId,
                      callId, static_cast<uint32_t>(action));
    onSdkCallAction()(deviceId, callId, action);
  });
}

}  // namespace marl::business::talk::media::audio_device
