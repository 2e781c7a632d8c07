#pragma once
// The manager of the maker's USB audio devices over the process-wide SDK
// wrapper: the device table by serial number, the current device, the call
// state per talk mirrored onto it, and its keys and call actions as events.
// Runs on the framework's logic executor; the export waits on a worker.

#include <atomic>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "marl/audio_device/hid_device_manager.h"
#include "marl/audio_device/usb_sdk_manager.h"
#include "marl/audio_device/usb_sdk_wrapper.h"
#include "marl/base/algorithm/enable_weak_from_this.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/promise.h"
#include "marl/base/threading/signal_connection.h"

namespace marl::business::talk::media::audio_device {

struct HidTalkState {
  bool ringBack = false;
  bool ring = false;
  bool hold = false;
  bool talking = false;
  bool mute = false;
  marl::audio_device::ContactInfo contact;
};

class UsbSdkManagerImpl final : public UsbSdkManager, public base::algorithm::EnableWeakFromThis<UsbSdkManagerImpl> {
 public:
  UsbSdkManagerImpl();
  ~UsbSdkManagerImpl();

  std::vector<marl::audio_device::UsbInfo> GetAllDevices() override;
  std::string GetFirmwareVersion() override;
  bool SetTalking(int talkId, bool isTalking) override;
  bool SetHold(int talkId, bool isHold, const marl::audio_device::ContactInfo& contact) override;
  bool SetMute(int talkId, bool isMute) override;
  bool IsMute() override;
  bool SetRing(int talkId, bool isRing, const marl::audio_device::ContactInfo& contact) override;
  bool SetEnterDial(int talkId) override;
  bool SetRingBack(int talkId) override;
  bool SetOutgoingCall(int talkId, const marl::audio_device::ContactInfo& contact) override;
  bool UpdateContact(int talkId, const marl::audio_device::ContactInfo& contact) override;
  bool IsSupportMultiCall() override;
  bool IsSupportAec() override;
  bool IsSupportAns() override;
  bool ExportDevLog(const std::string& path) override;
  bool StartAudioDataExport(const std::string& path) override;
  bool StopAudioDataExport() override;
  void SetSerialNumber(const std::string& serialNumber) override;
  void OnStart() override;
  bool OnStop() override;
  std::string GetDialNumber() override;
  void ClearDialNumber() override;
  void Reconnect() override;

  // The wrapper's events (connected by OnStart; public for tests).
  void FirstScan();
  void OnDeviceAttached(const UsbSdkDeviceInfo& info);
  void OnDeviceRemoved(unsigned short deviceId);
  void OnHidEvent(unsigned short deviceId, Corvane_HidInput input, bool buttonInData);
  void OnCallAction(unsigned short deviceId, int callId, _CallAction action);

 private:
  std::optional<unsigned short> GetDeviceIdBySerial(const std::string& serial);
  std::optional<unsigned short> GetCurrentDeviceId();
  void ApplyHidWorkingState(unsigned short deviceId, _Corvane_HidState wanted);
  void SendSummary(unsigned short deviceId);
  void ReplayTalkStates(unsigned short deviceId);
  void Reset(int talkId);
  void EnsureShareMemory();
  bool FromCurrentDevice(unsigned short deviceId);
  void EmitSupport();
  marl::audio_device::UsbInfo ToUsbInfo(const UsbSdkDeviceInfo& info);
  // Settles the export's promise once; later notices are logged and emitted.
  void OnLogExportResult(unsigned short deviceId, _LogEventType type, bool result,
                         const std::shared_ptr<base::threading::Promise<bool>>& promise);

  bool IsAnyRinging() const;
  bool IsAnyRingBack() const;
  bool IsAnyRingingOrRingBack() const;
  bool IsAnyTalking() const;
  bool IsAnyMuted() const;
  bool IsAnyHeld() const;
  bool IsAnyCallActive() const;

  std::shared_ptr<base::log::Logger> m_logger;
  HidDeviceManager m_hidDeviceManager;
  std::mutex m_mutex;  // m_serialNumber and m_devices
  std::string m_serialNumber;
  std::map<std::string, UsbSdkDeviceInfo> m_devices;
  std::map<int, HidTalkState> m_talkStates;
  bool m_firstScanDone = false;
  std::string m_dialNumber;
  std::list<base::threading::ScopedSignalConnection> m_connections;
};

}  // namespace marl::business::talk::media::audio_device
