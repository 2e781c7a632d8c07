/*
 * Implements the engine's frame interface on top of a description that a test fills in. Getters
 * read that description, Clone adds another heap object over the same data, and Release destroys
 * the object it is called on. Code under test can thus take and give back frames while the test
 * compares the counts: when an original and its clones are all gone, releases is clones + 1.
 */
#pragma once

// An RTC engine frame for the tests: answers what it was given and counts its
// clones and releases (clones share the counts and the description).

#include <functional>
#include <memory>
#include <vector>

#include "zrtc/video_frame.h"

namespace marlvideo_test {

// Frames hold this by reference, so it has to outlive each of them.
struct EngineFrameCounts {
  int clones = 0;
  int releases = 0;
  std::function<void()> onRelease;
};

struct EngineFrameDescription {
  int32_t bufferType = zrtc::kBufferTypeMemory;
  int32_t format = 0;
  int32_t width = 2;
  int32_t height = 2;
  struct Plane {
    // Not owned: the test keeps the bytes alive for as long as a frame may be read.
    uint8_t* data;
    int32_t length;
    int32_t stride;
  };
  std::vector<Plane> planes;
  void* hardwareBuffer = nullptr;
  zrtc::ColorAspects colorAspects;
  std::vector<zrtc::LocalRoi> rois;
  zrtc::BackgroundMask mask;
  int32_t residualResult = -1;
  zrtc::ResidualList residuals;
  zrtc::FrameDeviceInfo device;
  int32_t flags = 0;
};

class FakeEngineFrame final : public zrtc::IVideoFrame {
 public:
  // Create frames with new, because Release ends in delete this.
  explicit FakeEngineFrame(EngineFrameCounts& counts,
                           std::shared_ptr<EngineFrameDescription> description = std::make_shared<EngineFrameDescription>())
      : m_counts(counts), m_d(std::move(description)) {}
  int32_t GetBufferType() const override { return m_d->bufferType; }
  int32_t GetPixelFormat() const override { return m_d->format; }
  int32_t GetWidth() const override { return m_d->width; }
  int32_t GetHeight() const override { return m_d->height; }
  int32_t GetPlaneCount() const override { return static_cast<int32_t>(m_d->planes.size()); }
  // A plane index out of range gives length 0, stride 0 and a null pointer instead of reading past
  // the vector.
  int32_t GetPlaneLength(int32_t p) const override { return Has(p) ? m_d->planes[p].length : 0; }
  int32_t GetPlaneStride(int32_t p) const override { return Has(p) ? m_d->planes[p].stride : 0; }
  uint8_t* GetPlaneData(int32_t p) const override { return Has(p) ? m_d->planes[p].data : nullptr; }
  int32_t Reserved8() const override { return 0; }
  int32_t Reserved9() const override { return 0; }
  int32_t Reserved10() const override { return 0; }
  void* GetHardwareBuffer() const override { return m_d->hardwareBuffer; }
  int32_t Reserved12() const override { return 0; }
  void Reserved13() override {}
  void GetColorAspects(zrtc::ColorAspects& out) const override { out = m_d->colorAspects; }
  // Hands out a pointer into the shared description, so it is valid only while the rois vector
  // stays unchanged.
  void GetLocalRois(zrtc::LocalRoi** rois, int32_t* count, uint8_t* flag) const override {
    *rois = m_d->rois.empty() ? nullptr : m_d->rois.data();
    *count = static_cast<int32_t>(m_d->rois.size());
    *flag = 0;
  }
  void GetBackgroundMask(zrtc::BackgroundMask& out) const override { out = m_d->mask; }
  // The list is written whatever the result is, so a test can pair a failure code with any
  // contents.
  int32_t GetResiduals(zrtc::ResidualList& out) const override {
    out = m_d->residuals;
    return m_d->residualResult;
  }
  void GetDeviceInfo(zrtc::FrameDeviceInfo& out) const override { out = m_d->device; }
  // The clone needs its own Release. Since the description is shared, a later change to it shows
  // in the original and in the clones.
  IVideoFrame* Clone() override {
    ++m_counts.clones;
    return new FakeEngineFrame(m_counts, m_d);
  }
  void Release() override {
    ++m_counts.releases;
    // Runs after the count has gone up and before the object is deleted, so the callback sees the
    // new count.
    if (m_counts.onRelease) m_counts.onRelease();
    delete this;
  }
  int32_t Reserved21() const override { return -1; }
  int32_t GetFlags() const override { return m_d->flags; }

 private:
  bool Has(int32_t p) const { return p >= 0 && p < static_cast<int32_t>(m_d->planes.size()); }
  EngineFrameCounts& m_counts;
  std::shared_ptr<EngineFrameDescription> m_d;
};

}  // namespace marlvideo_test
