#pragma once
// Judging recorded audio with sox: a raw 16-bit file's first channel through
// `sox ... remix 1 [effects] stat`, and tone files made by sox.

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/fixture.h"

namespace beamora::testing {

struct SoxStat {
  double frequency = -1;      // "Rough frequency" (zero crossings), Hz
  double rms = -1;            // "RMS amplitude", 0..1
  double maxAmplitude = -1;   // "Maximum amplitude", 0..1
  double peakFrequency = -1;  // the strongest bin of `stat -freq`, Hz (with `spectrum`)
};

// sox's stat counts the crossings of interleaved channels together, so only
// the first channel is judged. `effects` run before stat (e.g. sinc 950-1050).
// With `spectrum` also the power spectrum's strongest bin.
SoxStat SoxRawStat(const std::string& file, int rate, int channels, const std::vector<std::string>& effects = {},
                   bool spectrum = false);
// The same for a file whose header sox reads (WAV).
SoxStat SoxFileStat(const std::string& file, bool spectrum = false, const std::vector<std::string>& effects = {});

// ffmpeg's silencedetect: every run of 5 ms or more below -50 dBFS as
// (start, end) in seconds, end -1 when it runs to the file's end. A raw
// s16le file at `rate` and `channels`; rate 0: a file whose header ffmpeg
// reads (WAV). ffmpeg's own lines in `*output` when given.
std::vector<std::pair<double, double>> SilentRuns(const std::string& file, int rate = 0, int channels = 0,
                                                  std::string* output = nullptr);

// Writes interleaved samples as a raw file.
bool WriteRawSamples(const std::string& path, const std::vector<int16_t>& samples);

// A WAV file of a sine tone made by sox; false when sox fails.
bool MakeToneFile(const std::string& path, int frequency, double seconds, int rate = 48000, int channels = 2,
                  double gain = 0.5);
// A WAV file of sine tones one after another ({frequency, seconds} each), all
// at `gain`, made by sox; false when sox fails.
bool MakeToneSteps(const std::string& path, const std::vector<std::pair<int, double>>& steps, int rate = 48000,
                   int channels = 2, double gain = 0.5);

}  // namespace beamora::testing

// Ends the test (failed under BEAMORA_REQUIRE_FIXTURES=1, else skipped) when
// sox is not installed.
#define BEAMORA_REQUIRE_SOX()                                                                   \
  do {                                                                                          \
    if (access("/usr/bin/sox", X_OK) != 0) {                                                    \
      BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");               \
    }                                                                                           \
  } while (0)
