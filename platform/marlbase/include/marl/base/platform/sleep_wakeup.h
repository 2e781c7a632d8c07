#pragma once

#include "marl/base/marlbase_export.h"
#include "marl/base/threading/async_signal.h"

namespace marl::base::platform {

// The process-wide sleep and wake event: true before the computer sleeps,
// false after it woke, fed by logind's PrepareForSleep on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS, else the usual socket) from the first use on.
// Without a system bus the first use logs one line "sleep and wake events
// not available" (tag "marl.base") and nothing raises the event.
MARLBASE_EXPORT threading::AsyncSignal<bool>& PlatformSleepWakeupEvent();

}  // namespace marl::base::platform
