#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "zxcapture/hwcapture/hw_scalar.h"
#include "zxcapture/hwcapture/hw_types.h"
#include "zxcapture/hwcapture/scaler_tables.h"

namespace zrtc::zxcapture::hwcapture {

namespace os = beamora::os;

namespace {

struct Argb {
  std::vector<uint8_t> storage;
  const uint8_t* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  void Allocate(int w, int h) {
    width = w;
    height = h;
    stride = w * 4;
    storage.resize(static_cast<size_t>(stride) * h);
    data = storage.data();
  }
  uint8_t* mutable_data() { return storage.data(); }
};

uint8_t Clamp255(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

class HwScalarSoft final : public HwScalar {
 public:
  void SetErrorCallback(std::function<void(const std::string&)> cb) override { errorCallback_ = std::move(cb); }
  void SetHint(int) override {}
  void ResetContexts() override {}
  void SetTargetRect(int x, int y, int w, int h) override { rect_ = {float(x), float(y), float(w), float(h)}; }
  void SetInputDataSpace(int s, int r, int, int) override { inStandard_ = s, inRange_ = r; }
  void SetOutputDataSpace(int s, int r, int, int) override { outStandard_ = s, outRange_ = r; }
  void SetSpareValue(int) override {}
  void SetRotation(int degrees) override { rotation_ = degrees; }
  void SetSourceLayout(uint32_t) override {}
  void SetTargetLayout(uint32_t code) override { targetLayout_ = code; }
  void SetBoxFilter(bool) override {}
  bool EnablePartialUpdate(bool) override { return false; }
  void SetUpdateRect(int, int, int, int) override {}

  bool Process(const os::PixelBuffer& src, os::PixelBuffer& dst) override {
    Argb in;
    if (!ToArgb(src, in)) {
      Report("Unknown input formrat");
      Report("Build pipeline failed.");
      return false;
    }
    const std::vector<ScalerPass>* passes = PassesOf(dst.type());
    if (!passes || dst.type() == os::kPixely408 || dst.type() == os::kPixelv408) {
      Report("Unknown output formrat");
      Report("Build pipeline failed.");
      return false;
    }
    for (const ScalerPass& p : *passes)
      for (int plane : p.planes)
        if (plane >= dst.plane_count()) {
          Report("Render pass texture attachment out of range.");
          Report("Create input/output context failed.");
          return false;
        }
    float rx = rect_[0], ry = rect_[1], rw = rect_[2], rh = rect_[3];
    if (rw <= 0 || rh <= 0) {
      rx = ry = 0;
      rw = static_cast<float>(dst.width());
      rh = static_cast<float>(dst.type() == os::kPixelL008 ? LumaHeightOfPacked(dst) : dst.height());
    }
    const std::vector<Region> regions =
        ComputeRegions(rx, ry, rw, rh, dst.width(), dst.height(), dst.type(), targetLayout_);
    if (regions.size() != passes->size()) {
      Report("Pipeline count not match viewports size.");
      return false;
    }
    Argb& rotated = rotated_;
    const Argb* current = &in;
    if (rotation_ == 90 || rotation_ == 180 || rotation_ == 270) {
      const bool swap = rotation_ != 180;
      rotated.Allocate(swap ? in.height : in.width, swap ? in.width : in.height);
      libyuv::ARGBRotate(in.data, in.stride, rotated.mutable_data(), rotated.stride, in.width, in.height,
                         static_cast<libyuv::RotationMode>(rotation_));
      current = &rotated;
    }
    const int x = static_cast<int>(rx), y = static_cast<int>(ry);
    const int w = std::min(static_cast<int>(rw), dst.width() - x);
    const int h = static_cast<int>(rh);
    if (w <= 0 || h <= 0 || x < 0 || y < 0) {
      Report("Pipeline count not match viewports size.");
      return false;
    }
    Argb& scaled = scaled_;
    if (current->width != w || current->height != h) {
      scaled.Allocate(w, h);
      libyuv::ARGBScale(current->data, current->stride, current->width, current->height, scaled.mutable_data(),
                        scaled.stride, w, h, libyuv::kFilterBox);
      current = &scaled;
    }
    return Write(*current, dst, x, y, regions);
  }

 private:
  // Rows of the luma area of a single-plane 8-bit target.
  int LumaHeightOfPacked(const os::PixelBuffer& dst) const {
    if (targetLayout_ == kFormatYU12 || targetLayout_ == kFormatYV12) return 2 * dst.height() / 3;
    if (targetLayout_ == kFormatYU24) return dst.height() / 3;
    return dst.height();
  }

  void Report(const std::string& text) {
    if (errorCallback_) {
      errorCallback_(text);
    } else {
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
    }
  }

  // The matrix of the input data space (standard 1 BT.709, 6 BT.2020, else
  // BT.601; range 1 full, else video), whatever the source type's range.
  const libyuv::YuvConstants* InputConstants() const {
    const bool full = inRange_ == 1;
    if (inStandard_ == 1) return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    if (inStandard_ == 6) return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
  }

  bool ToArgb(const os::PixelBuffer& s, Argb& out) const {
    const int w = s.width(), h = s.height();
    const os::PixelBuffer::Plane& p0 = s.plane(0);
    switch (s.type()) {
      case os::kPixelBGRA:
        out.data = p0.data;
        out.stride = p0.bytes_per_row;
        out.width = w;
        out.height = h;
        return true;
      case os::kPixelRGBA:
        out.Allocate(w, h);
        return libyuv::ABGRToARGB(p0.data, p0.bytes_per_row, out.mutable_data(), out.stride, w, h) == 0;
      case os::kPixelABGR:
        out.Allocate(w, h);
        return libyuv::RGBAToARGB(p0.data, p0.bytes_per_row, out.mutable_data(), out.stride, w, h) == 0;
      case os::kPixelARGB:
        out.Allocate(w, h);
        return libyuv::BGRAToARGB(p0.data, p0.bytes_per_row, out.mutable_data(), out.stride, w, h) == 0;
      case os::kPixel420v:
      case os::kPixel420f:
        out.Allocate(w, h);
        return libyuv::NV12ToARGBMatrix(p0.data, p0.bytes_per_row, s.plane(1).data, s.plane(1).bytes_per_row,
                                        out.mutable_data(), out.stride, InputConstants(), w, h) == 0;
      case os::kPixely420:
      case os::kPixelf420:
        out.Allocate(w, h);
        return libyuv::I420ToARGBMatrix(p0.data, p0.bytes_per_row, s.plane(1).data, s.plane(1).bytes_per_row,
                                        s.plane(2).data, s.plane(2).bytes_per_row, out.mutable_data(), out.stride,
                                        InputConstants(), w, h) == 0;
      default:
        return false;
    }
  }

  bool Write(const Argb& a, os::PixelBuffer& d, int x, int y, const std::vector<Region>& regions) {
    const int w = a.width, h = a.height;
    auto at = [&](int plane, int px, int py) {
      const os::PixelBuffer::Plane& p = d.plane(plane);
      return p.data + static_cast<size_t>(py) * p.bytes_per_row + static_cast<size_t>(px) * p.bytes_per_sample;
    };
    const int bpr0 = d.plane(0).bytes_per_row;
    const bool bt601 = outStandard_ != 1 && outStandard_ != 6;
    const bool full = outRange_ == 1;
    switch (d.type()) {
      case os::kPixelBGRA:
        return libyuv::ARGBCopy(a.data, a.stride, at(0, x, y), bpr0, w, h) == 0;
      case os::kPixelRGBA:
        return libyuv::ARGBToABGR(a.data, a.stride, at(0, x, y), bpr0, w, h) == 0;
      case os::kPixelABGR:
        return libyuv::ARGBToRGBA(a.data, a.stride, at(0, x, y), bpr0, w, h) == 0;
      case os::kPixelARGB:
        return libyuv::ARGBToBGRA(a.data, a.stride, at(0, x, y), bpr0, w, h) == 0;
      case os::kPixel420v:
      case os::kPixel420f:
        if (bt601 && !full)
          return libyuv::ARGBToNV12(a.data, a.stride, at(0, x, y), bpr0, at(1, x / 2, y / 2),
                                    d.plane(1).bytes_per_row, w, h) == 0;
        break;
      case os::kPixely420:
      case os::kPixelf420:
        if (bt601 && !full)
          return libyuv::ARGBToI420(a.data, a.stride, at(0, x, y), bpr0, at(1, x / 2, y / 2), d.plane(1).bytes_per_row,
                                    at(2, x / 2, y / 2), d.plane(2).bytes_per_row, w, h) == 0;
        if (bt601 && full)
          return libyuv::ARGBToJ420(a.data, a.stride, at(0, x, y), bpr0, at(1, x / 2, y / 2), d.plane(1).bytes_per_row,
                                    at(2, x / 2, y / 2), d.plane(2).bytes_per_row, w, h) == 0;
        break;
      default:
        break;
    }
    // Own converter: full-resolution Y, Cb, Cr from the combined matrix, then
    // the target's layout (2x2 averages for 4:2:0).
    const Matrix4 m = CombinedColorMatrix(os::kPixelBGRA, inStandard_, inRange_, os::kPixel420v, outStandard_, outRange_);
    std::vector<uint8_t> Y(static_cast<size_t>(w) * h), U(Y.size()), V(Y.size());
    for (int row = 0; row < h; ++row) {
      const uint8_t* p = a.data + static_cast<size_t>(row) * a.stride;
      for (int col = 0; col < w; ++col) {
        const float b = p[col * 4] / 255.0f, g = p[col * 4 + 1] / 255.0f, r = p[col * 4 + 2] / 255.0f;
        const size_t i = static_cast<size_t>(row) * w + col;
        Y[i] = Clamp255(m[0] * r + m[4] * g + m[8] * b + m[12]);
        U[i] = Clamp255(m[1] * r + m[5] * g + m[9] * b + m[13]);
        V[i] = Clamp255(m[2] * r + m[6] * g + m[10] * b + m[14]);
      }
    }
    auto sub = [&](const std::vector<uint8_t>& c, int cx, int cy) {
      const int x0 = cx * 2, y0 = cy * 2, x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      return static_cast<uint8_t>((c[y0 * w + x0] + c[y0 * w + x1] + c[y1 * w + x0] + c[y1 * w + x1] + 2) / 4);
    };
    auto copyPlane = [&](const std::vector<uint8_t>& c, uint8_t* dstp, int stride) {
      for (int row = 0; row < h; ++row) std::memcpy(dstp + static_cast<size_t>(row) * stride, &c[row * w], w);
    };
    auto halfPlane = [&](const std::vector<uint8_t>& c, uint8_t* dstp, int stride) {
      for (int row = 0; row < (h + 1) / 2; ++row)
        for (int col = 0; col < (w + 1) / 2; ++col) dstp[static_cast<size_t>(row) * stride + col] = sub(c, col, row);
    };
    switch (d.type()) {
      case os::kPixel420v:
      case os::kPixel420f: {
        copyPlane(Y, at(0, x, y), bpr0);
        uint8_t* uv = at(1, x / 2, y / 2);
        for (int row = 0; row < (h + 1) / 2; ++row)
          for (int col = 0; col < (w + 1) / 2; ++col) {
            uv[static_cast<size_t>(row) * d.plane(1).bytes_per_row + col * 2] = sub(U, col, row);
            uv[static_cast<size_t>(row) * d.plane(1).bytes_per_row + col * 2 + 1] = sub(V, col, row);
          }
        return true;
      }
      case os::kPixely420:
      case os::kPixelf420:
        copyPlane(Y, at(0, x, y), bpr0);
        halfPlane(U, at(1, x / 2, y / 2), d.plane(1).bytes_per_row);
        halfPlane(V, at(2, x / 2, y / 2), d.plane(2).bytes_per_row);
        return true;
      case os::kPixel444v:
      case os::kPixel444f: {
        copyPlane(Y, at(0, x, y), bpr0);
        uint8_t* uv = at(1, x, y);
        for (int row = 0; row < h; ++row)
          for (int col = 0; col < w; ++col) {
            uv[static_cast<size_t>(row) * d.plane(1).bytes_per_row + col * 2] = U[row * w + col];
            uv[static_cast<size_t>(row) * d.plane(1).bytes_per_row + col * 2 + 1] = V[row * w + col];
          }
        return true;
      }
      case os::kPixelYU24:
        copyPlane(Y, at(0, x, y), bpr0);
        copyPlane(U, at(1, x, y), d.plane(1).bytes_per_row);
        copyPlane(V, at(2, x, y), d.plane(2).bytes_per_row);
        return true;
      case os::kPixelL008: {
        auto origin = [&](const Region& r) { return at(0, static_cast<int>(r.originX), static_cast<int>(r.originY)); };
        if (static_cast<int>(regions[0].originY) + h > d.height()) return false;
        copyPlane(Y, origin(regions[0]), bpr0);
        const bool yv12 = targetLayout_ == kFormatYV12;
        if (targetLayout_ == kFormatYU24) {
          if (static_cast<int>(regions[2].originY) + h > d.height()) return false;
          copyPlane(U, origin(regions[1]), bpr0);
          copyPlane(V, origin(regions[2]), bpr0);
        } else {
          if (static_cast<int>(regions[1].originY) + (h + 1) / 2 > d.height()) return false;
          halfPlane(yv12 ? V : U, origin(regions[1]), bpr0);
          halfPlane(yv12 ? U : V, origin(regions[2]), bpr0);
        }
        return true;
      }
      default:
        return false;
    }
  }

  std::function<void(const std::string&)> errorCallback_;
  // Intermediate pictures, kept between calls so that steady use allocates nothing.
  Argb rotated_;
  Argb scaled_;
  std::array<float, 4> rect_ = {0, 0, 0, 0};
  int inStandard_ = 0, inRange_ = 0, outStandard_ = 0, outRange_ = 0;
  int rotation_ = 0;
  uint32_t targetLayout_ = kFormatUNKN;
};

}  // namespace

std::shared_ptr<HwScalar> CreateSoftScaler() {
  RegisterYuv444Planar();
  return std::make_shared<HwScalarSoft>();
}

}  // namespace zrtc::zxcapture::hwcapture
