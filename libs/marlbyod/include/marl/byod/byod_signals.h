#pragma once

// The BYOD module's event block, in the order of the BYOD observer's events
// (a contract between libraries).

#include <vector>

#include "marl/base/threading/async_signal.h"
#include "marl/byod/byod_types.h"

namespace marl::byod {

using marl::base::threading::AsyncSignal;

struct __attribute__((visibility("default"))) ByodSignals {
  AsyncSignal<bool> onByodAvailable;
  AsyncSignal<std::vector<ByodHostCapability>> onByodHostCapability;
  AsyncSignal<ByodState> onByodState;
  AsyncSignal<ByodCapability> onByodCapability;
  AsyncSignal<ByodStatusInfo> onByodStatusInfoChanged;
  AsyncSignal<DriverInstallState, bool> onDriverInstallState;
  AsyncSignal<int> onAudioTalkIdChanged;
  AsyncSignal<ByodState, ByodErrorState> onByodStateEx;
  AsyncSignal<DriverInstallState, bool> onAudioDriverInstallState;
  AsyncSignal<ConnectServerState, int> onByodConnectState;
  AsyncSignal<ByodAvailableState> onByodAvailableState;
  AsyncSignal<> onDriverNeedReboot;
};

}  // namespace marl::byod
