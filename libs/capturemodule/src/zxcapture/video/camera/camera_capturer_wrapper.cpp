/*
 * Turns a camera module's frames into I420 copies, mirrored when asked, and hands them to a
 * callback. request_, guarded by lock_, acts as the gate: OnFrame drops frames while it is null,
 * StartCapture sets it as the last step of a successful start, and StopCapture clears it first.
 * One result record circulates: the callback may swap it, and the next frame is written into
 * whatever came back. After a failed module start the module stays in place until StopCapture is
 * called.
 */
#include "zxcapture/video/camera/camera_capturer_wrapper.h"

#include <algorithm>
#include <string>

#include <libyuv/planar_functions.h>

#include "modules/video_capture/video_capture_factory.h"
#include "rtckit/rtc_base/logging.h"
#include "zxcapture/video/device/camera_device_help.h"

namespace zrtc::zxcapture {

CameraCapturerWrapper::CameraCapturerWrapper(CameraCapturerResultCallback* callback) : callback_(callback) {}

CameraCapturerWrapper::~CameraCapturerWrapper() { StopCapture(); }

// lock_ stays held through the callback, so StopCapture cannot clear request_ until a frame in
// progress has been delivered. The callback must not call StartCapture or StopCapture on this
// thread, since both take lock_ again.
void CameraCapturerWrapper::OnFrame(const webrtc::VideoFrame& frame) {
  webrtc::MutexLock guard(&lock_);
  if (!request_) {
    return;
  }
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> source = frame.video_frame_buffer();
  const webrtc::I420BufferInterface* in = source ? source->GetI420() : nullptr;
  if (in == nullptr) {
    return;
  }
  if (!resultHeld_) {
    resultHeld_ = std::make_unique<CameraCapturerResult>();
  }
  resultHeld_->request = request_;
  rtc::scoped_refptr<webrtc::I420Buffer>& out = resultHeld_->buffer;
  // A record that comes back from the callback keeps its buffer, so allocation is needed only when
  // there is none or the size changed, say from 640x480 to 1280x720. A change of stride alone
  // needs no new buffer, because the copy is given the strides of both sides.
  if (!out || out->width() != in->width() || out->height() != in->height()) {
    out = webrtc::I420Buffer::Create(in->width(), in->height(), in->StrideY(), in->StrideU(), in->StrideV());
  }
  int result = 0;
  if (mirrorType_.load() == kMirrorHorizontal) {
    result = libyuv::I420Mirror(in->DataY(), in->StrideY(), in->DataU(), in->StrideU(), in->DataV(), in->StrideV(),
                                out->MutableDataY(), out->StrideY(), out->MutableDataU(), out->StrideU(),
                                out->MutableDataV(), out->StrideV(), in->width(), in->height());
  } else {
    result = libyuv::I420Copy(in->DataY(), in->StrideY(), in->DataU(), in->StrideU(), in->DataV(), in->StrideV(),
                              out->MutableDataY(), out->StrideY(), out->MutableDataU(), out->StrideU(),
                              out->MutableDataV(), out->StrideV(), in->width(), in->height());
  }
  if (result == 0) {
    callback_->OnCameraCaptureResult(resultHeld_);
  }
}

int CameraCapturerWrapper::StartCapture(int32_t startId, const VideoCaptureSourceInfo& info, int32_t mirrorType) {
  const VideoCaptureString& id = info.camera.deviceId;
  // A negative length counts as 0; cast straight to size_t, -1 would become a huge size.
  const std::string cameraId(id.data, static_cast<size_t>(std::max(id.length, 0)));
  const int32_t w = info.format.width;
  const int32_t h = info.format.height;
  const int32_t fps = info.format.frameRate;
  if (module_ && module_->IsCaptureStarted()) {
    {
      // The running module keeps its capability; only the request attached to later frames
      // changes. RunStart therefore stops the module first when width, height or frame rate
      // differ.
      webrtc::MutexLock guard(&lock_);
      request_ = std::make_shared<CameraCapturerRequest>(startId, info);
    }
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Start Capture Success, Update Capture Info, Device id: "
                     << cameraId << " Request Width=" << w << " Height=" << h << " Frame Rate=" << fps;
    return 0;
  }
  {
    webrtc::MutexLock guard(&lock_);
    request_.reset();
  }
  mirrorType_.store(0);
  if (id.length < 1) {
    module_ = nullptr;
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Start Capture Failed For Device id Null" << " Request Width=" << w
                     << " Height=" << h << " Frame Rate=" << fps;
    return -1;
  }
  if (!module_) {
    module_ = webrtc::videocapturemodule::CreateVideoCaptureModule(cameraId.c_str());
    if (!module_) {
      RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Start Capture Failed For Create Failed, Device id: " << cameraId
                       << " Request Width=" << w << " Height=" << h << " Frame Rate=" << fps;
      return -2;
    }
    module_->RegisterCallback(this);
  }
  webrtc::VideoCaptureCapability capability;
  capability.width = w;
  capability.height = h;
  // A requested rate of 0 is passed on as 1.
  capability.maxFPS = std::max(fps, 1);
  capability.videoType = VideoTypeFromRawType(info.format.rawType);
  capability.interlaced = false;
  if (module_->StartCapture(capability) != 0) {
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Start Capture Failed For Start Capture Failed, Device id: "
                     << cameraId << " Request Width=" << w << " Height=" << h << " Frame Rate=" << fps;
    return -3;
  }
  // Stored before request_ is set, so the first frame let through already has the requested
  // mirroring.
  mirrorType_.store(mirrorType);
  {
    webrtc::MutexLock guard(&lock_);
    request_ = std::make_shared<CameraCapturerRequest>(startId, info);
  }
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Start Capture Success, Device id: " << cameraId
                   << " Request Width=" << w << " Height=" << h << " Frame Rate=" << fps;
  return 0;
}

void CameraCapturerWrapper::StopCapture() {
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Stop Begin";
  {
    webrtc::MutexLock guard(&lock_);
    request_.reset();
  }
  // The module is called without lock_ held: OnFrame arrives with the module's lock and then takes
  // lock_, so the opposite order here could deadlock.
  if (module_) {
    if (module_->IsCaptureStarted()) {
      module_->StopCapture();
    }
    module_->RegisterCallback(nullptr);
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Stop, Register Callback Null";
    RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Stop, Release Capturer Module";
    module_->RegisterCallback(nullptr);
    module_->SetApplyRotation(false);
    module_->SetCaptureRotation(webrtc::kVideoRotation_0);
    webrtc::videocapturemodule::VideoCaptureCache::Instance().Put(std::move(module_));
    // With module_ null, a further StopCapture skips this block, as when the destructor follows an
    // explicit stop.
    module_ = nullptr;
  }
  // The module's sink is gone, so no frame is still being written here.
  {
    webrtc::MutexLock guard(&lock_);
    resultHeld_.reset();
  }
  mirrorType_.store(0);
  RTC_LOG(LS_INFO) << "Camera Capturer Wrapper Stop Succeeded";
}

}  // namespace zrtc::zxcapture
