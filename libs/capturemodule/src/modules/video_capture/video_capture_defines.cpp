/*
 * Maps the module's pixel formats to libyuv conversion codes and computes the byte length of an
 * uncompressed frame. The frame intake uses the length to check a picture before the code selects
 * its conversion to I420.
 */
#include "modules/video_capture/video_capture_defines.h"

#include <libyuv/video_common.h>

namespace webrtc {

uint32_t ConvertVideoType(VideoType type) {
  switch (type) {
    case VideoType::kI420:
      return libyuv::FOURCC_I420;
    case VideoType::kIYUV:
      // IYUV has the I420 plane order (Y, U, V).
      return libyuv::FOURCC_IYUV;
    case VideoType::kRGB24:
      return libyuv::FOURCC_24BG;
    case VideoType::kARGB:
      return libyuv::FOURCC_ARGB;
    case VideoType::kRGB565:
      return libyuv::FOURCC_RGBP;
    case VideoType::kYUY2:
      return libyuv::FOURCC_YUY2;
    case VideoType::kYV12:
      return libyuv::FOURCC_YV12;
    case VideoType::kUYVY:
      return libyuv::FOURCC_UYVY;
    case VideoType::kMJPEG:
      return libyuv::FOURCC_MJPG;
    case VideoType::kBGRA:
      return libyuv::FOURCC_BGRA;
    case VideoType::kNV12:
      return libyuv::FOURCC_NV12;
    case VideoType::kNV21:
      return libyuv::FOURCC_NV21;
    case VideoType::kUnknown:
      break;
  }
  return static_cast<uint32_t>(-1);
}

// Dimensions are widened to 64 bits first, so the products are not computed in int.
int64_t CalcBufferSize(VideoType type, int width, int height) {
  const int64_t w = width;
  const int64_t h = height;
  switch (type) {
    case VideoType::kI420:
    case VideoType::kIYUV:
    case VideoType::kYV12:
    case VideoType::kNV12:
    case VideoType::kNV21:
      // Chroma is rounded up to whole 2x2 blocks: a 5x3 frame needs 15 luma bytes plus 2 * 6
      // chroma bytes, 27 in total.
      return w * h + ((h + 1) / 2) * ((w + 1) & ~int64_t{1});
    case VideoType::kRGB24:
      return 3 * w * h;
    case VideoType::kARGB:
    case VideoType::kBGRA:
      return 4 * w * h;
    case VideoType::kRGB565:
    case VideoType::kYUY2:
    case VideoType::kUYVY:
      return 2 * w * h;
    case VideoType::kMJPEG:
    case VideoType::kUnknown:
      break;
  }
  return 0;
}

}  // namespace webrtc
