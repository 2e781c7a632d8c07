#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "marl/video/capture/capture_info.h"
#include "marl/video/capture/video_capture.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

// The start description of camera `deviceId` at the capability the device
// offers closest to the wanted size and rate (the raw data type from
// "video.camera.capture_format"); false, logged, when the id is invalid or
// no capability matches.
bool MatchCameraSourceInfo(marl::base::log::Logger& logger, const std::string& deviceId, int width, int height,
                           int frameRate, zrtc::zxcapture::VideoCaptureSourceInfo& info);

// A camera shared by the talks that use it, counted by a reference count:
// every open and IncreaseRefCount takes one reference, every StopCapture
// gives one back, and the device closes with the last. Opening the camera it
// already runs only shares it (the device keeps its format). Open and
// StopCapture run on the inputs' strands; the count is atomic.
class CameraCapture final : public VideoCapture {
 public:
  // Makes the camera source; throws MarlException 900599 when it cannot.
  CameraCapture(int talkId, marl::video::VideoType type, std::shared_ptr<FrameManager> frameManager);
  ~CameraCapture() override;

  int GetCaptureType() const override { return 0; }
  // Releases one reference; the last closes the camera.
  void StopCapture() override;

  // Called by CaptureManager::OpenCamera. A failed open gives its reference
  // back.
  bool Open(const CaptureInfo& info);
  void IncreaseRefCount();

  int32_t RefCount() const { return m_refCount.load(); }
  std::string CameraId() const;

 private:
  bool OpenDevice(const CaptureInfo& info);
  void CloseCamera();

  mutable std::mutex m_mutex;
  std::string m_cameraId;
  std::atomic<int32_t> m_refCount{0};
};

}  // namespace marl::business::talk::media::video
