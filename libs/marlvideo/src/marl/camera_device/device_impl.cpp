#include "device_impl.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/sm_audit/sm_audit.h"
#include "marl/video/video.h"
#include "system_audio.h"
#include "system_audio_impl.h"

namespace marl::business::talk::media::camera_device {
namespace {

constexpr char kLastUsedCameraKey[] = "device.last_used_camera.id";
constexpr char kDisableAutoRefreshKey[] = "device.disable_auto_refresh_camera";
// The security audit's event of a camera that went away.
constexpr int kCameraLostAuditEvent = 257;

using marl::base::exception::MarlException;
using marl::base::threading::Fiber;

bool HasId(const std::vector<DeviceInfo>& cameras, const std::string& deviceId) {
  return std::any_of(cameras.begin(), cameras.end(), [&](const DeviceInfo& c) { return c.deviceId == deviceId; });
}

}  // namespace

const std::set<std::string>& DeviceAppTypes() {
  static const std::set<std::string> types{"zm",         "ovo",        "zmt", "zmr",      "ovoPhone", "whiteBoard",
                                           "castScreen", "osd",        "hardware", "agent", "assist",   ""};
  return types;
}

DeviceImpl::DeviceImpl() : DeviceImpl(std::make_shared<SystemAudioImpl>()) {}

DeviceImpl::DeviceImpl(std::shared_ptr<SystemAudio> systemAudio)
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.business.device")),
      m_systemAudio(std::move(systemAudio)) {}

DeviceImpl::~DeviceImpl() = default;

void DeviceImpl::OnStart() {
  m_logger->Info("DeviceImpl  m_systemAudio->OnStart()");
  m_systemAudio->OnStart();

  const std::weak_ptr<DeviceImpl> weak = weak_from_this();
  m_connections.emplace_back(m_systemAudio->videoConnect.Connect(
      [weak](const std::string& deviceId) {
        if (auto self = weak.lock()) self->OnVideoDeviceConnected(deviceId);
      },
      Fiber::GetLogicExecutor(), "device.video.connect"));
  m_connections.emplace_back(m_systemAudio->videoLost.Connect(
      [weak](const std::string& deviceId) {
        if (auto self = weak.lock()) self->OnVideoDeviceLost(deviceId);
      },
      Fiber::GetLogicExecutor(), "device.video.lost"));

  marl::base::profile::ProfileGet(kLastUsedCameraKey, m_lastUsedCameraId);
  m_logger->Info("Last used camera = [{}]", m_lastUsedCameraId);
  bool disableAutoRefresh = false;
  marl::base::profile::ProfileGet(kDisableAutoRefreshKey, disableAutoRefresh);
  m_logger->Info("Disable auto refresh camera = [{}]", disableAutoRefresh);
  if (!disableAutoRefresh) {
    Fiber::Async(
        [weak] {
          if (auto self = weak.lock()) {
            self->RefreshCameraDeviceInfo();
            self->SelectCurrentUsedCamera();
          }
        },
        Fiber::GetLogicExecutor(), "device.RefreshDeviceForInit");
  }
  m_logger->Info("DeviceImpl OnStart() finish ");
}

void DeviceImpl::OnStop() {
  m_connections.clear();
  m_systemAudio->OnStop();
}

void DeviceImpl::SetCameras(const std::vector<DeviceInfo>&) { throw MarlException("function not support", 902006); }

bool DeviceImpl::RefreshCameraDeviceInfo() {
  m_logger->Info("Device::RefreshCameraDeviceInfo");
  // The list is replaced only once the enumeration answered: a failure
  // leaves list, selection and signals as they were.
  std::vector<DeviceInfo> cameras =
      marl::base::module::ModuleManager::GetInstance()->Get<marl::video::Video>(true)->EnumCameraList();
  const std::vector<DeviceInfo> old = std::exchange(m_cameras, std::move(cameras));
  if (old.size() != m_cameras.size()) return true;
  return std::any_of(m_cameras.begin(), m_cameras.end(),
                     [&](const DeviceInfo& camera) { return !HasId(old, camera.deviceId); });
}

bool DeviceImpl::SelectCurrentUsedCamera() {
  if (m_cameras.empty()) {
    m_currentUsedCameraId.clear();
    return true;
  }
  bool currentFound = false;
  bool lastUsedFound = false;
  for (const DeviceInfo& camera : m_cameras) {
    if (camera.deviceId == m_currentUsedCameraId) {
      currentFound = true;
    } else if (camera.deviceId == m_lastUsedCameraId) {
      lastUsedFound = true;
    }
  }
  if (lastUsedFound) {
    m_currentUsedCameraId = m_lastUsedCameraId;
    return true;
  }
  if (currentFound) return false;
  m_currentUsedCameraId = m_cameras.front().deviceId;
  return true;
}

void DeviceImpl::OnVideoDeviceConnected(const std::string& deviceId) {
  m_logger->Info("Video device connect, deviceId: {}", deviceId);
  const bool changed = RefreshCameraDeviceInfo();
  if (SelectCurrentUsedCamera()) {
    m_logger->Info("Select video device change, deviceId: {}", m_currentUsedCameraId);
    m_signals.onCurrentUsedCameraChanged(m_currentUsedCameraId);
  }
  if (changed) m_signals.onCamerasChanged(m_cameras);
}

void DeviceImpl::OnVideoDeviceLost(const std::string& deviceId) {
  m_logger->Info("Video device lost deviceId = [{}]", deviceId);
  const bool changed = RefreshCameraDeviceInfo();
  if (SelectCurrentUsedCamera()) {
    m_logger->Info("Select video device change, deviceId: {}", m_currentUsedCameraId);
    // An observer's failure must not leave the others with a stale camera:
    // the change and list signals and the audit still follow.
    try {
      m_signals.onCurrentUsedCameraLost(deviceId);
    } catch (const std::exception& e) {
      m_logger->Error("onCurrentUsedCameraLost slot raised: {}", e.what());
    } catch (...) {
      m_logger->Error("onCurrentUsedCameraLost slot raised: {}", "unknown exception");
    }
    m_signals.onCurrentUsedCameraChanged(m_currentUsedCameraId);
  }
  if (changed) {
    m_signals.onCamerasChanged(m_cameras);
    marl::sm_audit::ReportComputerEvent(kCameraLostAuditEvent);
  }
}

std::string DeviceImpl::GetCurrentUsedCamera() {
  m_logger->Info("Get select camera deviceId = [{}]", m_currentUsedCameraId);
  if (!m_currentUsedCameraId.empty()) return m_currentUsedCameraId;
  if (m_cameras.empty()) throw MarlException("camera id list empty", 902810);
  m_currentUsedCameraId = m_cameras.front().deviceId;
  const std::string deviceId = m_currentUsedCameraId;
  static_cast<marl::camera_device::Device*>(this)->SetCurrentUsedCamera(deviceId);
  return deviceId;
}

void DeviceImpl::SetCurrentUsedCamera(const std::string& deviceId) {
  m_logger->Info("Device::SetCurrentUsedCamera, deviceId: [{}]", deviceId);
  auto camera = std::find_if(m_cameras.begin(), m_cameras.end(),
                             [&](const DeviceInfo& c) { return c.deviceId == deviceId; });
  if (camera == m_cameras.end()) return;
  m_logger->Info("Device::Camera matched, deviceId: [{}], name: [{}]", deviceId, camera->friendlyName);
  m_currentUsedCameraId = deviceId;
  marl::base::profile::ProfileSet(kLastUsedCameraKey, deviceId);
  m_lastUsedCameraId = deviceId;
  m_signals.onCurrentUsedCameraChanged(m_currentUsedCameraId);
}

DeviceInfo DeviceImpl::GetCurrentActualUsedCamera() {
  if (m_cameras.empty()) throw MarlException("can not find camera info ", 900599);
  const DeviceInfo* found = &m_cameras.front();
  if (!m_currentUsedCameraId.empty()) {
    auto camera = std::find_if(m_cameras.begin(), m_cameras.end(),
                               [&](const DeviceInfo& c) { return c.deviceId == m_currentUsedCameraId; });
    if (camera == m_cameras.end()) throw MarlException("can not find mached camera info ", 900599);
    found = &*camera;
  }
  DeviceInfo result;
  result.deviceId = found->deviceId;
  result.friendlyName = found->friendlyName;
  return result;
}

void DeviceImpl::SetCameraMode(const std::string& deviceId, CameraMode mode) {
  for (DeviceInfo& camera : m_cameras) {
    if (camera.deviceId != deviceId) continue;
    camera.mode = mode;
    m_logger->Info("Device::SetCameraMode, deviceId: [{}], mode: [{}]", deviceId, static_cast<int>(mode));
  }
}

}  // namespace marl::business::talk::media::camera_device
