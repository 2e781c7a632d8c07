#pragma once
// Readers of the system's own description files: /etc/os-release, the
// kernel variables under /proc/sys, /proc/cpuinfo and the "Name: N kB"
// tables of /proc/meminfo and /proc/<pid>/status. Nothing is cached; any
// thread. A file that cannot be read gives an empty answer.

#include <cstdint>
#include <map>
#include <string>

#include "beamora/os/os_export.h"

namespace beamora::os {

// KEY=value lines (values unquoted, shell escapes undone); comments and
// malformed lines are skipped.
BEAMORA_OS_EXPORT std::map<std::string, std::string> ReadOsRelease(const std::string& path = "/etc/os-release");

// True when `name` is a dotted kernel-variable name that may become a path:
// ^[A-Za-z0-9_]+(\.[A-Za-z0-9_-]+)*$.
BEAMORA_OS_EXPORT bool IsKernelVariableName(const std::string& name);
// The first line of /proc/sys/<name with dots as slashes>, when it has at
// most 127 bytes; "" for an unsafe or unknown name or a longer value.
BEAMORA_OS_EXPORT std::string ReadKernelVariable(const std::string& name, const std::string& procSys = "/proc/sys");

struct BEAMORA_OS_EXPORT CpuInfo {
  std::string modelName;  // the first "model name"
  int coreCount = 0;      // distinct (physical id, core id) pairs
};
BEAMORA_OS_EXPORT CpuInfo ReadCpuInfo(const std::string& path = "/proc/cpuinfo");

// The "Name: <number> kB" lines of a /proc table in bytes (number × 1024).
BEAMORA_OS_EXPORT std::map<std::string, std::uint64_t> ReadKiBTable(const std::string& path);

}  // namespace beamora::os
