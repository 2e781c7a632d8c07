#pragma once
// The virtual camera the driver feeds: the user's camera extension through
// libcamextclient. One object per process, used on the driver thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "marl/base/log/log_manager.h"
#include "marl/byod/byod_types.h"

namespace marl::byod {

class VirtualCamera {
 public:
  static VirtualCamera& Instance();

  // Connects to the extension's sink; false when the extension needs an
  // upgrade first or does not answer.
  bool Init();
  // The camera part of the installation: the stand-in started, then the
  // extension activated when the camera is not up; `result` hears the
  // activation's answer on the client's thread. 0 started or done, 3 the
  // extension needs an upgrade first.
  int InstallCamera(bool cameraNotUp, bool audioNotUp, std::function<void(int)> result);
  // Installed when nothing is needed, else when the stand-in counts as installed.
  bool IsDriverInstalled(bool needed);
  // 1280 x 720, format 3, state 1 while a reader streams from the camera, else 2.
  CameraInfo GetCameraInfo();
  // One converted picture of width x height x 2 bytes.
  void PushFrame(const std::uint8_t* data, int width, int height);
  bool NeedsUpgrade() const { return m_needUpgrade.load(); }

 private:
  VirtualCamera();
  std::uint32_t m_width = 1280;
  std::uint32_t m_height = 720;
  std::uint32_t m_pushCount = 0;
  std::shared_ptr<base::log::Logger> m_logger;
  std::atomic<bool> m_needUpgrade{false};
};

}  // namespace marl::byod
