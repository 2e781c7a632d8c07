#pragma once

// What a room's share code looks like in the air. The room plays a frame of
// symbols, each an index into the 19-entry tone table below (given in this
// order to both the encoder and the decoder): 10 (start), 0 (version),
// L (length), L data symbols and a checksum (sum of the data values modulo
// 16), with 11 between two equal neighbours. Symbols 0-9 and 13-18 are the
// digits 0-f; 10, 11, 12 carry no value. The nine data characters form the
// code: a key nibble, then the address's four octets, each XOR the key
// nibble in both halves, written with the code alphabet.

#include <array>
#include <string>
#include <vector>

#include "marl/ultrasonic_algorithm/ultrasonic_types.h"

namespace marl::business::ultrasound {

inline constexpr int kStartSymbol = 10;
inline constexpr int kSeparatorSymbol = 11;
inline constexpr int kEndSymbol = 12;
inline constexpr int kToneCount = 19;
inline constexpr std::size_t kCodeLength = 9;

// The constant our rooms share: a character's position is its nibble.
inline constexpr char kCodeAlphabet[] = "7c1e9a40f3b6d825";

// {low, high} Hz; high 0 is a single tone.
const std::array<marl::ultrasonic_algorithm::DualFreInfo, kToneCount>& ToneTable();
std::vector<marl::ultrasonic_algorithm::DualFreInfo> ToneTableVector();

// The encoder's and decoder's configuration over the tone table: no single
// frequencies, the 19 pairs, and the four given values.
marl::ultrasonic_algorithm::UltrasonicConfig ToneConfig(float amplitude, int dataRate, int frameSize, int sampleRate);

// A digit symbol's value 0-15, or -1 for any other symbol.
int SymbolValue(int symbol);
// The code character of a digit symbol, or '\0'.
char SymbolCharacter(int symbol);

// The room's dotted address from a nine-character code, or "" (with a
// warning) for any other length. A character outside the alphabet counts as
// 15.
std::string IPBase16Decode(const std::string& code);

// The tone frequencies in which the computer plays a key: 20000, 20100, the
// length tone, 20100, one tone per decimal digit, 20200, the digits' sum
// tone. Letters are counted in the length but get no tone.
std::vector<float> EncodeShareKey(const std::string& key);

}  // namespace marl::business::ultrasound
