#pragma once

#include <string>

#include "marl/base/threading/async_signal.h"

namespace marl::business::talk::media::camera_device {

// The platform's camera plug events, as the camera device module receives
// them. Despite its name it carries video devices only. Both signals carry
// the camera's deviceId.
class SystemAudio {
 public:
  virtual void OnStart() = 0;
  virtual void OnStop() = 0;
  virtual ~SystemAudio() = default;

  marl::base::threading::AsyncSignal<std::string> videoConnect;
  marl::base::threading::AsyncSignal<std::string> videoLost;
};

}  // namespace marl::business::talk::media::camera_device
