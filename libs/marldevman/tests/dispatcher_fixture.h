#pragma once
// A dispatcher of the device-management kind over the test's connection
// manager, pointed at the simulator's dispatcher role.

#include <memory>
#include <string>

#include "manager_fixture.h"
#include "marl/base/threading/fiber.h"
#include "marl/dispatcher/dispatcher.h"

namespace marl::connection::test {

class TestDispatcher : public dispatcher::Dispatcher {
 public:
  TestDispatcher() : Dispatcher("marl.common.devman") { m_kind = 1; }
  void Put(dispatcher::ServiceMap services) { m_services = std::move(services); }
};

class DispatcherTest : public ManagerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces what the simulator's dispatcher answers; the entries' ports.
  nlohmann::json Services(const nlohmann::json& services);
  // What the simulator's routes under `route` answer from now on (count -1: all).
  void Reply(const std::string& route, const nlohmann::json& payload, int count = -1);

  // Runs `task` on the framework's logic executor, where the dispatcher's users run.
  template <typename F>
  auto OnLogic(F&& task) {
    return base::threading::Fiber::Sync(std::forward<F>(task), base::threading::Fiber::GetLogicExecutor(), "test");
  }

  // A request function that POSTs `text` to `path` of the address it is given.
  dispatcher::Dispatcher::RequestFunction PostTo(const std::string& path, const std::string& text = "{}");

  std::shared_ptr<TestDispatcher> m_dispatcher;
};

}  // namespace marl::connection::test
