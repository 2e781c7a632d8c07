#pragma once

// Steers the microphone's device volume from the engine's gain feedback:
// steps of at least 26 device units inside [minimum + 26, maximum], a muted
// microphone lifted on the way up, and a status of 0 (inside), 1 (at the
// bottom) or 2 (at the top) reported through onMicGainStatus. The status
// travels in MicGainStatus::gain.
//
// Threads: the three flags may be set from any thread; OnAgcDb,
// ResetMicGain and OnMicVolumeStatusChanged must not overlap each other.
// Device calls run synchronously on the device wrapper's strand, so none of
// them may be called from a task of that strand. onMicGainStatus runs its
// slots on the calling thread. Without a device wrapper every operation that
// needs the device does nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "marl/audio/audio_types.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal.h"

namespace marl::business::webrtcdevice {
class WebRtcDevice;
}

namespace marl::business::talk::media::audio_state {

class MicGainControl {
 public:
  // Looks the device wrapper up in the module manager (may find none).
  MicGainControl();
  // Tests pass the wrapper.
  explicit MicGainControl(std::shared_ptr<webrtcdevice::WebRtcDevice> device);

  void EnableAgc(bool enable) { m_agcEnabled = enable; }
  void SetRecording(bool recording) { m_recording = recording; }
  void SetMicDeviceId(const std::string& id);
  // The reset target, as a percentage of the device's range.
  void SetMicInitVolume(int percent);
  void OnAgcDb(int db);
  void ResetMicGain();
  void OnMicVolumeStatusChanged(float minimum, float maximum, float volume, bool mute);

  int Status() const { return m_status; }
  bool RangeValid() const { return m_rangeValid; }

  // volume, minimum and maximum in 1/100 units, a reserved 0, the status.
  base::threading::Signal<void(int, int, int, int, const marl::audio::MicGainStatus&)> onMicGainStatus;

 private:
  void ReportStatus();
  void Emit(int volume, int minimum, int maximum);
  void SetVolume(double target, const char* failure);

  std::atomic<bool> m_agcEnabled{false};
  std::atomic<bool> m_recording{false};
  std::atomic<bool> m_rangeValid{true};
  std::string m_deviceId;
  uint32_t m_volume = 0;
  uint32_t m_maxVolume = 0;
  int32_t m_minVolume = 0;
  double m_volumeStep = 0;
  float m_initFraction = 0;
  std::shared_ptr<webrtcdevice::WebRtcDevice> m_device;
  int m_status = 0;
  std::shared_ptr<base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::audio_state
