#pragma once

#include "marl/base/marlbase_export.h"
#include "marl/base/threading/async_signal.h"

namespace marl::power {

// The process's power and visibility events, in this order. A desktop
// process has no foreground or background life and its sleep and wake come
// from marl::base::platform::PlatformSleepWakeupEvent, so on this platform
// nothing raises these; modules may subscribe as they would elsewhere.
struct PowerSignals {
  base::threading::AsyncSignal<> onSuspend;
  base::threading::AsyncSignal<> onResume;
  base::threading::AsyncSignal<> onEnterForeground;
  base::threading::AsyncSignal<> onEnterBackground;
};

class MARLBASE_EXPORT PowerManager {
 public:
  // The one block of the process; never destroyed (subscribers may drop
  // their connections during static destruction).
  static PowerSignals& GetSignals();
};

}  // namespace marl::power
