#pragma once

#include <cstdint>
#include <memory>

#include "rtckit/modules/desktop_capture/desktop_frame.h"
#include "rtckit/modules/desktop_capture/desktop_geometry.h"

namespace zrtc::zxcapture {

struct CursorCapturerRequest {
  explicit CursorCapturerRequest(int32_t id) : startId(id) {}
  int32_t startId;
  // A window rectangle still to be given to the backend, or none.
  std::shared_ptr<webrtc::DesktopRect> windowRect;
};

// One cursor capture, recycled between the timer, the mailbox and the
// source's latest-cursor slot.
struct CursorCapturerResult {
  int32_t code = -1;  // 0: a cursor image is available
  std::shared_ptr<CursorCapturerRequest> request;
  std::unique_ptr<webrtc::DesktopFrame> image;  // top-left = position in the captured window
  int32_t format = 0;
  int32_t referenceWidth = 0;
  int32_t referenceHeight = 0;
  int32_t hotSpotX = 0;
  int32_t hotSpotY = 0;
  bool shapeChanged = false;
  bool visible = false;
  uint32_t eventCount = 0;
};

// A cursor backend; every operation runs on the cursor timer's thread except
// Start, Stop and SetWindowRect's caller side, which the timer serialises.
class CursorCapturerRaw {
 public:
  virtual ~CursorCapturerRaw() = default;
  virtual int32_t Start() = 0;
  virtual void Stop() = 0;
  // 0 when the record was filled (its own code says whether it holds a cursor).
  virtual int32_t Capture(std::unique_ptr<CursorCapturerResult>& result) = 0;
  virtual void SetWindowRect(const webrtc::DesktopRect& rect) = 0;
};

class CursorCapturerResultCallback {
 public:
  // On the cursor timer's thread; the callee may exchange the record.
  virtual void OnCursorCaptureResult(std::unique_ptr<CursorCapturerResult>& result) = 0;
  virtual ~CursorCapturerResultCallback() = default;
};

}  // namespace zrtc::zxcapture
