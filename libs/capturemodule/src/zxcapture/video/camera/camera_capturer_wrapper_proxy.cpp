/*
 * Borrows a camera's wrapper from the manager for the time between Start and Stop and relays its
 * results and failures to the owner's callback. deviceName_ names the camera of an active start,
 * while keptName_ names the camera of a wrapper the manager would not take back. That kept wrapper
 * is reused if the same camera is started next and destroyed if another one is.
 */
#include "zxcapture/video/camera/camera_capturer_wrapper_proxy.h"

#include <algorithm>

#include "rtckit/rtc_base/logging.h"
#include "zxcapture/video/camera/camera_capturer_wrapper_manager.h"

namespace zrtc::zxcapture {

namespace {

// Keeps the low 16 bits as a short log tag: an address ending in 0xab34 is logged as 43828. Two
// instances can share a tag.
unsigned Tag(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFF); }

}  // namespace

CameraCapturerWrapperProxy::CameraCapturerWrapperProxy(CameraCapturerResultCallback* callback)
    : callback_(callback) {
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Proxy, Instance = " << Tag(this) << " , Init";
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Proxy, Instance = " << Tag(this) << " , Init End";
}

CameraCapturerWrapperProxy::~CameraCapturerWrapperProxy() = default;

int CameraCapturerWrapperProxy::Start(int32_t startId, const VideoCaptureSourceInfo& info, int32_t mirrorType) {
  const VideoCaptureString& id = info.camera.deviceId;
  const std::string cameraId(id.data, static_cast<size_t>(std::max(id.length, 0)));
  // Start needs a Stop after the previous successful Start: keptName_ is empty while a start is
  // active, so this test would discard the wrapper in use.
  if (wrapper_ && keptName_ != cameraId) {
    // A wrapper of another camera that could not be parked: let it go.
    wrapper_.reset();
    keptName_.clear();
  }
  if (!wrapper_) {
    wrapper_ = CameraCapturerWrapperManager::Instance().GetWrapperByName(cameraId);
    if (!wrapper_) {
      RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Proxy, Instance = " << Tag(this) << " , Failed 1";
      return -1;
    }
  } else {
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Proxy, Instance = " << Tag(this) << " , Succeeded 1";
  }
  keptName_.clear();
  if (!wrapper_->Start(startId, info, mirrorType, this)) {
    // Start refuses only when the wrapper has no thread. Returning it at once frees the camera's
    // slot, which would otherwise stay marked as lent.
    std::unique_ptr<CameraCapturerWrapperWithThread> failed = std::move(wrapper_);
    if (!CameraCapturerWrapperManager::Instance().PutWrapperByName(cameraId, failed)) {
      wrapper_ = std::move(failed);
      keptName_ = cameraId;
    }
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Proxy, Instance = " << Tag(this) << " , Failed 2";
    return -1;
  }
  deviceName_ = cameraId;
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Proxy, Instance = " << Tag(this) << " , Succeeded 2";
  // Success means the start was queued; a camera that fails to open is reported later through
  // OnCameraCaptureFailed.
  return 0;
}

void CameraCapturerWrapperProxy::Stop(int32_t startId) {
  if (!wrapper_) {
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Proxy, Instance = " << Tag(this) << " , Wrapper With Thred Empty";
    return;
  }
  const std::string name = deviceName_.empty() ? keptName_ : deviceName_;
  deviceName_.clear();
  // Must come before the return to the manager: it detaches this proxy's callback and queues the
  // stop ahead of anything the next borrower posts.
  wrapper_->Stop(startId);
  if (!CameraCapturerWrapperManager::Instance().PutWrapperByName(name, wrapper_)) {
    keptName_ = name;
  }
}

void CameraCapturerWrapperProxy::UpdateMirrorStatus(int32_t mirrorType) {
  if (wrapper_) {
    wrapper_->UpdateCapturedMirrorStatus(mirrorType);
  }
}

// The record is passed on by reference, so a swap made by the owner reaches the camera wrapper
// that fills the next frame.
void CameraCapturerWrapperProxy::OnCameraCaptureResult(std::unique_ptr<CameraCapturerResult>& result) {
  if (callback_ != nullptr) {
    callback_->OnCameraCaptureResult(result);
  }
}

void CameraCapturerWrapperProxy::OnCameraCaptureFailed(int32_t startId, int32_t reason) {
  if (callback_ != nullptr) {
    callback_->OnCameraCaptureFailed(startId, reason);
  }
}

}  // namespace zrtc::zxcapture
