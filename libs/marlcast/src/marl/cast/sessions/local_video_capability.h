#pragma once

// The computer's video encoder capability as offered to rooms: the largest
// picture and frame rate of the video module's AVC encoders, per codec, and
// the picture formats each codec carries.

#include <set>
#include <string>

namespace marl::cast {

struct CodecCapability {
  int maxWidth = 1920;
  int maxHeight = 1080;
  int maxFrameRate = 30;
  std::set<std::string> formats;
};

struct LocalVideoCapability {
  int maxWidth = 1920;
  int maxHeight = 1080;
  int maxFrameRate = 30;
  CodecCapability h264{1920, 1080, 30, {"YCBCR_420_888", "YUV444"}};
  CodecCapability h265{1920, 1080, 30, {}};
};

// Reads the video module's encode list and the profile keys
// "video.enable_yuv444_send" (default true) and "video.h265_encode_enable"
// (default false); the defaults without a video module. Maxima never fall
// below the defaults.
LocalVideoCapability GetLocalVideoCapability();

}  // namespace marl::cast
