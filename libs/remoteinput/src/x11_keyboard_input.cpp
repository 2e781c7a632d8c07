#include "x11_keyboard_input.h"

#include <cstring>
#include <vector>

#include "log.h"

namespace corvane::remoteinput {

namespace {

constexpr uint32_t kShiftL = 0xFFE1;
constexpr uint32_t kLevel3 = 0xFE03;  // ISO_Level3_Shift

// Printable ASCII on a US keyboard: evdev key code and whether Shift is held.
struct UsKey {
  int evdev;
  bool shift;
};
std::optional<UsKey> UsPlacement(uint32_t ch) {
  static const char* const plain[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'", "zxcvbnm,./"};
  static const char* const shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"", "ZXCVBNM<>?"};
  static const int first[] = {2, 16, 30, 44};
  if (ch == ' ') return UsKey{57, false};
  if (ch == '`') return UsKey{41, false};
  if (ch == '~') return UsKey{41, true};
  if (ch == '\\') return UsKey{43, false};
  if (ch == '|') return UsKey{43, true};
  for (int row = 0; row < 4; ++row) {
    if (const char* p = std::strchr(plain[row], static_cast<int>(ch)); p && ch) return UsKey{first[row] + int(p - plain[row]), false};
    if (const char* p = std::strchr(shifted[row], static_cast<int>(ch)); p && ch)
      return UsKey{first[row] + int(p - shifted[row]), true};
  }
  return std::nullopt;
}

bool IsModifierKeysym(uint32_t keysym) { return keysym >= 0xFFE1 && keysym <= 0xFFEE; }

}  // namespace

uint32_t NormaliseKeysym(uint32_t keysym) {
  if ((keysym & 0xFF000000u) == 0x01000000u) {
    const uint32_t cp = keysym & 0x00FFFFFFu;
    // Latin-1 characters are their own keysyms; nothing goes into the
    // function-key range.
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    return cp <= 0x10FFFF ? keysym : 0;
  }
  if (keysym >= 0x10000000u) return 0;  // vendor keysyms
  return keysym;
}

X11KeyboardInput::X11KeyboardInput(bool useLocalLayout)
    : m_useLocalLayout(useLocalLayout), m_keymap(beamora::os::ReadKeymapSnapshot()) {
  if (!m_keymap) Log(2, "keyboard map not readable, keys limited to the US placement");
}

X11KeyboardInput::~X11KeyboardInput() { ReleaseAll(); }

std::optional<X11KeyboardInput::Stroke> X11KeyboardInput::Locate(uint32_t keysym) const {
  keysym = NormaliseKeysym(keysym);
  if (keysym == 0) return std::nullopt;
  if (!m_useLocalLayout && keysym < 0x80) {
    if (auto us = UsPlacement(keysym)) return Stroke{us->evdev + 8, us->shift ? 1 : 0};
  }
  if (!m_keymap) return std::nullopt;
  if (auto place = m_keymap->Find(keysym)) return Stroke{place->keycode, place->level};
  return std::nullopt;
}

bool X11KeyboardInput::Post(int keycode, bool down) { return beamora::os::X11InputInjector::Key(keycode, down); }

bool X11KeyboardInput::UseModifier(uint32_t keysym, bool down) {
  std::optional<beamora::os::KeymapSnapshot::Place> place;
  if (m_keymap) place = m_keymap->Find(keysym);
  int keycode = place ? place->keycode : (keysym == kShiftL ? 50 : 0);
  return keycode != 0 && Post(keycode, down);
}

bool X11KeyboardInput::SimulateKeyEvent(uint32_t keysym, uint32_t, bool down) {
  const auto stroke = Locate(keysym);
  if (!stroke) {
    Log(2, "key without a place on this keyboard dropped");
    return false;
  }
  if (!down) {
    const auto it = m_pressed.find(stroke->keycode);
    if (it != m_pressed.end()) m_pressed.erase(it);
    return Post(stroke->keycode, false);
  }
  // Modifier keys go to their own key and stay held as the peer holds them.
  const int level = IsModifierKeysym(keysym) ? 0 : stroke->level;
  if (level & 1) UseModifier(kShiftL, true);
  if (level & 2) UseModifier(kLevel3, true);
  const bool ok = Post(stroke->keycode, true);
  if (level & 2) UseModifier(kLevel3, false);
  if (level & 1) UseModifier(kShiftL, false);
  if (ok) m_pressed[stroke->keycode] = level;
  return ok;
}

void X11KeyboardInput::ReleaseAll() {
  for (const auto& [keycode, level] : m_pressed) Post(keycode, false);
  m_pressed.clear();
}

}  // namespace corvane::remoteinput
