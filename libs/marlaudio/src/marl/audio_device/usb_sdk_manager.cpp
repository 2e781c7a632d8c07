/*
 * Answers every request for a manager with a null handle and logs this on the first request only,
 * even when threads race.
 */
#include "marl/audio_device/usb_sdk_manager.h"

#include <atomic>

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::audio_device {

std::shared_ptr<UsbSdkManager> CreateUsbSdkManager() {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    base::log::LogManager::GetCommonLogger("marl.audio.usbsdk")->Info("USB SDK manager not available");
  }
  return nullptr;
}

}  // namespace marl::business::talk::media::audio_device
