#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "marl/video/capture/camera_capture.h"
#include "marl/video/capture/capture_info.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::video {

// The live camera captures of a session manager, one per camera id. A mutex
// of its own guards the map; it is not held while a camera opens.
// Thread-safe; own it by a shared pointer.
class CaptureManager : public std::enable_shared_from_this<CaptureManager> {
 public:
  explicit CaptureManager(std::shared_ptr<FrameManager> frameManager);

  // A new initialised camera capture; its deleter unregisters it. Throws
  // MarlException 900599 when the camera source cannot be made.
  std::shared_ptr<CameraCapture> CreateCameraCapture(int talkId, marl::video::VideoType type,
                                                     const CaptureInfo& info);
  // Registers the capture under the request's camera id and opens it; a
  // failed open removes the registration.
  bool OpenCamera(const std::shared_ptr<CameraCapture>& capture, const CaptureInfo& info);
  // The live capture registered for `cameraId`, or null.
  std::shared_ptr<CameraCapture> GetCameraCapture(const std::string& cameraId);
  std::size_t CameraCount() const;

 private:
  void Unregister(const std::string& cameraId);

  mutable std::mutex m_mutex;
  std::unordered_map<std::string, std::weak_ptr<CameraCapture>> m_cameras;
  std::shared_ptr<FrameManager> m_frameManager;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::video
