#pragma once

// What the cast-session tests share: running on the logic executor, letting
// the posted signal handlers run, and an ordered list of observed events.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "beamora/testing/drain.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"

namespace marl::cast::test {

class SessionTestBase : public ::testing::Test {
 protected:
  void TearDown() override {
    Settle();
    marl::base::module::ModuleManager::GetInstance()->Clear();
  }

  template <typename F>
  void OnLogic(F task) {
    marl::base::threading::Fiber::Sync(task, marl::base::threading::Fiber::GetLogicExecutor(), "test.OnLogic");
  }
  // Handlers posted by handlers run too (three rounds).
  void Settle() {
    for (int i = 0; i < 3; ++i) beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  }
  void Add(std::string event) {
    std::lock_guard lock(m_eventMutex);
    m_events.push_back(std::move(event));
  }
  // The events since the last call, after settling.
  std::vector<std::string> Events() {
    Settle();
    std::lock_guard lock(m_eventMutex);
    return std::exchange(m_events, {});
  }

 private:
  std::mutex m_eventMutex;
  std::vector<std::string> m_events;
};

}  // namespace marl::cast::test
