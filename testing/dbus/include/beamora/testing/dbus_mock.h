#pragma once
// A python-dbusmock service on a private system bus: `python3 -m dbusmock
// --system --template <template>` with DBUS_SYSTEM_BUS_ADDRESS set for it and
// for this process, stopped by process id (then the bus). The mock is driven
// through Python snippets that run with `bus` (the system bus) and `mock`
// (the template's main object, interface org.freedesktop.DBus.Mock) defined.
//
// Without dbus-daemon or python3-dbusmock Start fails with a reason for
// BEAMORA_FIXTURE_UNAVAILABLE.

#include <sys/types.h>

#include <string>

#include "beamora/testing/private_dbus.h"

namespace beamora::testing {

class DbusMock {
 public:
  DbusMock() = default;
  ~DbusMock() { Stop(); }
  DbusMock(const DbusMock&) = delete;
  DbusMock& operator=(const DbusMock&) = delete;

  // `service` is the bus name the template takes ("org.bluez",
  // "org.freedesktop.NetworkManager"); `path` its main object.
  bool Start(const std::string& templateName, const std::string& service, const std::string& path);
  // Only the bus, no mock (for "service missing" cases).
  bool StartBusOnly();
  void Stop();
  const std::string& Error() const { return m_error; }
  pid_t Pid() const { return m_pid; }

  // Runs `code`; its standard output (and error), or "" with Error() set
  // when it failed. Bounded to 20 s.
  std::string Python(const std::string& code);
  // Clears the recorded calls of the object at `path` (the main one when empty).
  bool ClearCalls(const std::string& path = {});
  // "Method(args)" lines of the recorded calls of the object at `path`.
  std::string MethodCalls(const std::string& path, const std::string& method);

 private:
  PrivateDbus m_bus;
  pid_t m_pid = -1;
  std::string m_service, m_path, m_error;
};

}  // namespace beamora::testing
