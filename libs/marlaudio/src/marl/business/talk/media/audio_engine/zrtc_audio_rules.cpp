/*
 * Converts a talk's audio settings into the RTC engine's own structures. On the codec side,
 * CodecList runs the main codec and the listed ones through ConvertCodec, which copies the
 * parameters first and then overwrites the derived ones. On the key side, StreamKeysOf hands each
 * channel to ChannelKeysOf, which parses its RTP and RTCP texts with KeyHalfOfText, and one bad
 * text fails the whole stream. Results depend on the arguments alone, so the calls need no order.
 */
#include "marl/business/talk/media/audio_engine/zrtc_audio_rules.h"

#include <string>

#include "marl/base/algorithm/string_util.h"
#include "rtp/srtp_context.h"

namespace marl::business::talk::media::audio_engine {

namespace {

struct SuiteEntry {
  rtp::SrtpSuite rtpSuite;
  int32_t number;
};

// In the engine's search order.
constexpr SuiteEntry kSuites[] = {
    {rtp::SrtpSuite::kAesCm128HmacSha1_32, zrtc::kSrtpAesCm128HmacSha1_32},
    {rtp::SrtpSuite::kAesCm128HmacSha1_80, zrtc::kSrtpAesCm128HmacSha1_80},
    {rtp::SrtpSuite::kAes256CmHmacSha1_32, zrtc::kSrtpAes256CmHmacSha1_32},
    {rtp::SrtpSuite::kAes256CmHmacSha1_80, zrtc::kSrtpAes256CmHmacSha1_80},
};

constexpr size_t kShortestKeyText = 23;

bool SameParams(const marl::audio::CodecParam& a, const marl::audio::CodecParam& b) { return a.params == b.params; }

// Compares the source records before conversion, so two codecs that differ only in packet time or
// RTCP feedback count as different.
bool SameCodec(const marl::audio::AudioCodec& a, const marl::audio::AudioCodec& b) {
  return a.name == b.name && a.payload == b.payload && a.bandWidth == b.bandWidth && a.sampleRate == b.sampleRate &&
         a.packetTime == b.packetTime && a.channel == b.channel && SameParams(a.param, b.param) &&
         SameParams(a.rtcpFeedbackParam, b.rtcpFeedbackParam) && a.fecCodeType == b.fecCodeType;
}

// Parses both texts before writing, so `keys` is untouched on false.
bool ChannelKeysOf(const marl::audio::TransportChannel& channel, zrtc::ChannelKeys& keys) {
  auto rtpHalf = KeyHalfOfText(channel.rtpKey);
  auto rtcpHalf = KeyHalfOfText(channel.rtcpKey);
  if (!rtpHalf || !rtcpHalf) return false;
  keys.rtpSuite = rtpHalf->suite;
  keys.rtpKey = std::move(rtpHalf->key);
  keys.rtcpSuite = rtcpHalf->suite;
  keys.rtcpKey = std::move(rtcpHalf->key);
  return true;
}

}  // namespace

int CodecNumberOf(std::string_view name) {
  using marl::base::algorithm::EqualIgnoreCase;
  const std::string text(name);
  if (EqualIgnoreCase(text, "ares")) return 0;
  if (EqualIgnoreCase(text, "opus")) return 1;
  if (EqualIgnoreCase(text, "G722")) return 2;
  if (EqualIgnoreCase(text, "PCMU")) return 7;
  if (EqualIgnoreCase(text, "PCMA")) return 8;
  return -1;
}

zrtc::Codec ConvertCodec(const marl::audio::AudioCodec& codec) {
  zrtc::Codec out;
  out.payloadType = codec.payload;
  out.clockRate = codec.sampleRate == 0 ? 8000 : codec.sampleRate;
  out.name = codec.name;
  // Copied first, so that the assignments below win over a parameter of the same name.
  out.params = codec.param.params;
  out.bitrate = codec.bandWidth;
  if (marl::base::algorithm::EqualIgnoreCase(codec.name, "ares")) {
    out.params["useinbandfec"] = "1";
    // Fills in a missing bitrate only: 0 becomes 64000, while 32000 stays. It must come before the
    // bitrate check below, which then also writes 64000 into both bitrate parameters.
    if (out.bitrate < 1) out.bitrate = 64000;
  }
  if (codec.channel == 2) out.params["stereo"] = "1";
  if (out.bitrate > 0) {
    out.params["maxaveragebitrate"] = std::to_string(out.bitrate);
    out.params[zrtc::kBitrate] = std::to_string(out.bitrate);
  }
  if (codec.packetTime > 0) out.params[zrtc::kPTime] = std::to_string(codec.packetTime);
  return out;
}

std::vector<zrtc::Codec> CodecList(const marl::audio::AudioCodec& main,
                                   const std::vector<marl::audio::AudioCodec>& list) {
  std::vector<zrtc::Codec> out{ConvertCodec(main)};
  for (const auto& entry : list) {
    // Drops repeats of `main` only; an entry that occurs twice in `list` also occurs twice in the
    // result.
    if (!SameCodec(entry, main)) out.push_back(ConvertCodec(entry));
  }
  return out;
}

std::optional<KeyHalf> KeyHalfOfText(std::string_view text) {
  if (text.size() < kShortestKeyText) return std::nullopt;
  std::optional<SuiteEntry> found;
  for (const auto& entry : kSuites) {
    if (text.find(rtp::SuiteName(entry.rtpSuite)) == std::string_view::npos) continue;
    // A second suite name makes the text ambiguous, so the loop runs on after the first match.
    if (found) return std::nullopt;
    found = entry;
  }
  if (!found) return std::nullopt;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto bytes = rtp::ParseKeyParams("inline:" + std::string(text.substr(colon + 1)));
  // The decoded size must fit the named suite: 46 bytes under an AES-128 name are rejected, not
  // cut to 30.
  if (!bytes || bytes->size() != rtp::MasterLength(found->rtpSuite)) return std::nullopt;
  return KeyHalf{found->number, std::move(*bytes)};
}

StreamKeyResult StreamKeysOf(const marl::audio::StreamTransport& stream, zrtc::ChannelKeys& send,
                             zrtc::ChannelKeys& receive, const char** badChannel) {
  // Cleared up front and filled only on full success, so a malformed stream leaves no half-set
  // keys with the caller.
  send = {};
  receive = {};
  const auto& s = stream.channelSend;
  const auto& r = stream.channelReceive;
  if (s.rtpKey.empty() && s.rtcpKey.empty() && r.rtpKey.empty() && r.rtcpKey.empty()) {
    return StreamKeyResult::kClear;
  }
  zrtc::ChannelKeys madeSend;
  zrtc::ChannelKeys madeReceive;
  // Send is checked first and is the one named when both are bad. A single empty text among filled
  // ones ends as malformed too, being shorter than kShortestKeyText.
  if (!ChannelKeysOf(s, madeSend)) {
    *badChannel = "send";
    return StreamKeyResult::kMalformed;
  }
  if (!ChannelKeysOf(r, madeReceive)) {
    *badChannel = "receive";
    return StreamKeyResult::kMalformed;
  }
  send = std::move(madeSend);
  receive = std::move(madeReceive);
  return StreamKeyResult::kProtected;
}

}  // namespace marl::business::talk::media::audio_engine
