/*
 * Describes the device and its system: host name, OS name and version, CPU architecture, model and
 * free storage. PlatformSystem reads its three values once, when the singleton is first requested,
 * and afterwards serves them under a mutex, so a value given to a setter replaces the detected one
 * for the rest of the process. The free functions ask the system again on each call.
 */
#include "marl/base/platform/platform_system.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <mutex>

#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"

namespace marl::base::platform {

namespace {

std::string HostName() {
  // The zeroed buffer is one byte larger than the size passed on, so the name is always
  // terminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

// One value of an os-release file: KEY=value, KEY="value" or KEY='value'.
std::string OsReleaseValue(const std::string& key) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    // Only a file that cannot be opened leads to the next one. If the first opens but lacks the
    // key, the answer is empty.
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      // The '=' must follow the key directly, so VERSION does not match a VERSION_ID line.
      if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
      std::string value = line.substr(key.size() + 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      std::string unescaped;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Drops the backslash and keeps the character after it, so \$ becomes $. A lone backslash
        // at the end stays.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unescaped += value[i];
      }
      return unescaped;
    }
    return {};
  }
  return {};
}

}  // namespace

PlatformSystem* PlatformSystem::GetInstance() {
  // Never destroyed, so the pointer stays valid during exit.
  static PlatformSystem* instance = new PlatformSystem();
  return instance;
}

PlatformSystem::PlatformSystem() {
  m_deviceName = HostName();
  utsname uts{};
  const bool haveUname = ::uname(&uts) == 0;
  m_deviceOs = OsReleaseValue("NAME");
  // Without an os-release entry the kernel's own name and, below, its release stand in. If uname
  // failed too, the value stays empty.
  if (m_deviceOs.empty() && haveUname) m_deviceOs = uts.sysname;
  m_deviceOsVersion = OsReleaseValue("VERSION_ID");
  if (m_deviceOsVersion.empty() && haveUname) m_deviceOsVersion = uts.release;
}

std::string PlatformSystem::GetDeviceName() const {
  std::lock_guard lock(m_mutex);
  return m_deviceName;
}

void PlatformSystem::SetDeviceName(const std::string& name) {
  std::lock_guard lock(m_mutex);
  m_deviceName = name;
}

std::string PlatformSystem::GetDeviceOs() const {
  std::lock_guard lock(m_mutex);
  return m_deviceOs;
}

void PlatformSystem::SetDeviceOs(const std::string& os) {
  std::lock_guard lock(m_mutex);
  m_deviceOs = os;
}

std::string PlatformSystem::GetDeviceOsVersion() const {
  std::lock_guard lock(m_mutex);
  return m_deviceOsVersion;
}

void PlatformSystem::SetDeviceOsVersion(const std::string& version) {
  std::lock_guard lock(m_mutex);
  m_deviceOsVersion = version;
}

std::string GetCpuArchitecture() {
  utsname uts{};
  if (::uname(&uts) != 0) return {};
  return uts.machine;
}

// Takes the first line of the given file without trailing blanks or a carriage return; an
// unreadable or empty file gives an empty string.
std::string GetDeviceModel(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

bool HasMicPermission() {
  static std::once_flag logged;
  std::call_once(logged, [] {
    log::LogManager::GetCommonLogger("marl.platform")->Info("no microphone permission model on this platform");
  });
  return true;
}

// Returns bytes. 0 can mean a full disk as well as a failed query; only the failure is logged.
uint64_t GetAvailableStorageSize(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    log::LogManager::GetCommonLogger("marl.platform")->Warn("statvfs {} failed: errno {}", path, errno);
    return 0;
  }
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are widened
  // first because the product easily exceeds 32 bits: 2000000 blocks of 4096 bytes are 8192000000.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

uint64_t GetAvailableStorageSize() { return GetAvailableStorageSize(filesystem::GetAppWorkPath().GetUtf8String()); }

}  // namespace marl::base::platform
