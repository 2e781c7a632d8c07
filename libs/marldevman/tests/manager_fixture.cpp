#include "manager_fixture.h"

#include "beamora/testing/fixture.h"
#include "beamora/testing/framework.h"
#include "marl/base/http/http_factory.h"

namespace marl::connection::test {
namespace {
// Each test of this fixture ends the executors with its framework; the
// program's other suites use them as a fresh process has them.
[[maybe_unused]] const bool kFreshFramework = (beamora::testing::FreshFrameworkBeforeEachTest(), true);
}  // namespace

beamora::testing::TestPki* ManagerTest::s_pki = nullptr;

void ManagerTest::SetUpTestSuite() {
  if (s_pki == nullptr) s_pki = new beamora::testing::TestPki("Devman Test CA");
}

void ManagerTest::TearDownTestSuite() {
  delete s_pki;
  s_pki = nullptr;
}

void ManagerTest::SetUp() {
  m_sim = std::make_unique<beamora::testing::DevmanSim>(*s_pki);
  if (!m_sim->Started()) BEAMORA_FIXTURE_UNAVAILABLE(m_sim->Why());
  m_sim->InstallClientTrust(m_profile.folder());
  if (!StartLater()) StartManager();
}

void ManagerTest::StartManager() {
  m_manager = std::make_shared<HttpConnectionManagerImpl>();
  m_manager->OnStart();
}

void ManagerTest::TearDown() {
  if (m_manager) m_manager->StopMultiPerform();
  m_manager.reset();
  m_sim.reset();
  http::test::SetDefaultCaBundle("");
  http::test::SetDefaultBounds(10000, 30);
}

}  // namespace marl::connection::test
