#pragma once

// The cast-connect module's event block, in the order of the observer's
// events (member k goes to observer slot k). The client API connects every
// member; the pod device service connects onRequestLedModeChanged.

#include "marl/base/threading/async_signal.h"
#include "marl/cast_connect/cast_connect_types.h"

namespace marl::cast_connect {

using marl::base::threading::AsyncSignal;

struct __attribute__((visibility("default"))) CastConnectSignals {
  AsyncSignal<WifiInfo> onRequestConnectionWifiInfo;  // never emitted
  AsyncSignal<LedWorkMode> onRequestLedModeChanged;
  AsyncSignal<bool> onNotifyConnectTaskFinish;
  AsyncSignal<ConnectingState> onConnecting;
  AsyncSignal<> onConnected;
  AsyncSignal<int> onAuthError;  // a result code: 902612 wrong code, 902616 refused, ...
};

}  // namespace marl::cast_connect
