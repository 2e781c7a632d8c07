#pragma once

// Profile keys that more than one part of the video library uses. The share
// settings the video profile and video setting modules keep under the same
// keys, with the same presets and read rule: a value written through either
// module is what both answer.

namespace marl::business::talk::media::video_profile {

inline constexpr char kShareModeKey[] = "video.share_mode";
inline constexpr char kVideoStreamFpsKey[] = "max_video_fps";
inline constexpr char kShareStreamFpsKey[] = "video.share_stream_fps";

// The nameplate switch, written by the video profile module; the face
// searches follow its changes in the profile.
inline constexpr char kNamePlateEnableKey[] = "video.nameplate_enable";

// The share mode a reader answers for a stored value: 1 and 2 as stored,
// every other value (another process may store anything) 0.
constexpr int ReadShareMode(int stored) { return stored == 1 || stored == 2 ? stored : 0; }

}  // namespace marl::business::talk::media::video_profile
