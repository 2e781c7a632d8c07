/*
 * Lends a small set of started threads to callers whose job may block, and keeps a process-wide
 * stock of events for such callers to wait on. A job and a second task that hands the worker back
 * are posted to the same thread, so the worker becomes idle again only after the job ends. Retire
 * puts a fresh worker in place of a stuck one; the stuck one moves to a finished list when its
 * return task runs, and a later post destroys it. One mutex guards all worker collections. Init
 * must run before the first post, because the idle map starts empty.
 */
#include "zxcapture/video/device/video_work_thread_pool.h"

#include <algorithm>

#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/time_utils.h"

namespace zrtc::zxcapture::video_thread {

namespace {

const char kCount[] = ",  Max Thread Count = ";

// Holds the pool weakly, so a return that runs after the pool is gone does nothing, and the worker
// strongly, which is the extra reference ReapRetired waits to see released.
class PutworkThreadTask final : public webrtc::QueuedTask {
 public:
  PutworkThreadTask(std::weak_ptr<VideoWorkThreadPool> pool, std::shared_ptr<VideoWorkThread> worker)
      : pool_(std::move(pool)), worker_(std::move(worker)) {}
  bool Run() override {
    if (std::shared_ptr<VideoWorkThreadPool> pool = pool_.lock()) {
      pool->PutThread(worker_);
    }
    // True lets the queue delete the task, and with it the worker reference.
    return true;
  }

