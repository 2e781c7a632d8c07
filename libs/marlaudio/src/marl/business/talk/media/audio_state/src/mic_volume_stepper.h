#pragma once

// Moves the microphone volume (device scale 0…255) one step up or down
// through the device wrapper. Not wired to any operation of the state
// module. The flags may be set from any thread; StepVolume runs the device
// calls synchronously on the wrapper's strand (never call it from there).

#include <atomic>
#include <memory>
#include <string>

#include "marl/base/log/log_manager.h"

namespace marl::business::webrtcdevice {
class WebRtcDevice;
}

namespace marl::business::talk::media::audio_state {

class MicVolumeStepper {
 public:
  // Looks the device wrapper up in the module manager (may find none).
  MicVolumeStepper();
  explicit MicVolumeStepper(std::shared_ptr<webrtcdevice::WebRtcDevice> device);

  void SetEnabled(bool enabled) { m_enabled = enabled; }
  void SetAvailable(bool available) { m_available = available; }
  void SetDeviceId(const std::string& id) { m_deviceId = id; }
  // Up (≥ 1): a muted microphone at 0 is unmuted, then min(volume, 230) + 25.
  // Down (< 0): volume − 25, but 51 below 76. 0: nothing.
  void StepVolume(int direction);

 private:
  std::atomic<bool> m_enabled{false};
  std::atomic<bool> m_available{false};
  std::string m_deviceId;
  std::shared_ptr<webrtcdevice::WebRtcDevice> m_device;
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio_state
