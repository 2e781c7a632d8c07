#include "mac_keyboard_input.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "log.h"
#include "share_window_manager.h"

namespace corvane::remoteinput {

namespace {

constexpr uint32_t kShiftL = 0xFFE1;
constexpr uint32_t kLevel3Keysym = 0xFE03;  // ISO_Level3_Shift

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

// Function, cursor, keypad and modifier keysyms on their keys of a standard
// (evdev) keyboard, X keycodes. They win over the US placement and the
// server's keymap. The keypad's navigation keysyms go to the navigation keys.
struct SpecialKey {
  uint32_t keysym;
  int keycode;
};
constexpr SpecialKey kSpecialKeys[] = {
    {0xFF0D, 36},  {0xFFFF, 119}, {0xFF09, 23},  {0xFF1B, 9},   {0xFFE5, 66},  {0xFF7F, 77},  {0xFF14, 78},
    {0xFF13, 127}, {0xFF08, 22},  {0xFF63, 118}, {0xFF52, 111}, {0xFF54, 116}, {0xFF51, 113}, {0xFF53, 114},
    {0xFF55, 112}, {0xFF56, 117}, {0xFF50, 110}, {0xFF57, 115}, {0xFF95, 110}, {0xFF9C, 115}, {0xFF9F, 119},
    {0xFF9E, 118},
    // KP_0 ... KP_9
    {0xFFB0, 90},  {0xFFB1, 87},  {0xFFB2, 88},  {0xFFB3, 89},  {0xFFB4, 83},  {0xFFB5, 84},  {0xFFB6, 85},
    {0xFFB7, 79},  {0xFFB8, 80},  {0xFFB9, 81},
    // KP_Enter, KP_Decimal, KP_Add, KP_Subtract, KP_Multiply, KP_Divide, KP_Equal
    {0xFF8D, 104}, {0xFFAE, 91},  {0xFFAB, 86},  {0xFFAD, 82},  {0xFFAA, 63},  {0xFFAF, 106}, {0xFFBD, 125},
    // KP_Left, KP_Up, KP_Right, KP_Down, KP_Page_Up, KP_Page_Down
    {0xFF96, 113}, {0xFF97, 111}, {0xFF98, 114}, {0xFF99, 116}, {0xFF9A, 112}, {0xFF9B, 117},
    // F1 ... F20
    {0xFFBE, 67},  {0xFFBF, 68},  {0xFFC0, 69},  {0xFFC1, 70},  {0xFFC2, 71},  {0xFFC3, 72},  {0xFFC4, 73},
    {0xFFC5, 74},  {0xFFC6, 75},  {0xFFC7, 76},  {0xFFC8, 95},  {0xFFC9, 96},  {0xFFCA, 191}, {0xFFCB, 192},
    {0xFFCC, 193}, {0xFFCD, 194}, {0xFFCE, 195}, {0xFFCF, 196}, {0xFFD0, 197}, {0xFFD1, 198},
    // Alt_L, Alt_R, Shift_L, Shift_R, Meta_L, Meta_R, Super_L, Super_R, Control_L, Control_R
    {0xFFE9, 64},  {0xFFEA, 108}, {0xFFE1, 50},  {0xFFE2, 62},  {0xFFE7, 64},  {0xFFE8, 108}, {0xFFEB, 133},
    {0xFFEC, 134}, {0xFFE3, 37},  {0xFFE4, 105},
};
static_assert(std::size(kSpecialKeys) == 75);

std::optional<int> SpecialKeycode(uint32_t keysym) {
  for (const SpecialKey& k : kSpecialKeys) {
    if (k.keysym == keysym) return k.keycode;
  }
  return std::nullopt;
}

// The modifier a keysym stands for, as a bit of MacKeyboardInput's tracking.
int ModifierBit(uint32_t keysym) {
  switch (keysym) {
    case 0xFFE1:
    case 0xFFE2:
      return MacKeyboardInput::kShift;
    case 0xFFE3:
    case 0xFFE4:
      return MacKeyboardInput::kControl;
    case 0xFFE7:
    case 0xFFE8:
    case 0xFFE9:
    case 0xFFEA:
      return MacKeyboardInput::kAlt;
    case 0xFFEB:
    case 0xFFEC:
    case 0xFFED:
    case 0xFFEE:
      return MacKeyboardInput::kSuper;
    case kLevel3Keysym:
      return MacKeyboardInput::kLevel3;
    default:
      return 0;
  }
}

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

MacKeyboardInput::MacKeyboardInput() : MacKeyboardInput(ShareWindowManager::GetInstance().UseLocalKeyboardLayout()) {}

MacKeyboardInput::MacKeyboardInput(bool layoutMode)
    : m_layoutMode(layoutMode), m_keymap(beamora::os::ReadKeymapSnapshot()) {
  if (!m_keymap) Log(2, "keyboard map not readable, keys limited to the US placement");
}

MacKeyboardInput::~MacKeyboardInput() { ReleaseAll(); }

uint16_t MacKeyboardInput::keyCodeOfKeysym(uint32_t keysym) const {
  const auto stroke = Locate(keysym);
  return stroke ? static_cast<uint16_t>(stroke->keycode) : kNoKey;
}

uint8_t MacKeyboardInput::modifiersOfKeysym(uint32_t keysym) const {
  const auto stroke = Locate(keysym);
  return stroke ? static_cast<uint8_t>(stroke->level) : kNoModifiers;
}

std::optional<MacKeyboardInput::Stroke> MacKeyboardInput::Locate(uint32_t keysym) const {
  keysym = NormaliseKeysym(keysym);
  if (keysym == 0) return std::nullopt;
  if (auto special = SpecialKeycode(keysym)) return Stroke{*special, 0};
  if (!m_layoutMode && keysym < 0x80) {
    if (auto us = UsPlacement(keysym)) return Stroke{us->evdev + 8, us->shift ? 1 : 0};
  }
  if (!m_keymap) return std::nullopt;
  if (auto place = m_keymap->Find(keysym)) return Stroke{place->keycode, place->level};
  return std::nullopt;
}

bool MacKeyboardInput::Post(int keycode, bool down) { return beamora::os::X11InputInjector::Key(keycode, down); }

bool MacKeyboardInput::UseModifier(uint32_t keysym, bool down) {
  const auto stroke = Locate(keysym);
  return stroke && Post(stroke->keycode, down);
}

int MacKeyboardInput::HeldModifiers() const {
  int held = 0;
  for (const auto& [keycode, bit] : m_modifierKeys) held |= bit;
  return held;
}

// Lets go of (or presses again) the peer's held keys of modifier `bit`.
void MacKeyboardInput::PostHeld(int bit, bool down) {
  for (const auto& [keycode, held] : m_modifierKeys) {
    if (held == bit) Post(keycode, down);
  }
}

void MacKeyboardInput::SimulateKeyEvent(uint32_t keysym, uint32_t keycode, bool down) { Inject(keysym, keycode, down); }

bool MacKeyboardInput::Inject(uint32_t keysym, uint32_t, bool down) {
  const auto stroke = Locate(keysym);
  if (!stroke) {
    Log(2, "key without a place on this keyboard dropped");
    return false;
  }
  const bool modifier = IsModifierKeysym(keysym) || keysym == kLevel3Keysym;
  Log(2, "simulate key is_modifier_key [%s]", modifier ? "true" : "false");
  if (!down) {
    const bool held = m_pressed.erase(stroke->keycode) > 0;
    m_modifierKeys.erase(stroke->keycode);
    // A key this injector never pressed is let go only when the window rule
    // would have let it through.
    if (!held && !WindowAllowsKeys()) return false;
    return Post(stroke->keycode, false);
  }
  if (!WindowAllowsKeys()) {
    Log(2, "shared window without the focus, key dropped");
    return false;
  }
  if (modifier) {
    // Modifier keys go to their own key and stay held as the peer holds them.
    const bool ok = Post(stroke->keycode, true);
    if (ok) {
      m_pressed[stroke->keycode] = 0;
      if (const int bit = ModifierBit(keysym)) m_modifierKeys[stroke->keycode] = bit;
    }
    return ok;
  }
  // Shift and Level3 are set to what the keysym needs for this one press;
  // the peer's Control, Alt and Super stay as the peer holds them.
  const int held = HeldModifiers();
  const bool wantShift = stroke->level & 1, wantLevel3 = stroke->level & 2;
  const bool heldShift = held & kShift, heldLevel3 = held & kLevel3;
  if (heldShift && !wantShift) PostHeld(kShift, false);
  if (heldLevel3 && !wantLevel3) PostHeld(kLevel3, false);
  if (wantShift && !heldShift) UseModifier(kShiftL, true);
  if (wantLevel3 && !heldLevel3) UseModifier(kLevel3Keysym, true);
  const bool ok = Post(stroke->keycode, true);
  if (wantLevel3 && !heldLevel3) UseModifier(kLevel3Keysym, false);
  if (wantShift && !heldShift) UseModifier(kShiftL, false);
  if (heldLevel3 && !wantLevel3) PostHeld(kLevel3, true);
  if (heldShift && !wantShift) PostHeld(kShift, true);
  if (ok) m_pressed[stroke->keycode] = stroke->level;
  return ok;
}

bool MacKeyboardInput::WindowAllowsKeys() const {
  const auto& share = ShareWindowManager::GetInstance();
  if (share.Monitor()) return true;
  return beamora::os::X11InputInjector::FocusWithin(static_cast<uint32_t>(share.WindowId()));
}

void MacKeyboardInput::ReleaseAll() {
  for (const auto& [keycode, level] : m_pressed) Post(keycode, false);
  m_pressed.clear();
  m_modifierKeys.clear();
}

}  // namespace corvane::remoteinput
