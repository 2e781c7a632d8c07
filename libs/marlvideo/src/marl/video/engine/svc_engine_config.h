#pragma once

// The SVC engine's pure rules: the profile settings it reads once, the join
// bandwidth, and the RTC engine configuration of a camera or content stream
// (size, frame rate, non-coexistence groups and the bitrate tables of the
// up-negotiation modes). No state.

#include "marl/video/engine/svc_engine.h"
#include "zrtc/video_engine.h"

namespace marl::business::talk::media::zrtc_video_engine {

struct SvcEngineSettings {
  bool localMss = false;         // general.local_mss.enable
  bool telepresenceSync = true;  // general.telep.sync.enable
  bool h265 = false;             // video.h265_encode_enable(_from_enterprise) above 0
  bool h265Yuv444 = false;       // video.h265_yuv444_standard
  int h265EncodeEnable = 0;      // video.h265_encode_enable
  int negotiationEnable = 0;     // video.svc_up_negotiation_mode.enable
  int lowBitrateMaxVideoBandwidth = 0;  // meeting.low_bitrate_max_video_bandwidth
  int coexist720p1080p = 0;      // video.720p_1080p_coexist.enable
  int noCoexistSmallSizes = 0;   // video.90p_144p_180p_no_coexist.enable
  int frameLevelRateControl = 0; // video.frame_level_rate_ctrl_enable
  int smoothEncode720p1080p = 0; // video.smooth_data_enc_720p_1080p
  int smoothDownshift = 0;       // KEY_SMOOTH_DOWNSHIFTING

  static SvcEngineSettings FromProfile();
};

// The bandwidth announced on joining.
int SvcJoinBandwidth(const video::SvcJoinParam& param, const SvcEngineSettings& settings);

// The RTC engine configuration of session type `type` (0 camera, 1
// content); the sinks and transport are left for the caller.
zrtc::VideoEngineConfig BuildSvcEngineConfig(const video::SvcJoinParam& param, int type,
                                             const SvcEngineSettings& settings);

}  // namespace marl::business::talk::media::zrtc_video_engine
