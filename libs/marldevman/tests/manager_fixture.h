#pragma once
// A started connection manager of the test's own against the management
// simulator, on a private profile store, a private work path and a framework
// of its own.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "beamora/testing/devman_sim.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "marl/connection/http_connection_manager_impl.h"
#include "private_work_path.h"

namespace marl::connection::test {

class ManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Makes and starts the manager (SetUp does so unless `StartLater` is true).
  void StartManager();
  virtual bool StartLater() const { return false; }

  std::shared_ptr<Connection> Create(bool keepResponseCopy = true) { return m_manager->CreateConnection(keepResponseCopy); }

  static beamora::testing::TestPki* s_pki;
  PrivateWorkPath m_work;
  beamora::testing::Framework m_framework;
  beamora::testing::TempProfile m_profile;
  std::unique_ptr<beamora::testing::DevmanSim> m_sim;
  std::shared_ptr<HttpConnectionManagerImpl> m_manager;
};

}  // namespace marl::connection::test
