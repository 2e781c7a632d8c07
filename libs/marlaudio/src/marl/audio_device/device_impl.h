#pragma once
// The audio device module: the microphone and speaker lists, the selection,
// pairing and persistence of the used devices, the system's defaults and
// volumes (through the system-audio object), the maker's USB telephony
// devices (via its USB SDK manager) and the signals that report it all.
//
// Threads: every operation and every asynchronous connection runs on the
// framework's logic executor; the lists, ids and records are touched only
// there. The two synchronous manager signals (AEC state, bypass support) only
// post to the logic executor. The device log export and clean-up take a fiber
// mutex and suspend while the worker executor exports.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio_device/device.h"
#include "marl/audio_device/local_device_info.h"
#include "marl/audio_device/system_audio.h"
#include "marl/audio_device/usb_sdk_manager.h"
#include "marl/base/filesystem/path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber_mutex.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/feedback/feedback.h"

namespace marl::devman {
class Devman;
}
namespace marl::business::webrtcdevice {
class WebRtcDevice;
}

namespace marl::business::talk::media::audio_device {

inline constexpr char kSpeakerPseudoId[] = "SystemUsedSpeakerDeviceId";
inline constexpr char kSpeakerPseudoName[] = "DefaultSpeaker";
inline constexpr char kMicrophonePseudoId[] = "SystemUsedMicrophoneDeviceId";
inline constexpr char kMicrophonePseudoName[] = "DefaultMicrophone";
// The sound-sharing virtual device; never listed. Nor are the room's devices
// of BYOD (beamora::os::IsRoomAudioDevice of their server names).
inline constexpr char kSharingDeviceName[] = "CorvaneAudioDevice";
inline constexpr int kDeviceMatchedFailed = 902810;
inline constexpr int kMicLostAuditEvent = 258;

// The result of a selection pass.
struct DeviceRefresh {
  bool micSelectChanged = false;
  bool micUsedChanged = false;
  bool spkSelectChanged = false;
  bool spkUsedChanged = false;
};

class DeviceImpl : public marl::audio_device::Device, public std::enable_shared_from_this<DeviceImpl> {
 public:
  // The registered factory uses the defaults: CreateUsbSdkManager and a
  // SystemAudioImpl. Tests pass their own.
  using ManagerMaker = std::function<std::shared_ptr<UsbSdkManager>()>;
  using SystemAudioMaker = std::function<std::shared_ptr<SystemAudio>()>;

  // Reads "audio.device.usbsdk_support", makes the manager (when supported)
  // and the system-audio object, looks the device wrapper up (throws
  // MarlException 902001 without it).
  DeviceImpl();
  DeviceImpl(ManagerMaker makeManager, SystemAudioMaker makeSystemAudio);
  ~DeviceImpl() override;

  // Connects everything, loads the last used ids and posts the start-up
  // refresh "device.RefreshDeviceForInit"; the lists are empty until it ran.
  void OnStart() override;
  // Drops every connection, stops the manager and the system-audio object.
  void OnStop() override;

