/*
 * Holds pixel frames and copies rectangles between them row by row. The frame-to-frame copy checks
 * the source area and then hands over to the raw-buffer copy, which checks the destination.
 * BasicDesktopFrame adds a zeroed heap buffer that it owns, and its CopyOf joins the pixel and
 * metadata copies into an independent frame.
 */
#include "rtckit/modules/desktop_capture/desktop_frame.h"

#include <algorithm>
#include <cstring>

namespace webrtc {

DesktopFrame::DesktopFrame(DesktopSize size, int stride, uint8_t* data)
    : size_(size), stride_(stride), data_(data) {}

void DesktopFrame::CopyPixelsFrom(const uint8_t* src_buffer, int src_stride,
                                  const DesktopRect& dest_rect) {
  // A rectangle that sticks out is not clipped: nothing at all is copied.
  if (!DesktopRect::MakeSize(size()).ContainsRect(dest_rect) || dest_rect.is_empty()) return;
  uint8_t* dest = GetFrameDataAtPos(dest_rect.top_left());
  const size_t row_bytes = static_cast<size_t>(dest_rect.width()) * kBytesPerPixel;
  for (int y = 0; y < dest_rect.height(); ++y) {
    std::memcpy(dest, src_buffer, row_bytes);
    // Each side advances by its own stride, so row padding is skipped and never written.
    src_buffer += src_stride;
    dest += stride();
  }
}

void DesktopFrame::CopyPixelsFrom(const DesktopFrame& src_frame, const DesktopVector& src_pos,
                                  const DesktopRect& dest_rect) {
  const DesktopRect src_rect = DesktopRect::MakeOriginSize(src_pos, dest_rect.size());
  if (!DesktopRect::MakeSize(src_frame.size()).ContainsRect(src_rect)) return;
  CopyPixelsFrom(src_frame.GetFrameDataAtPos(src_pos), src_frame.stride(), dest_rect);
}

void DesktopFrame::CopyFrameInfoFrom(const DesktopFrame& other) {
  set_dpi(other.dpi());
  set_capture_time_ms(other.capture_time_ms());
  set_capturer_id(other.capturer_id());
  set_top_left(other.top_left());
  set_may_contain_cursor(other.may_contain_cursor());
  *mutable_updated_region() = other.updated_region();
}

namespace {
uint8_t* AllocateZeroed(DesktopSize size) {
  if (size.is_empty()) return nullptr;
  // The cast comes first so the product is computed in size_t, and the trailing parentheses zero
  // the memory.
  return new uint8_t[static_cast<size_t>(size.width()) * size.height() * DesktopFrame::kBytesPerPixel]();
}
}  // namespace

BasicDesktopFrame::BasicDesktopFrame(DesktopSize size)
    : DesktopFrame(size, kBytesPerPixel * std::max(size.width(), 0), AllocateZeroed(size)) {}

// The base constructor received the array as a plain pointer, so it is released here; for an empty
// size it is null, which delete[] accepts.
BasicDesktopFrame::~BasicDesktopFrame() { delete[] data(); }

std::unique_ptr<DesktopFrame> BasicDesktopFrame::CopyOf(const DesktopFrame& frame) {
  auto result = std::make_unique<BasicDesktopFrame>(frame.size());
  if (!frame.size().is_empty() && frame.data()) {
    // The copy is packed without row padding, whatever the source stride was.
    result->CopyPixelsFrom(frame.data(), frame.stride(), DesktopRect::MakeSize(frame.size()));
  }
  result->CopyFrameInfoFrom(frame);
  return result;
}

}  // namespace webrtc
