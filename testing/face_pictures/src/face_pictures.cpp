/*
 * Builds I420 test pictures: a decoded file, a portrait pasted into a black frame, or a mirror
 * image. Each function returns a new picture and leaves its input alone, so results can be
 * chained. Planes are tightly packed: the luma stride is the width and the chroma stride is
 * UvStride().
 */
#include "beamora/testing/face_pictures.h"

#include <libyuv.h>

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace beamora::testing {

// Luma 16 with chroma 128 is black in limited-range video. Chroma sizes round up, so a 5x3 picture
// has 3x2 = 6 samples in each chroma plane.
I420Picture::I420Picture(int w, int h)
    : width(w), height(h), y(size_t(w) * h, 16), u(size_t((w + 1) / 2) * ((h + 1) / 2), 128), v(u.size(), 128) {}

std::string PackagedPicturePath(const std::string& name) {
  return "/usr/lib/python3/dist-packages/skimage/data/" + name;
}

I420Picture LoadPackagedPicture(const std::string& name) {
  const cv::Mat bgr = cv::imread(PackagedPicturePath(name), cv::IMREAD_COLOR);
  // imread reports a missing or undecodable file as an empty Mat, not by throwing.
  if (bgr.empty()) return {};
  I420Picture out(bgr.cols, bgr.rows);
  // libyuv's RGB24 is OpenCV's BGR byte order.
  libyuv::RGB24ToI420(bgr.data, static_cast<int>(bgr.step), out.y.data(), out.width, out.u.data(), out.UvStride(),
                      out.v.data(), out.UvStride(), out.width, out.height);
  return out;
}

I420Picture PastedPortrait(const I420Picture& portrait) {
  I420Picture scaled(portrait.width * 3 / 2, portrait.height * 3 / 2);
  libyuv::I420Scale(portrait.y.data(), portrait.width, portrait.u.data(), portrait.UvStride(), portrait.v.data(),
                    portrait.UvStride(), portrait.width, portrait.height, scaled.y.data(), scaled.width,
                    scaled.u.data(), scaled.UvStride(), scaled.v.data(), scaled.UvStride(), scaled.width,
                    scaled.height, libyuv::kFilterBilinear);
  I420Picture frame(1280, 720);
  // Without these caps the copy would run past the frame: a 512x512 portrait scales to 768x768,
  // and only 620 rows fit below row 100.
  const int rows = std::min(scaled.height, 720 - 100);
  const int cols = std::min(scaled.width, 1280 - 300);
  libyuv::CopyPlane(scaled.y.data(), scaled.width, frame.y.data() + 100 * 1280 + 300, 1280, cols, rows);
  // Chroma has half the resolution, so luma position (300, 100) becomes (150, 50) in a plane 640
  // wide.
  libyuv::CopyPlane(scaled.u.data(), scaled.UvStride(), frame.u.data() + 50 * 640 + 150, 640, cols / 2, rows / 2);
  libyuv::CopyPlane(scaled.v.data(), scaled.UvStride(), frame.v.data() + 50 * 640 + 150, 640, cols / 2, rows / 2);
  return frame;
}

I420Picture Mirrored(const I420Picture& in) {
  I420Picture out(in.width, in.height);
  libyuv::I420Mirror(in.y.data(), in.width, in.u.data(), in.UvStride(), in.v.data(), in.UvStride(), out.y.data(),
                     out.width, out.u.data(), out.UvStride(), out.v.data(), out.UvStride(), in.width, in.height);
  return out;
}

}  // namespace beamora::testing
