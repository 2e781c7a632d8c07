#pragma once

#include <memory>
#include <string>

#include "marl/base/threading/async_signal.h"

namespace marl::business::talk::media::camera_device {

class DeviceSignalListener;

// Turns the platform's camera notifications into signals: listening starts
// in the constructor and ends in the destructor. The signals are raised on
// the listener's thread with the camera's deviceId.
class MacDeviceSignal {
 public:
  explicit MacDeviceSignal(std::string folder = "/dev");
  virtual ~MacDeviceSignal();
  MacDeviceSignal(const MacDeviceSignal&) = delete;
  MacDeviceSignal& operator=(const MacDeviceSignal&) = delete;

  marl::base::threading::AsyncSignal<std::string> videoConnect;
  marl::base::threading::AsyncSignal<std::string> videoLost;

 private:
  std::shared_ptr<DeviceSignalListener> m_listener;
};

}  // namespace marl::business::talk::media::camera_device
