// usnd_room_tone --ip A --key K [--bad-checksum|--version N|--length N|--data-symbol-12]
//                [--repeats N] [--rate R] [--sox|--encoder] --out F.wav
// Writes the tones a room plays for its share code, rendered by sox (the
// default) or by our encoder (the audio library's ultrasonic module).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "beamora/testing/ultrasound_room.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"

namespace room = beamora::testing::ultrasound_room;

// Reads the options, builds the symbols and hands them to one of the two renderers. Returns 0 when
// the file is written, 1 when rendering fails and 2 when the arguments cannot be used.
int main(int argc, char** argv) {
  std::string ip, out;
  // IPBase16Encode rejects a key of -1, so leaving out --key ends in the usage message.
  int key = -1, repeats = 3, rate = 48000;
  room::FrameOptions options;
  bool encoder = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches no branch below and is reported as
    // unknown.
    const bool hasValue = i + 1 < argc;
    if (arg == "--ip" && hasValue) {
      ip = argv[++i];
    } else if (arg == "--key" && hasValue) {
      key = std::atoi(argv[++i]);
    } else if (arg == "--version" && hasValue) {
      options.version = std::atoi(argv[++i]);
    } else if (arg == "--length" && hasValue) {
      options.length = std::atoi(argv[++i]);
    } else if (arg == "--repeats" && hasValue) {
      // atoi gives 0 for text that is not a number, so "--repeats x" is refused by the check after
      // the loop.
      repeats = std::atoi(argv[++i]);
    } else if (arg == "--rate" && hasValue) {
      rate = std::atoi(argv[++i]);
    } else if (arg == "--out" && hasValue) {
      out = argv[++i];
    } else if (arg == "--bad-checksum") {
      options.badChecksum = true;
    } else if (arg == "--data-symbol-12") {
      options.dataSymbol12 = true;
    } else if (arg == "--encoder") {
      encoder = true;
    } else if (arg == "--sox") {
      encoder = false;
    } else {
      std::fprintf(stderr, "usnd_room_tone: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  const std::string code = room::IPBase16Encode(ip, key);
  // Version and length must fit the 16 digit values. A negative length passes, because RoomFrame
  // then uses the size of the code, which is 9.
  if (code.empty() || out.empty() || repeats < 1 || options.version < 0 || options.version > 15 ||
      options.length > 15) {
    std::fprintf(stderr, "usage: usnd_room_tone --ip A --key K [--bad-checksum|--version N|--length N] [--sox|--encoder] --out F.wav\n");
    return 2;
  }
  std::string error;
  const auto symbols = room::RoomAir(room::RoomFrame(code, options), repeats);
  bool rendered = false;
  if (encoder) {
    room::AudioLibraryEncoder modules;
    // The && keeps Algorithm() from being dereferenced unless Load succeeded, and `modules` lives
    // until the branch ends, so the encoder is stopped only after rendering.
    rendered = modules.Load(MARLAUDIO_LIBRARY, &error) &&
               room::RenderWithEncoder(*modules.Algorithm(), symbols, out, rate, 15, &error);
  } else {
    rendered = room::RenderWithSox(symbols, out, rate, 15, &error);
  }
  if (!rendered) {
    std::fprintf(stderr, "usnd_room_tone: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
