#pragma once

#include <memory>

#include "rtckit/rtc_base/synchronization/mutex.h"
#include "zxcapture/helper/quality_helper.h"
#include "zxcapture/video/picture/picture_capturer_wrapper.h"
#include "zxcapture/video/video_capturer_source.h"
#include "zxcapture/video/video_capturer_source_proxy.h"

namespace zrtc::zxcapture {

// The picture kind: one JPEG file decoded at start and delivered again and
// again at the start's frame rate, as I420 or (raw type ARGB) as 32-bit frames.
class PictureCapturerSource final : public VideoCapturerSource, public PictureCapturerResultCallback {
 public:
  PictureCapturerSource();
  ~PictureCapturerSource() override;

  int GetSourceType() override { return kCaptureSourcePicture; }
  int SourceInit() override;
  int SourceUninit() override;
  // 0; -1 no timer, -2 picture not loadable, -3 no process thread.
  int StartCapturerWrapper(uint32_t startId, const VideoCaptureSourceInfo& info) override;
  int StopCapturerWrapper(uint32_t startId) override;
  std::unique_ptr<rtc::Thread> AcquireSourceThread() override;
  void ReleaseSourceThread(std::unique_ptr<rtc::Thread> thread) override;
  void OnPictureCaptureResult(std::unique_ptr<PictureCapturerResult>& result) override;
  void OnPictureCaptureFailed(int32_t startId, int32_t code) override;

  // Source thread.
  void RunResultTask();
  void RunFailedTask(int32_t startId, int32_t code);

  PictureCapturerWrapper* timer() const { return timer_.get(); }
  const std::shared_ptr<QualityInfo>& quality() const { return quality_; }

 private:
  std::unique_ptr<PictureCapturerWrapper> timer_;
  std::unique_ptr<PictureCapturerResult> workingResult_;
  std::unique_ptr<PictureCapturerResult> mailbox_;
  bool resultTaskQueued_ = false;
  webrtc::Mutex lock_;
  std::shared_ptr<QualityInfo> quality_;
  VideoRawDataType rawType_ = kVideoI420;
};

class PictureCapturerSourceProxy final : public VideoCapturerSourceProxy {
 public:
  PictureCapturerSourceProxy();
  ~PictureCapturerSourceProxy() override;
  VideoCapturerSource* CreateSource() override;
  static int LiveCount();
};

}  // namespace zrtc::zxcapture
