#include "marl/business/talk/media/audio_state/src/mic_volume_stepper.h"

#include <algorithm>

#include "marl/base/module/module_manager.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace marl::business::talk::media::audio_state {

MicVolumeStepper::MicVolumeStepper()
    : MicVolumeStepper(base::module::ModuleManager::GetInstance()->TryGet<webrtcdevice::WebRtcDevice>().lock()) {}

MicVolumeStepper::MicVolumeStepper(std::shared_ptr<webrtcdevice::WebRtcDevice> device)
    : m_device(std::move(device)), m_logger(base::log::LogManager::GetCommonLogger("marl.audio.gain_control")) {}

void MicVolumeStepper::StepVolume(int direction) {
  if (!m_enabled || !m_available || direction == 0 || !m_device) return;
  const int32_t volume = m_device->GetMicrophoneVolume();
  if (volume == -1) return;
  int32_t next = 0;
  if (direction >= 1) {
    if (volume == 0 && m_device->GetMicrophoneMuteState()) m_device->SetMicrophoneMuteState(false);
    next = std::min(volume, 230) + 25;
  } else {
    next = volume < 76 ? 51 : volume - 25;
  }
  if (m_device->SetMicrophoneVolume(static_cast<uint32_t>(next)) != 0) m_logger->Warn("failed to set device volume");
}

}  // namespace marl::business::talk::media::audio_state
