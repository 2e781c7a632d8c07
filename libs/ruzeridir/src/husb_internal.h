#pragma once
// What the work layer needs of the host USB side beyond the exports.

#include "ruzeridir/ruzeridir.h"

namespace ruzeridir {
void HidShutdown();
}  // namespace ruzeridir
