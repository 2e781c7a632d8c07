#include <algorithm>
#include <deque>
#include <mutex>

#include "beamora/os/x11_desktop.h"
#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/time_utils.h"
#include "zxcapture/desktop/desktop_types.h"

namespace zrtc::zxcapture {

namespace {

using beamora::os::X11Desktop;

// Pixel memory of captured frames, reused by size: a frame handed to the
// consumers returns its block here when the last holder drops it, so steady
// capture neither allocates nor clears 8 MB per frame. Blocks are shared
// memory the X server grabs into directly where it can. A block remembers
// what it shows, so that the next grab into it reads only what changed since.
// Any thread.
struct PixelBlock {
  std::unique_ptr<beamora::os::X11SharedPixels> shared;
  std::unique_ptr<uint8_t[]> heap;
  uint8_t* data = nullptr;
  size_t bytes = 0;
  // The content: the screen over `rect` as of capture `serial` of provider
  // `owner`; serial 0 when it is not a plain screen picture.
  uint64_t owner = 0;
  uint64_t serial = 0;
  DesktopRectLTRB rect;
};

class FrameMemoryPool {
 public:
  static FrameMemoryPool& Instance() {
    static FrameMemoryPool* pool = new FrameMemoryPool;  // outlives every frame
    return *pool;
  }
  // A free block of `bytes`, the newest content of `owner` first.
  std::shared_ptr<PixelBlock> Take(size_t bytes, uint64_t owner) {
    std::unique_ptr<PixelBlock> block;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto best = free_.end();
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if ((*it)->bytes != bytes) continue;
        if (best == free_.end() || Rank(**it, owner) > Rank(**best, owner)) best = it;
      }
      if (best != free_.end()) {
        block = std::move(*best);
        free_.erase(best);
      }
    }
    if (!block) {
      block = std::make_unique<PixelBlock>();
      block->bytes = bytes;
      block->shared = beamora::os::X11SharedPixels::Create(bytes);
      if (block->shared) {
        block->data = block->shared->data();
      } else {
        block->heap.reset(new uint8_t[bytes]);
        block->data = block->heap.get();
      }
    }
    return std::shared_ptr<PixelBlock>(block.release(), [](PixelBlock* b) { Instance().Give(b); });
  }

 private:
  static uint64_t Rank(const PixelBlock& b, uint64_t owner) { return b.owner == owner ? b.serial + 1 : 0; }
  void Give(PixelBlock* b) {
    std::unique_ptr<PixelBlock> block(b);
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() >= kMaxFree) free_.erase(free_.begin());
    free_.push_back(std::move(block));
  }

  // Idle blocks kept; without a bound every size ever captured would stay allocated.
  static constexpr size_t kMaxFree = 8;
  std::mutex mutex_;
  std::deque<std::unique_ptr<PixelBlock>> free_;
};

// A captured frame over a pool block; a repeated frame is another frame
// over the same block. Every pixel is written by the grab, so the memory is
// not cleared.
class X11DesktopFrame final : public webrtc::DesktopFrame {
 public:
  X11DesktopFrame(webrtc::DesktopSize size, std::shared_ptr<PixelBlock> block)
      : webrtc::DesktopFrame(size, size.width() * 4, block->data), block_(std::move(block)) {}
  const std::shared_ptr<PixelBlock>& block() const { return block_; }

