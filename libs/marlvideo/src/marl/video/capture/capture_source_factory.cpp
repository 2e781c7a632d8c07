/*
 * Makes and destroys capture-module sources behind a replaceable factory. GetCaptureSourceFactory
 * answers with the factory installed through SetCaptureSourceFactory, or with the built-in one
 * when none is installed; one mutex guards that choice.
 */
#include "marl/video/capture/capture_source_factory.h"

#include <mutex>

#include "zxcapture/video_capture_interface.h"

namespace marl::business::talk::media::video {

namespace {

using zrtc::zxcapture::IVideoCaptureSource;

class ModuleCaptureSourceFactory final : public CaptureSourceFactory {
 public:
  int Create(CaptureSourceKind kind, IVideoCaptureSource*& source) override {
    switch (kind) {
      case CaptureSourceKind::Camera:
        return IVideoCaptureSource::CreateCameraCapturerInstance(source);
      case CaptureSourceKind::Picture:
        return IVideoCaptureSource::CreatePictureCapturerInstance(source);
      case CaptureSourceKind::Data:
        return IVideoCaptureSource::CreateDataCapturerInstance(source);
    }
    // Reached for a value outside the three enumerators, such as a cast integer; `source` is left
    // as it came.
    return -1;
  }
  void Destroy(IVideoCaptureSource*& source) override {
    if (source == nullptr) return;
    IVideoCaptureSource::DestroyInstance(source);
    source = nullptr;
  }
};

std::mutex g_factoryMutex;
std::shared_ptr<CaptureSourceFactory> g_factory;

}  // namespace

std::shared_ptr<CaptureSourceFactory> GetCaptureSourceFactory() {
  // Made once, on the first call, and kept for the rest of the run, so a null g_factory has
  // something to fall back to.
  static const auto moduleFactory = std::make_shared<ModuleCaptureSourceFactory>();
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  return g_factory ? g_factory : moduleFactory;
}

void SetCaptureSourceFactory(std::shared_ptr<CaptureSourceFactory> factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

}  // namespace marl::business::talk::media::video
