#pragma once

// Camera-module base types: pixel formats with their conversion codes and
// frame lengths, and one capture mode of a camera.

#include <cstdint>

namespace webrtc {

enum class VideoType : int32_t {
  kUnknown = 0,
  kI420 = 1,
  kIYUV = 2,
  kRGB24 = 3,
  kARGB = 4,
  kRGB565 = 5,
  kYUY2 = 6,
  kYV12 = 7,
  kUYVY = 8,
  kMJPEG = 9,
  kBGRA = 10,
  kNV12 = 11,
  kNV21 = 12,
};

struct VideoCaptureCapability {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxFPS = 0;
  VideoType videoType = VideoType::kUnknown;
  bool interlaced = false;
  uint32_t fourCharCode = 0;  // the device's own pixel format code, 0 where unknown

  bool operator==(const VideoCaptureCapability& o) const {
    return width == o.width && height == o.height && maxFPS == o.maxFPS && videoType == o.videoType &&
           interlaced == o.interlaced;
  }
  bool operator!=(const VideoCaptureCapability& o) const { return !(*this == o); }
};

// libyuv FourCC for converting a frame of this type to I420; -1 (as uint32) for
// types without a conversion.
uint32_t ConvertVideoType(VideoType type);

// Byte length a frame of this type and size must have; 0 for variable-length
// (MJPEG) and unknown types.
int64_t CalcBufferSize(VideoType type, int width, int height);

}  // namespace webrtc
