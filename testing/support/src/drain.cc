/*
 * Passes an empty task through an executor with Fiber::Sync and returns when that call does.
 */
#include "beamora/testing/drain.h"

#include "marl/base/threading/fiber.h"

namespace beamora::testing {

void Drain(const std::shared_ptr<marl::base::threading::Executor>& executor) {
  marl::base::threading::Fiber::Sync([] {}, executor, "test.drain");
}

}  // namespace beamora::testing
