#pragma once

// A room's share code as the room plays it: the code of an address and a key,
// the frame of symbols (and deliberately broken variants of it), and the sox
// command lines that render the symbols as tones, independently of our
// codec.

#include <string>
#include <vector>

namespace beamora::testing::ultrasound_room {

// The nine code characters of `ip` (dotted IPv4) with key nibble `key`
// (0-15): the key, then each octet XOR the key in both halves, high nibble
// first, written with the code alphabet. Empty for an address that does not
// parse or a key out of range.
std::string IPBase16Encode(const std::string& ip, int key);

struct FrameOptions {
  int version = 0;         // the version symbol's value
  int length = -1;         // the length symbol's value; -1: the data's
  bool badChecksum = false;
  bool dataSymbol12 = false;  // the first data symbol has no value
};

// [10, version, length, one symbol per code character, checksum] with the
// checksum the sum of the data values modulo 16.
std::vector<int> RoomFrame(const std::string& code, const FrameOptions& options = {});

// `repeats` frames back to back, 11 between two equal neighbours.
std::vector<int> RoomAir(const std::vector<int>& frame, int repeats);

// The tone run of one symbol of the rooms' table: {low, high} Hz, high 0 for
// a single tone.
std::pair<float, float> SymbolTones(int symbol);

// Renders `symbols` into the WAV file `out` (mono, 16 bit) with sox: one
// tone run per symbol of round(sampleRate / dataRate) samples, 5 ms half-sine
// fades, amplitude 0.15 of full scale split between the tones of a pair; the
// runs concatenated. Scratch files go beside `out`. False with `*error` when
// sox fails.
bool RenderWithSox(const std::vector<int>& symbols, const std::string& out, int sampleRate, int dataRate,
                   std::string* error);

// The sox command line of one symbol's tone run into `file`.
std::vector<std::string> SoxSymbolCommand(int symbol, const std::string& file, int sampleRate, int dataRate);

}  // namespace beamora::testing::ultrasound_room
