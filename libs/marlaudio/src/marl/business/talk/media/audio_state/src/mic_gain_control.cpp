/*
 * Turns gain feedback in dB into volume writes on the microphone and tracks whether the volume is
 * inside its range or at an end. ResetMicGain reads the device's range and derives the volume step
 * that OnAgcDb multiplies by, so it has to run before feedback is useful: range and step start at
 * 0. OnMicVolumeStatusChanged follows changes reported from outside and updates the same status.
 * An empty range seen by either of these blocks OnAgcDb until a later reset finds a valid one.
 */
#include "marl/business/talk/media/audio_state/src/mic_gain_control.h"

#include "marl/base/module/module_manager.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace marl::business::talk::media::audio_state {

namespace {
// The smallest correction, and the distance of the working range's bottom
// from the device minimum, in device units.
constexpr double kMinStep = 26;
// Changes above this pass as they are, and smaller ones become kMinStep. On a range of 0 to 255
// the step is 2.55, so 5 dB gives 12.75 and is raised to 26, while 20 dB gives 51 and stays.
constexpr double kMinStepThreshold = 25.5;
}  // namespace

MicGainControl::MicGainControl()
    : MicGainControl(base::module::ModuleManager::GetInstance()->TryGet<webrtcdevice::WebRtcDevice>().lock()) {}

MicGainControl::MicGainControl(std::shared_ptr<webrtcdevice::WebRtcDevice> device)
    : m_device(std::move(device)), m_logger(base::log::LogManager::GetCommonLogger("marl.audio.gain_control")) {}

// The status described the previous device, so it starts again at 0.
void MicGainControl::SetMicDeviceId(const std::string& id) {
  m_deviceId = id;
  m_status = 0;
}

// Only stored here; it takes effect at the next ResetMicGain.
void MicGainControl::SetMicInitVolume(int percent) {
  m_logger->Info("set mic initialize volume = [{}%]", percent);
  m_initFraction = static_cast<float>(percent) / 100.0f;
}

void MicGainControl::Emit(int volume, int minimum, int maximum) {
  onMicGainStatus(volume, minimum, maximum, 0, marl::audio::MicGainStatus{m_status, 0});
}

void MicGainControl::ReportStatus() {
  if (!m_device) return;
  Emit(m_device->GetCurrentMicrophoneGain() * 100, m_device->GetMinMicrophoneGain() * 100,
       m_device->GetMaxMicrophoneGain() * 100);
}

// Callers must have checked m_device. The cast drops the fraction, so 127.5 is written as 127.
void MicGainControl::SetVolume(double target, const char* failure) {
  if (m_device->SetMicrophoneVolume(static_cast<uint32_t>(target)) == -1) m_logger->Warn(failure);
}

void MicGainControl::OnAgcDb(int db) {
  if (!m_agcEnabled || !m_recording || db == 0 || !m_rangeValid || !m_device) return;
  // Read afresh, since the user or the system may have moved the volume since the last feedback.
  m_volume = static_cast<uint32_t>(m_device->GetMicrophoneVolume());
  m_logger->Info(
      "agc feedback: mic volume = [{}], db = [{}], min volume = [{}], max volume = [{}], volume step = [{}], gain "
      "status = [{}]",
      m_volume, db, m_minVolume, m_maxVolume, m_volumeStep, m_status);
  const double delta = db * m_volumeStep;
  const int previous = m_status;
  if (db > 0) {
    // A microphone muted at volume 0 would stay silent however far the volume was raised.
    if (m_volume == 0 && m_device->GetMicrophoneMuteState()) m_device->SetMicrophoneMuteState(false);
    const double target = m_volume + (delta > kMinStepThreshold ? delta : kMinStep);
    if (target <= m_maxVolume) {
      m_status = 0;
      SetVolume(target, "set mic volume failed");
      // Reported only when the volume leaves the bottom, not on each step inside the range.
      if (previous == 1) ReportStatus();
    } else {
      m_status = 2;
      SetVolume(m_maxVolume, "set mic volume failed");
    }
    return;
  }
  const double target = m_volume + (delta < -kMinStepThreshold ? delta : -kMinStep);
  // Unlike at the top, a target past the limit is not clamped: the volume stays where it is and
  // only the status changes. With a minimum of 0 and a volume of 50, -5 dB aims at 24, below 26,
  // so nothing is written.
  if (target >= m_minVolume + kMinStep) {
    m_status = 0;
    SetVolume(target, "set mic volume failed");
    if (previous == 2) ReportStatus();
  } else {
    m_status = 1;
    ReportStatus();
  }
}

void MicGainControl::ResetMicGain() {
  if (!m_device) return;
  m_minVolume = m_device->GetMinMicrophoneVolume();
  m_maxVolume = static_cast<uint32_t>(m_device->GetMaxMicrophoneVolume());
  m_volume = static_cast<uint32_t>(m_device->GetMicrophoneVolume());
  const bool mute = m_device->GetMicrophoneMuteState();
  // Widened to 64 bits so that the subtraction cannot overflow.
  const int64_t minimum = m_minVolume;
  const int64_t maximum = static_cast<int32_t>(m_maxVolume);
  m_volumeStep = static_cast<double>(maximum - minimum) / 100.0;
  m_logger->Info("reset mic gain, volume = [{}], min volume = [{}], max volume = [{}], volume step = [{}], mute = [{}]",
                 m_volume, m_minVolume, m_maxVolume, m_volumeStep, mute);
  if (minimum >= maximum) {
    m_rangeValid = false;
    return;
  }
  m_rangeValid = true;
  const double target = static_cast<double>(maximum - minimum) * m_initFraction;
  // The volume is only ever raised to the target; a louder setting is kept.
  if (m_volume < target) SetVolume(target, "set mic volume failed");
  if (mute) m_device->SetMicrophoneMuteState(false);
  // Read after the volume write, so the status reflects the new setting.
  m_status = m_device->GetCurrentMicrophoneGain() == m_device->GetMaxMicrophoneGain() ? 2 : 0;
  ReportStatus();
}

void MicGainControl::OnMicVolumeStatusChanged(float minimum, float maximum, float volume, bool mute) {
  m_logger->Info("mic volume status changed, vol = [{}], min = [{}], max = [{}], mute = [{}]", volume, minimum,
                 maximum, mute);
  if (minimum >= maximum) {
    m_rangeValid = false;
    return;
  }
  // Either end is reported on every notification, a value in between only when it ends such a
  // state.
  bool emit = true;
  if (volume == minimum) {
    m_status = 1;
  } else if (volume == maximum) {
    m_status = 2;
  } else if (m_status != 0) {
    m_status = 0;
  } else {
    emit = false;
  }
  if (emit) {
    Emit(static_cast<int>(volume * 100), static_cast<int>(minimum * 100), static_cast<int>(maximum * 100));
  }
  if (!m_device) return;
  if (mute) m_device->SetMicrophoneMuteState(false);
  // Lifts the volume off the bottom, to the lowest level OnAgcDb would itself choose on the way
  // down.
  if (m_status == 1) SetVolume(m_minVolume + kMinStep, "reset set mic volume to 2% failed");
}

}  // namespace marl::business::talk::media::audio_state
