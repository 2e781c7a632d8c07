#pragma once

// A room's share code as the room plays it: the code of an address and a key,
// the frame of symbols (and deliberately broken variants of it), and its two
// renderers: the sox command lines that render the symbols as tones,
// independently of our codec, and our own encoder.

#include <memory>
#include <string>
#include <vector>

namespace marl::base::module {
class Module;
}
namespace marl::ultrasonic_algorithm {
class UltrasonicAlgorithm;
}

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

// The audio library's ultrasonic module and engine manager, made by the
// registration of the library at `libraryPath` (loaded for the process),
// filed with the module manager and started; stopped by the destructor.
class AudioLibraryEncoder {
 public:
  AudioLibraryEncoder() = default;
  ~AudioLibraryEncoder();
  AudioLibraryEncoder(const AudioLibraryEncoder&) = delete;
  AudioLibraryEncoder& operator=(const AudioLibraryEncoder&) = delete;
  bool Load(const char* libraryPath, std::string* error);
  // The ultrasonic module filed by Load (null before).
  std::shared_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithm> Algorithm() const;

 private:
  std::vector<std::shared_ptr<marl::base::module::Module>> m_started;
};

// Our encoder's samples for `symbols`: the rooms' pairs ({f, 0} for single
// tones) through `encoder`'s DualFreEncoder, configured for amplitude 0.15,
// `dataRate` and `sampleRate` (10 ms frames). Empty with `*error` when the
// encoder refuses.
std::vector<short> EncodeWithEncoder(marl::ultrasonic_algorithm::UltrasonicAlgorithm& encoder,
                                     const std::vector<int>& symbols, int sampleRate, int dataRate,
                                     std::string* error);

// Those samples written by the audio library's WAV writer (mono, 16 bit).
bool RenderWithEncoder(marl::ultrasonic_algorithm::UltrasonicAlgorithm& encoder, const std::vector<int>& symbols,
                       const std::string& out, int sampleRate, int dataRate, std::string* error);

}  // namespace beamora::testing::ultrasound_room
