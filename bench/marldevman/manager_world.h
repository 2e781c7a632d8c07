#pragma once
// What the device-management benchmarks stand on: a private profile, the
// simulator with its test PKI and the client's trust, and a started
// connection manager (none when the simulator did not start).

#include <memory>
#include <string>

#include "beamora/testing/devman_sim.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "marl/base/http/http_factory.h"
#include "marl/base/log/log_manager.h"
#include "marl/connection/http_connection_manager_impl.h"

namespace beamora::bench {

struct ManagerWorld {
  explicit ManagerWorld(const std::string& caName) : pki(caName), sim(pki) {
    marl::base::log::LogManager::SetEnableConsole("", false);
    if (!sim.Started()) return;
    sim.InstallClientTrust(profile.folder());
    manager = std::make_shared<marl::connection::HttpConnectionManagerImpl>();
    manager->OnStart();
  }
  ~ManagerWorld() {
    if (manager) manager->StopMultiPerform();
    http::test::SetDefaultCaBundle("");
  }
  ManagerWorld(const ManagerWorld&) = delete;
  ManagerWorld& operator=(const ManagerWorld&) = delete;

  beamora::testing::TempProfile profile;
  beamora::testing::TestPki pki;
  beamora::testing::DevmanSim sim;
  std::shared_ptr<marl::connection::HttpConnectionManagerImpl> manager;
};

}  // namespace beamora::bench
