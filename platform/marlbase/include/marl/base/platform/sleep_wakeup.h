#pragma once

#include "marl/base/marlbase_export.h"
#include "marl/base/threading/async_signal.h"

namespace marl::base::platform {

// The process-wide sleep and wake event: true before the computer sleeps,
// false after it woke. This system has no source for it yet: the first use
// logs one line "sleep and wake events not available" (tag "marl.base") and
// nothing raises the event.
MARLBASE_EXPORT threading::AsyncSignal<bool>& PlatformSleepWakeupEvent();

}  // namespace marl::base::platform
