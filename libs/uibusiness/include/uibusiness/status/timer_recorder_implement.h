#pragma once

#include "uibusiness/uibusiness_export.h"

namespace ui_module::timer_recorder_implement {

// Configures the UI base library's timer recorder from
// "general.timer_recorder_switch" (false) and
// "general.timer_recorder_interval" (60000 ms). UI thread, once at start.
UIBUSINESS_EXPORT void InitTimerRecorder();

}  // namespace ui_module::timer_recorder_implement
