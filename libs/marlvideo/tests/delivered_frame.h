/*
 * Feeds tests a delivery frame whose format, size, plane count and planes are whatever the
 * constructor was given. The planes are moved in, so pointers handed out stay good only while the
 * frame lives. The plane getters share one presence check, and the remaining overrides give fixed
 * answers.
 */
#pragma once

// A capture-module delivery frame over planes the caller owns; plane i
// answers planes[i] (size = bytes - offset).

#include <cstdint>
#include <utility>
#include <vector>

#include "zxcapture/video_capture_interface.h"

namespace marlvideo_test {

class DeliveredFrame final : public zrtc::zxcapture::VideoDeliveryFrame {
 public:
  struct Plane {
    std::vector<uint8_t> bytes;
    int32_t stride = 0;
    int32_t offset = 0;
  };
  // The count is kept apart from the planes, so a frame can announce three planes and hold one;
  // the other two then answer zero or null.
  DeliveredFrame(int32_t format, int32_t width, int32_t height, int32_t count, std::vector<Plane> planes)
      : m_format(format), m_width(width), m_height(height), m_count(count), m_planes(std::move(planes)) {}
  int32_t GetMemoryType() const override { return 1000; }
  zrtc::zxcapture::VideoRawDataType GetFormat() const override {
    return static_cast<zrtc::zxcapture::VideoRawDataType>(m_format);
  }
  int32_t GetWidth() const override { return m_width; }
  int32_t GetHeight() const override { return m_height; }
  int32_t GetPlaneCount() const override { return m_count; }
  int32_t GetPlaneSize(int32_t p) const override {
    return Has(p) ? static_cast<int32_t>(m_planes[p].bytes.size()) - m_planes[p].offset : 0;
  }
  int32_t GetPlaneStride(int32_t p) const override { return Has(p) ? m_planes[p].stride : 0; }
  // Points at the start of the bytes, before the offset. With 100 bytes and offset 20 the reader
  // adds 20 itself and finds the 80 bytes GetPlaneSize reports.
  const uint8_t* GetPlaneData(int32_t p) const override { return Has(p) ? m_planes[p].bytes.data() : nullptr; }
  int32_t GetPlaneOffset(int32_t p) const override { return Has(p) ? m_planes[p].offset : 0; }
  void* GetNativeHandle() const override { return nullptr; }
  VideoDeliveryFrame* Clone() const override { return nullptr; }
  void Release() override {}
  zrtc::zxcapture::DirtyRegion GetDirtyRegion() const override { return {}; }
  const zrtc::zxcapture::DirtyRegion* GetDirtyRegionData() const override { return nullptr; }
  void GetNativeExtra(uint64_t& a, uint64_t& b) const override { a = b = 0; }

 private:
  // A plane without bytes counts as absent, even if its stride and offset are set.
  bool Has(int32_t p) const { return p >= 0 && p < static_cast<int32_t>(m_planes.size()) && !m_planes[p].bytes.empty(); }
  int32_t m_format, m_width, m_height, m_count;
  std::vector<Plane> m_planes;
};

}  // namespace marlvideo_test
