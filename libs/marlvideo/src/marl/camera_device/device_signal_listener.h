#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "beamora/os/camera_watcher.h"

namespace marl::base::log {
class Logger;
}

namespace marl::business::talk::media::camera_device {

class MacDeviceSignal;

// The platform's camera notification path: a beamora::os::CameraWatcher over
// the video nodes of its folder and the synthetic cameras. Notifications run
// on the watcher's thread and only raise the host's signals.
class DeviceSignalListener {
 public:
  // What the watcher reports of one camera.
  struct Notification {
    bool connected = false;
    std::string uniqueId;
  };

  // `folder` holds the video nodes ("/dev" but in tests).
  explicit DeviceSignalListener(std::string folder = "/dev");
  // Removes the listener.
  ~DeviceSignalListener();
  DeviceSignalListener(const DeviceSignalListener&) = delete;
  DeviceSignalListener& operator=(const DeviceSignalListener&) = delete;

  // Stores `host` (not owned: it must outlive the listening, which its
  // destructor ends) and starts watching; false when the folder cannot be
  // watched (logged).
  bool addListener(MacDeviceSignal* host);
  // Stops watching and joins the watcher's thread: no notification reaches
  // the host once it returns.
  void removeListener();
  // Raises the host's videoConnect or videoLost with the camera's id;
  // nothing without a host or an id.
  void handleCheckNotification(const Notification& notification);

 private:
  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::string m_folder;
  std::mutex m_mutex;  // guards _host against removeListener
  MacDeviceSignal* _host = nullptr;
  std::unique_ptr<beamora::os::CameraWatcher> m_watcher;
};

}  // namespace marl::business::talk::media::camera_device
