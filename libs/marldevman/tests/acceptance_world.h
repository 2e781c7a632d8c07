#pragma once
// What an acceptance test of the library stands on: a private work path and
// profile, the simulator with its test PKI and the client's trust of it, a
// log capture, and the framework started as the application starts it.

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "beamora/testing/devman_sim.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "marl/base/platform/platform_system.h"
#include "marl/devman/devman_records.h"
#include "marl/entry2/entry2.h"
#include "private_work_path.h"

namespace marl::connection::test {

struct AcceptanceWorld {
  explicit AcceptanceWorld(const std::string& caName) : pki(caName), sim(pki) {
    if (sim.Started()) sim.InstallClientTrust(profile.folder());
  }

  // Entry2::Start with the empty app type; its answer code (0 when none came in time).
  static int StartFramework() {
    auto started = std::make_shared<std::promise<int>>();
    entry2::Entry2::Start("", [started](int code, const std::string&) { started->set_value(code); });
    auto answer = started->get_future();
    return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? answer.get() : 0;
  }

  // What the application registers of this computer.
  static marl::devman::RegisterInfo ThisComputer() {
    marl::devman::RegisterInfo info;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    info.clientName = host;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
      if (line.rfind("PRETTY_NAME=", 0) == 0) info.clientOs = line.substr(12);
    }
    info.clientPlatform = "Linux";
    info.clientType = "desktop";
    info.clientVersion = "1.0.0";
    info.clientModel = base::platform::GetDeviceModel();
    info.meta = R"({"display":"1"})";
    return info;
  }

  PrivateWorkPath work;
  beamora::testing::TempProfile profile;
  beamora::testing::TestPki pki;
  beamora::testing::DevmanSim sim;
  beamora::testing::LogCapture log{50000};
};

}  // namespace marl::connection::test
