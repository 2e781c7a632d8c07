/*
 * Starts a D-Bus daemon from a configuration written into a fresh temporary folder, reads the
 * address it prints to a file there, and exports that address in the environment. Start remembers
 * the variable's earlier value, and Stop puts it back after ending the daemon, then deletes the
 * folder.
 */
#include "beamora/testing/private_dbus.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"

namespace beamora::testing {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool PrivateDbus::Start(Bus bus) {
  // The kind of bus is settled by the first successful Start; a later call keeps the running
  // daemon until Stop.
  if (Running()) return true;
  const bool system = bus == Bus::kSystem;
  m_variable = system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/beamora-dbus-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs the string's writable buffer.
  if (!::mkdtemp(templ.data())) {
    m_error = "no folder for the daemon";
    return false;
  }
  m_folder = templ;
  const std::string config = m_folder + "/bus.conf";
  // The temporary stream closes at the end of this statement, so the configuration is written out
  // before the daemon is started. A system bus gets a fixed socket name, while "dir=" lets the
  // daemon choose one inside the folder.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>" << (system ? "system" : "session") << "</type>\n"
                           "  <listen>unix:" << (system ? "path=" + m_folder + "/system_bus_socket"
                                                        : "dir=" + m_folder) << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  const std::string output = m_folder + "/address";
  m_pid = SpawnLogged({"dbus-daemon", "--nofork", "--print-address", "--config-file=" + config}, output);
  if (m_pid <= 0) {
    m_error = "dbus-daemon cannot be started";
    return false;
  }
  // Waiting for the newline as well as "unix:" avoids taking a half-written address.
  const bool printed = WaitUntil(
      [&] {
        const std::string text = ReadFile(output);
        return text.find("unix:") != std::string::npos && text.find('\n') != std::string::npos;
      },
      std::chrono::seconds(10));
  if (!printed) {
    // The output has to be read before Stop, which deletes the file with its folder.
    m_error = "dbus-daemon printed no address: " + ReadFile(output);
    Stop();
    return false;
  }
  const std::string text = ReadFile(output);
  const auto start = text.find("unix:");
  // Keeps the text from "unix:" up to the line end: "unix:path=/tmp/d/s,guid=1f" plus a newline
  // loses only the newline.
  m_address = text.substr(start, text.find('\n', start) - start);
  m_hadPrevious = false;
  if (const char* previous = std::getenv(m_variable)) {
    m_hadPrevious = true;
    // A copy is needed, since the pointer from getenv may not survive the setenv below.
    m_previousAddress = previous;
  }
  ::setenv(m_variable, m_address.c_str(), 1);
  return true;
}

void PrivateDbus::Stop() {
  if (m_pid > 0) {
    StopChild(m_pid, std::chrono::seconds(5));
    m_pid = -1;
    if (m_hadPrevious) {
      ::setenv(m_variable, m_previousAddress.c_str(), 1);
    } else {
      ::unsetenv(m_variable);
    }
  }
  // Kept apart from the process check because Start leaves the folder behind when the daemon could
  // not be spawned. Deletion errors are dropped, as the destructor runs this too.
  if (!m_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    m_folder.clear();
  }
}

}  // namespace beamora::testing