  marl::audio_device::DeviceSignals& GetSignals() override { return m_signals; }
  std::vector<marl::audio_device::DeviceInfo> GetMicrophones() override;
  std::vector<marl::audio_device::DeviceInfo> GetSpeakers() override;
  void SetMicrophones(const std::vector<marl::audio_device::DeviceInfo>& devices) override;
  void SetSpeakers(const std::vector<marl::audio_device::DeviceInfo>& devices) override;
  std::string GetCurrentUsedMicrophone() override;
  std::string GetCurrentUsedSpeaker() override;
  marl::audio_device::DeviceInfo GetSystemUsedMic() override;
  marl::audio_device::DeviceInfo GetSystemUsedSpk() override;
  void SetCurrentUsedMicrophone(const std::string& deviceId) override;
  void SetCurrentUsedMicrophoneDevice(int) override {}
  void SetCurrentUsedSpeaker(const std::string& deviceId) override;
  marl::audio_device::DeviceInfo GetMatchedMicrophone(const std::string& speakerId) override;
  marl::audio_device::DeviceInfo GetMatchedSpeaker(const std::string& microphoneId) override;
  bool IsBuiltInAecAvailable() override;
  bool IsBuiltInAgcAvailable() override;
  bool IsBuiltInAnsAvailable() override;
  void EnableBuiltInAec(bool enable) override;
  void EnableBuiltInAgc(bool enable) override;
  void EnableBuiltInAns(bool enable) override;
  bool GetEnableAec() override;
  bool GetEnableBypass() override;
  marl::audio_device::DeviceInfo GetCurrentActualUsedMicrophone() override;
  marl::audio_device::DeviceInfo GetCurrentActualUsedSpeaker() override;
  bool IsActualSpeakerDefault() override;
  bool IsAecAvailable() override { return false; }
  void SetSystemStreamVolume(short, short) override {}
  short GetSystemStreamVolume(short) override { return 0; }
  short GetSystemStreamMaxVolume(short) override { return 0; }
  short GetSystemStreamMinVolume(short) override { return 0; }
  void UpdateBluetoothPermissionStatus(bool) override {}
  void UpdateMicrophonePermissionStatus(bool) override {}
  void UpdateSystemCallPermissionStatus(bool) override {}
  marl::audio_device::AudioDeviceStatus GetOutputDeviceConnectStatus() override { return m_outputDeviceStatus; }
  void RefreshAudioDevice() override {}
  void HandleAudioDeviceEvent(marl::audio_device::AudioDeviceEvent) override {}
  void HandleAudioFocusChanged(int) override {}
  void PickOutputDeviceByPriority() override {}
  void SetOutputDeviceByTalkType(marl::audio::TalkType) override {}
  void ResetAudioOutputDevice() override {}
  void CheckPermissionStatus() override {}
  void SetRing(int talkId, const marl::audio_device::ContactInfo& contact) override;
  void SetOutGoingCall(int talkId, const marl::audio_device::ContactInfo& contact) override;
  void UpdateContact(int talkId, const marl::audio_device::ContactInfo& contact) override;
  void SetEnterDial(int talkId) override;
  void SetRingBack(int talkId) override;
  void SetTalking(int talkId, bool talking) override;
  void SetMuteLight(int talkId, bool mute) override;
  void SetHold(int talkId, bool hold, const marl::audio_device::ContactInfo& contact) override;
  bool IsMute() override;
  bool ExportHidLog() override;
  std::vector<marl::audio_device::UsbInfo> GetAllCorvaneUsb() override;
  void CleanHidLog() override;
  void CleanDevicesOnTalkFinished() override {}
  bool IsSupportMultiCall() override;
  int GetCurrentMicSampleRate() override;
  int GetMicSampleRate(const std::string& deviceId) override;

  // The device log folder: "log/hid" in the application work path.
  static base::filesystem::Path HidLogFolder();

  // Selection and device-change handling; on the logic executor.
  void SetMicrophoneDevice(const std::string& deviceId);
  void SetSpeakerDevice(const std::string& deviceId);
  LocalDeviceInfo GetSystemUsedMicInfo();
  LocalDeviceInfo GetSystemUsedSpkInfo();
  bool RefreshMicDeviceInfo();
  bool RefreshSpkDeviceInfo();
  DeviceRefresh RefreshDeviceSelect();
  void RefreshDone(const DeviceRefresh& refresh);
  void OnDeviceChanged(DeviceEventDetail detail, const std::string& deviceId);
  void RefreshMicrophones();
  void RefreshSpeakers();
  void OnHidEvent(int talkId, HidEvent event);
  void OnAecRefresh(bool enable);
  void OnBypassRefresh(bool support);
  void OnHidLogExportResult(bool result);
  LocalDeviceInfo FindMatchedMic(const std::string& uid);
  LocalDeviceInfo FindMatchedSpk(const std::string& uid);
  LocalDeviceInfo GetPriorityMic();
  LocalDeviceInfo GetPrioritySpk();
  // Appends the names of "device.filter_list" ({"filterList": [...]}) to the
  // filter list; throws the parser's error on text that is not JSON or an
  // element that is not a text.
  void LoadFilterList();
  bool IsDeviceListChanged(const std::vector<LocalDeviceInfo>& oldList, const std::vector<LocalDeviceInfo>& newList);

