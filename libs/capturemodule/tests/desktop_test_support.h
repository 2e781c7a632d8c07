#pragma once

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "zxcapture/desktop/desktop_types.h"

namespace zrtc::zxcapture::testing {

inline WindowDescription Win(uint32_t number, int32_t pid, const std::string& owner, const std::string& name,
                             int32_t layer, double x, double y, double w, double h, bool onScreen = true) {
  WindowDescription d;
  d.number = number;
  d.ownerPid = pid;
  d.ownerName = owner;
  d.name = name;
  d.layer = layer;
  d.hasBounds = true;
  d.x = x;
  d.y = y;
  d.width = w;
  d.height = h;
  d.onScreen = onScreen;
  return d;
}

inline DisplayRecord Display(uint32_t id, int32_t l, int32_t t, int32_t r, int32_t b, int32_t maxWidth = 0,
                             bool builtin = false) {
  DisplayRecord d;
  d.id = id;
  d.bounds = {l, t, r, b};
  d.pixelBounds = d.bounds;
  d.maxWidth = maxWidth ? maxWidth : r - l;
  d.maxHeight = b - t;
  d.builtin = builtin;
  return d;
}

inline DesktopConfig Config(std::vector<DisplayRecord> displays) {
  DesktopConfig c;
  c.displays = std::move(displays);
  if (!c.displays.empty()) {
    c.bounds = c.displays.front().bounds;
    for (const auto& d : c.displays)
      c.bounds = {std::min(c.bounds.left, d.bounds.left), std::min(c.bounds.top, d.bounds.top),
                  std::max(c.bounds.right, d.bounds.right), std::max(c.bounds.bottom, d.bounds.bottom)};
  }
  c.pixelBounds = c.bounds;
  return c;
}

// What a fake desktop shows; shared between a test and the providers it hands out.
struct FakeDesktop {
  std::vector<WindowDescription> windows;  // front to back
  DesktopConfig config;
  std::set<uint32_t> builtin;
  bool failQueries = false;
  bool failImage = false;
  // Observed.
  int imageCount = 0;
  std::vector<uint64_t> lastImageWindows;
  DesktopRectLTRB lastImageRect;
  int32_t lastImageOptions = 0;
};

class FakeWindowProvider final : public WindowProvider {
 public:
  explicit FakeWindowProvider(std::shared_ptr<FakeDesktop> desktop) : d_(std::move(desktop)) {}

  std::optional<std::vector<WindowDescription>> CopyWindowInfo(uint32_t option, uint64_t relativeTo) override {
    if (d_->failQueries) return std::nullopt;
    std::vector<WindowDescription> out;
    if ((option & kWindowListAboveWindow) == 0) {
      for (const auto& w : d_->windows)
        if (w.onScreen) out.push_back(w);
      return out;
    }
    bool found = false;
    for (const auto& w : d_->windows) {
      if (!w.onScreen) continue;
      out.push_back(w);
      if (w.number == relativeTo) {
        found = true;
        break;
      }
    }
    if (!found) return CopyWindowInfo(kWindowListOnScreenOnly, 0);
    return out;
  }

  std::optional<WindowDescription> DescribeWindow(uint64_t number) override {
    for (const auto& w : d_->windows)
      if (w.number == number) return w;
    return std::nullopt;
  }

  bool IsBuiltinDisplay(uint32_t id) override { return d_->builtin.count(id) > 0; }
  DesktopConfig GetDesktopConfiguration() override { return d_->config; }

  std::unique_ptr<webrtc::DesktopFrame> CreateImage(const std::vector<uint64_t>& windows,
                                                    const DesktopRectLTRB& rect, int32_t options,
                                                    std::unique_ptr<webrtc::DesktopFrame>) override {
    d_->imageCount++;
    d_->lastImageWindows = windows;
    d_->lastImageRect = rect;
    d_->lastImageOptions = options;
    if (d_->failImage || rect.IsEmpty()) return nullptr;
    return std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(rect.Width(), rect.Height()));
  }

 private:
  std::shared_ptr<FakeDesktop> d_;
};

}  // namespace zrtc::zxcapture::testing
