#pragma once
// The ultrasound module's event block. The order is a contract with the
// client API: member k feeds observer slot k.

#include <string>

#include "marl/base/threading/async_signal.h"

namespace marl::ultrasound {

using marl::base::threading::AsyncSignal;

struct __attribute__((visibility("default"))) UltrasoundSignals {
  AsyncSignal<int, const std::string&> onUltrasoundDetectFinish;  // 900200 "detect finish"
  AsyncSignal<> onShareDeviceInfoUpdate;                          // the share-device list was cleared
  AsyncSignal<> onDetectInfoUpdate;                               // a room was added, or the list cleared
  AsyncSignal<> onRetryDetect;                                    // the microphone in use changed
};

}  // namespace marl::ultrasound
