#pragma once
// Looks after the maker's USB headsets and speakerphones that have
// call-control keys: the attached devices, the current one, the call
// state mirrored onto it, and its keys as call-control events. Not a
// framework module: the audio device module makes one and connects to its
// signals by member (their order and arguments are a contract).

#include <memory>
#include <string>
#include <vector>

#include "marl/audio_device/device_types.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/signal.h"

namespace marl::business::talk::media::audio_device {

enum HidEvent : int32_t {
  Accept = 0,
  Terminate = 1,
  Unmute = 2,
  Mute = 3,
  Reject = 4,
  Redial = 5,
  CallOut = 6,
  Hold = 7,
  Resume = 8,
};

class UsbSdkManager {
 public:
  virtual std::vector<marl::audio_device::UsbInfo> GetAllDevices() = 0;
  virtual std::string GetFirmwareVersion() = 0;
  virtual bool SetTalking(int talkId, bool isTalking) = 0;
  virtual bool SetHold(int talkId, bool isHold, const marl::audio_device::ContactInfo& contact) = 0;
  // talkId -1: every talk.
  virtual bool SetMute(int talkId, bool isMute) = 0;
  virtual bool IsMute() = 0;
  virtual bool SetRing(int talkId, bool isRing, const marl::audio_device::ContactInfo& contact) = 0;
  virtual bool SetEnterDial(int talkId) = 0;
  virtual bool SetRingBack(int talkId) = 0;
  virtual bool SetOutgoingCall(int talkId, const marl::audio_device::ContactInfo& contact) = 0;
  virtual bool UpdateContact(int talkId, const marl::audio_device::ContactInfo& contact) = 0;
  virtual bool IsSupportMultiCall() = 0;
  virtual bool IsSupportAec() = 0;
  virtual bool IsSupportAns() = 0;
  virtual bool ExportDevLog(const std::string& path) = 0;
  virtual bool StartAudioDataExport(const std::string& path) = 0;
  virtual bool StopAudioDataExport() = 0;
  // The used microphone's USB serial (possibly empty) names the current device.
  virtual void SetSerialNumber(const std::string& serialNumber) = 0;
  virtual void OnStart() = 0;
  virtual bool OnStop() = 0;
  virtual std::string GetDialNumber() = 0;
  virtual void ClearDialNumber() = 0;
  virtual void Reconnect() = 0;

  // The call-control operations under the names the audio device module's
  // USB call control uses.
  std::vector<marl::audio_device::UsbInfo> GetAllCorvaneDevices() { return GetAllDevices(); }
  bool IsHidSupportMultiCall() { return IsSupportMultiCall(); }
  bool IsHidSupportAec() { return IsSupportAec(); }
  bool SetHidRing(int talkId, bool isRing, const marl::audio_device::ContactInfo& contact) {
    return SetRing(talkId, isRing, contact);
  }
  bool SetHidOutgoingCall(int talkId, const marl::audio_device::ContactInfo& contact) {
    return SetOutgoingCall(talkId, contact);
  }
  bool SetHidEnterDial(int talkId) { return SetEnterDial(talkId); }
  bool IsHidSupportAns() { return IsSupportAns(); }
  bool SetHidTalking(int talkId, bool isTalking) { return SetTalking(talkId, isTalking); }
  bool SetHidHold(int talkId, bool isHold, const marl::audio_device::ContactInfo& contact) {
    return SetHold(talkId, isHold, contact);
  }
  bool SetHidMute(int talkId, bool isMute) { return SetMute(talkId, isMute); }
  bool IsHidMute() { return IsMute(); }
  bool SetHidRingBack(int talkId) { return SetRingBack(talkId); }
  bool UpdateHidContact(int talkId, const marl::audio_device::ContactInfo& contact) {
    return UpdateContact(talkId, contact);
  }
  void SetHidSerialNumber(const std::string& serialNumber) { SetSerialNumber(serialNumber); }
  std::string GetHidDialDigits() { return GetDialNumber(); }
  void ClearHidDialDigits() { ClearDialNumber(); }
  void ReconnectHid() { Reconnect(); }
  void StopHid() { OnStop(); }

  // In this order.
  base::threading::AsyncSignal<int, HidEvent> onHidEvent;  // talk id (-1: none), event
  std::shared_ptr<base::threading::Signal<void(bool)>> onAecSupport =
      std::make_shared<base::threading::Signal<void(bool)>>();  // synchronous, on the manager's thread
  std::shared_ptr<base::threading::Signal<void(bool)>> onAnsSupport =
      std::make_shared<base::threading::Signal<void(bool)>>();  // synchronous
  base::threading::AsyncSignal<bool> onLogExportResult;
  base::threading::AsyncSignal<> onFirstScanDone;
  base::threading::AsyncSignal<marl::audio_device::UsbInfo> onUsbConnect;
  base::threading::AsyncSignal<std::string> onUsbDisconnect;  // serial number

 protected:
  ~UsbSdkManager() = default;
};

// The manager the audio device module uses. Until the USB device SDK bridge
// is part of the library this answers an empty handle and logs once, at
// info, "USB SDK manager not available".
std::shared_ptr<UsbSdkManager> CreateUsbSdkManager();

}  // namespace marl::business::talk::media::audio_device
