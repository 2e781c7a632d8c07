/*
 * Keeps a map from camera id to the capture that serves it, so that callers can find and share a
 * camera already in use. The map holds weak references: callers own the captures, and the deleter
 * set in CreateCameraCapture drops the entry when the last owner goes. OpenCamera is what adds an
 * entry, and m_mutex guards the map but is not held while a device opens.
 */
#include "marl/video/capture/capture_manager.h"

#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::video {

CaptureManager::CaptureManager(std::shared_ptr<FrameManager> frameManager)
    : m_frameManager(std::move(frameManager)), m_logger(marl::base::log::LogManager::GetCommonLogger("marl.video")) {
  m_cameras.max_load_factor(1.0f);
}

std::shared_ptr<CameraCapture> CaptureManager::CreateCameraCapture(int talkId, marl::video::VideoType type,
                                                                   const CaptureInfo& info) {
  // The deleter holds the manager weakly, so a capture neither keeps it alive nor calls it once it
  // is gone. shared_from_this needs the manager itself to be owned by a shared_ptr.
  std::weak_ptr<CaptureManager> weak = shared_from_this();
  std::shared_ptr<CameraCapture> capture(new CameraCapture(talkId, type, m_frameManager),
                                         [weak, cameraId = info.source](CameraCapture* released) {
                                           if (auto manager = weak.lock()) manager->Unregister(cameraId);
                                           delete released;
                                         });
  capture->Init();
  return capture;
}

void CaptureManager::Unregister(const std::string& cameraId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_cameras.find(cameraId);
  // Another capture may have registered the id since; only a dead entry goes.
  if (it != m_cameras.end() && it->second.expired()) m_cameras.erase(it);
}

bool CaptureManager::OpenCamera(const std::shared_ptr<CameraCapture>& capture, const CaptureInfo& info) {
  if (!capture) return false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_cameras.find(info.source);
    if (it == m_cameras.end()) {
      // The entry is made before the device opens; a live entry of another capture under this id
      // is left as it is.
      m_cameras.emplace(info.source, capture);
    } else if (it->second.expired()) {
      it->second = capture;
    }
  }
  if (capture->Open(info)) return true;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_cameras.find(info.source);
  // After a failed open only a dead entry or this capture's own is removed, so another live
  // capture stays findable.
  if (it != m_cameras.end() && (it->second.expired() || it->second.lock() == capture)) m_cameras.erase(it);
  return false;
}

std::shared_ptr<CameraCapture> CaptureManager::GetCameraCapture(const std::string& cameraId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end()) return nullptr;
  if (auto capture = it->second.lock()) return capture;
  // The capture has expired but its deleter has not removed the entry yet; Unregister accepts
  // finding it gone.
  m_cameras.erase(it);
  return nullptr;
}

std::size_t CaptureManager::CameraCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cameras.size();
}

}  // namespace marl::business::talk::media::video
