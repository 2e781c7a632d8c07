#pragma once
// The audio device module's window on the system's audio devices. The
// abstract class holds the signals and the notification rule that do not
// depend on the platform; SystemAudioImpl answers the queries.
//
// Threads: HandleAudioDeviceEvent, both notification paths and their timers
// run on the framework's logic executor; the members they touch need no lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marl/audio_device/device_types.h"
#include "marl/audio_device/local_device_info.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/timer.h"

namespace marl::business::webrtcdevice {
class WebRtcDevice;
}

namespace marl::business::talk::media::audio_device {

enum DeviceEventDetail : int32_t {
  MicDeviceAdded = 0,
  SpkDeviceAdded = 1,
  MicDeviceLost = 2,
  SpkDeviceLost = 3,
  SystemUsedMicChanged = 4,
  SystemUsedSpkChanged = 5,
  AllDeviceAdded = 6,
  AllDeviceLost = 7,
  DeviceListChanged = 8,
};

enum class AudioDeviceType : int32_t {
  Unknown = 0,
  BuiltIn = 1,
  Usb = 2,
  Bluetooth = 3,
  Virtual = 4,
};

class SystemAudio {
 public:
  // The default input / output device's id in decimal, "" when none.
  virtual std::string GetSystemUsedMicId() = 0;
  virtual std::string GetSystemUsedSpkId() = 0;
  // Moves the volume listener of that side to the device.
  virtual void SetCurrentUsedSpk(const std::string& deviceId) = 0;
  virtual void SetCurrentUsedMic(const std::string& deviceId) = 0;
  // Completes both lists in place: uid, type and related device from the
  // system's devices; for microphones the USB serial found by location.
  virtual void RefreshAudioDeviceSystemProfile(std::vector<LocalDeviceInfo>& microphones,
                                               std::vector<LocalDeviceInfo>& speakers) = 0;
  // The microphone's rate in Hz, 0 on failure.
  virtual int GetMicSampleRate(const std::string& deviceId) = 0;
  // Connects to / disconnects from the system's change signals.
  virtual void OnStart() = 0;
  virtual void OnStop() = 0;
  virtual std::weak_ptr<SystemAudio> GetWeakPtr() = 0;

  // Logs and dispatches a system change to the two notification paths.
  void HandleAudioDeviceEvent(DeviceEventDetail detail, const std::string& deviceId);
  // The smoothing rule: after a quiet second a change is raised 600 ms later
  // (a loss at once); within a burst only the last one survives, 1 s after
  // the last call.
  void MakeSpkDeviceNotify(DeviceEventDetail detail, const std::string& deviceId);
  void MakeMicDeviceNotify(DeviceEventDetail detail, const std::string& deviceId);
  void SetWebRtcDevice(std::shared_ptr<webrtcdevice::WebRtcDevice> device) { m_device = std::move(device); }
  // The wrapper's current lists; empty without a wrapper.
  std::vector<marl::audio_device::DeviceInfo> GetRecordDeviceList();
  std::vector<marl::audio_device::DeviceInfo> GetPlayoutDeviceList();

  base::threading::AsyncSignal<DeviceEventDetail, std::string> onAudioDeviceChanged;
  base::threading::AsyncSignal<std::string> onSystemUsedSpkChanged;
  // volume dB, minimum dB, maximum dB, mute
  base::threading::AsyncSignal<double, double, double, bool> onSpkVolumeChanged;
  base::threading::AsyncSignal<double, double, double, bool> onMicVolumeChanged;

 protected:
  SystemAudio();
  ~SystemAudio();

 private:
  struct Path {
    base::threading::Clock::TimePoint last;
    std::shared_ptr<base::threading::SteadyTimer> timer;
  };
  void MakeNotify(Path& path, bool speaker, DeviceEventDetail detail, const std::string& deviceId);

  Path m_spk;
  Path m_mic;
  std::shared_ptr<webrtcdevice::WebRtcDevice> m_device;
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio_device