  // The feedback hooks: the collection answers the exported log folder or "".
  std::string OnDumpCollect(const marl::feedback::Info2& info);
  void OnDumpCleanup(const marl::feedback::Info2& info);

  // For tests: the state of the selection.
  const std::string& LastUsedMicId() const { return m_lastUsedMicId; }
  const std::string& LastUsedSpkId() const { return m_lastUsedSpkId; }
  const std::vector<std::string>& FilterList() const { return m_filterList; }
  std::size_t ConnectionCount() const { return m_connections.size(); }

 private:
  struct Side;
  Side SideOf(bool speaker);
  bool RefreshSide(bool speaker);
  void SetSideDevice(bool speaker, const std::string& deviceId);
  LocalDeviceInfo GetSystemUsedInfo(bool speaker);
  std::pair<bool, bool> UpdateSelection(bool speaker, const LocalDeviceInfo& record);
  // (select changed, used changed) of taking `record` for the side.
  std::pair<bool, bool> UpdateMicSelection(const LocalDeviceInfo& record) { return UpdateSelection(false, record); }
  std::pair<bool, bool> UpdateSpkSelection(const LocalDeviceInfo& record) { return UpdateSelection(true, record); }
  void RaiseUsed(bool speaker, const std::string& announcedId, marl::audio_device::Reason reason);
  // Chooses `speaker`'s side from the device of the other side's used one.
  std::pair<bool, bool> MatchByOtherUsed(bool speaker);
  std::pair<bool, bool> MatchSpkByUsedMic() { return MatchByOtherUsed(true); }
  std::pair<bool, bool> MatchMicByUsedSpk() { return MatchByOtherUsed(false); }
  DeviceRefresh MatchWithoutLastUsed();
  bool SearchMatchedPair(int type, DeviceRefresh& refresh);
  LocalDeviceInfo FindMatched(bool speaker, const std::string& uid);
  // `speaker`'s device of the same hardware as `otherId` of the other side;
  // throws 902810 when there is none.
  marl::audio_device::DeviceInfo GetMatched(bool speaker, const std::string& otherId);
  LocalDeviceInfo GetPriority(bool speaker);
  void PostSerialNumber();
  void ReportAllUsb();
  bool Registered();
  void ReportMicLost();

  std::shared_ptr<base::log::Logger> logger;
  bool m_usbSdkSupport = true;
  marl::audio_device::DeviceSignals m_signals;
  std::shared_ptr<SystemAudio> m_systemAudio;
  std::shared_ptr<UsbSdkManager> m_hidManager;
  std::shared_ptr<webrtcdevice::WebRtcDevice> m_webRtcDevice;
  std::shared_ptr<marl::devman::Devman> m_devman;
  std::string m_lastUsedMicId;
  std::string m_lastUsedSpkId;
  std::string m_selectMicId;
  std::string m_selectSpkId;
  LocalDeviceInfo m_currentUsedMicInfo;
  LocalDeviceInfo m_currentUsedSpkInfo;
  std::vector<LocalDeviceInfo> m_micDevices;
  std::vector<LocalDeviceInfo> m_spkDevices;
  std::vector<std::string> m_filterList;
  std::map<std::string, LocalDeviceInfo> m_micDeviceMap;
  std::map<std::string, LocalDeviceInfo> m_spkDeviceMap;
  base::threading::FiberMutex m_refreshMutex;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  base::threading::FiberMutex m_hidLogMutex;
  base::filesystem::Path m_hidLogPath;
  marl::audio_device::AudioDeviceStatus m_outputDeviceStatus = marl::audio_device::AudioDeviceStatusNormal;
};

}  // namespace marl::business::talk::media::audio_device
