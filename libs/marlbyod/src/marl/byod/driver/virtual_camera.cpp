#include "marl/byod/driver/virtual_camera.h"

#include <mutex>

#include "camext_client.h"
#include "marl/byod/driver/driver_install.h"

namespace marl::byod {

namespace {

// The installation's result holder, called by the extension client's thread.
std::mutex g_resultMutex;
std::function<void(int)> g_result;

void OnActivation(int value) {
  std::function<void(int)> result;
  {
    std::lock_guard lock(g_resultMutex);
    result = g_result;
  }
  if (result) result(value);
}

}  // namespace

VirtualCamera::VirtualCamera() : m_logger(base::log::LogManager::GetCommonLogger("marl.byod.driver")) {}

VirtualCamera& VirtualCamera::Instance() {
  static auto* camera = new VirtualCamera();
  return *camera;
}

bool VirtualCamera::Init() {
  if (cameraextension_need_upgrade()) {
    m_needUpgrade = true;
    m_logger->Warn("MacosVirtualCamera::cameraextension_need_upgrade return true, cameraextension need upgrade!");
    return false;
  }
  const int started = CameraExtensionStart();
  m_logger->Info("MacosVirtualCamera::CameraExtensionStart return: {}", started);
  return started == 0;
}

int VirtualCamera::InstallCamera(bool cameraNotUp, bool audioNotUp, std::function<void(int)> result) {
  {
    std::lock_guard lock(g_resultMutex);
    g_result = std::move(result);
  }
  if (!supports_camera_extension()) return 0;
  int value = 0;
  if (!has_install_app_file()) {
    install_plugin(true, false, true);
    if (!cameraNotUp) return 0;
    CameraExtensionInitWithCallBack(&OnActivation);
  } else {
    value = install_extension_installer(audioNotUp, cameraNotUp) ? 0 : 1;
  }
  return m_needUpgrade ? 3 : value;
}

bool VirtualCamera::IsDriverInstalled(bool needed) {
  if (!needed) return true;
  const bool installed = had_install_hal();
  m_logger->Info("had_install_hal res: {}", installed);
  return installed;
}

CameraInfo VirtualCamera::GetCameraInfo() {
  const int clients = CameraExtensionClientCount();
  return CameraInfo{static_cast<int>(m_width), static_cast<int>(m_height), clients > 0 ? 1 : 2, 3};
}

void VirtualCamera::PushFrame(const std::uint8_t* data, int width, int height) {
  if (m_pushCount == 100) {
    m_pushCount = 0;
    m_logger->Info("call MacosVirtualCamera 100 times");
  }
  ++m_pushCount;
  CameraExtensionPushFrame(data, width, height, 30);
}

}  // namespace marl::byod
