/*
 * Watches a folder for cameras coming and going and passes each change to a single host.
 * addListener builds a watcher whose callbacks lead to handleCheckNotification, which raises the
 * matching host signal under m_mutex.
 */
#include "device_signal_listener.h"

#include <utility>

#include "mac_device_signal.h"
#include "marl/base/log/log_manager.h"

namespace marl::business::talk::media::camera_device {

DeviceSignalListener::DeviceSignalListener(std::string folder)
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.business.device.platform")),
      m_folder(std::move(folder)) {}

DeviceSignalListener::~DeviceSignalListener() { removeListener(); }

bool DeviceSignalListener::addListener(MacDeviceSignal* host) {
  // A second call replaces the earlier host and watcher instead of adding to them.
  removeListener();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set before Start, so that a camera reported at once already finds its host.
    _host = host;
  }
  beamora::os::CameraWatcher::Options options;
  options.folder = m_folder;
  options.on_connected = [this](const std::string& id) { handleCheckNotification({true, id}); };
  options.on_lost = [this](const std::string& id) { handleCheckNotification({false, id}); };
  options.on_warning = [logger = m_logger](const std::string& line) { logger->Warn("{}", line); };
  m_watcher = std::make_unique<beamora::os::CameraWatcher>(std::move(options));
  return m_watcher->Start();
}

void DeviceSignalListener::removeListener() {
  // Comes before the lock: Stop joins the watcher's thread, which may be waiting for m_mutex in
  // handleCheckNotification, so stopping with the lock held could deadlock.
  if (m_watcher) m_watcher->Stop();
  m_watcher.reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  _host = nullptr;
}

void DeviceSignalListener::handleCheckNotification(const Notification& notification) {
  if (notification.uniqueId.empty()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!_host) return;
  if (notification.connected) {
    _host->videoConnect(notification.uniqueId);
  } else {
    _host->videoLost(notification.uniqueId);
  }
}

}  // namespace marl::business::talk::media::camera_device
