#pragma once

#include <map>
#include <memory>
#include <string>

#include "rtckit/rtc_base/synchronization/mutex.h"
#include "zxcapture/video/camera/camera_capturer_wrapper_with_thread.h"

namespace zrtc::zxcapture {

// Per-camera store of wrappers, process-wide. A slot holding a wrapper means
// it is parked; an empty slot means it is lent to one source. Entries are never
// removed, parked wrappers keep their threads running.
class CameraCapturerWrapperManager {
 public:
  static CameraCapturerWrapperManager& Instance();

  // The camera's wrapper (new and initialised on first use), or none when the
  // id is empty or another source has the camera.
  std::unique_ptr<CameraCapturerWrapperWithThread> GetWrapperByName(const std::string& cameraId);
  // Parks `wrapper` (taken over on success); false leaves it with the caller.
  bool PutWrapperByName(const std::string& cameraId, std::unique_ptr<CameraCapturerWrapperWithThread>& wrapper);
  // Destroys every parked wrapper, ending their threads; for tests.
  void ShutdownForTesting();

 private:
  CameraCapturerWrapperManager() = default;

  webrtc::Mutex mutex_;
  std::map<std::string, std::unique_ptr<CameraCapturerWrapperWithThread>> wrappers_;
};

}  // namespace zrtc::zxcapture
