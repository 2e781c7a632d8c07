#pragma once

// The keyboard injector's interface: remote key events, named by X11
// keysyms, become key presses on this computer. Calls come from one thread
// at a time.

#include <cstdint>

namespace corvane::remoteinput {

class KeyboardInput {
 public:
  virtual ~KeyboardInput() = default;

  // `keycode` is the peer's and is not used to find the key.
  virtual void SimulateKeyEvent(uint32_t keysym, uint32_t keycode, bool down) = 0;
  // From the peer's KeyboardLayout and BlurEvent messages.
  virtual void SetKeyboardLayout(bool enable) = 0;
  virtual void OnBlur(bool enable) = 0;
};

}  // namespace corvane::remoteinput
