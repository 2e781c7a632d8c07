#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

// Why synthetic input cannot be posted on the calling thread's display.
enum class InputInjectionStatus : int {
  kAvailable = 0,
  kNoDisplay,      // no display name configured ($DISPLAY unset or empty)
  kWaylandOnly,    // no X display, but a Wayland session
  kConnectFailed,  // no X server answers under that name (or it went away)
  kNoXTest,        // the server lacks the XTEST extension
};

BEAMORA_OS_EXPORT const char* InputInjectionStatusText(InputInjectionStatus status);

// Synthetic pointer input over XTEST on the calling thread's X11Connection.
// Every posted event is flushed at once; no call waits for the server (the
// extension check is one round trip per connection, then cached).
class BEAMORA_OS_EXPORT X11InputInjector {
 public:
  // Whether an X display answers and has XTEST.
  static InputInjectionStatus Availability();
  static bool Available() { return Availability() == InputInjectionStatus::kAvailable; }

  // Moves the pointer to global (root) coordinates. False, with `*status`
  // set, when the event was dropped because injection is not available.
  static bool MovePointer(int x, int y, InputInjectionStatus* status = nullptr);
  // Left-button press (true) or release (false) where the pointer is.
  static bool LeftButton(bool press, InputInjectionStatus* status = nullptr);
  // Buttons 1-3 and the wheel buttons 4-7; false for any other number.
  static bool Button(int button, bool press, InputInjectionStatus* status = nullptr);
  // Press or release of a keycode (8-255) of the server's keyboard.
  static bool Key(int keycode, bool press, InputInjectionStatus* status = nullptr);
  // Waits until the server has handled every event this thread posted. The
  // server takes each connection's requests in order but not those of two
  // connections: a state that threads post in turn waits before the next
  // thread may post. False when no server answers.
  static bool WaitHandled();

  // Brings `window` to the front with the input focus: a _NET_ACTIVE_WINDOW
  // request to the root when the window manager lists that atom in
  // _NET_SUPPORTED, else raise and focus directly. False when no server
  // answers or the window does not exist.
  static bool ActivateWindow(uint32_t window);
  // Whether `window` or one of its descendants holds the input focus.
  static bool FocusWithin(uint32_t window);
};

// The keysyms of keycodes 8-255 at levels 0-3 of the keyboard's current
// group, read through XKB on the calling thread's connection.
struct BEAMORA_OS_EXPORT KeymapSnapshot {
  static constexpr int kMinKeycode = 8;
  static constexpr int kLevels = 4;
  std::vector<std::array<uint32_t, kLevels>> keysyms;  // index keycode - 8; 0: no symbol

  // The lowest keycode and level that produce `keysym`.
  struct Place {
    int keycode = 0;
    int level = 0;
  };
  std::optional<Place> Find(uint32_t keysym) const;
};
// Nullopt when no X display with XKB answers.
BEAMORA_OS_EXPORT std::optional<KeymapSnapshot> ReadKeymapSnapshot();

}  // namespace beamora::os
