#pragma once

#include "rtckit/modules/desktop_capture/desktop_geometry.h"
#include "rtckit/modules/desktop_capture/mouse_cursor.h"
#include "rtckit/rtckit_export.h"

namespace webrtc {

// Watches the mouse cursor's shape and position. Capture() reports through
// the callback synchronously, on the calling thread.
class RTCKIT_EXPORT MouseCursorMonitor {
 public:
  enum CursorState { INSIDE, OUTSIDE };
  enum Mode { SHAPE_ONLY, SHAPE_AND_POSITION };

  class Callback {
   public:
    // A new cursor shape; the callee takes ownership of `cursor`.
    virtual void OnMouseCursor(MouseCursor* cursor) = 0;
    // The position, with whether it lies inside the watched area.
    virtual void OnMouseCursorPosition(CursorState /*state*/, const DesktopVector& /*position*/) {}
    // The position relative to the watched area's origin.
    virtual void OnMouseCursorPosition(const DesktopVector& /*position*/) {}

   protected:
    virtual ~Callback() = default;
  };

  virtual ~MouseCursorMonitor() = default;

  // Sets the receiver (not owned) and what to report; called once, before
  // Capture().
  virtual void Init(Callback* callback, Mode mode) = 0;
  // Reports the current shape when it changed, and the position in
  // SHAPE_AND_POSITION mode.
  virtual void Capture() = 0;
};

}  // namespace webrtc
