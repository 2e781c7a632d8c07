/*
 * Translates the module's channel, codec and profile settings into what the zrtc engine takes:
 * SRTP keys, codec lists, bitrate and size steps, the engine configuration, the encode
 * capabilities and a fresh SSRC. The functions keep no state between calls; beyond their arguments
 * they read the profile, the hardware capabilities and the system's random source. Key texts pass
 * through SuiteOfText and KeyOfText into Half, which accepts a suite and key only as a matching
 * pair. EngineSettings::FromProfile is read first and its result handed to BuildEngineConfig.
 */
#include "marl/video/engine/avc_engine_rules.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "marl/base/algorithm/encoding.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "zrtc/video_caps.h"

namespace marl::business::talk::media::zrtc_video_engine {

namespace {

struct SuiteName {
  const char* name;
  int32_t suite;
};
// No name is contained in another, so a text naming one suite matches exactly one entry in
// SuiteOfText's substring search.
constexpr std::array<SuiteName, 4> kSuites{{
    {"AES_CM_128_HMAC_SHA1_32", zrtc::kSrtpAesCm128HmacSha1_32},
    {"AES_CM_128_HMAC_SHA1_80", zrtc::kSrtpAesCm128HmacSha1_80},
    {"AES_256_CM_HMAC_SHA1_32", zrtc::kSrtpAes256CmHmacSha1_32},
    {"AES_256_CM_HMAC_SHA1_80", zrtc::kSrtpAes256CmHmacSha1_80},
}};

struct Level {
  int64_t samplesPerSecond;
  int32_t bitrate;
};
// Sorted by rising sample rate, because LevelBitrate takes the first row that is large enough.
constexpr std::array<Level, 13> kLevels{{
    {552960, 204800},
    {3686400, 409600},
    {7372800, 786432},
    {16588800, 1024000},
    {33177600, 1572864},
    {62668800, 2097152},
    {125337600, 4194304},
    {250675200, 4194304},
    {534773760, 8388608},
    {1069547520, 8388608},
    {1069547520, 8388608},
    {2139095040, 8388608},
    {4278190080LL, 8388608},
}};

struct Step {
  int minBitrate;
  int fps;
  uint32_t size;  // width << 16 | height
};
// Packs both sides into 32 bits, width in the upper half, so each must stay below 65536.
// BitrateStepOf unpacks them with a shift and a mask.
constexpr uint32_t Size(uint32_t width, uint32_t height) { return width << 16 | height; }
// Sorted by falling minimum bitrate; BitrateStepOf takes the first row the bitrate reaches, so a
// row out of order would hide those after it.
constexpr std::array<Step, 14> kSteps{{
    {2048000, 30, Size(1920, 1080)},
    {1638400, 20, Size(1920, 1080)},
    {1433600, 15, Size(1920, 1080)},
    {1331200, 5, Size(1920, 1080)},
    {1310720, 30, Size(1280, 720)},
    {1228800, 20, Size(1280, 720)},
    {786432, 30, Size(640, 360)},
    {778240, 20, Size(640, 360)},
    {526336, 20, Size(640, 360)},
    {327680, 20, Size(640, 360)},
    {273408, 20, Size(640, 360)},
    {204800, 15, Size(640, 360)},
    {136192, 10, Size(640, 360)},
    {66560, 20, Size(352, 288)},
}};

constexpr std::array<const char*, 6> kAcceptedNames{"H264", "H263", "H263-1998", "H265", "MJPEG", "ZX-FPR"};

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter too: tolower is undefined for negative char values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One half: suite and key of the chosen texts, valid only with exactly one
// suite and exactly its key length.
bool Half(std::string_view suiteText, std::string_view keyText, int32_t& suite, std::vector<uint8_t>& key) {
  auto named = SuiteOfText(suiteText);
  auto bytes = KeyOfText(keyText);
  // The outputs are written only after all checks pass, so a failed half leaves suite and key
  // untouched.
  if (!named || !bytes || bytes->size() != KeyLengthOfSuite(*named)) return false;
  suite = *named;
  key = std::move(*bytes);
  return true;
}

}  // namespace

std::optional<int32_t> SuiteOfText(std::string_view text) {
  std::optional<int32_t> found;
  for (const auto& entry : kSuites) {
    if (text.find(entry.name) == std::string_view::npos) continue;
    // A text naming two different suites is ambiguous and refused, not settled by table order. The
    // same name repeated counts once.
    if (found) return std::nullopt;
    found = entry.suite;
  }
  return found;
}

// Takes the text between the first colon and the next bar, or the end if there is no bar, and
// decodes it as Base64. From "inline:KEY|2^20" it decodes "KEY". A missing colon, an empty part or
// bad Base64 gives nullopt.
std::optional<std::vector<uint8_t>> KeyOfText(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto part = text.substr(colon + 1);
  part = part.substr(0, part.find('|'));
  std::string bytes;
  if (part.empty() || !marl::base::algorithm::Base64Decode(part, bytes)) return std::nullopt;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Length of master key and salt together: 16 + 14 = 30 bytes for the 128-bit suites, 32 + 14 = 46
// for the 256-bit ones. The tag length, 32 or 80, makes no difference here.
size_t KeyLengthOfSuite(int32_t suite) {
  switch (suite) {
    case zrtc::kSrtpAesCm128HmacSha1_80:
    case zrtc::kSrtpAesCm128HmacSha1_32:
      return 30;
    case zrtc::kSrtpAes256CmHmacSha1_80:
    case zrtc::kSrtpAes256CmHmacSha1_32:
      return 46;
    default:
      return 0;
  }
}

ChannelKeyResult ChannelKeysOf(const marl::video::ChannelSettings& channel, zrtc::ChannelKeys& keys) {
  // Cleared first, so the caller holds no keys from an earlier call when the result is kClear or
  // kMalformed.
  keys = {};
  // Only four empty fields mean an unencrypted channel. If just one direction has a key, the other
  // half fails below and the whole channel is kMalformed, so a partly keyed channel is never taken
  // for a clear one.
  if (channel.rtpKey.empty() && channel.rtcpKey.empty() && channel.rtpKeyParams.empty() &&
      channel.rtcpKeyParams.empty()) {
    return ChannelKeyResult::kClear;
  }
  zrtc::ChannelKeys made;
  // Key params take precedence, with the suite read from encryptType. Without them, rtpKey must
  // hold both the suite name and the key, so the same text is passed twice. RTCP follows the same
  // rule.
  bool rtp = channel.rtpKeyParams.empty() ? Half(channel.rtpKey, channel.rtpKey, made.rtpSuite, made.rtpKey)
                                          : Half(channel.encryptType, channel.rtpKeyParams, made.rtpSuite, made.rtpKey);
  bool rtcp = channel.rtcpKeyParams.empty()
                  ? Half(channel.rtcpKey, channel.rtcpKey, made.rtcpSuite, made.rtcpKey)
                  : Half(channel.encryptType, channel.rtcpKeyParams, made.rtcpSuite, made.rtcpKey);
  if (!rtp || !rtcp) return ChannelKeyResult::kMalformed;
  keys = std::move(made);
  return ChannelKeyResult::kProtected;
}

// Looks at the RTP fields only. A default MjpegKey means no key was given, while nullopt means one
// was given but is malformed; callers must tell the two apart.
std::optional<MjpegKey> MjpegKeyOf(const marl::video::ChannelSettings& channel) {
  if (channel.rtpKey.empty() && channel.rtpKeyParams.empty()) return MjpegKey{};
  MjpegKey key;
  bool ok = channel.rtpKeyParams.empty() ? Half(channel.rtpKey, channel.rtpKey, key.suite, key.key)
                                         : Half(channel.encryptType, channel.rtpKeyParams, key.suite, key.key);
  if (!ok) return std::nullopt;
  return key;
}

bool IsAcceptedCodecName(std::string_view name) {
  return std::any_of(kAcceptedNames.begin(), kAcceptedNames.end(),
                     [&](const char* accepted) { return EqualsIgnoreCase(name, accepted); });
}

// Profile 1 and unknown values both come out as "Baseline".
const char* ProfileName(int profile) {
  switch (profile) {
    case 0:
      return "ConstrainedBaseline";
    case 2:
      return "Main";
    case 3:
      return "ConstrainedHigh";
    case 4:
      return "High";
    default:
      return "Baseline";
  }
}

zrtc::Codec ConvertCodec(const marl::video::VideoCodec& codec) {
  zrtc::Codec out;
  out.payloadType = codec.payload;
  // A missing rate becomes 90000, the usual RTP clock for video.
  out.clockRate = codec.sampleRate == 0 ? 90000 : codec.sampleRate;
  out.name = codec.name;
  // Copied before the limits are written, so that the codec's own fields win over equal keys in
  // its parameter map.
  out.params = codec.param.params;
  out.params[zrtc::kMaxBps] = std::to_string(codec.bandWidth);
  out.params[zrtc::kMaxFps] = std::to_string(codec.frameRate);
  out.params[zrtc::kMaxWidth] = std::to_string(codec.width);
  out.params[zrtc::kMaxHeight] = std::to_string(codec.height);
  out.params[zrtc::kProfile] = ProfileName(static_cast<int>(codec.profile));
  return out;
}

// The main codec leads the list. Entries with its payload type are skipped even when the main
// codec itself was not accepted, while duplicates among the remaining entries are kept.
std::vector<zrtc::Codec> CodecList(const marl::video::VideoCodec& main, const std::vector<marl::video::VideoCodec>& list) {
  std::vector<zrtc::Codec> codecs;
  if (IsAcceptedCodecName(main.name)) codecs.push_back(ConvertCodec(main));
  for (const auto& codec : list) {
    if (codec.payload != main.payload && IsAcceptedCodecName(codec.name)) codecs.push_back(ConvertCodec(codec));
  }
  return codecs;
}

int32_t LevelBitrate(int width, int height, int fps) {
  // Widened before multiplying: 7680x4320 at 120 fps is 3981312000 samples per second, beyond a
  // 32-bit int. 1280x720 at 30 fps gives 27648000, which first fits the 33177600 row and yields
  // 1572864.
  const int64_t samples = static_cast<int64_t>(width) * height * fps;
  for (const auto& level : kLevels) {
    if (level.samplesPerSecond >= samples) return level.bitrate;
  }
  return 4194304;
}

// A bitrate of 1000000 misses the 1228800 row and lands on 786432, giving 30 fps at 640x360. Below
// 66560 no row fits and a default BitrateStep is returned.
BitrateStep BitrateStepOf(int bitrate) {
  for (const auto& step : kSteps) {
    if (step.minBitrate <= bitrate) {
      return {step.fps, static_cast<int>(step.size >> 16), static_cast<int>(step.size & 0xffff)};
    }
  }
  return {};
}

int32_t ShareTypeOf(int shareMode) {
  // The cast turns negative modes into large values, so one comparison covers both ends: 0 and 1
  // pass through, while -1 and 5 become 2.
  return static_cast<unsigned>(shareMode) <= 1 ? shareMode : 2;
}

// Engine codecs 2 and 4 share one statistics value, as do 3 and 5; unknown codecs give -1.
int StatsCodecOf(int32_t engineCodec) {
  switch (engineCodec) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
    case 4:
      return 1;
    case 3:
    case 5:
      return 3;
    default:
      return -1;
  }
}

// Reads the profile keys once into a plain struct, so one BuildEngineConfig call works on a single
// value of each setting.
EngineSettings EngineSettings::FromProfile() {
  EngineSettings settings;
  marl::base::profile::ProfileGet("video.hardware_accelerate", settings.hardwareAccelerate);
  marl::base::profile::ProfileGet("video.encode_hardware_buffer.enable", settings.encodeHardwareBuffer);
  marl::base::profile::ProfileGet("video.hardware_type", settings.hardwareType);
  marl::base::profile::ProfileGet("video.enable_yuv444_send", settings.yuv444Send);
  marl::base::profile::ProfileGet("video.enable_yuv444_recv", settings.yuv444Recv);
  marl::base::profile::ProfileGet("video.media_codec_enable", settings.mediaCodecEnable);
  marl::base::profile::ProfileGet("video.share_mode", settings.shareMode);
  return settings;
}

int32_t PlatformTypeOf(int hardwareType) {
  static constexpr std::array<int32_t, 5> kTypes{2, 1, 3, 0, 4};
  // The range check guards the table index. Types 1 to 5 map to 2, 1, 3, 0 and 4, so type 4 and an
  // out-of-range type both give 0.
  return hardwareType >= 1 && hardwareType <= 5 ? kTypes[hardwareType - 1] : 0;
}

// Fills the common fields first, then lets the hardware type choose a branch. Types 1, 2, 3 and 5
// take the first one; other types get extra settings only when enableDpxEncode is set.
zrtc::VideoEngineConfig BuildEngineConfig(const marl::video::VideoStreamInfo& info, int videoType, int bitrate,
                                          int encodeFps, const EngineSettings& settings) {
  static constexpr std::array<std::pair<int, int>, 4> kSizes{{{3840, 2160}, {2880, 1800}, {1920, 1080}, {1280, 720}}};
  zrtc::VideoEngineConfig config;
  config.configType = 1;
  config.videoType = videoType == 0 ? 1 : videoType == 1 ? 2 : 0;
  config.congestionControl = info.transport != 4;
  config.shareType = 0;
  config.bitrate = bitrate;

  zrtc::VideoConfig limits;
  limits.AddFramerateSetting(info.remoteCodec.width, info.remoteCodec.height, encodeFps);
  config.videoConfigs.push_back(limits);

  const auto& remoteParams = info.remoteCodec.param.params;
  bool yuv444 = false;
  if (settings.yuv444Send) {
    auto r44 = remoteParams.find("format-yuv420r44");
    auto f444 = remoteParams.find("format-yuv444");
    // If the remote codec names either format, its values decide: only "1" enables 4:4:4 sending.
    // If it names neither, sending is enabled, but yuv444 stays false because the remote never
    // confirmed full 4:4:4. So "format-yuv420r44" alone at "1" sets i444Send and still gets the
    // size limit further down.
    if (r44 != remoteParams.end() || f444 != remoteParams.end()) {
      config.i444Send = (r44 != remoteParams.end() && r44->second == "1") ||
                        (f444 != remoteParams.end() && f444->second == "1");
      yuv444 = f444 != remoteParams.end() && f444->second == "1";
    } else {
      config.i444Send = true;
    }
  }
  config.i444Recv = settings.yuv444Recv;
  config.platformType = PlatformTypeOf(settings.hardwareType);
  config.hardwareEncodeBuffer = settings.encodeHardwareBuffer;

  // The vector holds a copy of limits, so later settings must go through this reference. It stays
  // valid only as long as nothing more is pushed to videoConfigs.
  auto& videoConfig = config.videoConfigs.front();
  const int type = settings.hardwareType;
  if (type == 1 || type == 2 || type == 5 || type == 3) {
    config.encodeMode = type == 3 ? 1 : 2;
    config.decodeMode = 2;
    // This branch divides by 1024 and the other by 1000: 2048000 becomes 2000 here and 2048 there.
    videoConfig.AddBitrateSetting(info.localCodec.width, info.localCodec.height, bitrate / 1024);
    if (encodeFps == 60) {
      for (auto [w, h] : kSizes) videoConfig.AddFramerateSetting(w, h, 60);
    }
    if (info.enableDpxEncode) {
      if (settings.mediaCodecEnable != 0) config.decodeMode = 1;
      // Overrides the value taken from the yuv444Recv setting above.
      config.i444Recv = true;
      config.pod = true;
    }
  } else if (info.enableDpxEncode) {
    config.pod = true;
    config.shareType = ShareTypeOf(settings.shareMode);
    if (!yuv444) config.yuv444SizeLimit = 1920 * 1080;
    config.encodeMode = settings.hardwareAccelerate && settings.encodeHardwareBuffer ? 1 : 0;
    for (auto [w, h] : kSizes) videoConfig.AddBitrateSetting(w, h, bitrate / 1000);
    // A zero or negative rate adds no frame rate entries for the fixed sizes.
    if (encodeFps > 0) {
      for (auto [w, h] : kSizes) videoConfig.AddFramerateSetting(w, h, encodeFps);
    }
  }
  return config;
}

std::vector<marl::video::VideoCodec> AvcEncodeCapabilities() {
  bool hardware = true;
  marl::base::profile::ProfileGet("video.hardware_accelerate", hardware);
  bool h264_4k = false, h265 = false, h265_4k = false, h265_444 = false;
  // With acceleration switched off, or without an adaptor, all flags stay false and the list holds
  // H264 at 1920x1080 alone.
  if (auto* caps = hardware ? zrtc::IVideoCapsAdaptor::GetInstance() : nullptr) {
    h264_4k = caps->IsSupported(3840, 2160, 30, zrtc::kCodecH264, 0);
    h265 = caps->IsSupported(1920, 1080, 30, zrtc::kCodecH265, 0);
    // The larger H265 size is queried only once 1080p is known to work, as the codec is not listed
    // without it.
    if (h265) {
      h265_4k = caps->IsSupported(3840, 2160, 30, zrtc::kCodecH265, 0);
      h265_444 = caps->IsSupported(1920, 1080, 30, zrtc::kCodecH265, 0);
    }
  }
  auto logger = marl::base::log::LogManager::GetCommonLogger("marl.video");
  logger->Info("[VideoCaps] Get encode list : Hardware Accelerate = {}", hardware);
  logger->Info("[VideoCaps] H264 caps: {} YUV420R44 YUV420", h264_4k ? "4K" : "");
  logger->Info("[VideoCaps] H265 caps: {} {} {}", h265_4k ? "4K" : "", h265_444 ? "YUV444" : "",
               h265 ? "YUV420" : "");

  std::vector<marl::video::VideoCodec> list;
  auto entry = [](const char* name, bool uhd) {
    marl::video::VideoCodec codec;
    codec.name = name;
    codec.sampleRate = 60;
    codec.profile = marl::video::CodecProfile::Baseline;
    codec.width = uhd ? 3840 : 1920;
    codec.height = uhd ? 2160 : 1080;
    return codec;
  };
  auto h264 = entry("H264", h264_4k);
  h264.param.params["format-yuv420r44"] = "1";
  list.push_back(h264);
  if (h265) {
    auto codec = entry("H265", h265_4k);
    if (h265_444) codec.param.params["format-yuv444"] = "1";
    list.push_back(codec);
  }
  return list;
}

uint32_t NewLocalSsrc() {
  for (;;) {
    uint32_t value = 0;
    // A failed or short read is drawn again, so a partly filled value is never used.
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) continue;
    // Limits the result to 1 through 2147483646, which also fits a signed 32-bit int. Zero is
    // drawn again, so it can never be returned as an SSRC.
    value %= 2147483647u;
    if (value != 0) return value;
  }
}

}  // namespace marl::business::talk::media::zrtc_video_engine
