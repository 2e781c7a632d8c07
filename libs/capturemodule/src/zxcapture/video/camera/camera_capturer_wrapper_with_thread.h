#pragma once

#include <cstdint>
#include <memory>

#include "rtckit/rtc_base/synchronization/mutex.h"
#include "rtckit/rtc_base/thread.h"
#include "zxcapture/video/camera/camera_capturer_wrapper.h"

namespace zrtc::zxcapture {

// A camera's wrapper with its own thread. Start, stop and mirror changes go
// to that thread as numbered tasks, and one whose number is no longer the
// latest is skipped: of a quick series only the last request acts. Public
// calls come from a source thread.
class CameraCapturerWrapperWithThread final : public CameraCapturerResultCallback {
 public:
  CameraCapturerWrapperWithThread();
  ~CameraCapturerWrapperWithThread() override;

  // Starts the thread and creates the camera wrapper on it; 0, or -1 without a thread.
  int Init();
  // False when there is no thread to run the start (nothing will start).
  bool Start(int32_t startId, const VideoCaptureSourceInfo& info, int32_t mirrorType,
             CameraCapturerResultCallback* callback);
  void Stop(int32_t startId);
  void UpdateCapturedMirrorStatus(int32_t mirrorType);

  void OnCameraCaptureResult(std::unique_ptr<CameraCapturerResult>& result) override;
  void OnCameraCaptureFailed(int32_t startId, int32_t reason) override;

  // On the wrapper's thread.
  void RealStopCapturerWrapper();
  void RealCameraCaptureFailed(int32_t startId, int32_t reason);

  // Runs a start task: the steps of a start on the wrapper's thread.
  void RunStart(int32_t startId, const VideoCaptureSourceInfo& info, int32_t mirrorType, int32_t number);
  void RunStop(int32_t startId, int32_t number);
  void RunUpdateMirror(int32_t mirrorType);

  rtc::Thread* thread() const { return thread_.get(); }
  CameraCapturerWrapper* cameraWrapper() const { return cameraWrapper_.get(); }

 private:
  int32_t NextNumberLocked();

  webrtc::Mutex callbackLock_;
  CameraCapturerResultCallback* currentCallback_ = nullptr;
  webrtc::Mutex stateLock_;
  int32_t startStopNumber_ = 0;
  bool needStart_ = false;
  bool started_ = false;  // wrapper's thread only
  VideoCaptureSourceInfo currentInfo_;
  std::unique_ptr<CameraCapturerWrapper> cameraWrapper_;
  std::unique_ptr<rtc::Thread> thread_;
  int32_t messageNumber_ = 0;
};

}  // namespace zrtc::zxcapture
