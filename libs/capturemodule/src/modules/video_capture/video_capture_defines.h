#pragma once

// Camera-module base types: pixel formats with their conversion codes and
// frame lengths, and one capture mode of a camera.

#include <cstdint>

#include "beamora/os/camera_device.h"

namespace webrtc {

// The camera layer's pixel formats are the module's video types.
using VideoType = beamora::os::CameraPixelFormat;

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
