#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "rtckit/rtckit_export.h"

namespace webrtc {

// A unit of work for a thread's queue. Run() answers true when the queue
// should delete the task afterwards; false means the task has taken ownership
// of itself (it was re-posted or deleted by its own code).
class RTCKIT_EXPORT QueuedTask {
 public:
  virtual ~QueuedTask() = default;
  virtual bool Run() = 0;
};

namespace detail {
template <typename Closure>
class ClosureTask final : public QueuedTask {
 public:
  explicit ClosureTask(Closure&& closure) : closure_(std::forward<Closure>(closure)) {}

 private:
  bool Run() override {
    closure_();
    return true;
  }
  std::decay_t<Closure> closure_;
};
}  // namespace detail

// Wraps a callable into a task that runs it once and is deleted afterwards.
template <typename Closure>
std::unique_ptr<QueuedTask> ToQueuedTask(Closure&& closure) {
  return std::make_unique<detail::ClosureTask<Closure>>(std::forward<Closure>(closure));
}

}  // namespace webrtc
