#pragma once

namespace beamora::os {

// Why synthetic input cannot be posted on the calling thread's display.
enum class InputInjectionStatus : int {
  kAvailable = 0,
  kNoDisplay,      // no display name configured ($DISPLAY unset or empty)
  kWaylandOnly,    // no X display, but a Wayland session
  kConnectFailed,  // no X server answers under that name (or it went away)
  kNoXTest,        // the server lacks the XTEST extension
};

const char* InputInjectionStatusText(InputInjectionStatus status);

// Synthetic pointer input over XTEST on the calling thread's X11Connection.
// Every posted event is flushed at once; no call waits for the server (the
// extension check is one round trip per connection, then cached).
class X11InputInjector {
 public:
  // Whether an X display answers and has XTEST.
  static InputInjectionStatus Availability();
  static bool Available() { return Availability() == InputInjectionStatus::kAvailable; }

  // Moves the pointer to global (root) coordinates. False, with `*status`
  // set, when the event was dropped because injection is not available.
  static bool MovePointer(int x, int y, InputInjectionStatus* status = nullptr);
  // Left-button press (true) or release (false) where the pointer is.
  static bool LeftButton(bool press, InputInjectionStatus* status = nullptr);
};

}  // namespace beamora::os
