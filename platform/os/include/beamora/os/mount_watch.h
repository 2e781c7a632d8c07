#pragma once
// Mounted volumes and the USB devices they live on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "beamora/os/os_export.h"

namespace beamora::os {

struct UsbIdentity {
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::string serial;  // empty when the device has none
};

// The USB device under the volume mounted at `mountPoint`: its block device
// (from the mount table's last entry for that point) followed up through
// sysfs to the first ancestor with "idVendor" and "idProduct". None for a
// volume without a block device (tmpfs) or one not on USB. The tables are
// injectable for tests.
BEAMORA_OS_EXPORT std::optional<UsbIdentity> VolumeUsbDevice(const std::string& mountPoint,
                                                             const std::string& mountinfo = "/proc/self/mountinfo",
                                                             const std::string& sysRoot = "/sys");

// The volume roots of this user: "/media/$USER", "/run/media/$USER" and
// "/media" (a volume is a mount point directly inside one of them).
BEAMORA_OS_EXPORT std::vector<std::string> DefaultVolumeRoots();

// The mount points of the table that lie directly inside one of `roots`.
BEAMORA_OS_EXPORT std::set<std::string> MountedVolumes(const std::vector<std::string>& roots,
                                                       const std::string& mountinfo = "/proc/self/mountinfo");

// Watches a mount table (poll POLLPRI on a /proc mountinfo file) on a thread
// of its own and reports the volumes that appeared and went since the last
// look. The first look reports nothing: the volumes present at Start are the
// baseline (Volumes() gives them).
class BEAMORA_OS_EXPORT MountWatch {
 public:
  using Changed = std::function<void(const std::vector<std::string>& added, const std::vector<std::string>& removed)>;

  MountWatch(std::vector<std::string> roots, std::string mountinfo = "/proc/self/mountinfo");
  ~MountWatch();
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;

  // False when the table cannot be opened.
  bool Start(Changed changed);
  void Stop();
  std::set<std::string> Volumes() const;

 private:
  void Run(int fd);

  std::vector<std::string> m_roots;
  std::string m_mountinfo;
  Changed m_changed;
  mutable std::mutex m_mutex;
  std::set<std::string> m_volumes;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
};

}  // namespace beamora::os
