#pragma once
// The system's three audio change notifications as framework signals, from
// construction to destruction: the device list changed, the default input
// changed, the default output changed (each with an empty text). On Linux
// it follows the sound server through a watcher of its own: one list signal
// per listed device added or removed (and after a lost server came back),
// one default signal per new default name.

#include <cstdint>
#include <memory>
#include <string>

#include "marl/base/threading/async_signal.h"

namespace beamora::os {
class AudioDeviceWatcher;
}

namespace marl::business::talk::media::audio_device {

class MacDeviceSignal {
 public:
  // The value is ignored.
  explicit MacDeviceSignal(uint32_t ignored = 0);
  virtual ~MacDeviceSignal();
  MacDeviceSignal(const MacDeviceSignal&) = delete;
  MacDeviceSignal& operator=(const MacDeviceSignal&) = delete;

  base::threading::AsyncSignal<std::string> onAudioDeviceChanged;
  base::threading::AsyncSignal<std::string> audioMicChange;
  base::threading::AsyncSignal<std::string> audioSpkChange;
  // Never raised.
  base::threading::AsyncSignal<std::string> onReserved;

 private:
  std::unique_ptr<beamora::os::AudioDeviceWatcher> m_watcher;
};

}  // namespace marl::business::talk::media::audio_device
