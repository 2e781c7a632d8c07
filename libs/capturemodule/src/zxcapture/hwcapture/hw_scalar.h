#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "beamora/os/pixel_buffer.h"

namespace zrtc::zxcapture::hwcapture {

// Converts, scales and rotates one pixel buffer into another. One caller at
// a time; Process blocks until the target holds the result.
class HwScalar {
 public:
  virtual ~HwScalar() = default;
  virtual void SetErrorCallback(std::function<void(const std::string&)> callback) = 0;
  virtual void SetHint(int hint) = 0;
  virtual void ResetContexts() = 0;
  virtual void SetTargetRect(int x, int y, int width, int height) = 0;
  virtual void SetInputDataSpace(int standard, int range, int a, int b) = 0;
  virtual void SetOutputDataSpace(int standard, int range, int a, int b) = 0;
  virtual void SetSpareValue(int value) = 0;
  virtual void SetRotation(int degrees) = 0;
  virtual void SetSourceLayout(uint32_t code) = 0;
  virtual void SetTargetLayout(uint32_t code) = 0;
  virtual void SetBoxFilter(bool on) = 0;
  virtual bool EnablePartialUpdate(bool on) = 0;
  virtual void SetUpdateRect(int x, int y, int width, int height) = 0;
  virtual bool Process(const beamora::os::PixelBuffer& source, beamora::os::PixelBuffer& target) = 0;
};

// The CPU scaler: libyuv for BT.601 conversions and bilinear scaling, an own
// converter from the colour matrices for BT.709, BT.2020, the packed 4:4:4
// types and the full-range forms libyuv lacks, and an area average when the
// box filter is set and a region is under half the source on an axis.
std::shared_ptr<HwScalar> CreateSoftScaler();

}  // namespace zrtc::zxcapture::hwcapture
