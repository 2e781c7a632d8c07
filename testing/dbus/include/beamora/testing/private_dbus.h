#pragma once
// A private D-Bus daemon for tests: `dbus-daemon --nofork --print-address`
// with a configuration of its own (everything allowed), listening in a
// folder of its own, stopped by process id. Start exports
// DBUS_SESSION_BUS_ADDRESS, or for a system bus DBUS_SYSTEM_BUS_ADDRESS
// (Stop puts the previous value back), so clients made afterwards reach it.

#include <sys/types.h>

#include <string>

namespace beamora::testing {

class PrivateDbus {
 public:
  PrivateDbus() = default;
  ~PrivateDbus() { Stop(); }
  PrivateDbus(const PrivateDbus&) = delete;
  PrivateDbus& operator=(const PrivateDbus&) = delete;

  enum class Bus { kSession, kSystem };

  // False (with Error()) when the daemon did not print its address in time.
  bool Start(Bus bus = Bus::kSession);
  void Stop();
  bool Running() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  const std::string& Address() const { return m_address; }
  const std::string& Error() const { return m_error; }
  const std::string& Folder() const { return m_folder; }
  // "DBUS_SYSTEM_BUS_ADDRESS" or "DBUS_SESSION_BUS_ADDRESS".
  const char* AddressVariable() const { return m_variable; }

 private:
  pid_t m_pid = -1;
  std::string m_folder;
  std::string m_address;
  std::string m_error;
  std::string m_previousAddress;
  bool m_hadPrevious = false;
  const char* m_variable = "DBUS_SESSION_BUS_ADDRESS";
};

}  // namespace beamora::testing
