#pragma once
// The pod volume watch: the platform layer (MacDeviceSignal: the mount table
// of the user's volume roots and the pods' arrivals and removals through the
// device seam, on the one-thread executor "marl.quenlo.usb", announcing
// volumes that lie on a pod's USB device) and the monitor the
// launcher talks to (UsbMonitorImpl: its two signals with the pod's model).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "beamora/os/device_hotplug.h"
#include "beamora/os/mount_watch.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/quenlo/usb_monitor.h"

namespace marl::quenlo {

// The process-wide announcements of the platform layer.
base::threading::AsyncSignal<const std::string&, const std::string&>& UsbConnectSignal();
base::threading::AsyncSignal<const std::string&>& UsbDisconnectSignal();

struct VolumeWatchOptions {
  std::vector<std::string> roots = beamora::os::DefaultVolumeRoots();
  std::string mountinfo = "/proc/self/mountinfo";
  // Whether a mounted volume lies on a pod; the default reads sysfs.
  std::function<bool(const std::string& path)> onPod;
  // Vendor and product of the pod under a volume; the default reads sysfs.
  std::function<bool(const std::string& path, int& pid, int& vid)> usbInfo;
  // The first pod-vendor device on the bus (its USB product name, product
  // and vendor), asked when no volume is known; the default lists the HID
  // interfaces of the device seam.
  std::function<bool(std::string& name, int& pid, int& vid)> firstPod;
};

// Test hook: the options every new watch takes (an empty set restores the
// defaults).
void SetVolumeWatchOptions(std::optional<VolumeWatchOptions> options);

class MacDeviceSignal : public std::enable_shared_from_this<MacDeviceSignal> {
 public:
  MacDeviceSignal();
  virtual ~MacDeviceSignal();

  // Starts the watch on the executor ("device.mac.StartUsbMonitor"); the
  // pod volumes mounted already are announced first.
  void StartUsbMonitor();
  void StopUsbMonitor();
  // Vendor and product of the pod device under `path` (an empty path: the
  // first pod-vendor device on the bus); sn is not written.
  bool GetDeviceUsbInfo(const std::string& path, std::string& sn, int& pid, int& vid);
  // The mounted pod volumes, the usual labels first.
  std::vector<std::string> PodVolumes();

 private:
  void OnChanged(const std::vector<std::string>& added, const std::vector<std::string>& removed);
  // A pod of the watch's products came or went (one call per HID interface).
  void OnPodEvent(const beamora::os::HotplugEvent& event);

  std::shared_ptr<base::log::Logger> m_logger;
  std::shared_ptr<base::threading::ThreadPoolExecutor> m_executor;
  VolumeWatchOptions m_options;
  std::unique_ptr<beamora::os::MountWatch> m_watch;
  std::unique_ptr<beamora::os::HotplugSource> m_hotplug;
  std::map<std::string, int> m_podInterfaces;  // by device path's serial
  std::mutex m_mutex;
  std::set<std::string> m_announced;
};

class UsbMonitorImpl : public UsbMonitor, public std::enable_shared_from_this<UsbMonitorImpl> {
 public:
  UsbMonitorImpl();
  void StartDeviceMonitor() override;
  void StopDeviceMonitor() override;
  void GetFirstDevice(std::string& model) override;
  void CheckUsbState() override;
  virtual ~UsbMonitorImpl();

 private:
  std::string ModelOf(const std::string& path);
  static std::string FirstVolume(MacDeviceSignal& signal);
  // GetDeviceUsbInfo with its success or failure line; the model on success.
  bool LookUp(MacDeviceSignal& signal, const std::string& path, std::string& model);

  std::shared_ptr<base::log::Logger> m_logger;
  std::vector<base::threading::ScopedSignalConnection> m_connections;
  std::shared_ptr<MacDeviceSignal> m_deviceSignal;
};

}  // namespace marl::quenlo
