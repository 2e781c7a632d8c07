#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "audio_mixer.h"

namespace zrtc {
namespace {

struct Stream {
  int rate = 48000;
  int channels = 1;
  int volume = 100;
  int amplitude = 32767;  // samples drawn from -amplitude-1 .. amplitude
};

// The mix by its definition, one sample at a time: each block at its Q15
// volume (as it is at 100), summed in 32 bits, the speaker volume applied to
// the sum, then saturated.
std::vector<int16_t> Reference(const std::vector<std::vector<int16_t>>& blocks, const std::vector<int>& volumes,
                               int speakerVolume) {
  const size_t n = blocks.empty() ? 0 : blocks[0].size();
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    int32_t sum = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
      const int32_t x = blocks[k][i];
      sum += volumes[k] >= 100 ? x : (x * static_cast<int16_t>(std::max(0, volumes[k]) * 32768 / 100)) >> 15;
    }
    const int32_t scaled = speakerVolume == 100 ? sum : sum * speakerVolume / 100;
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(scaled, -32768, 32767));
  }
  return out;
}

// The mix must stay bit-identical to its definition for every volume, frame
// size (whole and partial vector blocks), clipping either way and inputs
// that are resampled first (each its own block, over several blocks so the
// resamplers' history matters).
TEST(AudioMixerTest, MixIsBitIdenticalToTheSampleBySampleSum) {
  struct Case {
    const char* what;
    int rate, channels, speakerVolume;
    std::vector<Stream> streams;
  };
  const Case cases[] = {
      {"no receivers", 48000, 1, 100, {}},
      {"one at unity", 48000, 1, 100, {{}}},
      {"mixed volumes", 48000, 1, 100, {{48000, 1, 100}, {48000, 1, 50}, {48000, 1, 0}, {48000, 1, 99}}},
      {"eight loud: clips both ways", 48000, 1, 100, std::vector<Stream>(8)},
      {"speaker volume on a clipping sum", 48000, 1, 37, std::vector<Stream>(6)},
      {"speaker volume 0", 48000, 1, 0, std::vector<Stream>(3)},
      {"44.1 kHz: a partial block at the end", 44100, 1, 100, {{44100, 1, 100}, {44100, 1, 73}, {44100, 1, 100}}},
      {"stereo, quiet and loud", 48000, 2, 80, {{48000, 2, 100, 300}, {48000, 2, 100}, {48000, 2, 1}}},
      {"resampled and remixed inputs", 48000, 2, 100,
       {{16000, 1, 100}, {48000, 2, 60}, {32000, 2, 100}, {8000, 1, 45}}},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    AudioMixer mixer;
    const size_t n = static_cast<size_t>(c.rate / 100 * c.channels);
    std::vector<std::unique_ptr<webrtc::PushResampler<int16_t>>> mixers, references;
    for (size_t k = 0; k < c.streams.size(); ++k) {
      mixers.push_back(std::make_unique<webrtc::PushResampler<int16_t>>());
      references.push_back(std::make_unique<webrtc::PushResampler<int16_t>>());
    }
    for (int block = 0; block < 3; ++block) {
      std::vector<std::vector<int16_t>> raw, inFormat;
      std::vector<AudioMixer::Input> inputs;
      std::vector<int> volumes;
      for (size_t k = 0; k < c.streams.size(); ++k) {
        const Stream& s = c.streams[k];
        std::vector<int16_t> samples(static_cast<size_t>(s.rate / 100 * s.channels));
        std::uniform_int_distribution<int> value(-s.amplitude - 1, s.amplitude);
        for (auto& v : samples) v = static_cast<int16_t>(value(rng));
        raw.push_back(std::move(samples));
        volumes.push_back(s.volume);
      }
      for (size_t k = 0; k < c.streams.size(); ++k) {
        const Stream& s = c.streams[k];
        inputs.push_back({raw[k].data(), s.rate, s.channels, s.volume, mixers[k].get()});
        if (s.rate == c.rate && s.channels == c.channels) {
          inFormat.push_back(raw[k]);
        } else {
          std::vector<int16_t> work, converted(n);
          ASSERT_TRUE(ConvertBlock(*references[k], raw[k].data(), s.rate, s.channels, c.rate, c.channels, work,
                                   converted.data()))
              << c.what;
          inFormat.push_back(std::move(converted));
        }
      }
      AudioDataEx frame;
      frame.sampleRate = c.rate;
      frame.channels = c.channels;
      frame.samplesPerChannel = c.rate / 100;
      std::fill(std::begin(frame.data), std::end(frame.data), int16_t{0x5A5A});
      mixer.Mix(inputs, c.speakerVolume, frame);
      const std::vector<int16_t> mixed(frame.data, frame.data + n);
      const auto expected = inFormat.empty() ? std::vector<int16_t>(n, 0) : Reference(inFormat, volumes, c.speakerVolume);
      ASSERT_EQ(mixed, expected) << c.what << ", block " << block;
    }
  }
}

// Receivers whose block cannot be brought to the frame's format are left out
// of the mix; the others still sound.
TEST(AudioMixerTest, InputsWithoutResamplerAreLeftOut) {
  std::vector<int16_t> a(480, 1000), b(160, 2000);
  const AudioMixer::Input inputs[] = {{a.data(), 48000, 1, 100, nullptr}, {b.data(), 16000, 1, 100, nullptr}};
  AudioMixer mixer;
  AudioDataEx frame;
  mixer.Mix(inputs, 100, frame);
  EXPECT_TRUE(std::all_of(frame.data, frame.data + 480, [](int16_t v) { return v == 1000; }));
}

TEST(AudioMixerTest, BlockEnergyIsTheSumOfSquares) {
  for (size_t n : {0, 1, 7, 8, 441, 960}) {
    std::vector<int16_t> x(n);
    double expected = 0;
    for (size_t i = 0; i < n; ++i) {
      x[i] = static_cast<int16_t>(i % 2 ? -32768 : 1234 + i);
      expected += static_cast<double>(x[i]) * x[i];
    }
    EXPECT_NEAR(BlockEnergy(x.data(), n), expected, expected * 1e-6) << n;
  }
}

}  // namespace
}  // namespace zrtc
