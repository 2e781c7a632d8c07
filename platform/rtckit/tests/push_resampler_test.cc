#include "rtckit/common_audio/resampler/include/push_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "beamora/testing/audio_measure.h"

namespace webrtc {
namespace {

// A 1 s stream of 10 ms blocks: every block answers exactly 10 ms of the
// target, and after the filter's start the output is the same sine at the new
// rate (a wrong ratio or a seam between blocks breaks the fit).
TEST(PushResamplerTest, TenMillisecondBlocksKeepTheSineAtEveryRatePair) {
  const int rates[] = {8000, 16000, 32000, 44100, 48000};
  for (int src : rates) {
    for (int dst : rates) {
      for (size_t channels : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(::testing::Message() << src << " -> " << dst << " x" << channels);
        PushResampler<int16_t> resampler;
        ASSERT_EQ(resampler.InitializeIfNeeded(src, dst, channels), 0);
        const double frequency = 1000;
        const size_t srcBlock = static_cast<size_t>(src / 100) * channels;
        const size_t dstBlock = static_cast<size_t>(dst / 100) * channels;
        std::vector<int16_t> out;
        std::vector<int16_t> in(srcBlock);
        std::vector<int16_t> block(dstBlock + 7);
        size_t t = 0;
        for (int b = 0; b < 100; ++b) {
          for (size_t i = 0; i < srcBlock / channels; ++i, ++t) {
            const double s = std::sin(2 * std::numbers::pi * frequency * static_cast<double>(t) / src);
            for (size_t c = 0; c < channels; ++c) in[i * channels + c] = static_cast<int16_t>(std::lround(s * (c == 0 ? 16000 : 8000)));
          }
          ASSERT_EQ(resampler.Resample(in.data(), in.size(), block.data(), block.size()), static_cast<int>(dstBlock));
          out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(dstBlock));
        }
        // The filter's delay: skip its first 20 ms.
        const std::span<const int16_t> steady(out.data() + dstBlock * 2, out.size() - dstBlock * 2);
        for (size_t c = 0; c < channels; ++c) {
          const auto fit = beamora::testing::FitSine(steady, dst, frequency, channels, c);
          EXPECT_GE(fit.snrDb, 60.0) << "channel " << c;
          EXPECT_NEAR(fit.amplitude, c == 0 ? 16000 : 8000, 0.02 * (c == 0 ? 16000 : 8000)) << "channel " << c;
        }
      }
    }
  }
}

TEST(PushResamplerTest, FormatsAndBlockSizesOutsideTheRulesAreRefused) {
  PushResampler<int16_t> resampler;
  int16_t src[960 * 2] = {};
  int16_t dst[960 * 2] = {};
  EXPECT_EQ(resampler.Resample(src, 160, dst, 160), -1);  // not initialised
  EXPECT_EQ(resampler.InitializeIfNeeded(12345, 48000, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(48000, 12345, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(7900, 48000, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(96100, 48000, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(48000, 16000, 0), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(48000, 16000, 9), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(96000, 8000, 8), 0);
  ASSERT_EQ(resampler.InitializeIfNeeded(48000, 16000, 2), 0);
  EXPECT_EQ(resampler.Resample(src, 480, dst, 320), -1);       // 5 ms in
  EXPECT_EQ(resampler.Resample(src, 960, dst, 319), -1);       // room too small
  EXPECT_EQ(resampler.Resample(src, 960, dst, 320), 320);
  // A refused format keeps the working one.
  EXPECT_EQ(resampler.InitializeIfNeeded(12345, 16000, 2), -1);
  EXPECT_EQ(resampler.Resample(src, 960, dst, 320), 320);
}

TEST(PushResamplerTest, EqualRatesCopy) {
  PushResampler<int16_t> resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(44100, 44100, 2), 0);
  std::vector<int16_t> src(882), dst(882);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int16_t>(i * 37 - 16000);
  EXPECT_EQ(resampler.Resample(src.data(), src.size(), dst.data(), dst.size()), 882);
  EXPECT_EQ(src, dst);
}

}  // namespace
}  // namespace webrtc
