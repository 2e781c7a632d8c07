#pragma once

// Replays a room's touch points during a cast as this computer's mouse:
// finger 0 touching down presses the left button, moving drags, lifting
// releases. The state is one per process; every function is thread-safe.

#include <cstdint>

#include "marl/cast/marlcast_export.h"

namespace marl::touch_control {

struct TouchPoint {
  uint32_t id = 0;  // finger number; 0 is the first finger
  int32_t x = 0;    // global screen coordinates
  int32_t y = 0;
  uint8_t pressed = 0;  // non-zero while the finger touches
};

// Posts the mouse events for `count` points in order (only finger 0). The
// first call of the process asks CheckAccessibilityTrust(true) first, also
// with a count of 0. Without a usable display the events are dropped and a
// warning is logged once.
MARLCAST_EXPORT void InjectTouchPoints(const TouchPoint* points, int count);
// Whether this process can post input: an X display answers and has XTEST.
// There is no permission prompt here; the first call with `prompt` true says
// so in the log.
MARLCAST_EXPORT bool CheckAccessibilityTrust(bool prompt);
// Forgets the held button (releasing it where the last point was) and the
// last release. The trust question stays asked.
MARLCAST_EXPORT void ResetTouchInjection();
// True: callers pass every finger's points and finger 0 is injected.
MARLCAST_EXPORT bool SupportsMultiTouch();

// Task and thread hooks of the remote-input client; nothing to do here.
MARLCAST_EXPORT void OnTouchControlTaskCreated();
MARLCAST_EXPORT void OnTouchControlTaskDestroyed();
MARLCAST_EXPORT void OnRemoteInputThreadStarted();

}  // namespace marl::touch_control
