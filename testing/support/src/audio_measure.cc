/*
 * Measures 16-bit PCM in tests: fits a sine of known frequency to one channel, gives a channel's
 * level, and loads samples from a WAV file. Samples are interleaved, so frame i of a channel sits
 * at i * channels + channel, in what ReadWav returns as in what the other two take.
 */
#include "beamora/testing/audio_measure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace beamora::testing {

// Fits a sine part, a cosine part and a constant by least squares, so the unknown phase needs no
// search and a DC offset counts neither as signal nor as noise. `channel` must be below
// `channels`, and three unknowns need at least three frames.
SineFit FitSine(std::span<const int16_t> samples, int sampleRate, double frequencyHz, size_t channels, size_t channel) {
  const size_t n = channels == 0 ? 0 : samples.size() / channels;
  if (n < 3 || sampleRate <= 0) return {};
  // Normal equations of [sin cos 1].
  double m[3][3] = {}, v[3] = {};
  const double w = 2 * std::numbers::pi * frequencyHz / sampleRate;
  for (size_t i = 0; i < n; ++i) {
    const double basis[3] = {std::sin(w * static_cast<double>(i)), std::cos(w * static_cast<double>(i)), 1.0};
    const double y = samples[i * channels + channel];
    for (int r = 0; r < 3; ++r) {
      v[r] += basis[r] * y;
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
    }
  }
  // Gaussian elimination (the matrix is well conditioned for n >> period).
  for (int p = 0; p < 3; ++p) {
    for (int r = p + 1; r < 3; ++r) {
      const double f = m[r][p] / m[p][p];
      for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
      v[r] -= f * v[p];
    }
  }
  double x[3];
  for (int r = 2; r >= 0; --r) {
    double s = v[r];
    for (int c = r + 1; c < 3; ++c) s -= m[r][c] * x[c];
    x[r] = s / m[r][r];
  }
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    const double fit = x[0] * std::sin(w * static_cast<double>(i)) + x[1] * std::cos(w * static_cast<double>(i)) + x[2];
    const double e = samples[i * channels + channel] - fit;
    signal += (fit - x[2]) * (fit - x[2]);
    noise += e * e;
  }
  SineFit out;
  out.amplitude = std::hypot(x[0], x[1]);
  // A perfect fit would divide by zero, so it gets a fixed 200 dB; signal energy 100 times the
  // noise gives 20 dB.
  out.snrDb = noise <= 0 ? 200.0 : 10 * std::log10(signal / noise);
  return out;
}

double RmsDbfs(std::span<const int16_t> samples, size_t channels, size_t channel) {
  const size_t n = channels == 0 ? 0 : samples.size() / channels;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = samples[i * channels + channel] / 32768.0;
    sum += s * s;
  }
  // Silence has no logarithm and gets a floor. A full-scale sine has a mean square of 0.5, hence
  // about -3 dBFS.
  if (n == 0 || sum <= 0) return -200.0;
  return 10 * std::log10(sum / static_cast<double>(n));
}

std::vector<int16_t> ReadWav(const std::string& path, int* sampleRate, int* channels) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out;
  *sampleRate = 0;
  *channels = 0;
  // Chunks start after the 12-byte RIFF header, each with a 4-byte id and a 4-byte size.
  for (size_t i = 12; i + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &bytes[i + 4], 4);
    const std::string id(&bytes[i], 4);
    if (id == "fmt " && i + 16 <= bytes.size()) {
      uint16_t ch = 0;
      uint32_t rate = 0;
      std::memcpy(&ch, &bytes[i + 10], 2);
      std::memcpy(&rate, &bytes[i + 12], 4);
      *channels = ch;
      *sampleRate = static_cast<int>(rate);
    } else if (id == "data") {
      // A size beyond the end of the file is cut to the bytes present.
      const size_t n = std::min<size_t>(size, bytes.size() - i - 8) / 2;
      out.resize(n);
      std::memcpy(out.data(), &bytes[i + 8], n * 2);
      break;
    }
    // Chunks are padded to even length: size 5 advances 8 + 5 + 1 = 14 bytes.
    i += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return out;
}

}  // namespace beamora::testing
