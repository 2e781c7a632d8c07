#pragma once

// Audio codecs of the engine: what a codec list entry names, and the
// encoders and decoders (Opus per RFC 7587, G.711 mu-law and A-law, L16,
// G.722).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zrtc/audio_engine.h"

namespace zrtc {

enum class AudioCodecKind { kOpus, kPcmu, kPcma, kL16, kG722 };

// A usable codec list entry, with its parameters resolved.
struct AudioCodecSpec {
  AudioCodecKind kind = AudioCodecKind::kOpus;
  std::string name;     // as the entry spelt it
  int payloadType = 0;
  int rtpClock = 0;     // RTP timestamp rate
  int sampleRate = 0;   // rate the codec codes at
  int channels = 1;
  int ptimeMs = 20;
  int bitrate = 0;      // Opus
  bool fec = false;     // Opus in-band FEC
  bool dtx = false;
  int maxPlaybackRate = 48000;
};

// The largest L16 payload: one 10 ms packet of every rate and channel count
// offered (48 kHz stereo); on a LAN such a datagram may go as IP fragments.
inline constexpr size_t kL16MaxPayload = 48000 / 100 * 2 * 2;

// The entry as a codec; empty (with a reason) for unknown or unusable names.
// L16 packet times over kL16MaxPayload are lowered in 10 ms steps.
std::optional<AudioCodecSpec> ResolveAudioCodec(const Codec& entry, std::string* reason);

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  // Encodes one packet time of interleaved samples (the `AudioCodecSpec`'s rate and channels).
  // False on failure.
  virtual bool Encode(const int16_t* pcm, int samplesPerChannel, std::vector<uint8_t>& out) = 0;
  // The loss the peer reports, in percent: with in-band FEC on, Opus spends
  // bits on it in proportion (none at 0 %).
  virtual void SetExpectedLoss(int percent) { (void)percent; }
  static std::unique_ptr<AudioEncoder> Create(const AudioCodecSpec& spec, bool speech);
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  // Decodes a payload into `out` (the `AudioCodecSpec`'s rate and channels,
  // interleaved); answers samples per channel, or -1 for a payload it cannot read.
  virtual int Decode(const uint8_t* payload, size_t size, std::vector<int16_t>& out) = 0;
  // Conceals `samplesPerChannel` lost samples; with `next` (Opus) recovers
  // them from the following packet's FEC. -1 when the codec has no own way.
  virtual int Conceal(int samplesPerChannel, const uint8_t* next, size_t nextSize, std::vector<int16_t>& out) {
    (void)samplesPerChannel, (void)next, (void)nextSize, (void)out;
    return -1;
  }
  static std::unique_ptr<AudioDecoder> Create(const AudioCodecSpec& spec);
};

}  // namespace zrtc
