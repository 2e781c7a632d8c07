/*
 * Turns codec list entries into resolved specs and builds the encoders and decoders that take
 * 16-bit PCM to RTP payloads and back. ResolveAudioCodec settles kind, clock, channels, packet
 * time and Opus settings; the two Create functions then switch on the kind, so later code meets
 * just the AudioEncoder and AudioDecoder interfaces. G.711 and L16 convert sample by sample and
 * keep nothing between packets, while the G.722 and Opus classes hold library state that adapts
 * from packet to packet, so an instance belongs to one stream. Sample counts passed in and out are
 * per channel, and buffers are interleaved.
 */
#include "audio_codec.h"

#include <opus/opus.h>
#include <spandsp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace zrtc {
namespace {

std::string Lower(std::string s) {
  // The cast matters: std::tolower is undefined for the negative values a signed char gives for
  // bytes above 0x7F.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Takes a whole decimal number or the fallback: an absent key, empty text and trailing characters
// ("20ms") count as no value. strtol saturates on overflow and the clamp brings the result into
// int range, so "99999999999" gives 1000000000.
int IntParam(const Codec& entry, const std::string& key, int fallback) {
  auto it = entry.params.find(key);
  if (it == entry.params.end() || it->second.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(it->second.c_str(), &end, 10);
  if (end == it->second.c_str() || *end != '\0') return fallback;
  return static_cast<int>(std::clamp<long>(v, -1000000000L, 1000000000L));
}

// G.711 after ITU-T G.711's segment tables.
uint8_t LinearToUlaw(int16_t pcm) {
  // The bias puts the leading one bit at bit 7 or higher, so the search below ends on a segment of
  // 0 to 7. Sample 1000 becomes 1132: top bit 0x400, exponent 3, mantissa 1, and the inverted byte
  // is 0xCE.
  constexpr int kBias = 0x84;
  int sample = pcm;
  int sign = (sample >> 8) & 0x80;
  if (sign) sample = -sample;
  // 32635 plus the bias is 32767, the most a search starting at 0x4000 can take. -32768, negated
  // in int to 32768, is clipped here as well.
  if (sample > 32635) sample = 32635;
  sample += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (sample >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// Rebuilds the middle of the quantiser step: 0xCE inverts to 0x31, which gives (8 + 132) << 3 =
// 1120 and, less the bias, 988 for an original 1000.
int16_t UlawToLinear(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

uint8_t LinearToAlaw(int16_t pcm) {
  int sample = pcm;
  int sign = sample >= 0 ? 0x80 : 0;
  // Folding with the extra -1 maps -1 to 0 and -32768 to 32767, so the magnitude fits 15 bits.
  if (!sign) sample = -sample - 1;
  if (sample > 32767) sample = 32767;
  int exponent = 7;
  for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  // Segment 0 has no implied leading bit and shares its step of 16 with segment 1, hence the
  // separate shift. Sample 1000 has its top bit at 0x200: exponent 2, mantissa 15, so 0xAF, which
  // the XOR turns into 0xFA.
  int mantissa = exponent == 0 ? (sample >> 4) & 0x0F : (sample >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>((sign | (exponent << 4) | mantissa) ^ 0x55);
}

int16_t AlawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int exponent = (a & 0x70) >> 4;
  if (exponent == 0) {
    t += 8;
  } else {
    // 0x108 is the implied leading bit (0x100) plus half a step (8): 0xFA decodes to (240 + 264)
    // << 1 = 1008 for an original 1000.
    t = (t + 0x108) << (exponent - 1);
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

class G711Encoder final : public AudioEncoder {
 public:
  explicit G711Encoder(bool ulaw) : m_ulaw(ulaw) {}
  bool Encode(const int16_t* pcm, int samples, std::vector<uint8_t>& out) override {
    out.resize(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) out[static_cast<size_t>(i)] = m_ulaw ? LinearToUlaw(pcm[i]) : LinearToAlaw(pcm[i]);
    return true;
  }

 private:
  bool m_ulaw;
};

class G711Decoder final : public AudioDecoder {
 public:
  explicit G711Decoder(bool ulaw) : m_ulaw(ulaw) {}
  int Decode(const uint8_t* payload, size_t size, std::vector<int16_t>& out) override {
    // One byte is one sample, so 1920 bytes are 240 ms at 8 kHz.
    if (size == 0 || size > 1920) return -1;
    out.resize(size);
    for (size_t i = 0; i < size; ++i) out[i] = m_ulaw ? UlawToLinear(payload[i]) : AlawToLinear(payload[i]);
    return static_cast<int>(size);
  }

 private:
  bool m_ulaw;
};

class L16Encoder final : public AudioEncoder {
 public:
  explicit L16Encoder(int channels) : m_channels(channels) {}
  bool Encode(const int16_t* pcm, int samples, std::vector<uint8_t>& out) override {
    const size_t n = static_cast<size_t>(samples) * static_cast<size_t>(m_channels);
    out.resize(n * 2);
    for (size_t i = 0; i < n; ++i) {
      // L16 travels in network byte order, high byte first. At 48 kHz stereo, 480 samples per
      // channel make 960 values and 1920 bytes.
      const auto v = static_cast<uint16_t>(pcm[i]);
      out[2 * i] = static_cast<uint8_t>(v >> 8);
      out[2 * i + 1] = static_cast<uint8_t>(v);
    }
    return true;
  }

 private:
  int m_channels;
};

class L16Decoder final : public AudioDecoder {
 public:
  explicit L16Decoder(int channels) : m_channels(channels) {}
  int Decode(const uint8_t* payload, size_t size, std::vector<int16_t>& out) override {
    const size_t frame = 2 * static_cast<size_t>(m_channels);
    // The payload must hold whole frames of all channels; a remainder would shift the interleaving
    // of what is queued after it.
    if (size == 0 || size % frame != 0 || size > kL16MaxPayload) return -1;
    out.resize(size / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>((payload[2 * i] << 8) | payload[2 * i + 1]);
    return static_cast<int>(size / frame);
  }

 private:
  int m_channels;
};

// G.722 at 64 kbit/s over spandsp: 16 kHz audio, one byte per two samples.
class G722Encoder final : public AudioEncoder {
 public:
  // A null first argument makes spandsp allocate the state, which the destructor gives back.
  // Encode reports failure if there is none.
  G722Encoder() : m_state(g722_encode_init(nullptr, 64000, 0)) {}
  ~G722Encoder() override { g722_encode_free(m_state); }
  bool Encode(const int16_t* pcm, int samples, std::vector<uint8_t>& out) override {
    out.resize(static_cast<size_t>(samples / 2));
    // Two samples make one byte: 20 ms, or 320 samples, must yield 160 bytes, and another count is
    // a failure.
    return m_state != nullptr && g722_encode(m_state, out.data(), pcm, samples) == samples / 2;
  }

 private:
  g722_encode_state_t* m_state;
};

class G722Decoder final : public AudioDecoder {
 public:
  G722Decoder() : m_state(g722_decode_init(nullptr, 64000, 0)) {}
  ~G722Decoder() override { g722_decode_free(m_state); }
  int Decode(const uint8_t* payload, size_t size, std::vector<int16_t>& out) override {
    if (m_state == nullptr || size == 0 || size > 1200) return -1;
    out.resize(size * 2);
    const int n = g722_decode(m_state, out.data(), payload, static_cast<int>(size));
    if (n <= 0) return -1;
    out.resize(static_cast<size_t>(n));
    return n;
  }

 private:
  g722_decode_state_t* m_state;
};

// Init has to succeed before the other calls, since they use m_enc unchecked; AudioEncoder::Create
// discards the object when it fails.
class OpusEncoderImpl final : public AudioEncoder {
 public:
  ~OpusEncoderImpl() override {
    if (m_enc != nullptr) opus_encoder_destroy(m_enc);
  }
  bool Init(const AudioCodecSpec& spec, bool speech) {
    int error = 0;
    m_enc = opus_encoder_create(48000, spec.channels, speech ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO, &error);
    if (m_enc == nullptr || error != OPUS_OK) return false;
    opus_encoder_ctl(m_enc, OPUS_SET_BITRATE(spec.bitrate));
    opus_encoder_ctl(m_enc, OPUS_SET_INBAND_FEC(spec.fec ? 1 : 0));
    m_fec = spec.fec;
    opus_encoder_ctl(m_enc, OPUS_SET_PACKET_LOSS_PERC(0));
    opus_encoder_ctl(m_enc, OPUS_SET_DTX(spec.dtx && speech ? 1 : 0));
    // The value is a sampling rate, so it selects a bandwidth of about half of it: 16000 gives
    // wideband, 8 kHz of audio. It is an upper limit, and the encoder may still choose less.
    const int rate = spec.maxPlaybackRate;
    const int bandwidth = rate <= 8000 ? OPUS_BANDWIDTH_NARROWBAND
                          : rate <= 12000 ? OPUS_BANDWIDTH_MEDIUMBAND
                          : rate <= 16000 ? OPUS_BANDWIDTH_WIDEBAND
                          : rate <= 24000 ? OPUS_BANDWIDTH_SUPERWIDEBAND
                                          : OPUS_BANDWIDTH_FULLBAND;
    opus_encoder_ctl(m_enc, OPUS_SET_MAX_BANDWIDTH(bandwidth));
    return true;
  }
  bool Encode(const int16_t* pcm, int samples, std::vector<uint8_t>& out) override {
    // This size is also the byte limit handed to Opus, so a packet stays within 1500 bytes before
    // the cut to its real length.
    out.resize(1500);
    const int n = opus_encode(m_enc, pcm, samples, out.data(), static_cast<opus_int32>(out.size()));
    if (n < 0) return false;
    out.resize(static_cast<size_t>(n));
    return true;
  }
  void SetExpectedLoss(int percent) override {
    if (m_fec) opus_encoder_ctl(m_enc, OPUS_SET_PACKET_LOSS_PERC(std::clamp(percent, 0, 100)));
  }

 private:
  OpusEncoder* m_enc = nullptr;
  bool m_fec = false;
};

class OpusDecoderImpl final : public AudioDecoder {
 public:
  ~OpusDecoderImpl() override {
    if (m_dec != nullptr) opus_decoder_destroy(m_dec);
  }
  bool Init(int channels) {
    int error = 0;
    m_channels = channels;
    m_dec = opus_decoder_create(48000, channels, &error);
    return m_dec != nullptr && error == OPUS_OK;
  }
  int Decode(const uint8_t* payload, size_t size, std::vector<int16_t>& out) override {
    if (size == 0 || size > 1500) return -1;
    // At most 120 ms, what one Opus packet may hold.
    const int samples = opus_packet_get_nb_samples(payload, static_cast<opus_int32>(size), 48000);
    if (samples <= 0 || samples > 5760) return -1;
    out.resize(static_cast<size_t>(5760 * m_channels));
    const int n = opus_decode(m_dec, payload, static_cast<opus_int32>(size), out.data(), 5760, 0);
    if (n < 0) return -1;
    out.resize(static_cast<size_t>(n * m_channels));
    return n;
  }
  int Conceal(int samples, const uint8_t* next, size_t nextSize, std::vector<int16_t>& out) override {
    if (samples <= 0 || samples > 5760) return -1;
    out.resize(static_cast<size_t>(samples * m_channels));
    // With `next`, the last argument 1 asks Opus for the frame before that packet, so `samples`
    // must be the length of the missing one. Without it, the null payload makes Opus extrapolate
    // from its own state.
    const int n = next != nullptr ? opus_decode(m_dec, next, static_cast<opus_int32>(nextSize), out.data(), samples, 1)
                                  : opus_decode(m_dec, nullptr, 0, out.data(), samples, 0);
    if (n < 0) return -1;
    out.resize(static_cast<size_t>(n * m_channels));
    return n;
  }

 private:
  OpusDecoder* m_dec = nullptr;
  int m_channels = 1;
};

}  // namespace

// Matching ignores case, while spec.name keeps the entry's spelling. Malformed numbers in the
// parameters fall back to defaults and do not refuse the entry; `reason` may be null.
std::optional<AudioCodecSpec> ResolveAudioCodec(const Codec& entry, std::string* reason) {
  const std::string name = Lower(entry.name);
  AudioCodecSpec spec;
  spec.name = entry.name;
  spec.payloadType = entry.payloadType;
  if (entry.payloadType < 0 || entry.payloadType > 127) {
    if (reason) *reason = "payload type out of range";
    return std::nullopt;
  }
  spec.ptimeMs = IntParam(entry, kPTime, 20);
  const bool stereo = IntParam(entry, "stereo", 0) == 1;
  if (name == "opus" || name == "ares") {
    spec.kind = AudioCodecKind::kOpus;
    spec.rtpClock = 48000;  // RFC 7587, whatever the entry says
    spec.sampleRate = 48000;
    spec.channels = stereo ? 2 : 1;
    spec.ptimeMs = std::clamp(spec.ptimeMs / 10 * 10, 10, 60);
    // The entry's own field wins, then its parameter, then 32000 or 64000 by channel count.
    // maxaveragebitrate can only lower the result: a mono entry with nothing but maxaveragebitrate
    // 24000 goes from 32000 to 24000.
    int bitrate = entry.bitrate > 0 ? entry.bitrate : IntParam(entry, kBitrate, 0);
    const int maxAverage = IntParam(entry, "maxaveragebitrate", 0);
    if (bitrate <= 0) bitrate = stereo ? 64000 : 32000;
    if (maxAverage > 0) bitrate = std::min(bitrate, maxAverage);
    spec.bitrate = std::clamp(bitrate, 6000, 510000);
    spec.fec = IntParam(entry, "useinbandfec", 0) == 1;
    spec.dtx = IntParam(entry, "usedtx", 0) == 1;
    int cap = IntParam(entry, "maxplaybackrate", 0);
    // Without maxplaybackrate the entry's clock rate limits the bandwidth: an entry at 16000 is
    // coded as wideband at most, though its RTP clock stays 48000.
    if (cap <= 0) cap = entry.clockRate > 0 ? entry.clockRate : 48000;
    spec.maxPlaybackRate = cap;
    return spec;
  }
  // Packets are built from 10 ms blocks, so the time is cut to whole steps: 25 becomes 20, and 5
  // is cut to 0 and then raised to 10.
  spec.ptimeMs = std::clamp(spec.ptimeMs / 10 * 10, 10, 60);
  if (name == "pcmu" || name == "g711u" || name == "pcma" || name == "g711a") {
    spec.kind = (name == "pcmu" || name == "g711u") ? AudioCodecKind::kPcmu : AudioCodecKind::kPcma;
    spec.rtpClock = spec.sampleRate = 8000;
    spec.channels = 1;
    return spec;
  }
  if (name == "g722") {
    // 16 kHz audio on the 8000 Hz RTP clock (RFC 3551).
    spec.kind = AudioCodecKind::kG722;
    spec.rtpClock = 8000;
    spec.sampleRate = 16000;
    spec.channels = 1;
    return spec;
  }
  if (name == "l16") {
    const int rate = entry.clockRate;
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 44100 && rate != 48000) {
      if (reason) *reason = "L16 rate unsupported";
      return std::nullopt;
    }
    spec.kind = AudioCodecKind::kL16;
    spec.rtpClock = spec.sampleRate = rate;
    spec.channels = stereo ? 2 : 1;
    // Payloads stay within kL16MaxPayload: lower the packet time in 10 ms steps.
    const auto payload = [&](int ms) { return static_cast<size_t>(spec.sampleRate * ms / 1000 * spec.channels * 2); };
    while (spec.ptimeMs > 10 && payload(spec.ptimeMs) > kL16MaxPayload) spec.ptimeMs -= 10;
    // 48 kHz stereo at 20 ms would be 3840 bytes and has been lowered to 10 ms, exactly the limit
    // of 1920. None of the rates accepted above exceeds it, so this check comes into play if the
    // rates or the limit change.
    if (payload(10) > kL16MaxPayload) {
      if (reason) *reason = "L16 packet over " + std::to_string(kL16MaxPayload) + " bytes";
      return std::nullopt;
    }
    return spec;
  }
  if (reason) *reason = name == "g723" ? "G723 not available" : "codec " + entry.name + " unknown";
  return std::nullopt;
}

// Null means that Opus could not be set up, so the result must be checked. `speech` matters to
// Opus alone, where it selects the VoIP mode and permits DTX.
std::unique_ptr<AudioEncoder> AudioEncoder::Create(const AudioCodecSpec& spec, bool speech) {
  switch (spec.kind) {
    case AudioCodecKind::kOpus: {
      auto enc = std::make_unique<OpusEncoderImpl>();
      if (!enc->Init(spec, speech)) return nullptr;
      return enc;
    }
    case AudioCodecKind::kPcmu: return std::make_unique<G711Encoder>(true);
    case AudioCodecKind::kPcma: return std::make_unique<G711Encoder>(false);
    case AudioCodecKind::kL16: return std::make_unique<L16Encoder>(spec.channels);
    case AudioCodecKind::kG722: return std::make_unique<G722Encoder>();
  }
  return nullptr;
}

std::unique_ptr<AudioDecoder> AudioDecoder::Create(const AudioCodecSpec& spec) {
  switch (spec.kind) {
    case AudioCodecKind::kOpus: {
      auto dec = std::make_unique<OpusDecoderImpl>();
      if (!dec->Init(spec.channels)) return nullptr;
      return dec;
    }
    case AudioCodecKind::kPcmu: return std::make_unique<G711Decoder>(true);
    case AudioCodecKind::kPcma: return std::make_unique<G711Decoder>(false);
    case AudioCodecKind::kL16: return std::make_unique<L16Decoder>(spec.channels);
    case AudioCodecKind::kG722: return std::make_unique<G722Decoder>();
  }
  return nullptr;
}

}  // namespace zrtc
