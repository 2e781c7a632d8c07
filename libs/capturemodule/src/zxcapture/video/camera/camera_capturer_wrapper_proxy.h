#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zxcapture/video/camera/camera_capturer_wrapper_with_thread.h"

namespace zrtc::zxcapture {

// A camera source's handle on the wrapper it borrowed for its camera. Called
// on the source thread; results and failures are forwarded to the source.
class CameraCapturerWrapperProxy final : public CameraCapturerResultCallback {
 public:
  explicit CameraCapturerWrapperProxy(CameraCapturerResultCallback* callback);
  ~CameraCapturerWrapperProxy() override;

  // 0 when the start was handed to the camera's wrapper; -1 when the camera is
  // in use by another source, the id is empty or nothing could run the start.
  int Start(int32_t startId, const VideoCaptureSourceInfo& info, int32_t mirrorType);
  // Stops and gives the wrapper back to the manager (kept when refused).
  void Stop(int32_t startId);
  void Uninit() { Stop(-1); }
  void UpdateMirrorStatus(int32_t mirrorType);

  void OnCameraCaptureResult(std::unique_ptr<CameraCapturerResult>& result) override;
  void OnCameraCaptureFailed(int32_t startId, int32_t reason) override;

  bool HasWrapper() const { return wrapper_ != nullptr; }

 private:
  std::unique_ptr<CameraCapturerWrapperWithThread> wrapper_;
  CameraCapturerResultCallback* const callback_;
  std::string deviceName_;
  std::string keptName_;  // camera of a wrapper the manager refused to take back
};

}  // namespace zrtc::zxcapture
