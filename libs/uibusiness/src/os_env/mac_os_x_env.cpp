#include "uibusiness/os_env/mac_os_x_env.h"

#include <QStringList>

#include "beamora/os/system_files.h"

namespace {

int VersionPart(int index) {
  const auto fields = beamora::os::ReadOsRelease();
  const auto it = fields.find("VERSION_ID");
  if (it == fields.end()) return 0;
  const QStringList parts = QString::fromStdString(it->second).split('.');
  return index < parts.size() ? parts[index].toInt() : 0;
}

}  // namespace

int MacOSXEnv::GetSystemVersionMajor() { return VersionPart(0); }
int MacOSXEnv::GetSystemVersionMinor() { return VersionPart(1); }
int MacOSXEnv::GetSystemVersionBugFix() { return VersionPart(2); }

QString MacOSXEnv::GetSysctlValue(const QString& name) {
  if (name == QLatin1String("machdep.cpu.brand_string")) {
    return QString::fromStdString(beamora::os::ReadCpuInfo().modelName);
  }
  if (name == QLatin1String("machdep.cpu.core_count")) {
    return QString::number(beamora::os::ReadCpuInfo().coreCount);
  }
  return QString::fromUtf8(beamora::os::ReadKernelVariable(name.toStdString()).c_str());
}

int MacOSXEnv::GetSysctlIntValue(const QString& name) {
  bool ok = false;
  const int value = GetSysctlValue(name).trimmed().toInt(&ok);
  return ok ? value : 0;
}
