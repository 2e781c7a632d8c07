#pragma once

#include <atomic>
#include <memory>

#include "rtckit/api/video/video_frame.h"
#include "rtckit/api/video/video_sink_interface.h"
#include "modules/video_capture/video_capture.h"
#include "rtckit/rtc_base/synchronization/mutex.h"
#include "zxcapture/video/camera/camera_capturer_types.h"

namespace zrtc::zxcapture {

// Owns one camera's capture module and copies (or mirrors) each of its frames
// into an I420 buffer of its own. Start and stop run on the wrapper's thread;
// OnFrame runs on the module's capture thread with the module lock held.
class CameraCapturerWrapper final : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit CameraCapturerWrapper(CameraCapturerResultCallback* callback);
  ~CameraCapturerWrapper() override;

  void OnFrame(const webrtc::VideoFrame& frame) override;

  // 0; -1 no camera id, -2 module creation failed, -3 module start failed.
  int StartCapture(int32_t startId, const VideoCaptureSourceInfo& info, int32_t mirrorType);
  // Stops the module and parks it in the module cache.
  void StopCapture();
  void UpdateMirrorStatus(int32_t mirrorType) { mirrorType_.store(mirrorType); }

  // For tests.
  bool HasModule() const { return module_ != nullptr; }

 private:
  webrtc::Mutex lock_;
  std::shared_ptr<CameraCapturerRequest> request_;
  std::unique_ptr<CameraCapturerResult> resultHeld_;
  CameraCapturerResultCallback* const callback_;
  rtc::scoped_refptr<webrtc::VideoCaptureModule> module_;
  std::atomic<int32_t> mirrorType_{0};
};

}  // namespace zrtc::zxcapture
