#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zrtc::zxcapture::hwcapture {

using Clock = std::chrono::steady_clock;
using Task = std::function<void()>;

// A timed task queue served by one thread (the owner runs Loop on it).
// Tasks with equal times run in posting order, one at a time, outside the
// lock. After Stop every post is dropped and waiting Send callers get false.
class WorkHandler {
 public:
  WorkHandler() = default;
  WorkHandler(const WorkHandler&) = delete;
  WorkHandler& operator=(const WorkHandler&) = delete;

  void PostAt(Clock::time_point due, Task fn);
  void Post(Task fn) { PostAt(Clock::now(), std::move(fn)); }
  // The task runs after `delay` only while some holder keeps the token.
  std::shared_ptr<Task> PostRevocable(std::chrono::nanoseconds delay, Task fn);
  // Runs `f` on the work thread and waits for it; false when it was dropped.
  // Called on the work thread itself, `f` runs inline (waiting for a task
  // queued behind the caller would never end).
  bool Send(std::function<bool()> f);
  void Loop();
  void Stop();

  bool running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }
  bool IsWorkThread() const { return workThread_.load() == std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool running_ = true;
  std::multimap<Clock::time_point, std::shared_ptr<Task>> queue_;
  std::atomic<std::thread::id> workThread_{};
};

// A periodic tick on a work handler at a fixed rate: each due time follows
// the previous due time, never lying in the past. Releasing the last
// reference ends the ticks.
class TimerHandler : public std::enable_shared_from_this<TimerHandler> {
 public:
  static std::shared_ptr<TimerHandler> Create(Task tick);

  // Ignored while the timer's work handler is alive.
  void Start(const std::shared_ptr<WorkHandler>& handler, std::chrono::nanoseconds interval);
  void Run(Clock::time_point at);

 private:
  explicit TimerHandler(Task tick) : tick_(std::make_shared<Task>(std::move(tick))) {}

  std::mutex mutex_;
  std::weak_ptr<WorkHandler> handler_;
  std::chrono::nanoseconds interval_{0};
  std::shared_ptr<Task> tick_;
};

}  // namespace zrtc::zxcapture::hwcapture
