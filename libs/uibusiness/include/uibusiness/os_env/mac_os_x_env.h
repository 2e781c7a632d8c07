#pragma once
// The system version and kernel variables. Static, stateless, any thread.

#include <QString>

#include "uibusiness/os_env/os_env.h"

class UIBUSINESS_EXPORT MacOSXEnv : public OSEnv {
 public:
  MacOSXEnv() : OSEnv(nullptr) {}
  ~MacOSXEnv() override = default;

  // The numbers of VERSION_ID in /etc/os-release ("12" → 12, 0, 0); 0 when absent.
  static int GetSystemVersionMajor();
  static int GetSystemVersionMinor();
  static int GetSystemVersionBugFix();
  // "machdep.cpu.brand_string": the processor's model name;
  // "machdep.cpu.core_count": its number of cores; any other dotted name
  // the first line of /proc/sys/<name as a path> (at most 127 bytes). An
  // unknown or unsafe name: "" (and 0).
  static QString GetSysctlValue(const QString& name);
  static int GetSysctlIntValue(const QString& name);
  static QString GetCpuModel() { return GetSysctlValue(QStringLiteral("machdep.cpu.brand_string")); }
  static int GetCpuCoreCount() { return GetSysctlIntValue(QStringLiteral("machdep.cpu.core_count")); }
};
