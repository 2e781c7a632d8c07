/*
 * Shows a picture file through a capture-module source that is made in the constructor and started
 * by Open. Frames and events then travel the base class's path, and the destructor shuts the
 * source down while the object is still whole.
 */
#include "marl/video/capture/image_capture.h"

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::video {

namespace zx = zrtc::zxcapture;

namespace {
constexpr std::size_t kMaxPathLength = 2048;
constexpr int kPictureFrameRate = 2;
}  // namespace

ImageCapture::ImageCapture(int talkId, marl::video::VideoType type, std::shared_ptr<FrameManager> frameManager)
    : VideoCapture(talkId, type, std::move(frameManager)) {
  CreateSource(CaptureSourceKind::Picture);
}

ImageCapture::~ImageCapture() {
  m_path.clear();
  ShutdownSource();
}

bool ImageCapture::Open(const std::string& path, int width, int height) {
  StopCapture();
  if (m_captureSource == nullptr) {
    m_logger->Warn("capture source is null, open image capture fail, file {}", path);
    return false;
  }
  if (path.empty()) {
    m_path.clear();
    return true;
  }
  if (path == m_path) return true;
  // 2047 characters pass and 2048 fail; the limit also keeps the cast to int32_t below exact.
  if (path.size() >= kMaxPathLength) {
    m_logger->Warn("Open picture[{}] failed, path is too long.", path);
    m_path.clear();
    return false;
  }
  m_path = path;
  m_logger->Info("Open picture[{}] capture size={}x{}.", path, width, height);
  zx::VideoCaptureSourceInfo info;
  info.sourceType = zx::kCaptureSourcePicture;
  info.picture.path.Set(path.data(), static_cast<int32_t>(path.size()));
  info.format.Set(width, height, kPictureFrameRate, zx::kVideoI420);
  // The source gets this object as its event sink by bare pointer, so it must be stopped and
  // destroyed before the object goes.
  const int result = m_captureSource->Start(info, this);
  if (result != 0) {
    m_logger->Warn("Start picture[{}] capture failed[{}].", path, result);
    return false;
  }
  return true;
}

}  // namespace marl::business::talk::media::video
