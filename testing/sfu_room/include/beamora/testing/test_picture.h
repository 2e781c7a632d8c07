/*
 * Builds a synthetic I420 picture in memory: the constructor fills the Y plane for picture number
 * n and gives each chroma plane one constant value, and the getters then hand out those buffers,
 * with fixed answers for what a plain memory picture lacks. The object keeps ownership throughout,
 * since Clone yields nothing and Release frees nothing, so it has to outlive its readers.
 */
#pragma once
// Camera pictures of the SFU tests' own making.

#include <cstdint>
#include <vector>

#include "zrtc/video_frame.h"

namespace beamora::testing {

// An I420 camera picture of the test's own: a gradient with a box moving
// by 8 columns a picture.
class Picture final : public zrtc::IVideoFrame {
 public:
  // m_y is declared before m_u and m_v, so its size is ready when each of them takes a quarter of
  // it.
  Picture(int w, int h, int n) : m_w(w), m_h(h), m_y(static_cast<size_t>(w) * h), m_u(m_y.size() / 4, 90),
                                 m_v(m_y.size() / 4, 160) {
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        // The left edge wraps at w - w / 4 so the box stays whole: with w = 320 and n = 31, 248 %
        // 240 puts it at columns 8 to 87. Its 230 stands clear of the gradient, which ends at 199.
        const bool box = c >= (n * 8) % (w - w / 4) && c < (n * 8) % (w - w / 4) + w / 4 && r > h / 3 && r < h / 2;
        m_y[static_cast<size_t>(r) * w + c] = box ? 230 : static_cast<uint8_t>(20 + (r + c + n) % 180);
      }
    }
  }
  int32_t GetBufferType() const override { return zrtc::kBufferTypeMemory; }
  int32_t GetPixelFormat() const override { return 0; }
  int32_t GetWidth() const override { return m_w; }
  int32_t GetHeight() const override { return m_h; }
  int32_t GetPlaneCount() const override { return 3; }
  int32_t GetPlaneLength(int32_t p) const override { return static_cast<int32_t>(Plane(p).size()); }
  int32_t GetPlaneStride(int32_t p) const override { return p == 0 ? m_w : m_w / 2; }
  uint8_t* GetPlaneData(int32_t p) const override { return const_cast<uint8_t*>(Plane(p).data()); }
  int32_t Reserved8() const override { return 0; }
  int32_t Reserved9() const override { return 0; }
  int32_t Reserved10() const override { return 0; }
  void* GetHardwareBuffer() const override { return nullptr; }
  int32_t Reserved12() const override { return 0; }
  void Reserved13() override {}
  void GetColorAspects(zrtc::ColorAspects& out) const override { out = {}; }
  void GetLocalRois(zrtc::LocalRoi** rois, int32_t* count, uint8_t* flag) const override {
    if (rois) *rois = nullptr;
    if (count) *count = 0;
    if (flag) *flag = 0;
  }
  void GetBackgroundMask(zrtc::BackgroundMask& out) const override { out = {}; }
  int32_t GetResiduals(zrtc::ResidualList&) const override { return -1; }
  void GetDeviceInfo(zrtc::FrameDeviceInfo& out) const override { out = {}; }
  IVideoFrame* Clone() override { return nullptr; }
  void Release() override {}
  int32_t Reserved21() const override { return 0; }
  int32_t GetFlags() const override { return 0; }

 private:
  // An index other than 0 and 1 gives the V plane.
  const std::vector<uint8_t>& Plane(int32_t p) const { return p == 0 ? m_y : p == 1 ? m_u : m_v; }
  int m_w, m_h;
  std::vector<uint8_t> m_y, m_u, m_v;
};

}  // namespace beamora::testing
