#pragma once

// Measures of test signals: a least-squares sine fit at a known frequency
// and levels, over interleaved 16-bit samples (one channel picked).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace beamora::testing {

struct SineFit {
  double amplitude = 0;  // of the fitted sine, full scale 32768
  double snrDb = 0;      // fitted sine against everything else
};

// Fits a*sin + b*cos + c at `frequencyHz` to channel `channel` of `samples`.
SineFit FitSine(std::span<const int16_t> samples, int sampleRate, double frequencyHz, size_t channels = 1,
                size_t channel = 0);

// RMS of one channel in dB below full scale (a full-scale sine is -3 dBFS);
// -200 for silence.
double RmsDbfs(std::span<const int16_t> samples, size_t channels = 1, size_t channel = 0);

// The 16-bit samples of a WAV file (interleaved) with its rate and channel
// count; empty when it has no data chunk.
std::vector<int16_t> ReadWav(const std::string& path, int* sampleRate, int* channels);

}  // namespace beamora::testing
