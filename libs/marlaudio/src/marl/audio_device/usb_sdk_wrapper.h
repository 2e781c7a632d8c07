#pragma once
// The one place that touches the maker's USB device SDK: loads it by name,
// initialises it, turns its C callbacks into five process-wide signals and
// offers one method per SDK operation. Every SDK call but those of Init runs
// on the wrapper's one-thread executor while the caller waits.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "marl/audio_device/corvane_usbsdk.h"
#include "marl/audio_device/device_types.h"
#include "marl/audio_device/usb_sdk_calls.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/thread_pool_executor.h"

namespace marl::business::talk::media::audio_device {

// The program's copy of one attached device; absent SDK texts are empty.
struct UsbSdkDeviceInfo {
  unsigned short deviceID = 0;
  unsigned short productID = 0;
  unsigned short vendorID = 0;
  std::string deviceName;
  std::string extraText;
  std::string parentInstanceId;
  int32_t errStatus = 0;
  bool isDongle = false;
  std::string dongleName;
  std::string variant;
  std::string serialNumber;
  bool isInFirmwareUpdateMode = false;
  int32_t deviceConnectionType = 0;
  uint64_t connectionId = 0;
  unsigned short parentDeviceId = 0;

  static UsbSdkDeviceInfo From(const _DeviceInfo& info);
};

// The SDK's events, made once and never destroyed (SDK threads may call
// back while the process exits).
base::threading::AsyncSignal<>& onSdkFirstScanDone();
base::threading::AsyncSignal<UsbSdkDeviceInfo>& onSdkDeviceConnected();
base::threading::AsyncSignal<unsigned short>& onSdkDeviceDisconnected();
base::threading::AsyncSignal<unsigned short, Corvane_HidInput, bool>& onSdkHidEvent();
base::threading::AsyncSignal<unsigned short, int, _CallAction>& onSdkCallAction();

class UsbSdkWrapper {
 public:
  using LogExportCallback = std::function<void(const unsigned short&, const _LogEventType&, bool)>;

  // Made on first use and never destroyed.
  static UsbSdkWrapper& GetInstance();

  // Loads and initialises the SDK on this thread; true when initialised
  // (also when it already was), false only when it cannot be loaded.
  bool Init();
  // False when not initialised.
  bool UnInit();

  int GetAttachedCorvaneDeviceNumber();
  void GetAttachedCorvaneDevices(int* count, _DeviceInfo* devices);
  void FreeDeviceInfo(_DeviceInfo info);

  // The per-device operations; call control asks for multi-call support
  // first (its own task), then makes the call that fits.
  std::string GetFirmwareVersion(unsigned short deviceId);
  bool SetOffHook(unsigned short deviceId, bool isOffHook, int talkId);
  bool SetHold(unsigned short deviceId, bool isHold, int talkId, const marl::audio_device::ContactInfo& contact);
  bool SetMute(unsigned short deviceId, bool isMute, int talkId);
  bool SetRing(unsigned short deviceId, bool isRing, int talkId, const marl::audio_device::ContactInfo& contact);
  bool SetRingBack(unsigned short deviceId, int talkId);
  bool SetEnterDial(unsigned short deviceId, int talkId);
  bool SetOutgoingCall(unsigned short deviceId, int talkId, const marl::audio_device::ContactInfo& contact);
  bool UpdateContact(unsigned short deviceId, int talkId, const marl::audio_device::ContactInfo& contact);
  bool IsSupportMultiCall(unsigned short deviceId);
  bool IsDeviceAttached(unsigned short deviceId);
  bool IsSupportAec(unsigned short deviceId);
  bool IsSupportBypass(unsigned short deviceId);
  // The feature check runs on this thread; the callback is kept for the
  // device's progress events once the export started.
  bool ExportLog(unsigned short deviceId, const std::string& path, LogExportCallback callback);
  bool StartExportAudioData(unsigned short deviceId, const std::string& path);
  bool StopExportAudioData(unsigned short deviceId);
  _ReturnCode SetHidMode(unsigned short deviceId, _Corvane_HidState state);
  _ReturnCode GetHidMode(unsigned short deviceId, _Corvane_HidState* state);
  void SetStateOnResume(unsigned short deviceId, bool isRing, bool isTalking, bool isMute, bool isHold);
  void ReconnectFromCorvaneConnecter();

  // Calls the progress callback of the device's last export, under m_mutex.
  void OnLogProgress(unsigned short deviceId, _LogEventType type, bool flag);

  // The SDK's log lines onto "third.hid" by level (for tests).
  static void SdkLogCallback(int level, const char* text);

  bool IsInitialised() const { return m_bInit; }
  // The executor's thread runs every bound call (for tests).
  const std::shared_ptr<base::threading::ThreadPoolExecutor>& Executor() const { return m_executor; }

  virtual ~UsbSdkWrapper();

 private:
  UsbSdkWrapper();
  usbsdk::LibraryHandle Library() const { return m_library.load(); }
  usbsdk::ExecutorHandle BoundExecutor() const { return m_executor; }
  // "MultiCall <name> result [..], device [..],talkId[..]" after a multi-call entry point.
  template <typename E, typename... A>
  bool MultiCall(const char* label, unsigned short deviceId, int talkId, A... args);

  static void FirstScanDoneCallback();
  static void DeviceConnectedCallback(_DeviceInfo info);
  static void DeviceDisconnectedCallback(unsigned short deviceId);
  static void SpareCallback();
  static void HidEventCallback(unsigned short deviceId, Corvane_HidInput input, bool flag);
  static void LogProcessEventCallback(unsigned short deviceId, _LogEventType type, bool flag);
  static void OnRegisterMultiCallAction(unsigned short deviceId, int callId, _CallAction action);
  static void DialNumChangedCallback();

  std::atomic<bool> m_bInit{false};
  std::mutex m_mutex;
  std::shared_ptr<base::threading::ThreadPoolExecutor> m_executor;
  std::map<unsigned short, LogExportCallback> m_logExportCallbacks;
  // Read by SDK callbacks while a later Init replaces it.
  std::atomic<usbsdk::LibraryHandle> m_library;
  std::shared_ptr<base::log::Logger> m_logger;

};

}  // namespace marl::business::talk::media::audio_device
