#pragma once

// The AVC engine's pure rules: SRTP suites and keys of a channel, codec
// conversion, the level and bitrate-step tables, the share type, the
// engine configuration built from the profile, the capability list and the
// statistics codec map. No state; every function may be called from any
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marl/video/video_session_types.h"
#include "marl/video/video_stats_types.h"
#include "zrtc/video_engine.h"

namespace marl::business::talk::media::zrtc_video_engine {

// The suite a text names: the first of "AES_CM_128_HMAC_SHA1_32" (4),
// "AES_CM_128_HMAC_SHA1_80" (3), "AES_256_CM_HMAC_SHA1_32" (6),
// "AES_256_CM_HMAC_SHA1_80" (5) found anywhere in it, case exact.
// nullopt when the text names none or more than one suite.
std::optional<int32_t> SuiteOfText(std::string_view text);

// The master key and salt of a key text: the Base64 after its first ':' up
// to a '|' (lifetime and MKI cut). nullopt when there is no ':' or the text
// does not decode.
std::optional<std::vector<uint8_t>> KeyOfText(std::string_view text);

// Bytes of key and salt a suite needs: 30 for suites 3 and 4, 46 for 5 and
// 6, 0 otherwise.
size_t KeyLengthOfSuite(int32_t suite);

enum class ChannelKeyResult { kProtected, kClear, kMalformed };

// One channel's keys. Per half: with `rtpKeyParams` (`rtcpKeyParams`) set,
// the suite comes from `encryptType` and the key from the parameter;
// otherwise both from `rtpKey` (`rtcpKey`). A half is valid when it names
// exactly one suite and its key decodes to exactly that suite's length. All
// four texts empty: clear text (suites 0, no bytes). Anything else that is
// not two valid halves is malformed; `keys` is then left empty.
ChannelKeyResult ChannelKeysOf(const marl::video::ChannelSettings& channel, zrtc::ChannelKeys& keys);

// The MJPEG decoder's key: suite from `encryptType` and key from
// `rtpKeyParams`, or both from `rtpKey` when the parameter is empty; the
// same validity rule. nullopt for a malformed key, {0, {}} for clear text.
struct MjpegKey {
  int32_t suite = 0;
  std::vector<uint8_t> key;
};
std::optional<MjpegKey> MjpegKeyOf(const marl::video::ChannelSettings& channel);

// Names the engine accepts, case ignored: H264, H263, H263-1998, H265,
// MJPEG, ZX-FPR.
bool IsAcceptedCodecName(std::string_view name);

// The profile text of kProfile: 0 ConstrainedBaseline, 2 Main,
// 3 ConstrainedHigh, 4 High, anything else Baseline.
const char* ProfileName(int profile);

// A VideoCodec as the engine takes it: clock 90000 for sample rate 0; the
// codec's params, then max-bps, max-fps, max-width, max-height and profile
// (these replace copied values).
zrtc::Codec ConvertCodec(const marl::video::VideoCodec& codec);

// The send (local) or receive (remote) codec list: the main codec when its
// name is accepted, then every accepted list entry whose payload differs
// from the main codec's.
std::vector<zrtc::Codec> CodecList(const marl::video::VideoCodec& main, const std::vector<marl::video::VideoCodec>& list);

// The level table's bitrate for width × height at fps: the first level
// whose samples per second reach it, 4194304 beyond the table.
int32_t LevelBitrate(int width, int height, int fps);

// The bitrate-step table: the first row whose minimum is not above
// `bitrate`. No row (below 66560): fps 0.
struct BitrateStep {
  int fps = 0;
  int width = 0;
  int height = 0;
};
BitrateStep BitrateStepOf(int bitrate);

// "video.share_mode" → share type: 0 and 1 as they are, anything else 2.
int32_t ShareTypeOf(int shareMode);

// The statistics codec an engine codec is reported as; −1 for an engine
// codec it has no entry for.
int StatsCodecOf(int32_t engineCodec);

// The profile settings CreateApi reads.
struct EngineSettings {
  bool hardwareAccelerate = true;
  bool encodeHardwareBuffer = false;
  int hardwareType = 0;
  bool yuv444Send = false;
  bool yuv444Recv = false;
  int mediaCodecEnable = 1;
  int shareMode = -1;
  static EngineSettings FromProfile();
};

// The engine configuration of CreateApi without the sinks and the SSRC:
// type, congestion control, bitrate, video configs, codec modes, platform
// type, 4:4:4 flags and the pod flag. `encodeFps`/`bitrate` are the
// `AvcEncodeSpec`'s.
zrtc::VideoEngineConfig BuildEngineConfig(const marl::video::VideoStreamInfo& info, int videoType, int bitrate,
                                          int encodeFps, const EngineSettings& settings);

// Platform type of a hardware type: 1→2, 2→1, 3→3, 4→0, 5→4, else 0.
int32_t PlatformTypeOf(int hardwareType);

// The encode capability list behind GetAvcEncodeList. The "H264" entry
// carries 60 in sampleRate and 0 in frameRate, as the list always has.
std::vector<marl::video::VideoCodec> AvcEncodeCapabilities();

// A local SSRC from getrandom: non-zero, below 2^31 − 1.
uint32_t NewLocalSsrc();

}  // namespace marl::business::talk::media::zrtc_video_engine
