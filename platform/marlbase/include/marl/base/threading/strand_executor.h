#pragma once

#include <memory>
#include <string>

#include "marl/base/marlbase_export.h"
#include "marl/base/threading/executor.h"

namespace marl::base::threading {

// Runs its jobs strictly one at a time, in posting order, as jobs of the
// underlying executor. A job that suspends keeps the strand: the next one
// starts only when it has finished. When the underlying executor drops the
// strand's turn (it stopped), the strand stops and drops its queue. A job
// must not wait for a later job of the same strand.
class MARLBASE_EXPORT StrandExecutor final : public Executor {
 public:
  StrandExecutor(std::string name, std::shared_ptr<Executor> executor);
  ~StrandExecutor() override;

  bool Post(Job job, const std::string& name, Job dropHandler = {}) override;
  void Stop() override;
  bool Stopped() const override;

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace marl::base::threading
