#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "rtckit/api/task_queue/queued_task.h"
#include "rtckit/rtc_base/event.h"
#include "rtckit/rtc_base/synchronization/mutex.h"
#include "rtckit/rtc_base/thread.h"

namespace zrtc::zxcapture::video_thread {

class VideoWorkThread {
 public:
  VideoWorkThread();
  ~VideoWorkThread();
  rtc::Thread* thread() const { return thread_.get(); }

 private:
  std::unique_ptr<rtc::Thread> thread_;  // null when it failed to start
};

// Three workers for camera queries with a time-out. A worker runs one query
// and then returns itself to the pool. A worker whose query overruns its
// caller's wait is retired and replaced, so a hanging camera stack cannot
// take the workers for ever; a retired worker is ended once it comes back.
class VideoWorkThreadPool : public std::enable_shared_from_this<VideoWorkThreadPool> {
 public:
  static constexpr int kMaxThreadCount = 3;
  // Replacements stop once this many workers are stuck at the same time.
  static constexpr int kMaxRetiredCount = 8;

  VideoWorkThreadPool();
  ~VideoWorkThreadPool();

  // Creates the workers; call once after construction.
  void Init();
  // Posts `task` to an idle worker, waiting up to `timeoutMs` (in 30 ms steps)
  // for one; false (task destroyed unrun) when none became idle. `worker`
  // receives the worker used.
  bool PostTaskWithTimeout(std::unique_ptr<webrtc::QueuedTask> task, int32_t timeoutMs,
                           std::shared_ptr<VideoWorkThread>* worker);
  // The caller gave up waiting for `worker`'s answer: replace it.
  void Retire(const std::shared_ptr<VideoWorkThread>& worker);
  // On the worker's own thread, after its task.
  void PutThread(const std::shared_ptr<VideoWorkThread>& worker);

  size_t IdleCount();
  // Ends every worker (idle, busy or retired); for tests.
  void ShutdownForTesting();

 private:
  std::shared_ptr<VideoWorkThread> DirectGetAndPopThread();
  void ReapRetired();

  webrtc::Mutex mutex_;
  std::map<VideoWorkThread*, std::shared_ptr<VideoWorkThread>> idle_;
  std::vector<std::shared_ptr<VideoWorkThread>> all_;       // every live worker, for shutdown
  std::vector<VideoWorkThread*> retired_;                   // stuck workers not yet back
  std::vector<std::shared_ptr<VideoWorkThread>> finished_;  // retired workers that came back
  rtc::Event available_;
  bool shutdown_ = false;
};

// Process-wide pool of at most 30 auto-reset events for waiting callers.
class EventManager {
 public:
  static constexpr int kMaxEvents = 30;
  static EventManager& Instance();

  std::shared_ptr<rtc::Event> Borrow();
  void Return(std::shared_ptr<rtc::Event> event);

 private:
  EventManager() = default;

  webrtc::Mutex mutex_;
  std::list<std::shared_ptr<rtc::Event>> free_;
  int created_ = 0;
};

// One borrowed event (possibly none), returned when the last holder (the
// caller or the worker's task) lets go.
class WorkEventItem {
 public:
  WorkEventItem() : event_(EventManager::Instance().Borrow()) {}
  ~WorkEventItem() {
    if (event_) {
      EventManager::Instance().Return(std::move(event_));
    }
  }
  rtc::Event* event() const { return event_.get(); }

 private:
  std::shared_ptr<rtc::Event> event_;
};

}  // namespace zrtc::zxcapture::video_thread
