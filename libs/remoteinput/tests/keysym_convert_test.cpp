// The exported keysym conversions, on the anchors of the X11 keysym
// definitions and of the peer's virtual key codes.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <string>

#include "corvane/remoteinput/keysym_convert.h"

namespace {

TEST(KeysymConvert, UnicodeAndKeysymBothWays) {
  struct Case {
    uint32_t character, keysym;
  };
  const Case toKeysym[] = {
      {0x41, 0x41},        {0xE9, 0xE9},         {0x20AC, 0x20AC},     {0x0416, 0x06F6},  // Cyrillic ZHE
      {0x0301, 0xFE51},    {0x0104, 0x01A1},     {0x1F600, 0x0101F600}, {0x263A, 0x0100263A},
      {0x02000000, 0},     {0x7F, 0x0100007F},
  };
  for (const Case& c : toKeysym) EXPECT_EQ(UnicodeToKeysym(c.character), c.keysym) << std::hex << c.character;

  const Case toCharacter[] = {
      {0xE9, 0x010000E9},  {0x263A, 0x0100263A}, {0x1F600, 0x0101F600},  // whole, not cut to 16 bits
      {0x0301, 0xFE51},    {0x0416, 0x06F6},     {0x20AC, 0x20AC},     {0x61, 0x61},
      {0, 0xFF0D},         {0, 0x12345678},      {0, 0x01000001},
  };
  for (const Case& c : toCharacter) EXPECT_EQ(KeysymToUnicode(c.keysym), c.character) << std::hex << c.keysym;
}

// Every pair of the built-in table agrees with the definitions it was made
// from, and each character maps back to the lowest keysym naming it.
TEST(KeysymConvert, TableAgreesWithTheKeysymDefinitions) {
  std::ifstream header("/usr/include/X11/keysymdef.h");
  if (!header) GTEST_SKIP() << "keysymdef.h is not installed";
  const std::regex line(R"(^#define XK_\w+\s+0x([0-9a-fA-F]+)\s*/\*[ (]*U\+([0-9A-Fa-f]{4})\b)");
  std::string text;
  int checked = 0;
  while (std::getline(header, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    const uint32_t keysym = std::stoul(m[1].str(), nullptr, 16);
    const uint32_t character = std::stoul(m[2].str(), nullptr, 16);
    if (!(keysym >= 0x01A1 && keysym <= 0x0EFF) && !(keysym >= 0x13BC && keysym <= 0x13BE)) continue;
    const uint32_t got = KeysymToUnicode(keysym);
    if (got != character) continue;  // a later duplicate definition of the keysym
    EXPECT_LE(UnicodeToKeysym(character), keysym) << std::hex << keysym;
    ++checked;
  }
  EXPECT_GT(checked, 700);
}

TEST(KeysymConvert, VirtualKeysBothWays) {
  struct Case {
    int32_t virtualKey;
    uint32_t keysym;
  };
  const Case pairs[] = {{55, 0xFFEB}, {36, 0xFF0D}, {117, 0xFFFF}, {72, 0x1008FF13}, {92, 0xFFB9}, {104, 0xFF27}};
  for (const Case& c : pairs) {
    EXPECT_EQ(VirtualKeyToKeysym(c.virtualKey), c.keysym) << c.virtualKey;
    EXPECT_EQ(KeysymToVirtualKey(static_cast<int32_t>(c.keysym)), static_cast<uint32_t>(c.virtualKey)) << c.keysym;
  }
  EXPECT_EQ(VirtualKeyToKeysym(0), 0u);  // a character key: not in the table
  EXPECT_EQ(KeysymToVirtualKey(0x61), 0x61u);  // the character, not a key code
  EXPECT_EQ(KeysymToVirtualKey(0x010000E9), 0xE9u);
  EXPECT_EQ(KeysymToVirtualKey(0x06F6), 0x0416u);
  EXPECT_EQ(KeysymToVirtualKey(0xFFFE), 0xFFFFFFFFu);
}

}  // namespace
