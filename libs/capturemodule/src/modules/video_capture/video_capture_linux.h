#pragma once

#include <atomic>
#include <memory>

#include "rtckit/api/scoped_refptr.h"
#include "beamora/os/camera_device.h"
#include "modules/video_capture/video_capture_impl.h"

namespace webrtc::videocapturemodule {

// A camera module over a V4L2 (or synthetic) camera stream. Operations run on
// the owning wrapper's thread; samples arrive on the stream's capture thread.
class VideoCaptureLinux : public VideoCaptureImpl {
 public:
  // The parked module when it still drives the same plugged device, else a
  // new module with the camera opened; null when it cannot be opened.
  static rtc::scoped_refptr<VideoCaptureModule> Create(const char* deviceUniqueIdUTF8);

  // 0, or -1 when the capability cannot be applied or streaming not started.
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  bool IsCaptureStarted() override { return captureStarted_.load(); }
  int32_t GetCaptureCapability(VideoCaptureCapability& capability) override;

  // The device the session was opened on; for the cache's identity check.
  const beamora::os::CameraStream* stream() const { return stream_.get(); }

 protected:
  VideoCaptureLinux();
  ~VideoCaptureLinux() override;

 private:
  bool SetCaptureWithCapability(const VideoCaptureCapability& capability);
  bool StartStream();
  bool StopStream();
  void OnSample(const beamora::os::CameraSample& sample);

  std::unique_ptr<beamora::os::CameraStream> stream_;
  std::atomic<bool> captureStarted_{false};
  VideoCaptureCapability currentCapability_;
  VideoCaptureCapability appliedCapability_;  // last capability the stream was configured for
  bool streamStarted_ = false;
  uint32_t captureOutCount_ = 0;   // capture thread only
  uint32_t captureErrorCount_ = 0;
};

// The rate to configure for `requested`: the maximum of the range whose
// maximum (truncated) is nearest to it; the first of equally near ranges wins.
double ChooseCameraFrameRate(const beamora::os::CameraFormat& format, int32_t requested);

}  // namespace webrtc::videocapturemodule
