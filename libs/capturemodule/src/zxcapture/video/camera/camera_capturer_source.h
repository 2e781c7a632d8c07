#pragma once

#include <cstdint>
#include <memory>

#include "rtckit/rtc_base/synchronization/mutex.h"
#include "zxcapture/helper/quality_helper.h"
#include "zxcapture/video/camera/camera_capturer_wrapper_proxy.h"
#include "zxcapture/video/frame_pool.h"
#include "zxcapture/video/video_capturer_source.h"
#include "zxcapture/video/video_capturer_source_proxy.h"

namespace zrtc::zxcapture {

// The camera kind. Borrows its camera's wrapper at each start; pictures arrive
// on the camera's capture thread, wait in a one-slot mailbox and are delivered
// on the source thread by at most one queued task.
class CameraCapturerSource final : public VideoCapturerSource, public CameraCapturerResultCallback {
 public:
  CameraCapturerSource();
  ~CameraCapturerSource() override;

  int UpdateCapturedMirrorStatus(VideoCaptureMirrorType mirror) override;
  int GetSourceType() override { return kCaptureSourceCamera; }
  int SourceInit() override;
  int SourceUninit() override;
  int StartCapturerWrapper(uint32_t startId, const VideoCaptureSourceInfo& info) override;
  int StopCapturerWrapper(uint32_t startId) override;
  // Ids come from one counter shared by all camera sources.
  uint32_t NextStartId(uint32_t current) override;
  std::unique_ptr<rtc::Thread> AcquireSourceThread() override;
  void ReleaseSourceThread(std::unique_ptr<rtc::Thread> thread) override;
  void OnCaptureStopped() override;
  void OnCameraCaptureResult(std::unique_ptr<CameraCapturerResult>& result) override;
  void OnCameraCaptureFailed(int32_t startId, int32_t reason) override;

  // Source thread: delivers the newest waiting result.
  void RunResultTask();
  void RunFailedTask(int32_t startId, int32_t reason);

  const std::shared_ptr<QualityInfo>& quality() const { return quality_; }
  static int LiveCount();

 private:
  std::string LogPrefix() const;

  std::unique_ptr<CameraCapturerWrapperProxy> wrapperProxy_;
  webrtc::Mutex lock_;
  std::unique_ptr<CameraCapturerResult> latestResult_;
  bool resultPending_ = false;
  int32_t instanceId_ = 0;
  std::shared_ptr<QualityInfo> quality_;
  FramePool pool_;
};

class CameraCapturerSourceProxy final : public VideoCapturerSourceProxy {
 public:
  CameraCapturerSourceProxy();
  ~CameraCapturerSourceProxy() override;
  VideoCapturerSource* CreateSource() override;
  static int LiveCount();
};

}  // namespace zrtc::zxcapture