 private:
  std::shared_ptr<PixelBlock> block_;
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
  X11WindowProvider() : damage_(X11Desktop::NewDamageTracker()) {}
  ~X11WindowProvider() override { X11Desktop::EndDamageTracker(damage_); }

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
    // The strategy asks right after the configuration was fetched: that
    // answer serves once instead of a second round trip.
    std::vector<beamora::os::X11Monitor> monitors = std::move(justFetched_);
    justFetched_.clear();
    if (monitors.empty() && X11Desktop::Monitors(&monitors) != X11Status::kOk) return false;
    for (const auto& m : monitors)
      if (m.id == displayId) return m.builtin;
    return false;
  }

  DesktopConfig GetDesktopConfiguration() override {
    DesktopConfig config;
    std::vector<beamora::os::X11Monitor> monitors;
    justFetched_.clear();
    if (X11Desktop::Monitors(&monitors) != X11Status::kOk) return config;
    justFetched_ = monitors;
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

  void SetIncremental(bool on) override {
    incremental_ = on;
    history_.clear();
    historyBase_ = serial_ + 1;
    lastWhole_ = false;  // the next image reports everything as updated
    lastBlock_.reset();
  }

  std::unique_ptr<webrtc::DesktopFrame> CreateImage(const std::vector<uint64_t>& windows,
                                                    const DesktopRectLTRB& rect, int32_t /*options*/,
                                                    std::unique_ptr<webrtc::DesktopFrame> reuse) override {
    if (rect.IsEmpty()) return nullptr;
    reuse.reset();  // its block goes back to the pool and may serve again below
    const webrtc::DesktopSize size(rect.Width(), rect.Height());
    const size_t bytes = static_cast<size_t>(size.width()) * 4 * size.height();
    const uint64_t serial = ++serial_;

    // What changed over the rectangle since the previous capture.
    std::vector<beamora::os::X11Rect> damage;
    const bool known = incremental_ && X11Desktop::TakeDamage(damage_, &damage);
    std::vector<webrtc::DesktopRect> changed;
    if (known) {
      const webrtc::DesktopRect area = webrtc::DesktopRect::MakeSize(size);
      for (const auto& d : damage) {
        webrtc::DesktopRect r = webrtc::DesktopRect::MakeXYWH(d.x - rect.left, d.y - rect.top, d.width, d.height);
        r.IntersectWith(area);
        if (!r.is_empty()) changed.push_back(r);
      }
      history_.push_back({serial, changed});
      while (history_.size() > kHistory) {
        history_.pop_front();
        historyBase_ = history_.front().serial;
      }
    } else {
      history_.clear();
      historyBase_ = serial + 1;
    }
    const bool sameSelection = lastWhole_ && lastRect_ == rect && lastWindows_ == windows;

    // Nothing changed: the previous picture again, the same memory.
    std::shared_ptr<PixelBlock> block;
    if (known && sameSelection && changed.empty()) block = lastBlock_.lock();
    if (block && block->owner == damage_ && block->serial + 1 == serial) {
      block->serial = serial;
      return Finish(std::make_unique<X11DesktopFrame>(size, std::move(block)), changed, true);
    }

    block = FrameMemoryPool::Instance().Take(bytes, damage_);
    // Rows to read: those changed since the block's content, when that is
    // this screen rectangle and every change since is known.
    beamora::os::X11Desktop::RowRanges rows;
    const bool partial = known && block->owner == damage_ && block->serial != 0 && block->rect == rect &&
                         block->serial + 1 >= historyBase_;
    if (partial) {
      for (const Changes& entry : history_) {
        if (entry.serial <= block->serial) continue;
        for (const webrtc::DesktopRect& r : entry.rects) rows.emplace_back(r.top(), r.bottom());
      }
      MergeRows(rows);
    }
    block->serial = 0;
    std::vector<uint32_t> ids;
    ids.reserve(windows.size());
    for (uint64_t w : windows) ids.push_back(static_cast<uint32_t>(w));
    bool whole = false;
    uint8_t* data = block->data;
    const int stride = size.width() * 4;
    // The image is opaque (its alpha carries no meaning): no pass over the
    // pixels to set it.
    X11Desktop::ComposeResult r = X11Desktop::Compose(ids, rect.left, rect.top, rect.Width(), rect.Height(), data,
                                                      stride, partial ? &rows : nullptr, &whole, false);
    if (r == X11Desktop::ComposeResult::kNotSupported) {
      // Without Composite only the whole screen can be read.
      if (!filteringUnavailableLogged_) {
        RTC_LOG(LS_WARNING) << "X11 Window Provider, Window Filtering Not Available, Capturing The Whole Screen";
        filteringUnavailableLogged_ = true;
      }
      whole = false;  // not the selection asked for: never a base for partial reads
      r = X11Desktop::GrabScreen(rect.left, rect.top, rect.Width(), rect.Height(), data, stride, nullptr, false);
    }
    lastWhole_ = false;
    lastBlock_.reset();
    if (r != X11Desktop::ComposeResult::kOk) return nullptr;
    lastWhole_ = whole;
    lastRect_ = rect;
    lastWindows_ = windows;
    if (whole) {
      block->owner = damage_;
      block->serial = serial;
      block->rect = rect;
      lastBlock_ = block;
    }
    return Finish(std::make_unique<X11DesktopFrame>(size, std::move(block)), changed, known && sameSelection);
  }

 private:
  struct Changes {
    uint64_t serial;
    std::vector<webrtc::DesktopRect> rects;
  };
  static constexpr size_t kHistory = 16;

  // Row ranges sorted and joined where they touch.
  static void MergeRows(beamora::os::X11Desktop::RowRanges& rows) {
    std::sort(rows.begin(), rows.end());
    beamora::os::X11Desktop::RowRanges merged;
    for (const auto& range : rows) {
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    rows = std::move(merged);
  }

  // The frame's own capture time; its updated region is what changed since
  // the previous frame when that is known, else everything.
  static std::unique_ptr<webrtc::DesktopFrame> Finish(std::unique_ptr<X11DesktopFrame> frame,
                                                      const std::vector<webrtc::DesktopRect>& changed,
                                                      bool changesKnown) {
    frame->set_top_left(webrtc::DesktopVector(0, 0));
    frame->set_may_contain_cursor(false);
    frame->set_capture_time_ms(rtc::TimeMillis());
    webrtc::DesktopRegion* region = frame->mutable_updated_region();
    region->Clear();
    if (changesKnown) {
      for (const webrtc::DesktopRect& r : changed) region->AddRect(r);
    } else {
      region->SetRect(webrtc::DesktopRect::MakeSize(frame->size()));
    }
    return frame;
  }

  bool filteringUnavailableLogged_ = false;
  std::vector<beamora::os::X11Monitor> justFetched_;
  // Names this provider's damage record and the pool blocks it filled.
  const uint64_t damage_;
  bool incremental_ = false;
  uint64_t serial_ = 0;
  std::deque<Changes> history_;
  uint64_t historyBase_ = 1;
  bool lastWhole_ = false;
  DesktopRectLTRB lastRect_;
  std::vector<uint64_t> lastWindows_;
  std::weak_ptr<PixelBlock> lastBlock_;
};

}  // namespace

std::unique_ptr<WindowProvider> CreateX11WindowProvider() { return std::make_unique<X11WindowProvider>(); }

}  // namespace zrtc::zxcapture
