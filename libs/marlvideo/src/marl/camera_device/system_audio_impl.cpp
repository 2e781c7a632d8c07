/*
 * Moves camera plug events from the watcher's thread to the logic executor. The constructor
 * creates the platform source, OnStart connects to its two signals and OnStop drops the
 * connections.
 */
#include "system_audio_impl.h"

#include <utility>

#include "mac_device_signal.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::talk::media::camera_device {

SystemAudioImpl::SystemAudioImpl(std::string folder)
    : m_macDeviceSignal(std::make_unique<MacDeviceSignal>(std::move(folder))),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.business.device.platform")) {}

SystemAudioImpl::~SystemAudioImpl() = default;

void SystemAudioImpl::OnStart() {
  m_logger->Info("System signal connect");
  using marl::base::threading::Fiber;
  // Makes the handler for either signal; the pointer to member picks which SystemAudio signal it
  // raises. The handler locks the weak pointer first, so an event that runs after this object is
  // gone does nothing, and the object stays alive while the signal is raised.
  const auto forward = [weak = GetWeakPtr()](marl::base::threading::AsyncSignal<std::string> SystemAudio::*signal) {
    return [weak, signal](const std::string& deviceId) {
      if (auto self = weak.lock()) (self.get()->*signal)(deviceId);
    };
  };
  m_connections.emplace_back(m_macDeviceSignal->videoConnect.Connect(forward(&SystemAudio::videoConnect),
                                                                     Fiber::GetLogicExecutor(), "deviceSignal.videoConnect"));
  m_connections.emplace_back(
      m_macDeviceSignal->videoLost.Connect(forward(&SystemAudio::videoLost), Fiber::GetLogicExecutor(), "deviceSignal.videoLost"));
}

void SystemAudioImpl::OnStop() {
  m_logger->Info("System signal disconnect");
  m_connections.clear();
}

}  // namespace marl::business::talk::media::camera_device
