/*
 * Polls the pointer and the cursor image through a monitor and turns them into one result record
 * per capture. Start creates the monitor and registers the capturer as its callback; Capture then
 * asks for a position and, on some calls, a shape, and the monitor answers from inside those calls
 * by updating the capturer's members. A moved event counter tells Capture that an answer came,
 * after which it copies the cached cursor into the record. A window rectangle has to be set before
 * a capture can succeed, because positions are relative to its corner.
 */
#include "zxcapture/desktop/cursor_capturer_raw_impl.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "beamora/os/x11_desktop.h"
#include "zxcapture/capture_result_codes.h"

namespace zrtc::zxcapture {

namespace {

class X11CursorMonitor final : public DesktopCursorMonitor {
 public:
  void Init(webrtc::MouseCursorMonitor::Callback* callback, webrtc::MouseCursorMonitor::Mode mode) override {
    callback_ = callback;
    mode_ = mode;
  }

  // A pointer at (500, 300) with origin (100, 50) is reported as (400, 250). A failed query
  // reports nothing, which the capturer notices by its unchanged event count.
  void CaptureCursorPosition(int32_t originX, int32_t originY) override {
    if (!callback_ || mode_ != webrtc::MouseCursorMonitor::SHAPE_AND_POSITION) return;
    int x = 0, y = 0;
    if (!beamora::os::X11Desktop::QueryPointer(&x, &y)) return;
    callback_->OnMouseCursorPosition(webrtc::DesktopVector(x - originX, y - originY));
  }

  void CaptureCursorShape(float scale) override {
    if (!callback_) return;
    std::optional<beamora::os::X11CursorImage> image = beamora::os::X11Desktop::CursorImage();
    // The copy and the scaler below read width * height pixels of four bytes, so a shorter buffer
    // is refused here.
    if (!image || image->width <= 0 || image->height <= 0 ||
        image->pixels.size() < static_cast<size_t>(image->width) * image->height)
      return;
    // The pixels are compared last, so the full comparison runs only when serial, size and hot
    // spot all match.
    if (last_ && last_->serial == image->serial && last_->width == image->width &&
        last_->height == image->height && last_->hot_x == image->hot_x && last_->hot_y == image->hot_y &&
        last_->pixels == image->pixels)
      return;
    // The unscaled image is kept, so a different scale alone does not cause a new report.
    last_ = image;
    // Sizes round while the hot spot truncates: at scale 1.5 a width of 25 gives 38, and a hot
    // spot of 7 gives 10. A size that rounds to 0 is not reported.
    const int w = static_cast<int>(std::lround(image->width * scale));
    const int h = static_cast<int>(std::lround(image->height * scale));
    if (w <= 0 || h <= 0) return;
    int hotX = static_cast<int>(image->hot_x * scale);
    int hotY = static_cast<int>(image->hot_y * scale);
    auto frame = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(w, h));
    const uint8_t* src = reinterpret_cast<const uint8_t*>(image->pixels.data());
    // Copied row by row because the frame's stride need not equal w * 4.
    if (w == image->width && h == image->height) {
      for (int row = 0; row < h; ++row)
        std::memcpy(frame->data() + static_cast<size_t>(row) * frame->stride(), src + static_cast<size_t>(row) * w * 4,
                    static_cast<size_t>(w) * 4);
    } else {
      libyuv::ARGBScale(src, image->width * 4, image->width, image->height, frame->data(), frame->stride(), w, h,
                        libyuv::kFilterBox);
    }
    hotX = std::clamp(hotX, 0, w);
    hotY = std::clamp(hotY, 0, h);
    // The callback takes ownership of the cursor, and the cursor that of the frame.
    callback_->OnMouseCursor(new webrtc::MouseCursor(frame.release(), webrtc::DesktopVector(hotX, hotY)));
  }

 private:
  webrtc::MouseCursorMonitor::Callback* callback_ = nullptr;
  webrtc::MouseCursorMonitor::Mode mode_ = webrtc::MouseCursorMonitor::SHAPE_ONLY;
  std::optional<beamora::os::X11CursorImage> last_;
};

}  // namespace

std::unique_ptr<DesktopCursorMonitor> CreateX11CursorMonitor() { return std::make_unique<X11CursorMonitor>(); }

CursorCapturerRawMacImpl::CursorCapturerRawMacImpl(MonitorFactory factory) : factory_(std::move(factory)) {
  if (!factory_) factory_ = [] { return CreateX11CursorMonitor(); };
}

