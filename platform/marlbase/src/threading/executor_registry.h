#pragma once

#include <memory>
#include <string>

// Process-wide bookkeeping of the framework's thread pools, so that
// Entry2::Destroy and process exit can stop every one of them.
namespace marl::base::threading::detail {

class StoppableExecutor {
 public:
  // Drops the queue, refuses posts and lets suspended waits end; no join.
  virtual void RequestStop() = 0;
  // Waits for the threads (detaches the caller's own thread).
  virtual void Join() = 0;

 protected:
  ~StoppableExecutor() = default;
};

void RegisterExecutor(const std::shared_ptr<StoppableExecutor>& executor);
// Stops every live thread pool: first all requests, then all joins, so that
// jobs waiting on each other across executors all get to their end.
void StopAllExecutors();
// Called once a thread pool exists: makes process exit stop the pools before
// the statics they use are destroyed.
void EnsureExitHandler();

// Every job a framework thread pool has started and not ended, one line
// each: executor, thread, job name and how long it has run, oldest first.
std::string DescribeRunningJobs();

}  // namespace marl::base::threading::detail
