/*
 * Makes speech samples for tests by running espeak-ng and then sox, reading the WAV file back and
 * scaling it to a requested level. The level is measured over the spoken parts, so pauses do not
 * change the result. A test should pass ZRTC_REQUIRE_SPEECH_TOOLS before it calls MakeSpeech,
 * which needs both programs at the paths checked there.
 */
#pragma once

// Speech for the voice tests: espeak-ng's voice, brought to 48000 Hz mono by
// sox and scaled to a level.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "beamora/testing/audio_measure.h"
#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"

namespace zrtc::test {

inline constexpr const char* kSentences =
    "The quick brown fox jumps over the lazy dog. Five boxing wizards jump quickly. "
    "How vexingly quick daft zebras jump. Pack my box with five dozen liquor jugs.";

// The do/while wrapper makes the macro a single statement, usable with a semicolon after an
// unbraced if.
#define ZRTC_REQUIRE_SPEECH_TOOLS()                                                                        \
  do {                                                                                                     \
    if (access("/usr/bin/espeak-ng", X_OK) != 0 || access("/usr/bin/sox", X_OK) != 0) {                    \
      BEAMORA_FIXTURE_UNAVAILABLE("espeak-ng or sox is missing (scripts/setup installs espeak-ng and sox)"); \
    }                                                                                                      \
  } while (0)

// `text` spoken, its 10 ms blocks above -60 dBFS scaled to an RMS of
// `activeDbfs` (peaks saturate); files go to `dir`. Empty with *error when a
// tool failed.
inline std::vector<int16_t> MakeSpeech(const std::filesystem::path& dir, const std::string& name,
                                       const std::string& text, double activeDbfs, std::string* error) {
  using namespace std::chrono_literals;
  const std::string raw = (dir / (name + ".raw.wav")).string(), wav = (dir / (name + ".wav")).string();
  // The order matters: sox reads the file espeak-ng has just written. It also normalises the peak
  // to -1 dBFS, which lifts quiet speech clear of the -60 dBFS gate below.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"/usr/bin/espeak-ng", "-v", "en", "-s", "150", "-w", raw, text},
        std::vector<std::string>{"/usr/bin/sox", raw, "-r", "48000", "-b", "16", "-c", "1", wav, "norm", "-1"}}) {
    auto r = beamora::testing::RunCommand(argv, {}, 60s);
    if (r.exitCode != 0) {
      *error = argv[0] + ": " + r.output;
      return {};
    }
  }
  int rate = 0, channels = 0;
  auto pcm = beamora::testing::ReadWav(wav, &rate, &channels);
  double sum = 0;
  size_t n = 0;
  // 480 samples are 10 ms at 48000 Hz. A shorter tail is left out of the measurement but is still
  // scaled.
  for (size_t at = 0; at + 480 <= pcm.size(); at += 480) {
    const std::span<const int16_t> block(pcm.data() + at, 480);
    if (beamora::testing::RmsDbfs(block) < -60) continue;
    for (int16_t v : block) sum += static_cast<double>(v) * v;
    n += 480;
  }
  // A zero n would divide by zero below, and at another rate or channel count the blocks would not
  // have been 10 ms.
  if (n == 0 || rate != 48000 || channels != 1) {
    *error = "no speech in " + wav;
    return {};
  }
  // Target RMS over measured RMS: for -20 dBFS the target is 0.1 * 32768 = 3276.8, so a measured
  // 6553.6 gives a gain of 0.5.
  const double gain = std::pow(10, activeDbfs / 20) * 32768 / std::sqrt(sum / static_cast<double>(n));
  // Clamping comes before the cast, since a peak past 32767 would otherwise wrap to a negative
  // sample. The L suffixes match the long that lround returns, as clamp needs one type.
  for (int16_t& v : pcm) v = static_cast<int16_t>(std::clamp(std::lround(v * gain), -32768L, 32767L));
  return pcm;
}

}  // namespace zrtc::test
