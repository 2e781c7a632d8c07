/*
 * Declares the tables and matrix helpers that describe a scaling job: which passes run over which
 * planes, where each one draws, and which colour and orientation transforms apply. Lookups signal
 * an unsupported pixel type through an empty optional, null or 0, so callers check before use.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zrtc::zxcapture::hwcapture {

// 4x4 float, column-major: m[column * 4 + row].
using Matrix4 = std::array<float, 16>;

// Holds the same six doubles in the same order as Metal's MTLViewport. Equality is exact, with no
// tolerance for rounding.
struct Region {
  double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
  bool operator==(const Region& o) const {
    return originX == o.originX && originY == o.originY && width == o.width && height == o.height &&
           znear == o.znear && zfar == o.zfar;
  }
};

struct ScalerPass {
  int pass;
  std::vector<int> planes;
};

// ComputeRegions and BoxFilterParams fill Region and this struct by position, so reordering
// members would silently swap values.
struct BoxFilterParamBlock {
  float scaleX, scaleY;
  uint32_t tapsX, tapsY;
};

std::optional<int> InputClassOf(uint32_t pixelFormat);
const std::vector<ScalerPass>* PassesOf(uint32_t pixelFormat);
// 10 R8, 30 RG8, 70 RGBA8, 80 BGRA8; 0 when unknown.
int MetalPlaneFormat(uint32_t pixelFormat, int plane);
bool IsYCbCrFormat(uint32_t pixelFormat);
Matrix4 Identity();
Matrix4 Multiply(const Matrix4& a, const Matrix4& b);
// The general inverse; the identity for a singular matrix.
Matrix4 Inverse(const Matrix4& m);
Matrix4 ColorMatrixOf(uint32_t pixelFormat, int standard, int range);
Matrix4 CombinedColorMatrix(uint32_t sourceFormat, int sourceStandard, int sourceRange, uint32_t targetFormat,
                            int targetStandard, int targetRange);
Matrix4 OrientationTransform(int degrees, bool sameOrientation);
std::vector<Region> ComputeRegions(float x, float y, float w, float h, uint64_t targetWidth, uint64_t targetHeight,
                                   uint32_t targetFormat, uint32_t targetLayout);
std::optional<BoxFilterParamBlock> BoxFilterParams(const Region& region, uint64_t sourceWidth, uint64_t sourceHeight);

}  // namespace zrtc::zxcapture::hwcapture
