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

// Byte positions of the packed 4:4:4 YCbCr types. The plane is read and
// written as the four-channel texture format of its type (channels Y, Cb, Cr,
// alpha): 'y408' as BGRA8, so its bytes are Cr, Cb, Y, A; 'v408' as RGBA8,
// bytes Y, Cb, Cr, A.
struct Packed444 {
  int y, cb, cr, a;
};
Packed444 Packed444Of(uint32_t type) { return type == os::kPixely408 ? Packed444{2, 1, 0, 3} : Packed444{0, 1, 2, 3}; }

// Area average: each target pixel the mean of the source pixels whose
// centres lie in its footprint (at least one). libyuv's ARGB box mode is a
// true box only for the factors 2 and 4.
void BoxScale(const Argb& src, Argb& dst) {
  auto span = [](int i, int from, int to) {
    const int first = static_cast<int>(static_cast<int64_t>(i) * from / to);
    const int last = static_cast<int>((static_cast<int64_t>(i) + 1) * from / to);
    return std::pair<int, int>{first, std::max(last, first + 1)};
  };
  for (int oy = 0; oy < dst.height; ++oy) {
    const auto [y0, y1] = span(oy, src.height, dst.height);
    uint8_t* o = dst.mutable_data() + static_cast<size_t>(oy) * dst.stride;
    for (int ox = 0; ox < dst.width; ++ox, o += 4) {
      const auto [x0, x1] = span(ox, src.width, dst.width);
      uint32_t sum[4] = {0, 0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const uint8_t* p = src.data + static_cast<size_t>(y) * src.stride + static_cast<size_t>(x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4)
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
      }
      const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
}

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
  void SetSourceLayout(uint32_t code) override {
    if (code == sourceLayout_) return;
    sourceLayout_ = code;
    ResetPipelines();
  }
  void SetTargetLayout(uint32_t code) override {
    if (code == targetLayout_) return;
    targetLayout_ = code;
    ResetPipelines();
  }
  void SetBoxFilter(bool on) override { boxFilter_ = on; }
  bool EnablePartialUpdate(bool) override { return false; }
  void SetUpdateRect(int, int, int, int) override {}

  bool Process(const os::PixelBuffer& src, os::PixelBuffer& dst) override {
    const Geometry geometry{src.width(), src.height(), src.type(), dst.width(), dst.height(), dst.type()};
    if (!built_ || !(geometry == geometry_)) {
      ResetPipelines();
      geometry_ = geometry;
    }
    if (!InputClassOf(src.type())) {
      Report("Unknown input formrat");
      Report("Build pipeline failed.");
      return false;
    }
    const std::vector<ScalerPass>* passes = PassesOf(dst.type());
    if (!passes) {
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
    if (!built_) {
      // The box-filter setting is taken when the "pipeline" is built, as the
      // GPU scaler compiles it into its passes; the whole picture's region
      // decides, the chroma areas being 2x2 averages of it anyway.
      boxFilterActive_ = boxFilter_ && !regions.empty() &&
                         BoxFilterParams(regions[0], static_cast<uint64_t>(src.width()),
                                         static_cast<uint64_t>(src.height()))
                             .has_value();
      built_ = true;
    }
    if (regions.size() != passes->size()) {
      Report("Pipeline count not match viewports size.");
      return false;
    }
    Argb in;
    if (!ToArgb(src, in)) {
      Report("Create mtltexture from pixelbuffer failed.");
      Report("Create input/output context failed.");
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
    // A rectangle reaching past the target is kept inside it (the GPU clips
    // such a viewport; rows past the buffer would be written out of bounds).
    const int w = std::min(static_cast<int>(rw), dst.width() - x);
    const int h = std::min(static_cast<int>(rh), dst.height() - y);
    if (w <= 0 || h <= 0 || x < 0 || y < 0) {
      Report("Pipeline count not match viewports size.");
      return false;
    }
    Argb& scaled = scaled_;
    if (current->width != w || current->height != h) {
      scaled.Allocate(w, h);
      if (boxFilterActive_) {
        BoxScale(*current, scaled);
      } else {
        libyuv::ARGBScale(current->data, current->stride, current->width, current->height, scaled.mutable_data(),
                          scaled.stride, w, h, libyuv::kFilterBilinear);
      }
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
      default:
        break;
    }
    if (!InputClassOf(s.type())) return false;
    // libyuv's BT.709 and BT.2020 constants are cut to what its vector code
    // holds (blue's chroma factor at 2.0 in video range), up to 15 levels off
    // on saturated blue; those standards, and the packed types libyuv lacks,
    // are decoded from the matrix.
    const bool bt601 = inStandard_ != 1 && inStandard_ != 6;
    out.Allocate(w, h);
    if (bt601) {
      switch (s.type()) {
        case os::kPixel420v:
        case os::kPixel420f:
          return libyuv::NV12ToARGBMatrix(p0.data, p0.bytes_per_row, s.plane(1).data, s.plane(1).bytes_per_row,
                                          out.mutable_data(), out.stride, InputConstants(), w, h) == 0;
        case os::kPixely420:
        case os::kPixelf420:
          return libyuv::I420ToARGBMatrix(p0.data, p0.bytes_per_row, s.plane(1).data, s.plane(1).bytes_per_row,
                                          s.plane(2).data, s.plane(2).bytes_per_row, out.mutable_data(), out.stride,
                                          InputConstants(), w, h) == 0;
        case os::kPixelYU24:
          return libyuv::I444ToARGBMatrix(p0.data, p0.bytes_per_row, s.plane(1).data, s.plane(1).bytes_per_row,
                                          s.plane(2).data, s.plane(2).bytes_per_row, out.mutable_data(), out.stride,
                                          InputConstants(), w, h) == 0;
        default:
          break;
      }
    }
    DecodeByMatrix(s, out);
    return true;
  }

  // Y, Cb, Cr of every pixel through the type's matrix of the input data space.
  void DecodeByMatrix(const os::PixelBuffer& s, Argb& out) const {
    const Matrix4 m = ColorMatrixOf(s.type(), inStandard_, inRange_);
    const Packed444 order = Packed444Of(s.type());
    auto row = [&](int plane, int y) { return s.plane(plane).data + static_cast<size_t>(y) * s.plane(plane).bytes_per_row; };
    for (int y = 0; y < s.height(); ++y) {
      uint8_t* o = out.mutable_data() + static_cast<size_t>(y) * out.stride;
      for (int x = 0; x < s.width(); ++x, o += 4) {
        int yv = 0, cb = 0, cr = 0, alpha = 255;
        switch (s.type()) {
          case os::kPixel420v:
          case os::kPixel420f:
            yv = row(0, y)[x];
            cb = row(1, y / 2)[x / 2 * 2];
            cr = row(1, y / 2)[x / 2 * 2 + 1];
            break;
          case os::kPixel444v:
          case os::kPixel444f:
            yv = row(0, y)[x];
            cb = row(1, y)[x * 2];
            cr = row(1, y)[x * 2 + 1];
            break;
          case os::kPixely420:
          case os::kPixelf420:
            yv = row(0, y)[x];
            cb = row(1, y / 2)[x / 2];
            cr = row(2, y / 2)[x / 2];
            break;
          case os::kPixelYU24:
            yv = row(0, y)[x];
            cb = row(1, y)[x];
            cr = row(2, y)[x];
            break;
          default: {  // y408, v408
            const uint8_t* p = row(0, y) + x * 4;
            yv = p[order.y];
            cb = p[order.cb];
            cr = p[order.cr];
            alpha = p[order.a];
            break;
          }
        }
        const float fy = yv / 255.0f, fb = cb / 255.0f, fr = cr / 255.0f;
        o[2] = Clamp255(m[0] * fy + m[4] * fb + m[8] * fr + m[12]);
        o[1] = Clamp255(m[1] * fy + m[5] * fb + m[9] * fr + m[13]);
        o[0] = Clamp255(m[2] * fy + m[6] * fb + m[10] * fr + m[14]);
        o[3] = static_cast<uint8_t>(alpha);
      }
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
      case os::kPixely408:
      case os::kPixelv408: {
        const Packed444 order = Packed444Of(d.type());
        for (int row = 0; row < h; ++row) {
          uint8_t* o = at(0, x, y + row);
          for (int col = 0; col < w; ++col, o += 4) {
            const size_t i = static_cast<size_t>(row) * w + col;
            o[order.y] = Y[i];
            o[order.cb] = U[i];
            o[order.cr] = V[i];
            o[order.a] = 255;
          }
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

  struct Geometry {
    int srcWidth, srcHeight;
    uint32_t srcType;
    int dstWidth, dstHeight;
    uint32_t dstType;
    bool operator==(const Geometry&) const = default;
  };

  // What stands for the GPU scaler's pipelines here: the settings taken when
  // they are built (now only the box filter), dropped by a change of either
  // buffer's size or type or of a layout.
  void ResetPipelines() { built_ = false; }

  std::function<void(const std::string&)> errorCallback_;
  // Intermediate pictures, kept between calls so that steady use allocates nothing.
  Argb rotated_;
  Argb scaled_;
  Geometry geometry_{};
  bool built_ = false;
  bool boxFilter_ = false;
  bool boxFilterActive_ = false;
  uint32_t sourceLayout_ = 0;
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
