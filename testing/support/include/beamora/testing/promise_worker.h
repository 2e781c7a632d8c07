#pragma once
// A benchmark anchor: a worker thread that fulfils every promise handed to
// it, so RoundTrip is one std::promise hop to another thread and back.
// Header-only.

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace beamora::testing {

class PromiseWorker {
 public:
  PromiseWorker() : thread_([this] { Run(); }) {}
  ~PromiseWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  PromiseWorker(const PromiseWorker&) = delete;
  PromiseWorker& operator=(const PromiseWorker&) = delete;

  int RoundTrip() {
    std::promise<int> promise;
    std::future<int> future = promise.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(promise));
    }
    cv_.notify_one();
    return future.get();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      std::promise<int> p = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      p.set_value(7);
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::promise<int>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace beamora::testing
