#include "dispatcher_fixture.h"

#include <typeindex>

#include "marl/base/module/module_manager.h"
#include "marl/dispatcher/reply_sink.h"

namespace marl::connection::test {

void DispatcherTest::SetUp() {
  ManagerTest::SetUp();
  if (HasFatalFailure() || IsSkipped()) return;
  base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(HttpConnectionManager)), m_manager);
  m_dispatcher = std::make_shared<TestDispatcher>();
  m_dispatcher->SetDispatcherHost(m_sim->Base("dispatcher"));
}

void DispatcherTest::TearDown() {
  m_dispatcher.reset();
  base::module::ModuleManager::GetInstance()->Clear();
  ManagerTest::TearDown();
}

nlohmann::json DispatcherTest::Services(const nlohmann::json& services) {
  auto answer = m_sim->Command({{"cmd", "services"}, {"services", services}});
  EXPECT_EQ(answer.value("done", ""), "services") << answer.dump();
  return answer.value("ports", nlohmann::json::object());
}

void DispatcherTest::Reply(const std::string& route, const nlohmann::json& payload, int count) {
  auto answer =
      m_sim->Command({{"cmd", "fault"}, {"route", route}, {"kind", "reply"}, {"payload", payload}, {"count", count}});
  EXPECT_EQ(answer.value("done", ""), "fault") << answer.dump();
}

dispatcher::Dispatcher::RequestFunction DispatcherTest::PostTo(const std::string& path, const std::string& text) {
  auto manager = m_manager;
  return [manager, path, text](const std::string& url, std::shared_ptr<std::string> body, bool verify) {
    auto connection = manager->CreateConnection(true);
    connection->SetUrl(url);
    if (verify) connection->EnableMutualAuth();
    connection->SetReceiveCallback(dispatcher::BoundedSink(body));
    connection->SetBody(text, "application/json");
    return connection->Post(path);
  };
}

}  // namespace marl::connection::test
