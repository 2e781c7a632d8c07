#pragma once

#include <cstdint>
#include <memory>

#include "rtckit/modules/desktop_capture/desktop_frame.h"
#include "rtckit/rtc_base/synchronization/mutex.h"
#include "zxcapture/video/cursor/cursor_capturer_raw.h"
#include "zxcapture/video/video_delivery_wrapper.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {

// A cursor image as delivered to the sinks; lives on the source thread's
// stack for one delivery and does not own the image.
class CursorDeliveryInfoDesktopFrameImpl final : public CursorDeliveryInfo {
 public:
  CursorDeliveryInfoDesktopFrameImpl(const webrtc::DesktopFrame* image, int32_t referenceWidth,
                                     int32_t referenceHeight, int32_t hotSpotX, int32_t hotSpotY,
                                     bool shapeChanged, bool visible);

  int32_t GetFormat() const override { return 0; }
  int32_t GetLeft() const override { return image_ ? image_->top_left().x() : 0; }
  int32_t GetRight() const override { return image_ ? image_->top_left().x() + image_->size().width() : 0; }
  int32_t GetTop() const override { return image_ ? image_->top_left().y() : 0; }
  int32_t GetBottom() const override { return image_ ? image_->top_left().y() + image_->size().height() : 0; }
  int32_t GetMonitorWidth() const override { return referenceWidth_; }
  int32_t GetMonitorHeight() const override { return referenceHeight_; }
  int32_t GetHotSpotX() const override { return hotSpotX_; }
  int32_t GetHotSpotY() const override { return hotSpotY_; }
  const uint8_t* GetData() const override { return image_ ? image_->data() : nullptr; }
  int32_t GetDataSize() const override { return image_ ? image_->size().height() * image_->stride() : 0; }
  bool IsShapeChanged() const override { return shapeChanged_; }
  bool IsVisible() const override { return visible_; }

 private:
  const webrtc::DesktopFrame* image_;
  int32_t referenceWidth_;
  int32_t referenceHeight_;
  int32_t hotSpotX_;
  int32_t hotSpotY_;
  bool shapeChanged_;
  bool visible_;
};

// The screen source's cursor state: a one-slot mailbox filled on the cursor
// timer's thread and a task on the source thread that keeps the newest result
// (for drawing) and, with cursor split on, delivers it to the sinks.
class CursorDelivery {
 public:
  // What the screen path knows when the cursor task runs.
  struct Conditions {
    bool started = false;
    uint32_t currentStartId = 0;
    bool cursorSplit = false;
    bool rectKnown = false;
    bool frameHasCursor = false;
  };

  // Cursor timer thread. Ignores null records and records with a non-zero
  // code; otherwise swaps the record into the mailbox (a pending shape change
  // is carried over) and answers true when a cursor task must be posted.
  bool OnCursorCaptureResult(std::unique_ptr<CursorCapturerResult>& result);
  // Source thread, at each start.
  void ResetForStart();
  // Source thread: the cursor task.
  void RunTask(const Conditions& conditions, VideoDeliveryWrapper& delivery);
  // Source thread: the result last taken (for drawing), or null.
  const CursorCapturerResult* latest() const { return latest_.get(); }

 private:
  webrtc::Mutex lock_;
  std::unique_ptr<CursorCapturerResult> mailbox_;
  bool mailboxFull_ = false;
  bool taskQueued_ = false;
  std::unique_ptr<CursorCapturerResult> latest_;
  std::unique_ptr<webrtc::DesktopFrame> imageCache_;
  bool imageDelivered_ = false;
};

}  // namespace zrtc::zxcapture
