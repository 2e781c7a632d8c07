/*
 * Supplies the lookup tables and arithmetic for scaling and converting between pixel-buffer types
 * on Metal. The tables map a pixel type to its input class, its passes and the texture format of
 * each plane. The matrix functions build one colour transform that goes from source to RGB to
 * target, while ComputeRegions and BoxFilterParams work out where each plane is drawn and how
 * strongly a large reduction is filtered. Results depend on the arguments alone.
 */
#include "zxcapture/hwcapture/scaler_tables.h"

#include <cmath>
#include <map>

#include "beamora/os/pixel_buffer.h"
#include "zxcapture/hwcapture/hw_types.h"

namespace zrtc::zxcapture::hwcapture {

namespace os = beamora::os;

// Groups types by how samples are stored: 4 for three planes, 1 for two planes, 0 for one packed
// plane. kPixelL008 has no class even though PassesOf lists passes for it.
std::optional<int> InputClassOf(uint32_t f) {
  switch (f) {
    case os::kPixelYU24:
    case os::kPixely420:
    case os::kPixelf420:
      return 4;
    case os::kPixel420v:
    case os::kPixel420f:
    case os::kPixel444v:
    case os::kPixel444f:
      return 1;
    case os::kPixely408:
    case os::kPixelv408:
    case os::kPixelABGR:
    case os::kPixelARGB:
    case os::kPixelBGRA:
    case os::kPixelRGBA:
      return 0;
    default:
      return std::nullopt;
  }
}

// Pass counts line up with ComputeRegions: two for 4:2:0, whose chroma is smaller than its luma,
// and one where all planes share a size. kPixelL008 has three passes, but gets three regions only
// for the YU12, YV12 and YU24 layouts.
const std::vector<ScalerPass>* PassesOf(uint32_t f) {
  static const auto* table = new std::map<uint32_t, std::vector<ScalerPass>>{
      {os::kPixelL008, {{5, {0}}, {6, {0}}, {7, {0}}}},
      {os::kPixelYU24, {{9, {0, 1, 2}}}},
      {os::kPixely420, {{5, {0}}, {8, {1, 2}}}},
      {os::kPixelf420, {{5, {0}}, {8, {1, 2}}}},
      {os::kPixel420v, {{2, {0}}, {3, {1}}}},
      {os::kPixel420f, {{2, {0}}, {3, {1}}}},
      {os::kPixel444v, {{10, {0, 1}}}},
      {os::kPixel444f, {{10, {0, 1}}}},
      {os::kPixely408, {{0, {0}}}},
      {os::kPixelv408, {{0, {0}}}},
      {os::kPixelABGR, {{0, {0}}}},
      {os::kPixelARGB, {{0, {0}}}},
      {os::kPixelBGRA, {{0, {0}}}},
      {os::kPixelRGBA, {{0, {0}}}},
  };
  auto it = table->find(f);
  return it == table->end() ? nullptr : &it->second;
}

int MetalPlaneFormat(uint32_t f, int plane) {
  constexpr int kR8 = 10, kRG8 = 30, kRGBA8 = 70, kBGRA8 = 80;
  std::vector<int> planes;
  switch (f) {
    case os::kPixelL008:
      planes = {kR8};
      break;
    case os::kPixelYU24:
    case os::kPixely420:
    case os::kPixelf420:
      planes = {kR8, kR8, kR8};
      break;
    case os::kPixel420v:
    case os::kPixel420f:
    case os::kPixel444v:
    case os::kPixel444f:
      planes = {kR8, kRG8};
      break;
    case os::kPixely408:
    case os::kPixelARGB:
    case os::kPixelBGRA:
      planes = {kBGRA8};
      break;
    case os::kPixelv408:
    case os::kPixelABGR:
    case os::kPixelRGBA:
      planes = {kRGBA8};
      break;
    default:
      break;
  }
  // An unknown type leaves the list empty and so gives 0, Metal's invalid format, as does a plane
  // out of range: 420v gives 30 for plane 1 and 0 for plane 2.
  return plane >= 0 && plane < static_cast<int>(planes.size()) ? planes[plane] : 0;
}

bool IsYCbCrFormat(uint32_t f) {
  switch (f) {
    case os::kPixelL008:
    case os::kPixelYU24:
    case os::kPixely420:
    case os::kPixelf420:
    case os::kPixel420v:
    case os::kPixel420f:
    case os::kPixel444v:
    case os::kPixel444f:
    case os::kPixely408:
    case os::kPixelv408:
      return true;
    default:
      return false;
  }
}

Matrix4 Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The product applies b first, then a, to a column vector.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
      r[c * 4 + row] = s;
    }
  return r;
}

