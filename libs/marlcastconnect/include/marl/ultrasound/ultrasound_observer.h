#pragma once
// The application's view of the ultrasound events: slot k receives member k
// of UltrasoundSignals, on the framework's callback executor.

#include <string>

#include "marl/cast_connect/marlcastconnect_export.h"

namespace marl::ultrasound {

// No virtual destructor: the first event takes slot 0. Held weakly.
class MARLCASTCONNECT_EXPORT UltrasoundObserver {
 public:
  virtual void onUltrasoundDetectFinish(int /*code*/, const std::string& /*message*/) {}
  virtual void onShareDeviceInfoUpdate() {}
  virtual void onDetectInfoUpdate() {}
  virtual void onRetryDetect() {}

 protected:
  ~UltrasoundObserver() = default;
};

}  // namespace marl::ultrasound
