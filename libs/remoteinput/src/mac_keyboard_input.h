// MacKeyboardInput is the X11 implementation of KeyboardInput: keyboard injection through XTEST.
#pragma once

// A keysym becomes the key (and Shift or Level3 shift) that types it.
// Function, cursor, keypad and modifier keysyms go to their keys of a
// standard keyboard; US mode places printable ASCII as a US keyboard would,
// whatever the server's layout; layout mode and every other keysym use the
// server's keymap as read at construction. The peer's modifiers are tracked:
// Shift and Level3 are set for each key to what its keysym needs, Control,
// Alt and Super stay as held. While a window (not a monitor) is shared,
// presses are posted only when it holds the focus.

#include <cstdint>
#include <map>
#include <optional>

#include "beamora/os/x11_input.h"
#include "keyboard_input.h"

namespace corvane::remoteinput {

class MacKeyboardInput : public KeyboardInput {
 public:
  // Layout mode as ShareWindowManager's useLocalKeyboardLayout says now.
  MacKeyboardInput();
  // `layoutMode`: place printable ASCII by the server's keymap too, not by
  // the US placement.
  explicit MacKeyboardInput(bool layoutMode);
  // Releases every key this injector holds pressed.
  ~MacKeyboardInput() override;
  MacKeyboardInput(const MacKeyboardInput&) = delete;
  MacKeyboardInput& operator=(const MacKeyboardInput&) = delete;

  // Keysyms without a key on this keyboard are dropped.
  void SimulateKeyEvent(uint32_t keysym, uint32_t keycode, bool down) override;
  // Nothing to do on X11.
  void SetKeyboardLayout(bool /*enable*/) override {}
  void OnBlur(bool /*enable*/) override {}
  void ReleaseAll();

  // Modifier bits of the peer's held keys.
  enum : int { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8, kLevel3 = 16 };
  int HeldModifiers() const;

  static constexpr uint16_t kNoKey = 0xFFFF;
  static constexpr uint8_t kNoModifiers = 0xFF;
  // The X keycode that types `keysym`; kNoKey when none does.
  uint16_t keyCodeOfKeysym(uint32_t keysym) const;
  // The shift level it takes with that key: bit 0 Shift, bit 1 Level3;
  // kNoModifiers when no key types it.
  uint8_t modifiersOfKeysym(uint32_t keysym) const;

 private:
  struct Stroke {
    int keycode = 0;
    int level = 0;  // 0 plain, 1 Shift, 2 Level3, 3 both
  };
  std::optional<Stroke> Locate(uint32_t keysym) const;
  // False when the keysym has no key or nothing could be posted.
  bool Inject(uint32_t keysym, uint32_t keycode, bool down);
  bool Post(int keycode, bool down);
  bool UseModifier(uint32_t keysym, bool down);
  void PostHeld(int bit, bool down);
  bool WindowAllowsKeys() const;

  const bool m_layoutMode;
  std::optional<beamora::os::KeymapSnapshot> m_keymap;
  // keycode pressed -> the modifier levels pressed with it
  std::map<int, int> m_pressed;
  // keycode of a held modifier key -> its modifier bit
  std::map<int, int> m_modifierKeys;
};

// The keysym for text: legacy keysyms as they are, Unicode keysyms through
// their character; 0 when a keysym stands for nothing injectable.
uint32_t NormaliseKeysym(uint32_t keysym);

}  // namespace corvane::remoteinput
