#include "client_fixture.h"

#include "marl/base/exception/marl_exception.h"

namespace marl::connection::test {

void ClientTest::SetUp() {
  DispatcherTest::SetUp();
  if (HasFatalFailure() || IsSkipped()) return;
  Services({{"devman", {{{"name", "M"}}}}});
  m_client = std::make_shared<common::devman::DevmanClient>();
  m_client->SetDispatcher(m_dispatcher);
  m_client->SetClientId(kClientId);
  m_client->OnStart();
}

void ClientTest::TearDown() {
  m_client.reset();
  DispatcherTest::TearDown();
}

std::vector<nlohmann::json> ClientTest::At(const std::string& path) const {
  return Logged([&](const nlohmann::json& r) { return r.value("path", "") == path; });
}

std::vector<nlohmann::json> ClientTest::Logged(const std::function<bool(const nlohmann::json&)>& filter) const {
  m_sim->Sync();
  return m_sim->Requests(filter);
}

int ClientTest::CodeOf(const std::function<void()>& operation, std::string* message) {
  return OnLogic([&] {
    try {
      operation();
    } catch (const base::exception::MarlException& e) {
      if (message) *message = e.what();
      return e.Code();
    }
    return 0;
  });
}

}  // namespace marl::connection::test
