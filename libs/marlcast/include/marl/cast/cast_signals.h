#pragma once

// The cast module's event block, in the order of the cast observer's events.
// Each member posts one job per connection to that connection's executor and
// never waits. The client API connects every member; the cast-connect library
// connects the first two.

#include "marl/base/threading/async_signal.h"
#include "marl/cast/cast_types.h"

namespace marl::cast {

using marl::base::threading::AsyncSignal;

struct __attribute__((visibility("default"))) CastSignals {
  AsyncSignal<CastState> onCastStateChanged;
  AsyncSignal<ConnectionState> onConnectionStateChanged;
  AsyncSignal<bool> onCastActionRequest;
  AsyncSignal<int> onCastStartVideoCapture;
  AsyncSignal<int> onCastRestartVideoCapture;
  AsyncSignal<bool> onCastAudioShareStateChanged;
  AsyncSignal<int> onCastReject;
  AsyncSignal<int> onCastStopVideoCapture;
  AsyncSignal<> onCastRequest;
  AsyncSignal<> onHostInfoChanged;
  // State, the session's protocol type, whether the session is active.
  AsyncSignal<ConnectionState, ProtocolType, bool> onConnectionStateChanged2;
};

}  // namespace marl::cast
