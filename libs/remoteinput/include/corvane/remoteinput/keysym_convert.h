#pragma once

// Conversions between X11 keysyms, Unicode characters and the peer's virtual
// key codes, for any process that loads the library. They share no state
// but a reverse table built once on first use; every thread may call them.

#include <cstdint>

#include "corvane/remoteinput/remoteinput_export.h"

extern "C" {
// Latin-1 characters are their own keysyms; then the keysym whose
// definition names the character (the lowest when several do); otherwise
// the Unicode keysym 0x01000000 + c, or 0 for c at or above 0x01000000.
REMOTEINPUT_EXPORT uint32_t UnicodeToKeysym(uint32_t c);
// The character of a keysym: the code point of a Unicode keysym (whole,
// also above U+FFFF), Latin-1 keysyms as they are, legacy keysyms through
// the table; 0 when the keysym stands for no character.
REMOTEINPUT_EXPORT uint32_t KeysymToUnicode(uint32_t keysym);
// The keysym of one of the peer's virtual key codes (function, editing,
// modifier and keypad keys); 0 for any other.
REMOTEINPUT_EXPORT uint32_t VirtualKeyToKeysym(int32_t virtualKey);
// The virtual key code of such a keysym; otherwise the keysym's character
// (as KeysymToUnicode), or 0xFFFFFFFF when it has none.
REMOTEINPUT_EXPORT uint32_t KeysymToVirtualKey(int32_t keysym);
}
