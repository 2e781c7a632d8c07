/*
 * Runs timed tasks on one thread from a map ordered by due time. Posting inserts a task and wakes
 * Loop, which removes the earliest due one and runs it without the lock. Send makes a post
 * blocking through a promise that receives the result, or false if the task is dropped.
 * TimerHandler repeats a task by posting the next tick after each run. Stop is final, as nothing
 * sets running_ again.
 */
#include "zxcapture/hwcapture/work_handler.h"

namespace zrtc::zxcapture::hwcapture {

namespace {

// Releases a waiting Send with false when its task is dropped unrun.
class SendWorkGuard {
 public:
  explicit SendWorkGuard(std::shared_ptr<std::promise<bool>> p) : promise_(std::move(p)) {}
  ~SendWorkGuard() { Set(false); }
  void Set(bool value) {
    // Swapping the promise out makes the first call the only one that counts. The destructor's
    // false after a real result finds nothing to set, where a second set_value would throw.
    std::shared_ptr<std::promise<bool>> p;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      p.swap(promise_);
    }
    if (p) p->set_value(value);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<std::promise<bool>> promise_;
};

}  // namespace

void WorkHandler::PostAt(Clock::time_point due, Task fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    queue_.emplace(due, std::make_shared<Task>(std::move(fn)));  // after equal keys
  }
  cv_.notify_all();
}

std::shared_ptr<Task> WorkHandler::PostRevocable(std::chrono::nanoseconds delay, Task fn) {
  auto token = std::make_shared<Task>(std::move(fn));
  // The queue entry holds only a weak reference, so releasing the token cancels the task while its
  // entry stays queued and does nothing when due.
  std::weak_ptr<Task> weak = token;
  PostAt(Clock::now() + delay, [weak] {
    if (std::shared_ptr<Task> t = weak.lock()) (*t)();
  });
  return token;
}

bool WorkHandler::Send(std::function<bool()> f) {
  if (IsWorkThread()) return f();
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> future = promise->get_future();
  auto guard = std::make_shared<SendWorkGuard>(promise);
  promise.reset();
  PostAt(Clock::now(), [f = std::move(f), guard]() mutable {
    guard->Set(f());
    guard.reset();
  });
  guard.reset();  // a dropped task now releases the caller
  return future.get();
}

void WorkHandler::Loop() {
  workThread_ = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (!running_) break;
    if (queue_.empty()) {
      cv_.wait(lock, [&] { return !running_ || !queue_.empty(); });
      continue;
    }
    const Clock::time_point t = queue_.begin()->first;
    if (t > Clock::now()) {
      // Wakes early for a stop or a newly posted earlier task, then looks at the queue afresh.
      cv_.wait_until(lock, t, [&] { return !running_ || queue_.empty() || queue_.begin()->first < t ||
                                           queue_.begin()->first <= Clock::now(); });
      continue;
    }
    std::shared_ptr<Task> task = queue_.begin()->second;
    queue_.erase(queue_.begin());
    lock.unlock();
    (*task)();
    // Destroyed before relocking, because destructors of captured objects may post and need
    // mutex_.
    task.reset();
    lock.lock();
  }
  workThread_ = std::thread::id();
}

void WorkHandler::Stop() {
  std::multimap<Clock::time_point, std::shared_ptr<Task>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    dropped.swap(queue_);
  }
  cv_.notify_all();
  dropped.clear();  // outside the lock: guards release their callers
}

std::shared_ptr<TimerHandler> TimerHandler::Create(Task tick) {
  return std::shared_ptr<TimerHandler>(new TimerHandler(std::move(tick)));
}

void TimerHandler::Start(const std::shared_ptr<WorkHandler>& handler, std::chrono::nanoseconds interval) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handler_.lock()) return;
    handler_ = handler;
    interval_ = interval;
  }
  // Called after the lock is released, since Run takes it itself.
  Run(Clock::now());
}

void TimerHandler::Run(Clock::time_point at) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<WorkHandler> handler = handler_.lock();
  if (!handler) return;
  // With a 10 ms interval, a tick due at 100 that ends at 104 is followed by one at 110; if it
  // ends at 125, the next is due at 125 and the missed ones are skipped.
  const Clock::time_point due = std::max(Clock::now(), at + interval_);
  std::weak_ptr<TimerHandler> self = weak_from_this();
  std::weak_ptr<Task> tick = tick_;
  handler->PostAt(due, [self, tick, due] {
    std::shared_ptr<TimerHandler> timer = self.lock();
    std::shared_ptr<Task> fn = tick.lock();
    if (!timer || !fn) return;
    (*fn)();
    timer->Run(due);
  });
}

}  // namespace zrtc::zxcapture::hwcapture
