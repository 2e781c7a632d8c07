/*
 * Checks two things: reading an audio level and voice flag out of an RTP header extension, and
 * generating DTMF tones in 10 ms frames. The level test feeds hand-built packets, good and
 * damaged, to the two readers. The tone tests follow one order: create a generator, start a tone,
 * pull frames until GetFrame stops returning 0, destroy it. The collected samples are then
 * measured by sine fitting in one test and by the external sox program in the other.
 */
#include "zrtc/audio_utils.h"

#include <gtest/gtest.h>
#include <string>
#include <filesystem>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "beamora/testing/audio_measure.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/sox_stat.h"
#include "rtp/rtp_packet.h"

namespace zrtc {
namespace {

// Builds a header, with the level byte as extension element 1 when one is given, then appends
// filler bytes as payload. With no level byte the header is written with no extension elements,
// which is the nullopt case below.
std::vector<uint8_t> Packet(std::optional<uint8_t> levelByte, size_t payload = 20) {
  rtp::RtpHeader h;
  h.payloadType = 111;
  h.sequence = 9;
  h.ssrc = 0x55;
  std::vector<uint8_t> out;
  if (levelByte) {
    const uint8_t b = *levelByte;
    const rtp::ExtensionElement e{1, &b, 1};
    rtp::WriteRtpHeader(h, std::span(&e, 1), out);
  } else {
    rtp::WriteRtpHeader(h, {}, out);
  }
  out.resize(out.size() + payload, 0xA5);
  return out;
}

TEST(AudioUtilsTest, LevelElementReadsAsEnergyAndVoiceFlag) {
  struct Case {
    std::optional<uint8_t> element;
    int32_t energy, vad;
  };
  // The top bit is the voice flag and the low seven bits are a level in dB below full scale: 20
  // gives 32768 / 10 = 3277 after rounding, and 127 rounds to 0. Without the element the readers
  // still succeed, reporting energy 0 and voice 1.
  const Case cases[] = {
      {0x80 | 0, 32768, 1}, {20, 3277, 0}, {0x80 | 127, 0, 1}, {127, 0, 0}, {std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    const auto p = Packet(c.element);
    int32_t energy = -5, vad = -5;
    EXPECT_EQ(Utils::GetRtpEnergy(p.data(), static_cast<int32_t>(p.size()), &energy), 0);
    EXPECT_EQ(Utils::GetRtpVad(p.data(), static_cast<int32_t>(p.size()), &vad), 0);
    EXPECT_EQ(energy, c.energy);
    EXPECT_EQ(vad, c.vad);
  }
  // Header only: an SRTP packet's payload and tag are never read.
  auto header = Packet(uint8_t{0x80 | 20}, 0);
  int32_t vad = 0;
  EXPECT_EQ(Utils::GetRtpVad(header.data(), static_cast<int32_t>(header.size()), &vad), 0);
  EXPECT_EQ(vad, 1);

  std::vector<std::vector<uint8_t>> bad;
  bad.push_back(std::vector<uint8_t>(11, 0x80));             // truncated
  bad.push_back(Packet(uint8_t{20}));
  bad.back()[0] = static_cast<uint8_t>((bad.back()[0] & 0x3F) | 0x40);  // version 1
  bad.push_back(Packet(uint8_t{20}));
  // 15 CSRC entries need 12 + 60 = 72 bytes, more than the 40 kept here.
  bad.back()[0] |= 0x0F;  // 15 CSRC over a short packet
  bad.back().resize(40);
  bad.push_back(Packet(uint8_t{20}, 0));
  // Byte 15 is the low byte of the extension length, counted in 32-bit words, so 9 claims 36 bytes
  // that the payload-free packet doesn't have.
  bad.back()[15] = 9;  // extension length past the packet
  for (const auto& p : bad) {
    int32_t energy = -5;
    EXPECT_EQ(Utils::GetRtpEnergy(p.data(), static_cast<int32_t>(p.size()), &energy), -1);
    // Both readers get the same variable, so the single check for -5 shows that neither writes its
    // output on failure.
    EXPECT_EQ(Utils::GetRtpVad(p.data(), static_cast<int32_t>(p.size()), &energy), -1);
    EXPECT_EQ(energy, -5);
  }
  EXPECT_EQ(Utils::GetRtpVad(nullptr, 40, &vad), -1);
}

// Each tone holds its two Q.23 frequencies at 0.3 of full scale at every
// rate, lasts as long as asked, and a new tone replaces the old.
TEST(DtmfGeneratorTest, TonesAreTheirTwoFrequenciesForTheirDuration) {
  struct Case {
    signed char tone;
    double low, high;
  };
  const Case cases[] = {{'1', 697, 1209}, {'*', 941, 1209}, {'D', 941, 1633}, {'0', 941, 1336}};
  for (int rate : {8000, 16000, 48000}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.tone << " at " << rate);
      IDtmfGenerator* gen = IDtmfGenerator::CreateInstance();
      ASSERT_EQ(gen->PlayTone(c.tone, 0), 0);  // 200 ms
      std::vector<int16_t> pcm;
      AudioDataEx f;
      f.sampleRate = rate;
      f.channels = 2;
      f.samplesPerChannel = rate / 100;
      int frames = 0;
      while (gen->GetFrame(f) == 0) {
        pcm.insert(pcm.end(), f.data, f.data + f.samplesPerChannel * 2);
        // Bounds the loop, so a generator that never ends its tone fails the test instead of
        // hanging it.
        ASSERT_LT(++frames, 100);
      }
      EXPECT_EQ(frames, 20);
      // Drops the first and last 10 ms, so the tone's edges don't disturb the fit. At 8000 Hz that
      // is 160 interleaved values at each end, leaving 2880 of 3200.
      const std::span<const int16_t> middle(pcm.data() + rate / 100 * 2, pcm.size() - rate / 100 * 4);
      for (double freq : {c.low, c.high}) {
        const auto fit = beamora::testing::FitSine(middle, rate, freq, 2, 1);
        EXPECT_NEAR(fit.amplitude / 32767, 0.3, 0.01) << freq;
      }
      for (double other : {770.0, 852.0, 1477.0}) {
        if (other != c.low && other != c.high) {
          EXPECT_LT(beamora::testing::FitSine(middle, rate, other, 2, 0).amplitude, 300);
        }
      }
      IDtmfGenerator::Destroy(gen);
    }
  }
  IDtmfGenerator* gen = IDtmfGenerator::CreateInstance();
  AudioDataEx f;
  EXPECT_EQ(gen->GetFrame(f), -1);  // silent
  EXPECT_EQ(gen->PlayTone('x', 100), -1);
  EXPECT_EQ(gen->PlayTone('5', 5000), 0);
  int frames = 0;
  while (gen->GetFrame(f) == 0) ++frames;
  EXPECT_EQ(frames, 200);  // at most 2 s
  EXPECT_EQ(gen->PlayTone('5', 1000), 0);
  gen->GetFrame(f);
  EXPECT_EQ(gen->PlayTone('9', 30), 0);  // replaces it
  frames = 0;
  while (gen->GetFrame(f) == 0) ++frames;
  // 30 ms is three frames; had the new tone been queued behind the 1000 ms one, far more would
  // come out.
  EXPECT_EQ(frames, 3);
  f.samplesPerChannel = 100;
  gen->PlayTone('9', 30);
  // An unsuitable frame size also gives -1, even though a tone was just started, so -1 doesn't
  // only mean silence.
  EXPECT_EQ(gen->GetFrame(f), -1);
  IDtmfGenerator::Destroy(gen);
}

// sox finds both tones of each key at every rate: each band holds a sine of
// 0.3 of full scale, the other Q.23 frequencies hold nothing.
TEST(DtmfSoxTest, SoxFindsBothTones) {
  if (access("/usr/bin/sox", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("sox is missing (scripts/setup installs sox)");
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zrtc_dtmf_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string raw = (dir / "tone.raw").string();
  // Reads whatever tone.raw holds at the time of the call, so the samples must be written first.
  // For 697 Hz the range is 677-717, and the trim keeps 100 ms from the middle of the 200 ms tone.
  auto band = [&](int rate, double hz) {  // RMS of a 40 Hz band around hz, filtered at 8000 Hz
    const std::string range = std::to_string(static_cast<int>(hz) - 20) + "-" + std::to_string(static_cast<int>(hz) + 20);
    return beamora::testing::SoxRawStat(raw, rate, 1, {"rate", "8000", "sinc", "-n", "4096", range, "trim", "0.05", "0.1"})
        .rms;
  };
  struct Case {
    signed char tone;
    double low, high;
  };
  for (int rate : {8000, 16000, 48000}) {
    for (const Case& c : {Case{'1', 697, 1209}, Case{'*', 941, 1209}, Case{'D', 941, 1633}, Case{'0', 941, 1336}}) {
      SCOPED_TRACE(::testing::Message() << c.tone << " at " << rate);
      IDtmfGenerator* gen = IDtmfGenerator::CreateInstance();
      ASSERT_EQ(gen->PlayTone(c.tone, 0), 0);
      std::vector<int16_t> pcm;
      AudioDataEx f;
      f.sampleRate = rate;
      f.samplesPerChannel = rate / 100;
      while (gen->GetFrame(f) == 0) pcm.insert(pcm.end(), f.data, f.data + f.samplesPerChannel);
      IDtmfGenerator::Destroy(gen);
      ASSERT_TRUE(beamora::testing::WriteRawSamples(raw, pcm));
      // A sine's RMS is its peak over the square root of 2, so 0.3 becomes about 0.212.
      for (double hz : {c.low, c.high}) EXPECT_NEAR(band(rate, hz), 0.3 / std::sqrt(2.0), 0.02) << hz;
      for (double hz : {770.0, 852.0, 1477.0}) {
        if (hz != c.low && hz != c.high) {
          EXPECT_LT(band(rate, hz), 0.02) << hz;
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zrtc
