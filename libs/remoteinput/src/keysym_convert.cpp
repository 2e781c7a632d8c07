#include "corvane/remoteinput/keysym_convert.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

namespace {

struct KeysymChar {
  uint16_t keysym;
  uint16_t character;
};

constexpr KeysymChar kKeysymChars[] = {
#include "keysym_unicode_table.inc"
};

struct VirtualKey {
  int32_t code;
  uint32_t keysym;
};

// The peer's virtual key codes of the keys that type no character.
constexpr VirtualKey kVirtualKeys[] = {
    {36, 0xFF0D},  {48, 0xFF09},  {49, 0x20},        {51, 0xFF08},      {53, 0xFF1B},      {54, 0xFFEC},
    {55, 0xFFEB},  {56, 0xFFE1},  {57, 0xFFE5},      {58, 0xFFE9},      {59, 0xFFE3},      {60, 0xFFE2},
    {61, 0xFFEA},  {62, 0xFFE4},  {64, 0xFFCE},      {72, 0x1008FF13},  {73, 0x1008FF11},  {74, 0x1008FF12},
    {79, 0xFFCF},  {80, 0xFFD0},  {90, 0xFFD1},      {96, 0xFFC2},      {97, 0xFFC3},      {98, 0xFFC4},
    {99, 0xFFC0},  {100, 0xFFC5}, {101, 0xFFC6},     {103, 0xFFC8},     {105, 0xFFCA},     {106, 0xFFCD},
    {107, 0xFFCB}, {109, 0xFFC7}, {110, 0xFF67},     {111, 0xFFC9},     {113, 0xFFCC},     {114, 0xFF6A},
    {115, 0xFF50}, {116, 0xFF55}, {117, 0xFFFF},     {118, 0xFFC1},     {119, 0xFF57},     {120, 0xFFBF},
    {121, 0xFF56}, {122, 0xFFBE}, {123, 0xFF51},     {124, 0xFF53},     {125, 0xFF54},     {126, 0xFF52},
    {67, 0xFFAA},  {69, 0xFFAB},  {71, 0xFF7F},      {75, 0xFFAF},      {76, 0xFF8D},      {78, 0xFFAD},
    {81, 0xFFBD},  {82, 0xFFB0},  {83, 0xFFB1},      {84, 0xFFB2},      {85, 0xFFB3},      {86, 0xFFB4},
    {87, 0xFFB5},  {88, 0xFFB6},  {89, 0xFFB7},      {91, 0xFFB8},      {92, 0xFFB9},      {102, 0xFF30},
    {104, 0xFF27},
};
static_assert(std::size(kVirtualKeys) == 67);

bool IsLatin1(uint32_t c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF); }

uint32_t TableCharacter(uint32_t keysym) {
  if (keysym > 0xFFFF) return 0;
  const auto* end = std::end(kKeysymChars);
  const auto* it = std::lower_bound(std::begin(kKeysymChars), end, keysym,
                                    [](const KeysymChar& e, uint32_t k) { return e.keysym < k; });
  return it != end && it->keysym == keysym ? it->character : 0;
}

}  // namespace

extern "C" {

uint32_t UnicodeToKeysym(uint32_t c) {
  if (IsLatin1(c)) return c;
  for (const KeysymChar& e : kKeysymChars) {
    if (e.character == c) return e.keysym;
  }
  return c < 0x01000000u ? (c | 0x01000000u) : 0;
}

uint32_t KeysymToUnicode(uint32_t keysym) {
  if ((keysym & 0xFF000000u) == 0x01000000u) {
    const uint32_t cp = keysym & 0x00FFFFFFu;
    if (cp >= 0x100 && cp <= 0x10FFFF) return cp;
    return IsLatin1(cp) ? cp : 0;
  }
  if (IsLatin1(keysym)) return keysym;
  return TableCharacter(keysym);
}

uint32_t VirtualKeyToKeysym(int32_t virtualKey) {
  for (const VirtualKey& e : kVirtualKeys) {
    if (e.code == virtualKey) return e.keysym;
  }
  return 0;
}

uint32_t KeysymToVirtualKey(int32_t keysym) {
  static const std::map<uint32_t, uint32_t> reverse = [] {
    std::map<uint32_t, uint32_t> m;
    for (const VirtualKey& e : kVirtualKeys) m.emplace(e.keysym, static_cast<uint32_t>(e.code));
    return m;
  }();
  const auto k = static_cast<uint32_t>(keysym);
  if (auto it = reverse.find(k); it != reverse.end()) return it->second;
  if (IsLatin1(k)) return k;
  if (k >= 0x01000000u && k <= 0x01FFFFFFu) return k & 0x00FFFFFFu;
  const uint32_t c = TableCharacter(k);
  return c ? c : 0xFFFFFFFFu;
}

}  // extern "C"
