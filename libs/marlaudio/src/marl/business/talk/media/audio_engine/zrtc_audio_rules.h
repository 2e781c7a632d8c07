#pragma once

// The RTC engine wrapper's pure rules: codec numbers and conversion, codec
// lists, SRTP keys of a stream. No state; any thread.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "marl/audio/audio_types.h"
#include "zrtc/audio_engine.h"

namespace marl::business::talk::media::audio_engine {

// The statistics codec number of a name, case ignored: "ares" 0, "opus" 1,
// "G722" 2, "PCMU" 7, "PCMA" 8, anything else -1.
int CodecNumberOf(std::string_view name);

// An AudioCodec as the engine takes it: clock 8000 for sample rate 0; "ares"
// gets in-band FEC and at least 64000 bit/s; 2 channels "stereo"; a bitrate
// "maxaveragebitrate" and zrtc::kBitrate; a packet time zrtc::kPTime (these
// replace copied parameters).
zrtc::Codec ConvertCodec(const marl::audio::AudioCodec& codec);

// `main` first, then every entry of `list` not equal to it (all fields
// compared), in list order.
std::vector<zrtc::Codec> CodecList(const marl::audio::AudioCodec& main,
                                   const std::vector<marl::audio::AudioCodec>& list);

// One key text: it names exactly one suite (AES_CM_128_HMAC_SHA1_32 4,
// AES_CM_128_HMAC_SHA1_80 3, AES_256_CM_HMAC_SHA1_32 6, AES_256_CM_HMAC_SHA1_80
// 5), is at least 23 characters long, and the Base64 after its first ':' up
// to a '|' (RFC 4568 lifetime and MKI cut) decodes to exactly the suite's
// key and salt (30 bytes for 3 and 4, 46 for 5 and 6). nullopt otherwise.
struct KeyHalf {
  int32_t suite = 0;
  std::vector<uint8_t> key;
};
std::optional<KeyHalf> KeyHalfOfText(std::string_view text);

// The keys of a stream's two channels. All four texts empty: clear (suites
// 0); every text a valid key: protected; anything else malformed, with
// `badChannel` "send" or "receive".
enum class StreamKeyResult { kProtected, kClear, kMalformed };
StreamKeyResult StreamKeysOf(const marl::audio::StreamTransport& stream, zrtc::ChannelKeys& send,
                             zrtc::ChannelKeys& receive, const char** badChannel);

}  // namespace marl::business::talk::media::audio_engine
