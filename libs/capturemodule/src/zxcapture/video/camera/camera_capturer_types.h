#pragma once

#include <cstdint>
#include <memory>

#include "rtckit/api/video/i420_buffer.h"
#include "zxcapture/video_capture_types.h"

namespace zrtc::zxcapture {

// What one successful camera start asked for; frames carry the request that
// was current when they arrived.
struct CameraCapturerRequest {
  CameraCapturerRequest(int32_t id, const VideoCaptureSourceInfo& i) : startId(id), info(i) {}
  int32_t startId;
  VideoCaptureSourceInfo info;
};

// One I420 picture on its way to a source; owned by one party at a time and
// recycled between the camera wrapper and the source.
struct CameraCapturerResult {
  int32_t code = 0;
  std::shared_ptr<CameraCapturerRequest> request;
  rtc::scoped_refptr<webrtc::I420Buffer> buffer;
};

class CameraCapturerResultCallback {
 public:
  // On the camera's capture thread. The callee may exchange `result` for a
  // record it held (or none); the caller writes the next frame into whatever
  // it gets back.
  virtual void OnCameraCaptureResult(std::unique_ptr<CameraCapturerResult>& result) = 0;
  // On the camera wrapper's thread: start `startId` failed with `reason`.
  virtual void OnCameraCaptureFailed(int32_t startId, int32_t reason) = 0;
  virtual ~CameraCapturerResultCallback() = default;
};

}  // namespace zrtc::zxcapture
