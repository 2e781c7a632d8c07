/*
 * Reads the audio level element out of RTP packets and synthesises DTMF tones. Both packet readers
 * go through LevelByte, which checks each length before it reads, and then split the byte into
 * level and voice flag. The tone generator is armed by PlayTone and rendered 10 ms at a time by
 * GetFrame, with a mutex over the state they share.
 */
#include "zrtc/audio_utils.h"

#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>

#include "rtp/rtp_packet.h"

namespace zrtc {
namespace {

// The level element's byte of a packet whose header is valid (payload and
// trailer not read, so SRTP packets work); nullopt for no packet,
// -1 for no element.
std::optional<int> LevelByte(const uint8_t* p, int32_t length) {
  // The signed comparison also turns away negative lengths before the cast to size_t. The top two
  // bits must hold RTP version 2.
  if (p == nullptr || length < static_cast<int32_t>(rtp::kRtpHeaderSize) || (p[0] >> 6) != 2) return std::nullopt;
  const size_t size = static_cast<size_t>(length);
  // The low four bits count CSRC entries of four bytes, which precede the extension.
  size_t at = rtp::kRtpHeaderSize + 4u * (p[0] & 0x0F);
  if (at > size) return std::nullopt;
  if ((p[0] & 0x10) == 0) return -1;
  if (size - at < 4) return std::nullopt;
  const uint16_t profile = static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
  // The length field counts 32-bit words after the extension's own four-byte header.
  const size_t words = static_cast<size_t>(p[at + 2] << 8 | p[at + 3]);
  at += 4;
  if (words * 4 > size - at) return std::nullopt;
  int found = -1;
  const bool ok = rtp::detail::WalkExtension(profile, p + at, words * 4, [&](const rtp::ExtensionElement& e) {
    // The first element with id 1 wins; later ones are ignored.
    if (e.id == 1 && e.size >= 1 && found < 0) found = e.data[0];
  });
  // A malformed extension fails the packet even if the level was found before the bad part.
  if (!ok) return std::nullopt;
  return found;
}

}  // namespace

// The low seven bits are a level in dB below full scale: 0 gives 32768, 20 gives 3277 and 127
// rounds to 0. A packet without the element yields 0 and success.
int32_t Utils::GetRtpEnergy(const uint8_t* packet, int32_t length, int32_t* energy) {
  const auto b = LevelByte(packet, length);
  if (!b || energy == nullptr) return -1;
  *energy = *b < 0 ? 0 : static_cast<int32_t>(std::lround(32768.0 * std::pow(10.0, -(*b & 0x7F) / 20.0)));
  return 0;
}

// The top bit is the voice flag, so 0x94 gives 1. Without the element the packet counts as voice.
int32_t Utils::GetRtpVad(const uint8_t* packet, int32_t length, int32_t* vad) {
  const auto b = LevelByte(packet, length);
  if (!b || vad == nullptr) return -1;
  *vad = *b < 0 ? 1 : (*b >> 7);
  return 0;
}

namespace {

// A key's row gives the low frequency and its column the high one: '5' is 770 and 1336 Hz. Letters
// match in upper case only.
bool TonePair(signed char tone, double* low, double* high) {
  static const char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
  static const double kLow[4] = {697, 770, 852, 941};
  static const double kHigh[4] = {1209, 1336, 1477, 1633};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (kKeys[r][c] == tone) {
        *low = kLow[r];
        *high = kHigh[c];
        return true;
      }
    }
  }
  return false;
}

class DtmfGenerator final : public IDtmfGenerator {
 public:
  // An unknown key returns before any state changes, so a tone in progress goes on; a valid key
  // replaces it from the start.
  int32_t PlayTone(signed char tone, int32_t durationMs) override {
    double low = 0, high = 0;
    if (!TonePair(tone, &low, &high)) return -1;
    std::lock_guard lock(m_mutex);
    m_low = low;
    m_high = high;
    m_durationMs = durationMs <= 0 ? 200 : std::min(durationMs, 2000);
    m_elapsed = 0;
    m_playing = true;
    return 0;
  }

  int32_t GetFrame(AudioDataEx& frame) override {
    const int rate = frame.sampleRate;
    const bool format = (rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000) &&
                        (frame.channels == 1 || frame.channels == 2) && frame.samplesPerChannel == rate / 100;
    std::lock_guard lock(m_mutex);
    // Returns without writing samples or advancing the tone.
    if (!format || !m_playing) return -1;
    // Time in seconds from the tone's start; position kept in ms blocks so a
    // rate change between frames keeps the phase continuous enough.
    const double total = m_durationMs / 1000.0;
    // Fades of 5 ms at both ends avoid clicks: 2.5 ms into a 200 ms tone the gain is 0.5.
    const double ramp = 0.005;
    for (int i = 0; i < frame.samplesPerChannel; ++i) {
      const double t = m_elapsed / 1000.0 + static_cast<double>(i) / rate;
      double gain = 1.0;
      if (t < ramp) gain = t / ramp;
      if (total - t < ramp) gain = std::max(0.0, (total - t) / ramp);
      if (t >= total) gain = 0;
      const double s = 0.3 * gain * (std::sin(2 * std::numbers::pi * m_low * t) + std::sin(2 * std::numbers::pi * m_high * t));
      // Two sines at 0.3 peak at 0.6 of full scale, so the sample cannot overflow.
      const auto v = static_cast<int16_t>(std::lround(s * 32767));
      for (int c = 0; c < frame.channels; ++c) frame.data[i * frame.channels + c] = v;
    }
    m_elapsed += 10;
    // A 25 ms tone takes three frames, the last 5 ms of them silent.
    if (m_elapsed >= m_durationMs) m_playing = false;
    return 0;
  }

 private:
  std::mutex m_mutex;
  double m_low = 0;
  double m_high = 0;
  int m_durationMs = 0;
  int m_elapsed = 0;
  bool m_playing = false;
};

}  // namespace

// The caller owns the generator and gives it back through Destroy, which accepts null.
IDtmfGenerator* IDtmfGenerator::CreateInstance() { return new DtmfGenerator(); }

void IDtmfGenerator::Destroy(IDtmfGenerator* generator) { delete generator; }

}  // namespace zrtc
