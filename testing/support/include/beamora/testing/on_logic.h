#pragma once
// A test's step as a job of the framework's logic executor, where the
// modules and sessions live; waits for it and gives its result.

#include <utility>

#include "marl/base/threading/fiber.h"

namespace beamora::testing {

template <typename F>
auto OnLogic(F&& task) {
  return marl::base::threading::Fiber::Sync(std::forward<F>(task), marl::base::threading::Fiber::GetLogicExecutor(),
                                            "test");
}

}  // namespace beamora::testing
