/*
 * Routes system audio changes to a speaker path and a microphone path and smooths each before
 * raising onAudioDeviceChanged. Both paths run through one routine, which keeps the time of the
 * last change and one pending timer per path; a new change replaces the pending one. The device
 * lists come straight from the WebRTC device, if one was set.
 */
#include "marl/audio_device/system_audio.h"

#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace marl::business::talk::media::audio_device {

namespace {
using base::threading::Clock;
using base::threading::Fiber;
// Serves twice: as the gap that ends a burst, and as the delay of a change that falls within one.
constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kFastDelay = std::chrono::milliseconds(600);
}  // namespace

// Both paths start with the current time, so a change in the first second after construction
// counts as part of a burst.
SystemAudio::SystemAudio()
    : m_spk{Clock::Now(), nullptr},
      m_mic{Clock::Now(), nullptr},
      m_logger(base::log::LogManager::GetCommonLogger("marl.audio.system_device")) {}

SystemAudio::~SystemAudio() {
  if (m_spk.timer) m_spk.timer->Stop();
  if (m_mic.timer) m_mic.timer->Stop();
}

void SystemAudio::HandleAudioDeviceEvent(DeviceEventDetail detail, const std::string& deviceId) {
  m_logger->Info("HandleAudioDeviceEvent [{}] deviceId = [{}]", static_cast<int>(detail), deviceId);
  switch (detail) {
    case MicDeviceAdded:
    case MicDeviceLost:
    case SystemUsedMicChanged:
      MakeMicDeviceNotify(detail, deviceId);
      break;
    case SpkDeviceAdded:
    case SpkDeviceLost:
    case SystemUsedSpkChanged:
      MakeSpkDeviceNotify(detail, deviceId);
      break;
    case AllDeviceAdded:
      MakeMicDeviceNotify(MicDeviceAdded, deviceId);
      MakeSpkDeviceNotify(SpkDeviceAdded, deviceId);
      break;
    case AllDeviceLost:
      MakeMicDeviceNotify(MicDeviceLost, deviceId);
      MakeSpkDeviceNotify(SpkDeviceLost, deviceId);
      break;
    // Neither side is known to be the one that changed, so both paths get the event and listeners
    // can receive it twice.
    case DeviceListChanged:
      MakeMicDeviceNotify(DeviceListChanged, deviceId);
      MakeSpkDeviceNotify(DeviceListChanged, deviceId);
      break;
    default:
      break;
  }
}

void SystemAudio::MakeSpkDeviceNotify(DeviceEventDetail detail, const std::string& deviceId) {
  // Raised at once, ahead of the smoothing; the same change then also goes through the delayed
  // path.
  if (detail == SystemUsedSpkChanged) onSystemUsedSpkChanged(deviceId);
  MakeNotify(m_spk, true, detail, deviceId);
}

void SystemAudio::MakeMicDeviceNotify(DeviceEventDetail detail, const std::string& deviceId) {
  MakeNotify(m_mic, false, detail, deviceId);
}

void SystemAudio::MakeNotify(Path& path, bool speaker, DeviceEventDetail detail, const std::string& deviceId) {
  const auto now = Clock::Now();
  const auto elapsed = now - path.last;
  // Stamped on every call, including those that get replaced, so a burst lasts as long as its
  // calls are under 1 s apart. After a quiet second, calls at 0, 0.5 and 1.2 s set the timer for
  // 0.6, then 1.5, then 2.2 s, and only the third is raised.
  path.last = now;
  std::chrono::nanoseconds delay = kQuiet;
  if (elapsed >= kQuiet) {
    if (detail == (speaker ? SpkDeviceLost : MicDeviceLost)) {
      m_logger->Info(speaker ? "MakeSpkDeviceNotify SpkDeviceLost onAudioDeviceChanged"
                             : "MakeMicDeviceNotify MicDeviceLost onAudioDeviceChanged");
      onAudioDeviceChanged(detail, deviceId);
      return;
    }
    m_logger->Info(speaker ? "MakeSpkDeviceNotify spk delay 600ms" : "MakeMicDeviceNotify mic delay 600ms");
    delay = kFastDelay;
  }
  if (path.timer) path.timer->Stop();
  const char* name = speaker ? "device.MakeSpkDeviceNotify" : "device.MakeMicDeviceNotify";
  // The pending timer must not keep the object alive: if the object is gone when the task runs,
  // the lock fails and nothing is raised.
  std::weak_ptr<SystemAudio> weak = GetWeakPtr();
  base::threading::SimpleTask task(
      [weak, detail, id = deviceId] {
        if (auto self = weak.lock()) self->onAudioDeviceChanged(detail, id);
      },
      name);
  path.timer = std::make_shared<base::threading::SteadyTimer>(task, Fiber::GetLogicExecutorNoexcept(), delay,
                                                              std::chrono::nanoseconds(0), name);
  path.timer->Start();
}

std::vector<marl::audio_device::DeviceInfo> SystemAudio::GetRecordDeviceList() {
  return m_device ? m_device->EnumAudioRecordDevices() : std::vector<marl::audio_device::DeviceInfo>{};
}

std::vector<marl::audio_device::DeviceInfo> SystemAudio::GetPlayoutDeviceList() {
  return m_device ? m_device->EnumAudioPlayOutDevices() : std::vector<marl::audio_device::DeviceInfo>{};
}

}  // namespace marl::business::talk::media::audio_device
