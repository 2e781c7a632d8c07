/*
 * Runs a mock D-Bus service as a child process on a private system bus and drives it with Python
 * scripts, each run by an interpreter of its own. Start brings up the bus, then the mock, and
 * keeps the service and path from which Python, ClearCalls and MethodCalls build their proxies, so
 * those need a successful Start. Stop ends the mock before the bus it is connected to.
 */
#include "beamora/testing/dbus_mock.h"

#include <chrono>

#include "beamora/testing/command.h"
#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"

namespace beamora::testing {
namespace {

// A dbus-send that exits with an error counts as no owner, so the polling in Start just goes on.
bool HasOwner(const std::string& service) {
  const auto result = RunCommand({"dbus-send", "--system", "--dest=org.freedesktop.DBus", "--print-reply",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + service},
                                 {}, std::chrono::seconds(5));
  return result.exitCode == 0 && result.output.find("boolean true") != std::string::npos;
}

}  // namespace

bool DbusMock::StartBusOnly() {
  if (m_bus.Running()) return true;
  if (!m_bus.Start(PrivateDbus::Bus::kSystem)) {
    m_error = m_bus.Error();
    return false;
  }
  return true;
}

bool DbusMock::Start(const std::string& templateName, const std::string& service, const std::string& path) {
  if (!StartBusOnly()) return false;
  const auto probe = RunCommand({BEAMORA_TESTING_PYTHON3, "-c", "import dbusmock"});
  if (probe.exitCode != 0) {
    m_error = "python3-dbusmock is not installed: " + probe.output;
    return false;
  }
  m_service = service;
  m_path = path;
  const std::string log = m_bus.Folder() + "/mock-" + templateName + ".log";
  m_pid = SpawnLogged({BEAMORA_TESTING_PYTHON3, "-m", "dbusmock", "--system", "--template", templateName}, log,
                      {std::string("DBUS_SYSTEM_BUS_ADDRESS=") + m_bus.Address()});
  // The child's exit ends the wait too, so a mock that dies at once does not cost the full 20 s.
  // Because of that second way out, the name is asked for once more afterwards.
  if (m_pid <= 0 || !WaitUntil([&] { return HasOwner(service) || WaitForExit(m_pid, std::chrono::milliseconds(0)); },
                               std::chrono::seconds(20)) ||
      !HasOwner(service)) {
    m_error = "dbusmock " + templateName + " did not take " + service;
    // This takes the bus down as well, and with it the folder that holds the mock's log.
    Stop();
    return false;
  }
  return true;
}

void DbusMock::Stop() {
  if (m_pid > 0) {
    StopChild(m_pid, std::chrono::seconds(5));
    m_pid = -1;
  }
  m_bus.Stop();
}

std::string DbusMock::Python(const std::string& code) {
  const std::string script = "import dbus, sys\n"
                             "bus = dbus.SystemBus()\n"
                             "mock = dbus.Interface(bus.get_object('" + m_service + "', '" + m_path +
                             "'), 'org.freedesktop.DBus.Mock')\n" + code + "\n";
  const auto result = RunCommand({BEAMORA_TESTING_PYTHON3, "-c", script}, {}, std::chrono::seconds(20));
  if (result.exitCode != 0) {
    m_error = "mock script failed: " + result.output;
    return {};
  }
  m_error.clear();
  // A script that succeeds without printing gives a single newline, so an empty result means
  // failure and nothing else. ClearCalls depends on this.
  return result.output.empty() ? std::string("\n") : result.output;
}

bool DbusMock::ClearCalls(const std::string& path) {
  return !Python("dbus.Interface(bus.get_object('" + m_service + "', '" + (path.empty() ? m_path : path) +
                 "'), 'org.freedesktop.DBus.Mock').ClearCalls()")
              .empty();
}

// The arguments are printed as a Python list, so a recorded call without arguments reads as the
// method name followed by ([]). With no recorded call the result is one newline, not an empty
// string.
std::string DbusMock::MethodCalls(const std::string& path, const std::string& method) {
  return Python("o = dbus.Interface(bus.get_object('" + m_service + "', '" + path +
                "'), 'org.freedesktop.DBus.Mock')\n"
                "for t, args in o.GetMethodCalls('" + method + "'):\n"
                "    print('" + method + "(' + repr([a for a in args]) + ')')");
}

}  // namespace beamora::testing
