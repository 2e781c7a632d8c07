#include "marl/audio_device/mac_device_signal.h"

#include "beamora/os/audio_devices.h"

namespace marl::business::talk::media::audio_device {

MacDeviceSignal::MacDeviceSignal(uint32_t) {
  beamora::os::AudioDeviceWatcher::Callbacks callbacks;
  callbacks.listChanged = [this](beamora::os::AudioDirection, const std::string&, bool) {
    onAudioDeviceChanged(std::string());
  };
  callbacks.defaultChanged = [this](beamora::os::AudioDirection direction, const std::string&) {
    if (direction == beamora::os::AudioDirection::kOutput) {
      audioSpkChange(std::string());
    } else {
      audioMicChange(std::string());
    }
  };
  callbacks.reconnected = [this] { onAudioDeviceChanged(std::string()); };
  m_watcher = std::make_unique<beamora::os::AudioDeviceWatcher>(std::move(callbacks));
}

// The watcher goes first: no callback runs once the signals are gone.
MacDeviceSignal::~MacDeviceSignal() { m_watcher.reset(); }

}  // namespace marl::business::talk::media::audio_device
