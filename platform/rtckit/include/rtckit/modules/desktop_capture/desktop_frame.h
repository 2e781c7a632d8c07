#pragma once

#include <cstdint>
#include <memory>

#include "rtckit/modules/desktop_capture/desktop_geometry.h"
#include "rtckit/modules/desktop_capture/desktop_region.h"
#include "rtckit/rtckit_export.h"

namespace webrtc {

// A 32-bit-per-pixel picture of (part of) the desktop. The pixel memory
// belongs to the subclass; this class only describes it. Not thread-safe.
class RTCKIT_EXPORT DesktopFrame {
 public:
  static constexpr int kBytesPerPixel = 4;

  DesktopFrame(const DesktopFrame&) = delete;
  DesktopFrame& operator=(const DesktopFrame&) = delete;
  virtual ~DesktopFrame() = default;

  const DesktopSize& size() const { return size_; }
  // Size and position of the frame in desktop coordinates.
  DesktopRect rect() const { return DesktopRect::MakeOriginSize(top_left_, size_); }
  int stride() const { return stride_; }
  uint8_t* data() const { return data_; }

  // Parts that changed since the previous frame of the same capturer.
  const DesktopRegion& updated_region() const { return updated_region_; }
  DesktopRegion* mutable_updated_region() { return &updated_region_; }

  const DesktopVector& top_left() const { return top_left_; }
  void set_top_left(const DesktopVector& top_left) { top_left_ = top_left; }

  // Resolution in dots per inch; zero when unknown.
  const DesktopVector& dpi() const { return dpi_; }
  void set_dpi(const DesktopVector& dpi) { dpi_ = dpi; }

  int64_t capture_time_ms() const { return capture_time_ms_; }
  void set_capture_time_ms(int64_t time_ms) { capture_time_ms_ = time_ms; }

  // True when the cursor may be drawn into the pixels.
  bool may_contain_cursor() const { return may_contain_cursor_; }
  void set_may_contain_cursor(bool may_contain_cursor) { may_contain_cursor_ = may_contain_cursor; }

  uint32_t capturer_id() const { return capturer_id_; }
  void set_capturer_id(uint32_t capturer_id) { capturer_id_ = capturer_id; }

  // Address of the pixel at `pos` (frame coordinates, not checked).
  uint8_t* GetFrameDataAtPos(const DesktopVector& pos) const {
    return data_ + static_cast<int64_t>(stride_) * pos.y() + kBytesPerPixel * pos.x();
  }

  // Copies `dest_rect` (frame coordinates) from a buffer whose first byte is
  // the rectangle's top-left pixel. The rectangle must lie inside the frame.
  void CopyPixelsFrom(const uint8_t* src_buffer, int src_stride, const DesktopRect& dest_rect);
  // Copies the pixels of `src_frame` starting at `src_pos` into `dest_rect`.
  void CopyPixelsFrom(const DesktopFrame& src_frame, const DesktopVector& src_pos,
                      const DesktopRect& dest_rect);
  // Copies dpi, capture time, capturer id, top-left, cursor flag and the
  // updated region; never pixels or size.
  void CopyFrameInfoFrom(const DesktopFrame& other);

 protected:
  DesktopFrame(DesktopSize size, int stride, uint8_t* data);

 private:
  const DesktopSize size_;
  const int stride_;
  uint8_t* const data_;
  DesktopRegion updated_region_;
  DesktopVector top_left_;
  DesktopVector dpi_;
  int64_t capture_time_ms_ = 0;
  bool may_contain_cursor_ = false;
  uint32_t capturer_id_ = 0;
};

// A frame that owns zero-filled pixel memory of width * 4 bytes per row.
class RTCKIT_EXPORT BasicDesktopFrame : public DesktopFrame {
 public:
  explicit BasicDesktopFrame(DesktopSize size);
  ~BasicDesktopFrame() override;

  // A new frame with the pixels and frame information of `frame`.
  static std::unique_ptr<DesktopFrame> CopyOf(const DesktopFrame& frame);
};

}  // namespace webrtc
