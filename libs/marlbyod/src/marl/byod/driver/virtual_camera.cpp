#include "marl/byod/driver/virtual_camera.h"

#include "camext_client.h"
#include "marl/byod/driver/driver_install.h"

namespace marl::byod {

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
