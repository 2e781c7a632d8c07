#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "marl/base/marlbase_export.h"
#include "marl/base/threading/executor.h"

namespace marl::base::threading {

// An executor with `threads` threads (at least 1), each running its own fiber
// scheduler; a job becomes a fiber pinned to the thread that took it. With
// one thread the jobs start one at a time in posting order; with several they
// run in parallel. The threads carry the executor's name (cut to 15
// characters). The destructor stops the executor.
class MARLBASE_EXPORT ThreadPoolExecutor final : public Executor {
 public:
  ThreadPoolExecutor(std::string name, int threads);
  ~ThreadPoolExecutor() override;

  bool Post(Job job, const std::string& name, Job dropHandler = {}) override;
  void Stop() override;
  bool Stopped() const override;

  // True when the caller runs on one of this executor's threads.
  bool IsCurrentThread() const;

  // Jobs queued and not yet taken by a thread.
  size_t QueuedJobs() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace marl::base::threading