CursorCapturerRawMacImpl::~CursorCapturerRawMacImpl() = default;

// A factory that yields no monitor still gives 0 here; Capture then reports kCursorNotStarted.
int32_t CursorCapturerRawMacImpl::Start() {
  monitor_ = factory_();
  if (monitor_) monitor_->Init(this, webrtc::MouseCursorMonitor::SHAPE_AND_POSITION);
  return 0;
}

// Drops only the monitor: the cached cursor, position, rectangle and pacing carry over to the next
// Start.
void CursorCapturerRawMacImpl::Stop() { monitor_.reset(); }

void CursorCapturerRawMacImpl::SetWindowRect(const webrtc::DesktopRect& rect) {
  left_ = rect.left();
  top_ = rect.top();
  right_ = rect.right();
  bottom_ = rect.bottom();
  windowRectSet_ = true;
}

// Wraps from 0xFFFFFE to 1, so counting never returns to 0, the value before the first event.
void CursorCapturerRawMacImpl::Count() { eventCounter_ = eventCounter_ < 0xFFFFFE ? eventCounter_ + 1 : 1; }

void CursorCapturerRawMacImpl::OnMouseCursor(webrtc::MouseCursor* cursor) {
  Count();
  shapeChanged_ = true;
  cursor_.reset(cursor);
}

void CursorCapturerRawMacImpl::OnMouseCursorPosition(webrtc::MouseCursorMonitor::CursorState,
                                                     const webrtc::DesktopVector& position) {
  Count();
  x_ = position.x();
  y_ = position.y();
}

void CursorCapturerRawMacImpl::OnMouseCursorPosition(const webrtc::DesktopVector& position) {
  Count();
  x_ = position.x();
  y_ = position.y();
}

// Each refusal leaves its code in the record and skips the steps after it. A null record returns
// before the monitor is asked.
int32_t CursorCapturerRawMacImpl::Capture(std::unique_ptr<CursorCapturerResult>& result) {
  if (!result) return 0;
  CursorCapturerResult& r = *result;
  if (!monitor_) {
    r.code = result::kCursorNotStarted;
    return 0;
  }
  if (!windowRectSet_) {
    r.code = result::kCursorNoWindowRect;
    return 0;
  }
  const uint32_t before = eventCounter_;
  monitor_->CaptureCursorPosition(left_, top_);
  // Shapes are requested on every fifth call: the pacing runs 1, 2, 3, 4, then next is 5 and it
  // restarts at 0. With no cursor cached yet, the first four calls therefore end in kCursorNoImage
  // if the position arrives.
  const int32_t next = shapePacing_ + 1;
  shapePacing_ = next < 5 ? next : 0;
  if (next == 5) monitor_->CaptureCursorShape(1.0f);
  if (eventCounter_ == before) {
    r.code = result::kCursorNoNotification;
    return 0;
  }
  const webrtc::DesktopFrame* image = cursor_ ? cursor_->image() : nullptr;
  if (!image || !image->data()) {
    r.code = result::kCursorNoImage;
    return 0;
  }
  if (image->size().width() < 1 || image->size().height() < 1) {
    r.code = result::kCursorImageEmpty;
    return 0;
  }
  r.code = 0;
  r.format = 0;
  r.referenceWidth = right_ - left_;
  r.referenceHeight = bottom_ - top_;
  r.hotSpotX = cursor_->hotspot().x();
  r.hotSpotY = cursor_->hotspot().y();
  r.shapeChanged = shapeChanged_;
  // Cleared only once all refusals are passed, so a shape change seen during a refused capture is
  // still flagged on the next good one.
  shapeChanged_ = false;
  r.visible = true;
  r.eventCount = eventCounter_;
  // The record's buffer is reused while the cursor size stays the same.
  if (!r.image || !r.image->size().equals(image->size())) {
    r.image = std::make_unique<webrtc::BasicDesktopFrame>(image->size());
  }
  const int w = image->size().width();
  for (int row = 0; row < image->size().height(); ++row)
    std::memcpy(r.image->data() + static_cast<size_t>(row) * r.image->stride(),
                image->data() + static_cast<size_t>(row) * image->stride(), static_cast<size_t>(w) * 4);
  // Places the image so that its hot spot lies on the pointer: position (400, 250) with hot spot
  // (4, 3) gives (396, 247), relative to the window rectangle.
  r.image->set_top_left(webrtc::DesktopVector(x_ - r.hotSpotX, y_ - r.hotSpotY));
  return 0;
}

}  // namespace zrtc::zxcapture
