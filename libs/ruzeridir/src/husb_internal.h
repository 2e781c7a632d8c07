#pragma once
// What the work layer needs of the host USB side beyond the exports.

#include "ruzeridir/ruzeridir.h"

namespace ruzeridir {
void HidShutdown();
// Wakes the detection thread: a hot-plug event came or an interface ended.
void HidNotifyChange();
// Waits up to `ms` for such a wake-up.
void HidWaitChange(int ms);
}  // namespace ruzeridir