Matrix4 Inverse(const Matrix4& m) {
  // Gauss-Jordan on the row-major view, in double.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m[c * 4 + r];
      a[r][c + 4] = r == c ? 1 : 0;
    }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (std::fabs(a[pivot][col]) < 1e-12) return Identity();
    for (int c = 0; c < 8; ++c) std::swap(a[col][c], a[pivot][c]);
    // Copied first because the loop turns a[col][col] into 1 partway, and later columns would then
    // be divided by 1; f below is saved for the same reason.
    const double p = a[col][col];
    for (int c = 0; c < 8; ++c) a[col][c] /= p;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = a[r][col];
      for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
    }
  }
  Matrix4 out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = static_cast<float>(a[r][c + 4]);
  return out;
}

Matrix4 ColorMatrixOf(uint32_t f, int standard, int range) {
  if (!IsYCbCrFormat(f)) return Identity();
  float a = 1.402f, b = 0.34414f, c = 0.71414f, d = 1.772f;
  if (standard == 1) {
    a = 1.5748f, b = 0.18732f, c = 0.46812f, d = 1.8556f;
  } else if (standard == 6) {
    a = 1.4746f, b = 0.16455f, c = 0.57135f, d = 1.8814f;
  }
  // Offsets are already scaled, so co is not multiplied by cs again in the last column. In limited
  // range ys is 255/219 and yo is -16/219, so luma code 16 maps to 0 and 235 to 1; chroma code 128
  // cancels to 0.
  float ys = 1, yo = 0, cs = 1, co = -0.5019608f;
  if (range != 1) {
    ys = 1.1643835f, yo = -0.073059365f, cs = 1.1383928f, co = -0.5714286f;
  }
  return {ys, ys, ys, 0, 0, -b * cs, d * cs, 0, a * cs, -c * cs, 0, 0, yo + a * co, yo - (b + c) * co, yo + d * co, 1};
}

Matrix4 CombinedColorMatrix(uint32_t sf, int ss, int sr, uint32_t tf, int ts, int tr) {
  // Right to left: source to RGB, then RGB to target. An RGB side contributes the identity.
  return Multiply(Inverse(ColorMatrixOf(tf, ts, tr)), ColorMatrixOf(sf, ss, sr));
}

// Rotates, then negates y when same is false: at 90 degrees (1, 0) goes to about (0, 1), or (0,
// -1) when flipped.
Matrix4 OrientationTransform(int degrees, bool same) {
  const float f = same ? 1.0f : -1.0f;
  const float theta = static_cast<float>(degrees) * 3.1415927f / 180.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  return {c, f * s, 0, 0, -s, f * c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

std::vector<Region> ComputeRegions(float x, float y, float w, float h, uint64_t W, uint64_t H, uint32_t format,
                                   uint32_t layout) {
  auto R = [](double ox, double oy, double rw, double rh) { return Region{ox, oy, rw, rh, 0, 1}; };
  switch (format) {
    case os::kPixel420f:
    case os::kPixel420v:
    case os::kPixelf420:
    case os::kPixely420:
      return {R(x, y, w, h), R(x / 2, y / 2, w / 2, h / 2)};
    case os::kPixelL008:
      if (layout == kFormatYU12 || layout == kFormatYV12) {
        // Luma fills the top two thirds and the chroma planes sit side by side below it. A
        // 1920x1620 target has chroma starting at row 1080, the second plane at column 960.
        const double hy = static_cast<double>((2 * H) / 3);
        return {R(x, y, w, h), R(x / 2, hy + y / 2, w / 2, h / 2),
                R((static_cast<double>(W) + x) / 2, hy + y / 2, w / 2, h / 2)};
      }
      if (layout == kFormatYU24) {
        const double hp = static_cast<double>(H / 3);
        return {R(x, y, w, h), R(x, hp + y, w, h), R(x, 2 * hp + y, w, h)};
      }
      return {R(x, y, w, h)};
    default:
      return {R(x, y, w, h)};
  }
}

std::optional<BoxFilterParamBlock> BoxFilterParams(const Region& region, uint64_t sw, uint64_t sh) {
  const float rx = static_cast<float>(region.width) / static_cast<float>(sw);
  const float ry = static_cast<float>(region.height) / static_cast<float>(sh);
  if (!(rx < 0.5f || ry < 0.5f)) return std::nullopt;
  // Picks the fewest taps that keep the scale at 1 or more. Shrinking 1920 to 600 gives rx 0.3125,
  // so 0.5 / rx = 1.6 rounds up to 2 taps and scaleX is 2 * 2 * 0.3125 = 1.25. Region sides must
  // be above zero, as the ratio is a divisor.
  const uint32_t kx = static_cast<uint32_t>(std::ceil(0.5f / rx));
  const uint32_t ky = static_cast<uint32_t>(std::ceil(0.5f / ry));
  return BoxFilterParamBlock{static_cast<float>(kx) * 2 * rx, static_cast<float>(ky) * 2 * ry, kx, ky};
}

}  // namespace zrtc::zxcapture::hwcapture
