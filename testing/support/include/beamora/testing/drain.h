#pragma once
// Letting a framework executor catch up in tests.

#include <memory>

#include "marl/base/threading/executor.h"

namespace beamora::testing {

// Runs an empty job on `executor` and waits for it: every job posted before
// has started, and on a one-thread executor has ended or is suspended in a
// wait. Not from a job of `executor` itself.
void Drain(const std::shared_ptr<marl::base::threading::Executor>& executor);

}  // namespace beamora::testing
