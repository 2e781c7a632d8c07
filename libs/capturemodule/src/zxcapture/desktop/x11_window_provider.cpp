#include <algorithm>
#include <deque>
#include <mutex>

#include "beamora/os/x11_desktop.h"
#include "rtckit/rtc_base/logging.h"
#include "zxcapture/desktop/desktop_types.h"

namespace zrtc::zxcapture {

namespace {

using beamora::os::X11Desktop;

// Pixel memory of captured frames, reused by size: a frame handed to the
// consumers returns its memory here when the last holder drops it, so steady
// capture neither allocates nor clears 8 MB per frame. Any thread.
class FrameMemoryPool {
 public:
  static FrameMemoryPool& Instance() {
    static FrameMemoryPool* pool = new FrameMemoryPool;  // outlives every frame
    return *pool;
  }
  uint8_t* Take(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->first == bytes) {
          uint8_t* p = it->second.release();
          free_.erase(it);
          return p;
        }
      }
    }
    return new uint8_t[bytes];
  }
  void Give(uint8_t* p, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() >= kMaxFree) free_.erase(free_.begin());
    free_.emplace_back(bytes, std::unique_ptr<uint8_t[]>(p));
  }

 private:
  static constexpr size_t kMaxFree = 8;
  std::mutex mutex_;
  std::deque<std::pair<size_t, std::unique_ptr<uint8_t[]>>> free_;
};

// A captured frame: every pixel is written by the grab, so the memory is not cleared.
class X11DesktopFrame final : public webrtc::DesktopFrame {
 public:
  explicit X11DesktopFrame(webrtc::DesktopSize size)
      : webrtc::DesktopFrame(size, size.width() * 4,
                             FrameMemoryPool::Instance().Take(static_cast<size_t>(size.width()) * 4 * size.height())) {}
  ~X11DesktopFrame() override {
    FrameMemoryPool::Instance().Give(data(), static_cast<size_t>(stride()) * size().height());
  }
};
using beamora::os::X11Status;

WindowDescription ToDescription(const beamora::os::X11Window& w) {
  WindowDescription d;
  d.number = w.id;
  d.ownerPid = static_cast<int32_t>(w.pid);
  d.ownerName = w.owner_name;
  d.name = w.name;
  d.layer = w.layer;
  d.hasBounds = true;
  d.x = w.x;
  d.y = w.y;
  d.width = w.width;
  d.height = w.height;
  d.onScreen = w.viewable;
  return d;
}

// Points are pixels on X: scale 1, pixel bounds equal bounds.
class X11WindowProvider final : public WindowProvider {
 public:
  std::optional<std::vector<WindowDescription>> CopyWindowInfo(uint32_t option, uint64_t relativeTo) override {
    std::vector<beamora::os::X11Window> windows;
    const bool relative = (option & kWindowListAboveWindow) != 0;
    const X11Status status = X11Desktop::Windows(&windows, relative ? static_cast<uint32_t>(relativeTo) : 0,
                                                 (option & kWindowListExcludeDesktopElements) != 0);
    if (status != X11Status::kOk) return std::nullopt;
    std::vector<WindowDescription> out;
    out.reserve(windows.size());
    for (const auto& w : windows) out.push_back(ToDescription(w));
    return out;
  }

  std::optional<WindowDescription> DescribeWindow(uint64_t number) override {
    if (number == 0 || number > UINT32_MAX) return std::nullopt;
    std::optional<beamora::os::X11Window> w = X11Desktop::Describe(static_cast<uint32_t>(number));
    if (!w) return std::nullopt;
    return ToDescription(*w);
  }

  bool IsBuiltinDisplay(uint32_t displayId) override {
    std::vector<beamora::os::X11Monitor> monitors;
    if (X11Desktop::Monitors(&monitors) != X11Status::kOk) return false;
    for (const auto& m : monitors)
      if (m.id == displayId) return m.builtin;
    return false;
  }

  DesktopConfig GetDesktopConfiguration() override {
    DesktopConfig config;
    std::vector<beamora::os::X11Monitor> monitors;
    if (X11Desktop::Monitors(&monitors) != X11Status::kOk) return config;
    bool first = true;
    for (const auto& m : monitors) {
      DisplayRecord d;
      d.id = m.id;
      d.bounds = {m.x, m.y, m.x + m.width, m.y + m.height};
      d.pixelBounds = d.bounds;
      d.maxWidth = m.max_width;
      d.maxHeight = m.max_height;
      d.scale = 1.0f;
      d.builtin = m.builtin;
      config.displays.push_back(d);
      if (first) {
        config.bounds = d.bounds;
        first = false;
      } else {
        config.bounds = {std::min(config.bounds.left, d.bounds.left), std::min(config.bounds.top, d.bounds.top),
                         std::max(config.bounds.right, d.bounds.right),
                         std::max(config.bounds.bottom, d.bounds.bottom)};
      }
    }
    config.pixelBounds = config.bounds;
    return config;
  }

  std::unique_ptr<webrtc::DesktopFrame> CreateImage(const std::vector<uint64_t>& windows,
                                                    const DesktopRectLTRB& rect, int32_t /*options*/,
                                                    std::unique_ptr<webrtc::DesktopFrame> reuse) override {
    if (rect.IsEmpty()) return nullptr;
    const webrtc::DesktopSize size(rect.Width(), rect.Height());
    std::unique_ptr<webrtc::DesktopFrame> frame;
    if (reuse && reuse->size().equals(size) && reuse->stride() == size.width() * 4) {
      frame = std::move(reuse);
    } else {
      frame = std::make_unique<X11DesktopFrame>(size);
    }
    std::vector<uint32_t> ids;
    ids.reserve(windows.size());
    for (uint64_t w : windows) ids.push_back(static_cast<uint32_t>(w));
    X11Desktop::ComposeResult r =
        X11Desktop::Compose(ids, rect.left, rect.top, rect.Width(), rect.Height(), frame->data(), frame->stride());
    if (r == X11Desktop::ComposeResult::kNotSupported) {
      // Without Composite only the whole screen can be read.
      if (!filteringUnavailableLogged_) {
        RTC_LOG(LS_WARNING) << "X11 Window Provider, Window Filtering Not Available, Capturing The Whole Screen";
        filteringUnavailableLogged_ = true;
      }
      r = X11Desktop::GrabScreen(rect.left, rect.top, rect.Width(), rect.Height(), frame->data(), frame->stride());
    }
    if (r != X11Desktop::ComposeResult::kOk) return nullptr;
    frame->set_top_left(webrtc::DesktopVector(0, 0));
    frame->set_may_contain_cursor(false);
    frame->mutable_updated_region()->SetRect(webrtc::DesktopRect::MakeSize(size));
    return frame;
  }

 private:
  bool filteringUnavailableLogged_ = false;
};

}  // namespace

std::unique_ptr<WindowProvider> CreateX11WindowProvider() { return std::make_unique<X11WindowProvider>(); }

}  // namespace zrtc::zxcapture
