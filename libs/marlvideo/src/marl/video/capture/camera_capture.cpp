/*
 * Opens one camera at a matched capability and shares it among several users by reference count.
 * Open takes a reference and hands over to OpenDevice, which stops the running camera, matches the
 * request against the device and starts the source with this object as its receiver. StopCapture
 * gives a reference back and reaches CloseCamera when none is left. The mutex guards m_cameraId
 * alone, and a non-empty id stands for a started device.
 */
#include "marl/video/capture/camera_capture.h"

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "zxcapture/camera_device_access.h"

namespace marl::business::talk::media::video {

namespace zx = zrtc::zxcapture;

bool MatchCameraSourceInfo(marl::base::log::Logger& logger, const std::string& deviceId, int width, int height,
                           int frameRate, zx::VideoCaptureSourceInfo& sourceInfo) {
  // The type and device id are written before the checks, so a false return leaves sourceInfo
  // partly filled and not fit for Start.
  sourceInfo.sourceType = zx::kCaptureSourceCamera;
  sourceInfo.camera.deviceId.Set(deviceId.data(), static_cast<int32_t>(deviceId.size()));
  if (!sourceInfo.camera.deviceId.CheckValid()) {
    logger.Info("Camera[{}] is invalid.", deviceId);
    return false;
  }
  int format = 0;
  marl::base::profile::ProfileGet("video.camera.capture_format", format);
  logger.Info("read camera capture format from profile, format={}", format);
  zx::VideoCameraDeviceCapability wanted;
  wanted.format.Set(width, height, frameRate, static_cast<zx::VideoRawDataType>(format));
  zx::VideoCameraDeviceCapability matched;
  const int32_t matchResult = zx::IVideoCameraDeviceAccess::GetMatchedCapability(sourceInfo.camera.deviceId, wanted,
                                                                                   matched);
  if (matchResult != 0) {
    logger.Warn("Get camera device[{}] matched cap failed[{}]", deviceId, matchResult);
    return false;
  }
  // The source starts with the format the device reported, not the wanted one, so width, height
  // and rate can differ from the request.
  sourceInfo.format = matched.format;
  sourceInfo.camera.orientation = matched.cameraFormat.orientation;
  sourceInfo.camera.reserved = matched.cameraFormat.reserved;
  sourceInfo.camera.interlaced = matched.cameraFormat.interlaced;
  sourceInfo.camera.reservedFlag = matched.cameraFormat.reservedFlag;
  return true;
}

CameraCapture::CameraCapture(int talkId, marl::video::VideoType type, std::shared_ptr<FrameManager> frameManager)
    : VideoCapture(talkId, type, std::move(frameManager)) {
  CreateSource(CaptureSourceKind::Camera);
}

CameraCapture::~CameraCapture() {
  // CloseCamera calls Stop on m_captureSource, so it has to run before the source is shut down.
  CloseCamera();
  ShutdownSource();
}

std::string CameraCapture::CameraId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cameraId;
}

void CameraCapture::IncreaseRefCount() {
  const int32_t count = ++m_refCount;
  m_logger->Info("increase camera ref count={}, deivceId=[{}]", count, CameraId());
}

bool CameraCapture::Open(const CaptureInfo& info) {
  // The reference is taken before the device is tried and given back on failure. With camera A
  // running at count 1, opening A again gives 2 and returns without touching the device.
  const int32_t count = ++m_refCount;
  m_logger->Info("open camera [{}], refCount {}", info.source, count);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A closed capture has an empty id, so without the first test an empty request would count as
    // a match and report success.
    if (!info.source.empty() && info.source == m_cameraId) return true;
  }
  const bool opened = OpenDevice(info);
  if (!opened) --m_refCount;
  return opened;
}

bool CameraCapture::OpenDevice(const CaptureInfo& info) {
  CloseCamera();
  m_logger->Info("open camera [{}], width {} height {} fps {}", info.source, info.width, info.height,
                 info.frameRate);
  if (m_captureSource == nullptr) {
    m_logger->Warn("open camera [{}] fail, capture source is null.", info.source);
    return false;
  }
  if (info.source.empty()) return false;
  zx::VideoCaptureSourceInfo sourceInfo;
  if (!MatchCameraSourceInfo(*m_logger, info.source, info.width, info.height, info.frameRate, sourceInfo)) {
    return false;
  }
  const int result = m_captureSource->Start(sourceInfo, this);
  if (result != 0) {
    m_logger->Warn("Start camera device[{}] capture failed[{}].", info.source, result);
    return false;
  }
  // The id is stored only after Start succeeds, because CloseCamera takes a non-empty id to mean
  // there is something to stop.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cameraId = info.source;
  return true;
}

void CameraCapture::CloseCamera() {
  std::string id;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cameraId.empty()) return;
    id = m_cameraId;
  }
  m_logger->Info("close camera [{}]", id);
  if (m_captureSource == nullptr) {
    m_logger->Warn("close camera [{}] fail, capture source is null.", id);
    return;
  }
  // Stop runs without the mutex, so CameraId stays callable meanwhile; the id is cleared
  // afterwards.
  m_captureSource->Stop();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cameraId.clear();
}

void CameraCapture::StopCapture() {
  const int32_t count = --m_refCount;
  m_logger->Info("close camera [{}], refCount {}", CameraId(), count);
  // From count 2, the first stop leaves 1 and the camera runs on; the second reaches 0 and closes
  // it.
  if (count <= 0) CloseCamera();
}

}  // namespace marl::business::talk::media::video
