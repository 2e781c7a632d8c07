/*
 * Lends camera wrappers out by camera id, so that one borrower at a time has a given camera. An id
 * moves through three states in wrappers_: absent, present with a null pointer while lent, and
 * present with a wrapper while parked. A borrower takes the wrapper with GetWrapperByName and must
 * return it under the same id, or the camera stays taken.
 */
#include "zxcapture/video/camera/camera_capturer_wrapper_manager.h"

#include <vector>

#include "rtckit/rtc_base/logging.h"

namespace zrtc::zxcapture {

CameraCapturerWrapperManager& CameraCapturerWrapperManager::Instance() {
  // Allocated once and not deleted, so parked wrappers and their threads are not torn down by
  // static destruction at exit.
  static CameraCapturerWrapperManager* instance = new CameraCapturerWrapperManager();
  return *instance;
}

std::unique_ptr<CameraCapturerWrapperWithThread> CameraCapturerWrapperManager::GetWrapperByName(
    const std::string& cameraId) {
  const char* prefix = "Camera Capturer Wrapper Manager, Get Wrapper By Name = ";
  if (cameraId.empty()) {
    RTC_LOG(LS_INFO) << prefix << cameraId << " , Name Empty";
    return nullptr;
  }
  {
    webrtc::MutexLock guard(&mutex_);
    auto it = wrappers_.find(cameraId);
    if (it != wrappers_.end()) {
      if (it->second) {
        RTC_LOG(LS_INFO) << prefix << cameraId << " , Succeeded, Get Exist Wrapper";
        // Moving out leaves a null pointer in the slot, which is what marks the camera as lent.
        return std::move(it->second);
      }
      RTC_LOG(LS_INFO) << prefix << cameraId << " , Failed, Find Item, Wrapper Used";
      return nullptr;
    }
    // Reserved before the lock is released, so a second caller for the same id gets nullptr while
    // the first is still building the wrapper.
    wrappers_.emplace(cameraId, nullptr);  // taken: in use from here on
  }
  // Initialised outside the lock: the wrapper's start sends to its own thread,
  // and the waiting thread serves sends meanwhile, which may ask for another
  // camera's wrapper.
  auto wrapper = std::make_unique<CameraCapturerWrapperWithThread>();
  wrapper->Init();
  RTC_LOG(LS_INFO) << prefix << cameraId << " , Succeeeded, Create New Wrapper";
  return wrapper;
}

bool CameraCapturerWrapperManager::PutWrapperByName(const std::string& cameraId,
                                                    std::unique_ptr<CameraCapturerWrapperWithThread>& wrapper) {
  const char* prefix = "Camera Capturer Wrapper Manager, Put Wrapper By Name = ";
  if (cameraId.empty()) {
    RTC_LOG(LS_INFO) << prefix << cameraId << " , Name Empty";
    return false;
  }
  if (!wrapper) {
    RTC_LOG(LS_INFO) << prefix << cameraId << " , Camera Wrapper Empty ";
    return false;
  }
  webrtc::MutexLock guard(&mutex_);
  auto it = wrappers_.find(cameraId);
  if (it == wrappers_.end()) {
    RTC_LOG(LS_INFO) << prefix << cameraId << " , Failed, Not Found Item ";
    return false;
  }
  if (it->second) {
    RTC_LOG(LS_INFO) << prefix << cameraId << " , Failed, Exist Wrapper ";
    return false;
  }
  // Ownership moves only here; each refusal above leaves the caller's pointer untouched.
  it->second = std::move(wrapper);
  RTC_LOG(LS_INFO) << prefix << cameraId << " , Succeeded ";
  return true;
}

void CameraCapturerWrapperManager::ShutdownForTesting() {
  std::vector<std::unique_ptr<CameraCapturerWrapperWithThread>> parked;
  {
    webrtc::MutexLock guard(&mutex_);
    for (auto& [id, wrapper] : wrappers_) {
      if (wrapper) {
        parked.push_back(std::move(wrapper));
      }
    }
    // Lent entries go too, so a wrapper returned later is refused as not found.
    wrappers_.clear();
  }
  // Destroyed after the lock is released, because each destructor waits for its wrapper's thread.
  parked.clear();
}

}  // namespace zrtc::zxcapture
