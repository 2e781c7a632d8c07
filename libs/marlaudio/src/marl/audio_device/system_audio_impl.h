#pragma once
// The system-audio object on Linux: the sound server's devices through the
// operating-system layer. Device ids are the stable ids in decimal, UIDs the
// server's names; the default devices are the server's default sink and
// source; the listened devices' volumes come from a watcher of its own.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/audio_device/mac_device_signal.h"
#include "marl/audio_device/hid_enumeration.h"
#include "marl/audio_device/system_audio.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/thread_pool_executor.h"

namespace beamora::os {
class AudioDeviceWatcher;
struct AudioDevice;
}

namespace marl::business::talk::media::audio_device {

// One system device.
struct SystemDeviceProfile {
  uint32_t deviceId = 0;
  uint32_t relatedDeviceId = 0;
  std::string deviceUID;
  std::string relatedDeviceUID;
  std::string deviceName;
  AudioDeviceType type = AudioDeviceType::Unknown;
  int32_t locationId = -1;  // USB location of its sysfs path, -1 without one
};

// Device id in decimal to profile: every sink in `speakers`, every listed
// source in `microphones`.
struct SystemDeviceMaps {
  std::map<std::string, SystemDeviceProfile> speakers;
  std::map<std::string, SystemDeviceProfile> microphones;
};

class SystemAudioImpl final : public SystemAudio, public std::enable_shared_from_this<SystemAudioImpl> {
 public:
  // The HID devices of the maker (vendor 0x6993) as a list the scans free
  // with FreeHidDeviceList; tests pass their own.
  using HidScan = std::function<HidDeviceRecord*()>;

  explicit SystemAudioImpl(HidScan hidScan = {});
  virtual ~SystemAudioImpl();

  std::string GetSystemUsedMicId() override;
  std::string GetSystemUsedSpkId() override;
  void SetCurrentUsedSpk(const std::string& deviceId) override;
  void SetCurrentUsedMic(const std::string& deviceId) override;
  void RefreshAudioDeviceSystemProfile(std::vector<LocalDeviceInfo>& microphones,
                                       std::vector<LocalDeviceInfo>& speakers) override;
  int GetMicSampleRate(const std::string& deviceId) override;
  void OnStart() override;
  void OnStop() override;
  std::weak_ptr<SystemAudio> GetWeakPtr() override;

  // Product name to serial number of the maker's HID devices (the first
  // device of a name wins; devices without a product name are skipped), on
  // the "marl.hid" executor. Not used by the module.
  std::map<std::string, std::string> GetAllUsbSerialNumber();

 private:
  void SetCurrentUsed(bool speaker, const std::string& deviceId);
  SystemDeviceMaps EnumAllAudioDevices();
  // The device of the other direction on the same hardware, or none.
  static const beamora::os::AudioDevice* GetRelatedDevice(const beamora::os::AudioDevice& device,
                                                          const std::vector<beamora::os::AudioDevice>& devices);
  // The USB location of the device's sysfs path, -1 without one.
  static int32_t GetLocationId(const beamora::os::AudioDevice& device);
  // Location id to serial number (the first device of a location wins), on
  // the "marl.hid" executor.
  std::map<int32_t, std::string> GetAllUsbSerialNumberAndLocationId();

  HidScan m_hidScan;

  uint32_t m_listenedSpkId = 0;
  uint32_t m_listenedMicId = 0;
  std::unique_ptr<MacDeviceSignal> m_deviceSignal;
  std::shared_ptr<base::log::Logger> m_logger;
  std::shared_ptr<base::threading::ThreadPoolExecutor> m_hidExecutor;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  std::unique_ptr<beamora::os::AudioDeviceWatcher> m_volumeWatcher;
};

}  // namespace marl::business::talk::media::audio_device
