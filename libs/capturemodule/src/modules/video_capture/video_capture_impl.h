#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtckit/api/video/i420_buffer.h"
#include "rtckit/api/video/video_frame.h"
#include "modules/video_capture/video_capture.h"
#include "rtckit/rtc_base/synchronization/mutex.h"

namespace webrtc::videocapturemodule {

// Frame intake of a camera module: checks each camera picture, converts it to
// I420 and hands it to the registered sink, all under the module lock. The
// I420 buffer is reused while the size stays the same.
class VideoCaptureImpl : public VideoCaptureModule {
 public:
  void RegisterCallback(rtc::VideoSinkInterface<VideoFrame>* sink) override;
  void DeregisterCallback() override;
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  const char* CurrentDeviceUniqueId() const override { return uniqueId_.c_str(); }
  bool IsCaptureStarted() override { return false; }
  int32_t GetCaptureCapability(VideoCaptureCapability& capability) override;
  int32_t SetCaptureRotation(VideoRotation rotation) override;
  bool SetApplyRotation(bool enable) override;
  bool GetApplyRotation() override;

  // One camera picture of `length` bytes. `data` is only read: a compressed
  // picture that needs its end marker repaired is repaired in a copy.
  // Answers 0 when the frame reached the conversion and the sink, -1 when it
  // was dropped.
  int32_t IncomingFrame(const uint8_t* data, size_t length, int width, int height, VideoType type,
                        bool compressed, uint32_t fourCharCode);

 protected:
  VideoCaptureImpl();
  ~VideoCaptureImpl() override;

  std::string uniqueId_;
  Mutex apiLock_;

 private:
  rtc::VideoSinkInterface<VideoFrame>* dataCallback_ = nullptr;
  int frameCounter_ = 0;
  VideoRotation rotateFrame_ = kVideoRotation_0;
  bool applyRotation_ = false;
  rtc::scoped_refptr<I420Buffer> buffer_;
  VideoFrame frame_;
  std::vector<uint8_t> repairedJpeg_;
};

// True when a JPEG of `length` bytes ends with an end-of-image marker, by the
// backward search of the camera intake.
bool HasJpegEndMarker(const uint8_t* data, size_t length);

}  // namespace webrtc::videocapturemodule
