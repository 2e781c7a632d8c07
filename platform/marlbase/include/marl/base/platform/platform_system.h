#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::base::platform {

// What the computer tells about itself. Values found on first use until a setter
// replaces them; every method is thread-safe.
class MARLBASE_EXPORT PlatformSystem {
 public:
  // The process-wide instance; never destroyed.
  static PlatformSystem* GetInstance();

  // The host name until set.
  std::string GetDeviceName() const;
  void SetDeviceName(const std::string& name);

  // The operating system's name until set: NAME of /etc/os-release (for example
  // "Debian GNU/Linux"), else the kernel's name ("Linux").
  std::string GetDeviceOs() const;
  void SetDeviceOs(const std::string& os);

  // The operating system's version until set: VERSION_ID of /etc/os-release (for
  // example "12"), else the kernel's release.
  std::string GetDeviceOsVersion() const;
  void SetDeviceOsVersion(const std::string& version);

  PlatformSystem(const PlatformSystem&) = delete;
  PlatformSystem& operator=(const PlatformSystem&) = delete;

 private:
  PlatformSystem();
  ~PlatformSystem() = default;

  mutable std::mutex m_mutex;
  std::string m_deviceName;
  std::string m_deviceOs;
  std::string m_deviceOsVersion;
};

// The processor architecture the kernel reports ("x86_64", "aarch64").
MARLBASE_EXPORT std::string GetCpuArchitecture();

// The computer's model name: the first line of `path` (by default the DMI
// product name), empty when unreadable.
MARLBASE_EXPORT std::string GetDeviceModel(const std::string& path = "/sys/class/dmi/id/product_name");

// Bytes an unprivileged user may still write on the volume that holds `path`
// (statvfs: free blocks for users × fragment size); 0 when it cannot be asked.
MARLBASE_EXPORT uint64_t GetAvailableStorageSize(const std::string& path);
// The same for the application work path.
MARLBASE_EXPORT uint64_t GetAvailableStorageSize();

// Whether the process may record from the microphone. This platform has no
// permission model: always true (logged once).
MARLBASE_EXPORT bool HasMicPermission();

}  // namespace marl::base::platform
