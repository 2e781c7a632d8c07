#pragma once
// Questions about the operating system. Static, stateless, any thread.

#include <QObject>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "uibusiness/uibusiness_export.h"

class UIBUSINESS_EXPORT OSEnv : public QObject {
 public:
  using QObject::QObject;

  // 0 and "" on this platform.
  static std::int64_t GetPhysicalMemory() { return 0; }
  static QString GetCpuName() { return QString(); }
  // The configured IPv4 name servers in order, then always "8.8.8.8" and "8.8.8.4".
  static std::vector<std::string> GetResolvers();
  // True when an interface is up, running, not loopback and has an address;
  // when no interface can be listed, false and a warning (tag "System").
  static bool CheckIsOnline();
  // Adds or removes the user's autostart entry of this application
  // ("<config>/autostart/<application name>.desktop" naming this executable).
  static void SetAppPowerUp(bool on);
  static bool AppPowerUp();
};
