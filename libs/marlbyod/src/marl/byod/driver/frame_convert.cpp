#include "marl/byod/driver/frame_convert.h"

#include <libyuv/convert_from.h>
#include <libyuv/scale.h>

namespace marl::byod {

namespace {

// A plane of `rows` rows of `rowBytes` bytes at its stride, within its length.
bool PlaneHolds(const marl::video::VideoPlane& plane, int rows, int rowBytes) {
  if (plane.data == 0 || plane.stride < rowBytes || rows <= 0 || plane.len < 0) return false;
  const long long needed = static_cast<long long>(plane.stride) * (rows - 1) + rowBytes;
  return plane.len >= needed;
}

const std::uint8_t* Bytes(const marl::video::VideoPlane& plane) {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(plane.data));
}

}  // namespace

std::size_t ConvertForCamera(const marl::video::VideoFrame& frame, int format, std::vector<std::uint8_t>& buffer) {
  const int w = frame.width;
  const int h = frame.height;
  if (frame.planes.size() != 3 || w < 2 || h < 2) return 0;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  const auto& y = frame.planes[0];
  const auto& u = frame.planes[1];
  const auto& v = frame.planes[2];
  if (!PlaneHolds(y, h, w) || !PlaneHolds(u, ch, cw) || !PlaneHolds(v, ch, cw)) return 0;

  const std::uint8_t* sy = Bytes(y);
  const std::uint8_t* su = Bytes(u);
  const std::uint8_t* sv = Bytes(v);
  int sys = y.stride, sus = u.stride, svs = v.stride;
  std::vector<std::uint8_t> scaled;
  if (w != kCameraWidth || h != kCameraHeight) {
    constexpr int kChroma = kCameraWidth / 2;
    scaled.resize(std::size_t{kCameraWidth} * kCameraHeight * 3 / 2);
    std::uint8_t* dy = scaled.data();
    std::uint8_t* du = dy + std::size_t{kCameraWidth} * kCameraHeight;
    std::uint8_t* dv = du + std::size_t{kChroma} * (kCameraHeight / 2);
    if (libyuv::I420Scale(sy, sys, su, sus, sv, svs, w, h, dy, kCameraWidth, du, kChroma, dv, kChroma, kCameraWidth,
                          kCameraHeight, libyuv::kFilterBilinear) != 0) {
      return 0;
    }
    sy = dy;
    su = du;
    sv = dv;
    sys = kCameraWidth;
    sus = svs = kChroma;
  }
  if (buffer.size() < kCameraFrameBytes) buffer.resize(kCameraFrameBytes);
  const int rc = format == 2 ? libyuv::I420ToYUY2(sy, sys, su, sus, sv, svs, buffer.data(), kCameraWidth * 2,
                                                  kCameraWidth, kCameraHeight)
                             : libyuv::I420ToUYVY(sy, sys, su, sus, sv, svs, buffer.data(), kCameraWidth * 2,
                                                  kCameraWidth, kCameraHeight);
  return rc == 0 ? kCameraFrameBytes : 0;
}

}  // namespace marl::byod