 private:
  std::weak_ptr<VideoWorkThreadPool> pool_;
  std::shared_ptr<VideoWorkThread> worker_;
};

}  // namespace

VideoWorkThread::VideoWorkThread() : thread_(std::make_unique<rtc::Thread>(std::make_unique<rtc::NullSocketServer>())) {
  // A thread that fails to start is dropped, so thread() yields null and must be tested before
  // posting.
  if (!thread_->Start()) {
    thread_->Stop();
    thread_.reset();
  }
}

VideoWorkThread::~VideoWorkThread() {
  if (thread_) {
    thread_->Stop();
  }
}

VideoWorkThreadPool::VideoWorkThreadPool() : available_(false, false) {}

VideoWorkThreadPool::~VideoWorkThreadPool() = default;

void VideoWorkThreadPool::Init() {
  RTC_LOG(LS_INFO) << "Video Work Thread Pool Init, Max Thread Count = " << kMaxThreadCount;
  {
    webrtc::MutexLock guard(&mutex_);
    for (int i = 0; i < kMaxThreadCount; ++i) {
      auto worker = std::make_shared<VideoWorkThread>();
      all_.push_back(worker);
      idle_.emplace(worker.get(), worker);
    }
  }
  available_.Set();
  RTC_LOG(LS_INFO) << "Video Work Thread Pool Init, End, Max Thread Count = " << kMaxThreadCount;
}

std::shared_ptr<VideoWorkThread> VideoWorkThreadPool::DirectGetAndPopThread() {
  RTC_LOG(LS_INFO) << "Video Work Thread Pool, Direct Get And Pop Thread Begin" << kCount << kMaxThreadCount;
  webrtc::MutexLock guard(&mutex_);
  // After shutdown this looks the same as an empty pool, so a post keeps trying until its time-out
  // and then fails.
  if (idle_.empty() || shutdown_) {
    RTC_LOG(LS_INFO) << "Video Work Thread Pool, Direct Get And Pop Thread End 1, Get Null" << kCount
                     << kMaxThreadCount;
    return nullptr;
  }
  const size_t before = idle_.size();
  std::shared_ptr<VideoWorkThread> worker = idle_.begin()->second;
  idle_.erase(idle_.begin());
  // Clears a leftover signal once the last worker is taken, so that the next waiter really sleeps
  // instead of waking to an empty map.
  if (idle_.empty()) {
    available_.Reset();
  }
  RTC_LOG(LS_INFO) << "Video Work Thread Pool, Direct Get And Pop Thread End" << kCount << kMaxThreadCount
                   << " , Get Begin Size = " << before << " , End Size = " << idle_.size();
  return worker;
}

bool VideoWorkThreadPool::PostTaskWithTimeout(std::unique_ptr<webrtc::QueuedTask> task, int32_t timeoutMs,
                                              std::shared_ptr<VideoWorkThread>* workerOut) {
  ReapRetired();
  RTC_LOG(LS_INFO) << "Video Work Thread Pool, Get And Pop Thread With Time Out Begin" << kCount
                   << kMaxThreadCount << " , Time Out = " << timeoutMs;
  const int64_t start = rtc::TimeMillis();
  std::shared_ptr<VideoWorkThread> worker = DirectGetAndPopThread();
  if (worker) {
    RTC_LOG(LS_INFO) << "Video Work Thread Pool, Get And Pop Thread With Time Out Succeeded 1" << kCount
                     << kMaxThreadCount;
  }
  // The clock is read only after a failed attempt. With timeoutMs 100 and no signal, the tries
  // near 30, 60 and 90 ms go round again and the one near 120 ms returns false; a limit of 0 still
  // costs one wait.
  while (!worker) {
    available_.Wait(30);
    worker = DirectGetAndPopThread();
    if (worker) {
      RTC_LOG(LS_INFO) << "Video Work Thread Pool, Get And Pop Thread With Time Out Succeeded 2" << kCount
                       << kMaxThreadCount;
    } else if (rtc::TimeMillis() - start >= timeoutMs) {
      RTC_LOG(LS_INFO) << "Video Work Thread Pool, Get And Pop Thread With Time Out Failed End 1" << kCount
                       << kMaxThreadCount;
      return false;
    }
  }
  if (worker->thread() == nullptr) {
    // A worker without a thread cannot run anything; keep it out of the pool.
    return false;
  }
  worker->thread()->PostTask(std::move(task));
  // weak_from_this gives a lockable pointer only if a shared_ptr owns the pool; otherwise the
  // worker would not come back.
  worker->thread()->PostTask(std::make_unique<PutworkThreadTask>(weak_from_this(), worker));
  if (workerOut != nullptr) {
    *workerOut = worker;
  }
  return true;
}

void VideoWorkThreadPool::PutThread(const std::shared_ptr<VideoWorkThread>& worker) {
  RTC_LOG(LS_INFO) << "Video Work Thread Pool, Put Thread Begin" << kCount << kMaxThreadCount;
  if (!worker) {
    RTC_LOG(LS_INFO) << "Video Work Thread Pool, Put Thread" << kCount << kMaxThreadCount << " , Work Thread Null";
    return;
  }
  webrtc::MutexLock guard(&mutex_);
  // A retired worker already has a replacement, so putting it back as well would raise the number
  // of usable workers by one.
  auto retired = std::find(retired_.begin(), retired_.end(), worker.get());
  if (retired != retired_.end()) {
    // Replaced while it hung; ended later from another thread.
    retired_.erase(retired);
    finished_.push_back(worker);
    return;
  }
  const size_t before = idle_.size();
  idle_.emplace(worker.get(), worker);
  // Signals on the step from empty to one idle worker. A waiter that misses it still finds the
  // worker at its next 30 ms step.
  if (idle_.size() <= 1) {
    available_.Set();
  }
  RTC_LOG(LS_INFO) << "Video Work Thread Pool, Put Thread End" << kCount << kMaxThreadCount
                   << " , Put Begin Size = " << before << " , End Size = " << idle_.size();
}

void VideoWorkThreadPool::Retire(const std::shared_ptr<VideoWorkThread>& worker) {
  if (!worker) {
    return;
  }
  webrtc::MutexLock guard(&mutex_);
  // Only workers still stuck count towards the limit. With eight of them a ninth gets no
  // replacement, and as it is not listed as retired it rejoins idle_ when its job ends.
  if (shutdown_ || idle_.count(worker.get()) != 0 ||
      static_cast<int>(retired_.size()) >= kMaxRetiredCount) {
    return;  // it already came back, or too many are stuck to keep replacing them
  }
  // The raw pointer stays valid because all_ keeps the worker, which also lets shutdown stop it.
  retired_.push_back(worker.get());
  auto replacement = std::make_shared<VideoWorkThread>();
  all_.push_back(replacement);
  idle_.emplace(replacement.get(), replacement);
  available_.Set();
}

void VideoWorkThreadPool::ReapRetired() {
  // Declared outside the locked block so that the workers are destroyed, and their threads joined,
  // after the mutex is free; PutThread on other workers is not held up meanwhile.
  std::vector<std::shared_ptr<VideoWorkThread>> done;
  {
    webrtc::MutexLock guard(&mutex_);
    for (auto it = finished_.begin(); it != finished_.end();) {
      // Held only here and in all_: its return task has been deleted too.
      if (it->use_count() == 2) {
        // Must come before the move below, which empties the pointer being compared.
        std::erase(all_, *it);
        done.push_back(std::move(*it));
        it = finished_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Their threads are joined here, on a thread that is none of them.
}

size_t VideoWorkThreadPool::IdleCount() {
  webrtc::MutexLock guard(&mutex_);
  return idle_.size();
}

// Stops the threads after releasing the mutex: Stop waits for a running task, and a return task
// needs the same mutex in PutThread.
void VideoWorkThreadPool::ShutdownForTesting() {
  std::vector<std::shared_ptr<VideoWorkThread>> all;
  {
    webrtc::MutexLock guard(&mutex_);
    shutdown_ = true;
    all.swap(all_);
    idle_.clear();
    retired_.clear();
    finished_.clear();
  }
  for (const auto& w : all) {
    if (w->thread()) {
      w->thread()->Stop();
    }
  }
}

EventManager& EventManager::Instance() {
  // Never deleted, so items destroyed late in process exit can still return their event.
  static EventManager* instance = new EventManager();
  return *instance;
}

std::shared_ptr<rtc::Event> EventManager::Borrow() {
  webrtc::MutexLock guard(&mutex_);
  if (!free_.empty()) {
    std::shared_ptr<rtc::Event> e = std::move(free_.front());
    free_.pop_front();
    return e;
  }
  // Counts events ever created, not those on loan, so returns do not lower it. With all thirty
  // lent out the next caller gets null and must cope without an event.
  if (created_ < kMaxEvents) {
    ++created_;
    return std::make_shared<rtc::Event>(false, false);
  }
  return nullptr;
}

void EventManager::Return(std::shared_ptr<rtc::Event> event) {
  webrtc::MutexLock guard(&mutex_);
  free_.push_back(std::move(event));
}

}  // namespace zrtc::zxcapture::video_thread
