#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "zxcapture/hwcapture/hw_types.h"

namespace zrtc::zxcapture::hwcapture {

struct ReportedArea {
  int32_t x, y;
  uint32_t width, height;
  bool operator==(const ReportedArea&) const = default;
};

// Records the cursor and area reports a capture companion makes; both must
// come with a null session.
class RecordingCallback final : public CaptureCallback {
 public:
  void OnFrameAvailable(CaptureSession*) override {}
  void OnCursorChanged(CaptureSession* session, bool positionChanged, bool imageChanged) override {
    EXPECT_EQ(session, nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    reports.emplace_back(positionChanged, imageChanged);
  }
  void OnCaptureStatusChanged(CaptureSession*, CaptureStatus) override {}
  void OnCaptureAreaChanged(CaptureSession* session, int32_t x, int32_t y, uint32_t w, uint32_t h) override {
    EXPECT_EQ(session, nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    areas.push_back({x, y, w, h});
  }

  std::vector<std::pair<bool, bool>> reports;  // (position changed, image changed)
  std::vector<ReportedArea> areas;

 private:
  std::mutex m_mutex;
};

}  // namespace zrtc::zxcapture::hwcapture
