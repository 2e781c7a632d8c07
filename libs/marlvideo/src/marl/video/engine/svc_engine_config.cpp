/*
 * Turns the join parameters of an SVC session and the profile switches into the configuration the
 * RTC engine is created with. BuildSvcEngineConfig fills the engine-wide fields, then adds one
 * video config for a camera session, or a content config followed by a smooth config for a content
 * session. Each of those sets its size and frame rate limits, the resolutions that may not be sent
 * together and its codec options, and ends in AddRates, which looks up the bitrates. Nothing is
 * kept between calls, so a changed setting takes effect only in a newly built configuration.
 */
#include "marl/video/engine/svc_engine_config.h"

#include <algorithm>
#include <array>
#include <utility>

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"

namespace marl::business::talk::media::zrtc_video_engine {
namespace {

using Size = std::pair<int, int>;
// The order is a contract with Rates: entry i of its result is the bitrate of entry i here, so
// both must be changed together.
constexpr std::array<Size, 4> kRateSizes{{{3840, 2160}, {2880, 1800}, {1920, 1080}, {1280, 720}}};

enum class Kind { kCamera, kContent, kSmooth };

// Types 1, 2, 3 and 5 take the hardware branches below; type 4 and unknown values take the general
// ones.
bool FixedHardware(int type) { return type == 1 || type == 2 || type == 3 || type == 5; }

// The variable starts as the fallback, so that is the result whenever ProfileGet writes nothing to
// it.
int ProfileInt(const char* key, int fallback) {
  int value = fallback;
  marl::base::profile::ProfileGet(key, value);
  return value;
}

// kbit/s of the four sizes for the negotiation mode at the stream's rate.
std::array<int, 4> Rates(Kind kind, int mode, bool bandwidthSet, int fps) {
  // Modes 1 and 2 scale only the two smaller sizes: in mode 1 at 60 fps, 1920x1080 goes from 2048
  // to 3072 and 1280x720 from 1536 to 2304, while the larger sizes stay as they are.
  const double x = fps == 60 ? 1.5 : 1.0;
  const bool at60 = fps == 60, at30 = fps == 30;
  switch (mode) {
    case 1:
      return {3072, 2560, static_cast<int>(2048 * x), static_cast<int>(1536 * x)};
    case 2:
      return {4096, 3072, static_cast<int>(2560 * x), static_cast<int>(2048 * x)};
    case 3:
      // Mode 3 uses fixed figures instead of the factor. A camera at 30 fps without a bandwidth
      // limit gets 800 for 1920x1080, and 384 with one.
      if (kind == Kind::kCamera) {
        return bandwidthSet ? std::array<int, 4>{1024, 1024, at60 ? 768 : 384, at60 ? 512 : 256}
                            : std::array<int, 4>{1536, 1024, at60 ? 1536 : 800, at60 ? 800 : 400};
      }
      // Content and smooth share this row. Exactly 30 fps raises the two larger sizes, exactly 60
      // fps the two smaller ones; other rates get the lower figure throughout.
      return bandwidthSet ? std::array<int, 4>{at30 ? 1536 : 1280, at30 ? 1280 : 1024, at60 ? 768 : 512, at60 ? 512 : 384}
                          : std::array<int, 4>{at30 ? 2048 : 1024, at30 ? 1280 : 1024, at60 ? 1536 : 1024,
                                               at60 ? 1024 : 512};
    // Any other mode value depends on the stream kind alone; frame rate and bandwidth limit play
    // no part.
    default:
      switch (kind) {
        case Kind::kCamera: return {4096, 3072, 2560, 2048};
        case Kind::kContent: return {3072, 3072, 2048, 1536};
        case Kind::kSmooth: return {4096, 4096, 3072, 2048};
      }
  }
  return {};
}

// Adds the bitrates for all four sizes, even those above the config's maximum size. Frame rate
// entries are added only at exactly 60 fps, so at other rates the SetMaxFps limit stands alone.
void AddRates(zrtc::VideoConfig& config, Kind kind, const video::SvcJoinParam& param, int fps) {
  const int mode = static_cast<int>(param.svcVisualConfig.svcUpNegotiationMode);
  const auto rates = Rates(kind, mode, param.svcVisualConfig.svcUpMaxBandwidth != 0, fps);
  for (size_t i = 0; i < kRateSizes.size(); ++i) {
    const auto [w, h] = kRateSizes[i];
    if (rates[i] != 0) config.AddBitrateSetting(w, h, rates[i]);
    if (fps == 60) config.AddFramerateSetting(w, h, 60);
  }
  if (mode == 3) config.options.lowBitrate = true;
}

zrtc::NonCoexistGroup Group(std::initializer_list<Size> sizes) {
  zrtc::NonCoexistGroup group;
  for (auto [w, h] : sizes) group.AddNonCoexistResolution(w, h);
  return group;
}

zrtc::VideoConfig CameraConfig(const video::SvcJoinParam& p, const SvcEngineSettings& s,
                               const std::shared_ptr<marl::base::log::Logger>& log) {
  zrtc::VideoConfig c;
  c.SetMaxFps(p.videoStreamFps);
  c.SetMaxSize(p.maxWidth, p.maxHeight);
  // On these hardware types the three largest sizes exclude one another, but 1280x720 may still
  // run beside one of them. Elsewhere the only large pair kept apart is 1920x1080 with 1280x720,
  // and the profile can lift that.
  if (FixedHardware(p.hardwareType)) {
    c.AddNonCoexistGroup(Group({{3840, 2160}, {2880, 1800}, {1920, 1080}}));
  } else {
    log->Info("ZrtcSvcEngine::InitCameraConfig 1080_720.enable= [{}]", s.coexist720p1080p);
    if (s.coexist720p1080p == 0) c.AddNonCoexistGroup(Group({{1920, 1080}, {1280, 720}}));
  }
  log->Info("ZrtcSvcEngine::InitCameraConfig 180_144_90.enable= [{}]", s.noCoexistSmallSizes);
  if (s.noCoexistSmallSizes != 0) c.AddNonCoexistGroup(Group({{320, 180}, {256, 144}, {160, 90}}));
  // Works independently of SetMaxSize: even a 3840x2160 maximum yields no 4K stream unless the
  // main stream is allowed it.
  if (!p.mainStream4KEnable) c.AddDisableResolution(3840, 2160);
  c.options.faceDetect = p.faceDetect;
  c.options.psnr = p.psnrFeature;
  if (FixedHardware(p.hardwareType)) {
    // Reads the plain encode key rather than the combined `h265` flag, so the enterprise key alone
    // does not switch H.265 on for the camera.
    c.options.h265 = s.h265EncodeEnable > 0;
    c.options.h265MaxWidth = 3840;
    c.options.h265MaxHeight = 2160;
  }
  c.options.frameLevelRateControl = s.frameLevelRateControl > 0;
  log->Debug("frame_level_rate_ctrl_enable = [{}]", s.frameLevelRateControl);
  AddRates(c, Kind::kCamera, p, p.videoStreamFps);
  // Maps strategy 0 to 1, 1 to 0 and 2 to 1. A value outside 0 to 2 leaves the option at its
  // default, and the range check also guards the array index.
  static constexpr std::array<int, 3> kStrategy{1, 0, 1};
  if (p.uhdEncodeStrategy >= 0 && p.uhdEncodeStrategy <= 2) c.options.encodeStrategy = kStrategy[p.uhdEncodeStrategy];
  return c;
}

zrtc::VideoConfig ContentConfig(const video::SvcJoinParam& p, const SvcEngineSettings& s,
                                const std::shared_ptr<marl::base::log::Logger>& log) {
  zrtc::VideoConfig c;
  int w = p.maxWidth, h = p.maxHeight;
  // Width and height are capped separately, so 2560x1440 becomes 1920x1080 while 1280x720 is left
  // alone.
  if (p.hardwareType == 5) {
    w = std::min(w, 1920);
    h = std::min(h, 1080);
    log->Info("ZrtcSvcEngine::InitContentConfig: AmLogic Device max_reso [{}x{}]", w, h);
  }
  c.SetMaxSize(w, h);
  // Rates from 1 to 14 are kept; 0, negative values and anything from 15 up become 15.
  c.SetMaxFps(p.shareStreamFps >= 1 && p.shareStreamFps <= 14 ? p.shareStreamFps : 15);
  c.options.yuv444Send = p.yuv444Send;
  c.options.yuv444Recv = p.yuv444Recv;
  c.options.yuv444 = true;
  c.options.yuv444MaxWidth = 1920;
  c.options.yuv444MaxHeight = 1080;
  c.options.faceDetect = p.faceDetect;
  c.options.psnr = p.psnrFeature;
  c.options.h265 = s.h265;
  const bool large = FixedHardware(p.hardwareType);
  c.options.h265MaxWidth = large ? 2560 : 1280;
  c.options.h265MaxHeight = large ? 1440 : 720;
  c.options.frameLevelRateControl = s.frameLevelRateControl > 0;
  AddRates(c, Kind::kContent, p, p.shareStreamFps);
  return c;
}

zrtc::VideoConfig SmoothConfig(const video::SvcJoinParam& p, const SvcEngineSettings& s,
                               const std::shared_ptr<marl::base::log::Logger>& log) {
  zrtc::VideoConfig c;
  // Sizes above 1920x1080 need both dimensions at 4K or more and a share rate of exactly 30;
  // otherwise the cap below applies.
  const bool uhd = p.maxWidth >= 3840 && p.maxHeight >= 2160 && p.shareStreamFps == 30;
  const Size cap = uhd ? Size{p.maxWidth, p.maxHeight} : Size{1920, 1080};
  Size size{1280, 720};
  // An explicit smooth size wins, then the HD switch takes the session maximum, and 1280x720 is
  // the fallback. The cap comes afterwards: an explicit 2560x1440 without the 4K condition ends as
  // 1920x1080.
  if (p.maxSmoothShareWidth > 0 && p.maxSmoothShareHeight > 0) {
    size = {p.maxSmoothShareWidth, p.maxSmoothShareHeight};
  } else if (p.enableHdSmoothShare) {
    size = {p.maxWidth, p.maxHeight};
  }
  size = {std::min(size.first, cap.first), std::min(size.second, cap.second)};
  if (p.hardwareType == 5) {
    size = {std::min(size.first, 1920), std::min(size.second, 1080)};
    log->Info("ZrtcSvcEngine::InitSmoothConfig: AmLogic Device max_reso [{}x{}]", size.first, size.second);
  }
  c.SetMaxSize(size.first, size.second);
  if (FixedHardware(p.hardwareType)) {
    c.options.kind = 3;
    c.AddNonCoexistGroup(Group({{3840, 2160}, {2880, 1800}, {1920, 1080}}));
  } else {
    // The group starts with the stream's own size when that exceeds 1920x1080 in both dimensions.
    // The comparisons are strict: 3840x2160 adds itself and 2880x1800, 2880x1800 adds only itself,
    // and 1920x1080 adds nothing extra, which avoids duplicates.
    zrtc::NonCoexistGroup group;
    if (size.first > 2880 && size.second > 1800) {
      group.AddNonCoexistResolution(size.first, size.second);
      group.AddNonCoexistResolution(2880, 1800);
    } else if (size.first > 1920 && size.second > 1080) {
      group.AddNonCoexistResolution(size.first, size.second);
    }
    group.AddNonCoexistResolution(1920, 1080);
    group.AddNonCoexistResolution(1280, 720);
    c.AddNonCoexistGroup(group);
  }
  // Here 30 is the floor, so a share rate of 15 still gives 30 and 60 stays 60.
  c.SetMaxFps(p.shareStreamFps >= 31 ? p.shareStreamFps : 30);
  c.options.faceDetect = p.faceDetect;
  c.options.psnr = p.psnrFeature;
  if (FixedHardware(p.hardwareType)) {
    c.options.h265 = s.h265;
    c.options.h265MaxWidth = 2560;
    c.options.h265MaxHeight = 1440;
  }
  c.options.frameLevelRateControl = s.frameLevelRateControl > 0;
  c.options.smoothDownshift = s.smoothDownshift > 0;
  AddRates(c, Kind::kSmooth, p, p.shareStreamFps);
  log->Info(
      "[zrtc]svc engine InitSmoothConfig: smooth_720_1080_Coexist={},h265_enable={},frame_level_enable={},sub_down={}",
      s.smoothEncode720p1080p, c.options.h265, c.options.frameLevelRateControl, c.options.smoothDownshift);
  return c;
}

}  // namespace

SvcEngineSettings SvcEngineSettings::FromProfile() {
  SvcEngineSettings s;
  s.localMss = ProfileInt("general.local_mss.enable", 0) != 0;
  s.telepresenceSync = ProfileInt("general.telep.sync.enable", 1) != 0;
  s.h265Yuv444 = ProfileInt("video.h265_yuv444_standard", 0) != 0;
  s.h265EncodeEnable = ProfileInt("video.h265_encode_enable", 0);
  // Either key is enough; the enterprise key is read only when the plain one is not above 0.
  s.h265 = s.h265EncodeEnable > 0 || ProfileInt("video.h265_encode_enable_from_enterprise", 0) > 0;
  s.negotiationEnable = ProfileInt("video.svc_up_negotiation_mode.enable", 0);
  s.lowBitrateMaxVideoBandwidth = ProfileInt("meeting.low_bitrate_max_video_bandwidth", 0);
  s.coexist720p1080p = ProfileInt("video.720p_1080p_coexist.enable", 0);
  s.noCoexistSmallSizes = ProfileInt("video.90p_144p_180p_no_coexist.enable", 0);
  s.frameLevelRateControl = ProfileInt("video.frame_level_rate_ctrl_enable", 0);
  s.smoothEncode720p1080p = ProfileInt("video.smooth_data_enc_720p_1080p", 0);
  s.smoothDownshift = ProfileInt("KEY_SMOOTH_DOWNSHIFTING", 0);
  return s;
}

// With negotiation off the caller's bandwidth is used whatever the mode. With it on, mode 3
// prefers a positive profile limit, and modes other than 1 to 3 announce 0.
int SvcJoinBandwidth(const video::SvcJoinParam& param, const SvcEngineSettings& settings) {
  if (settings.negotiationEnable == 0) return param.maxBandwidth;
  switch (static_cast<int>(param.svcVisualConfig.svcUpNegotiationMode)) {
    case 1:
    case 2:
      return param.maxBandwidth;
    case 3:
      return settings.lowBitrateMaxVideoBandwidth > 0 ? settings.lowBitrateMaxVideoBandwidth : param.maxBandwidth;
    default:
      return 0;
  }
}

zrtc::VideoEngineConfig BuildSvcEngineConfig(const video::SvcJoinParam& p, int type, const SvcEngineSettings& s) {
  auto log = marl::base::log::LogManager::GetCommonLogger("marl.video");
  zrtc::VideoEngineConfig config;
  config.videoType = 1;
  config.congestionControl = true;
  config.bitrate = 8192000;
  const int share = p.shareMode >= 0 && p.shareMode <= 2 ? p.shareMode : -1;
  // Runs before the assignments below so that they override whatever the preset fills in. Share
  // modes outside 0 to 2 are passed as -1.
  config.PresetDefaultConfig(type == 1 ? 2 : 1, share);
  config.configType = 0;
  config.ssrc = static_cast<uint32_t>(p.userId);
  config.groupName = "group_name";
  config.bitrate = p.maxBandwidth;
  static constexpr std::array<int, 5> kPlatform{2, 1, 3, 0, 4};
  // The index is the hardware type minus one, so type 3 gives 3 and type 5 gives 4. The guard
  // keeps the index inside the table and leaves type 4 at the default platform.
  if (FixedHardware(p.hardwareType)) config.platformType = kPlatform[static_cast<size_t>(p.hardwareType - 1)];
  // Types 1 to 3 and 5 fix both directions; for the rest `enableHardware` changes decoding only
  // and encoding keeps its default.
  if (p.hardwareType >= 1 && p.hardwareType <= 3) {
    config.encodeMode = config.decodeMode = 2;
  } else if (p.hardwareType == 5) {
    config.encodeMode = config.decodeMode = 1;
  } else if (p.enableHardware) {
    config.decodeMode = 1;
  }
  if (type == 1) {
    config.videoConfigs.push_back(ContentConfig(p, s, log));
    config.videoConfigs.push_back(SmoothConfig(p, s, log));
  } else {
    config.videoConfigs.push_back(CameraConfig(p, s, log));
  }
  log->Info("video_config, encode_strategy={} enable_encode_4k={}", config.videoConfigs.front().options.encodeStrategy,
            p.mainStream4KEnable);
  return config;
}

}  // namespace marl::business::talk::media::zrtc_video_engine
