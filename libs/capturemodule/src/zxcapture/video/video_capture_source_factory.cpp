/*
 * Creates and destroys the capture sources behind one interface. Camera and picture sources share
 * a helper that initialises a proxy first and hands it out only on success; the screen source is
 * created directly, and the post kind is refused with -1. DestroyInstance finds the concrete type
 * by dynamic cast, because the two families are torn down differently.
 */
#include <memory>

#include "rtckit/rtc_base/logging.h"
#include "zxcapture/desktop/video_hw_capture_source_switcher.h"
#include "zxcapture/video/camera/camera_capturer_source.h"
#include "zxcapture/video/picture/picture_capturer_source.h"
#include "zxcapture/video/video_capturer_source_proxy.h"
#include "zxcapture/video_capture_interface.h"

namespace zrtc::zxcapture {

namespace {

template <typename Proxy>
int CreateProxy(IVideoCaptureSource*& source) {
  source = nullptr;
  auto proxy = std::make_unique<Proxy>();
  const int result = proxy->Initialize();
  // The unique_ptr deletes the half-made proxy here, and the caller sees a null source along with
  // the error code.
  if (result != 0) {
    return result;
  }
  source = proxy.release();
  return 0;
}

}  // namespace

// The screen and window source is the backend switcher.
int IVideoCaptureSource::CreateDataCapturerInstance(IVideoCaptureSource*& source) {
  source = new VideoHWCaptureSourceSwitcher();
  return 0;
}

int IVideoCaptureSource::CreateCameraCapturerInstance(IVideoCaptureSource*& source) {
  return CreateProxy<CameraCapturerSourceProxy>(source);
}

int IVideoCaptureSource::CreatePictureCapturerInstance(IVideoCaptureSource*& source) {
  return CreateProxy<PictureCapturerSourceProxy>(source);
}

int IVideoCaptureSource::CreatePostCapturerInstance(IVideoCaptureSource*& source) {
  source = nullptr;
  return -1;
}

int IVideoCaptureSource::DestroyInstance(IVideoCaptureSource*& source) {
  if (source == nullptr) {
    return -1;
  }
  if (auto* proxy = dynamic_cast<VideoCapturerSourceProxy*>(source)) {
    // Any other answer leaves the proxy alive and returns -1, so that result does not mean the
    // source is gone.
    if (proxy->NeedDeferredDestroy() == 0) {
      proxy->Teardown();
      delete proxy;
      return 0;
    }
    return -1;
  }
  if (auto* switcher = dynamic_cast<VideoHWCaptureSourceSwitcher*>(source)) {
    delete switcher;
    return 0;
  }
  return -1;
}

}  // namespace zrtc::zxcapture
