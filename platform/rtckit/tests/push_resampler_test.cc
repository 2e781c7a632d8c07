/*
 * Verifies 10 ms block resampling of interleaved 16-bit audio. A shared helper pushes a tone
 * through one resampler and returns the settled output, which one test fits to a sine and another
 * hands to the external sox program, for every pair of rates in mono and stereo. The remaining
 * tests cover refused formats and block sizes and the equal-rate case. InitializeIfNeeded() has to
 * succeed before Resample() accepts data.
 */
#include "rtckit/common_audio/resampler/include/push_resampler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <numbers>
#include <vector>

#include "beamora/testing/audio_measure.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/sox_stat.h"

namespace webrtc {
namespace {

// All divide by 100, so 10 ms is a whole number of frames. 44100 gives 441, which has no simple
// ratio to the others.
const int kRates[] = {8000, 16000, 32000, 44100, 48000};
constexpr double kFrequency = 1000;

// A 1 s 1 kHz tone (channel 0 at 16000, channel 1 at 8000) in 10 ms blocks
// through a resampler: every block must answer exactly 10 ms of the target.
// The output after the filter's first 20 ms.
std::vector<int16_t> ResampledTone(int src, int dst, size_t channels) {
  PushResampler<int16_t> resampler;
  EXPECT_EQ(resampler.InitializeIfNeeded(src, dst, channels), 0);
  // Block sizes count samples over all channels: 44100 Hz stereo gives 441 * 2 = 882.
  const size_t srcBlock = static_cast<size_t>(src / 100) * channels;
  const size_t dstBlock = static_cast<size_t>(dst / 100) * channels;
  std::vector<int16_t> out;
  std::vector<int16_t> in(srcBlock);
  // The 7 spare samples make capacity differ from the expected result, so returning the buffer
  // size instead of the samples written would fail.
  std::vector<int16_t> block(dstBlock + 7);
  // Runs on across blocks, so the input is one unbroken tone and a seam in the output can only
  // come from the resampler.
  size_t t = 0;
  for (int b = 0; b < 100; ++b) {
    for (size_t i = 0; i < srcBlock / channels; ++i, ++t) {
      const double s = std::sin(2 * std::numbers::pi * kFrequency * static_cast<double>(t) / src);
      for (size_t c = 0; c < channels; ++c) in[i * channels + c] = static_cast<int16_t>(std::lround(s * (c == 0 ? 16000 : 8000)));
    }
    EXPECT_EQ(resampler.Resample(in.data(), in.size(), block.data(), block.size()), static_cast<int>(dstBlock));
    if (b >= 2) out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(dstBlock));
  }
  return out;
}

// After the filter's start the output is the same sine at the new rate (a
// wrong ratio or a seam between blocks breaks the fit).
TEST(PushResamplerTest, TenMillisecondBlocksKeepTheSineAtEveryRatePair) {
  const double frequency = kFrequency;
  for (int src : kRates) {
    for (int dst : kRates) {
      for (size_t channels : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(::testing::Message() << src << " -> " << dst << " x" << channels);
        const std::vector<int16_t> out = ResampledTone(src, dst, channels);
        // Two of the 100 blocks were dropped as filter start: 48000 Hz stereo leaves 480 * 2 * 98
        // = 94080 samples.
        ASSERT_EQ(out.size(), static_cast<size_t>(dst / 100) * channels * 98);
        const std::span<const int16_t> steady(out);
        for (size_t c = 0; c < channels; ++c) {
          // Fits one channel at a time within the interleaved data. The channels differ in
          // amplitude, so swapped or mixed ones fail the 2% check, which allows 320 around 16000
          // and 160 around 8000.
          const auto fit = beamora::testing::FitSine(steady, dst, frequency, channels, c);
          EXPECT_GE(fit.snrDb, 60.0) << "channel " << c;
          EXPECT_NEAR(fit.amplitude, c == 0 ? 16000 : 8000, 0.02 * (c == 0 ? 16000 : 8000)) << "channel " << c;
        }
      }
    }
  }
}

// sox hears the tone at 1 kHz after every rate pair, on each channel.
TEST(PushResamplerSoxTest, SoxFindsTheToneAtEveryRatePair) {
  if (access("/usr/bin/sox", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");
  // The process id keeps test runs going on at the same time from overwriting each other's raw
  // file.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("resampler_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string raw = (dir / "out.raw").string();
  for (int src : kRates) {
    for (int dst : kRates) {
      for (size_t channels : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(::testing::Message() << src << " -> " << dst << " x" << channels);
        const std::vector<int16_t> out = ResampledTone(src, dst, channels);
        for (size_t c = 0; c < channels; ++c) {
          std::vector<int16_t> one;  // sox judges the first channel
          // Starts at c and steps by the channel count, so the file holds channel c alone and can
          // be read as mono.
          for (size_t i = c; i < out.size(); i += channels) one.push_back(out[i]);
          ASSERT_TRUE(beamora::testing::WriteRawSamples(raw, one));
          EXPECT_NEAR(beamora::testing::SoxRawStat(raw, dst, 1, {}, true).peakFrequency, kFrequency, 12) << "channel " << c;
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(PushResamplerTest, FormatsAndBlockSizesOutsideTheRulesAreRefused) {
  PushResampler<int16_t> resampler;
  int16_t src[960 * 2] = {};
  int16_t dst[960 * 2] = {};
  EXPECT_EQ(resampler.Resample(src, 160, dst, 160), -1);  // not initialised
  // 12345 is no multiple of 100, so 10 ms would not be a whole number of frames. 7900 and 96100
  // are multiples, and are refused for lying outside the range; 8000 and 96000 pass below.
  EXPECT_EQ(resampler.InitializeIfNeeded(12345, 48000, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(48000, 12345, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(7900, 48000, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(96100, 48000, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(48000, 16000, 0), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(48000, 16000, 9), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(96000, 8000, 8), 0);
  ASSERT_EQ(resampler.InitializeIfNeeded(48000, 16000, 2), 0);
  // 10 ms of 48000 Hz stereo is 960 samples in, and at 16000 Hz 320 out; 480 in or room for 319
  // breaks the rule.
  EXPECT_EQ(resampler.Resample(src, 480, dst, 320), -1);       // 5 ms in
  EXPECT_EQ(resampler.Resample(src, 960, dst, 319), -1);       // room too small
  EXPECT_EQ(resampler.Resample(src, 960, dst, 320), 320);
  // A refused format keeps the working one.
  EXPECT_EQ(resampler.InitializeIfNeeded(12345, 16000, 2), -1);
  // Still resamples 48000 to 16000, so a failed InitializeIfNeeded() must not touch the current
  // setup.
  EXPECT_EQ(resampler.Resample(src, 960, dst, 320), 320);
}

TEST(PushResamplerTest, EqualRatesCopy) {
  PushResampler<int16_t> resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(44100, 44100, 2), 0);
  std::vector<int16_t> src(882), dst(882);
  // Values run from -16000 to 881 * 37 - 16000 = 16597, all within int16_t; the cast turns the
  // wrapped unsigned results into negatives.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int16_t>(i * 37 - 16000);
  EXPECT_EQ(resampler.Resample(src.data(), src.size(), dst.data(), dst.size()), 882);
  // Exact equality rules out filtering and delay when both rates match.
  EXPECT_EQ(src, dst);
}

}  // namespace
}  // namespace webrtc
